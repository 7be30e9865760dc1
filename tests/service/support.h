// Helpers shared by the log keeper tests: temporary trees, log files, times.
#ifndef SERVICE_TEST_SUPPORT_H
#define SERVICE_TEST_SUPPORT_H

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace svc {

// A file tree: path relative to its root ("www/log/status.log") -> bytes.
using Tree = std::map<std::string, std::string>;

// A fresh directory below $TMPDIR (or /tmp), removed with all it holds.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &relative) const {
    return path_ + "/" + relative;
  }

 private:
  std::string path_;
};

void make_dirs(const std::string &path);
void remove_tree(const std::string &path);
// Writes Bytes to Path, creating the directories above it.
void write_file(const std::string &path, const std::string &bytes);
std::optional<std::string> read_file(const std::string &path);
bool exists(const std::string &path);
// Every regular file below Root, by path relative to it.
Tree read_tree(const std::string &root);
void write_tree(const std::string &root, const Tree &tree);

// A log file as the store writes it: [status] top=Top, then [log] with the
// given items in order. A null Top writes no status section.
std::string log_file(std::optional<long> top,
                     const std::vector<std::pair<long, std::string>> &items);

// Local broken-down time; the tests run with TZ=UTC.
struct tm make_tm(int year, int month, int day, int hour = 12, int minute = 0,
                  int second = 0);
// An entry line of 2021-MONTH-DAY at noon: "2021/MM/DD - 12:00:00 : TEXT".
std::string entry_of_2021(int month, int day, const std::string &text);
// Seconds since the Epoch of a UTC date and time.
long long epoch_of(int year, int month, int day, int hour = 0, int minute = 0,
                   int second = 0);

}  // namespace svc

#endif
