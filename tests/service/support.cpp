/*
 * Gives tests throwaway directories and moves whole file trees between disk and memory as maps
 * from relative path to bytes. A test can fill a directory with write_tree(), let the code under
 * test work on it, and compare what read_tree() brings back as a plain value. The other helpers
 * build input: log text, dated entries, broken-down times and epoch seconds. Failing to create or
 * open for writing throws, while reading and removing pass over what is missing.
 */
#include "support.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace svc {

TempDir::TempDir() {
  const char *base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/service-test.XXXXXX";
  // mkdtemp() replaces the X characters in place, so it needs a writable, terminated buffer, and
  // the real path is known only after the call.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
    throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
  path_ = buffer.data();
}

TempDir::~TempDir() { remove_tree(path_); }

// Creates each prefix in turn: /a/b makes /a, then /a/b. Starting at 1 skips the empty prefix
// before a leading slash, and a prefix that already exists is accepted.
void make_dirs(const std::string &path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
      throw std::runtime_error("mkdir " + part + ": " + strerror(errno));
  }
}

// Uses lstat() so that a symbolic link is removed itself and its target is left alone. Children go
// first because rmdir() needs an empty directory.
void remove_tree(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if (DIR *dir = opendir(path.c_str())) {
      while (const dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

void write_file(const std::string &path, const std::string &bytes) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// An empty file gives an empty string, and nullopt means that it could not be opened.
std::optional<std::string> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Collects regular files only, under keys such as sub/a.log, so empty directories and links leave
// no trace in the tree.
static void read_tree_into(const std::string &root, const std::string &relative,
                           Tree &tree) {
  const std::string here = relative.empty() ? root : root + "/" + relative;
  DIR *dir = opendir(here.c_str());
  if (dir == nullptr) return;
  while (const dirent *e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    struct stat st;
    if (lstat((root + "/" + rel).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      read_tree_into(root, rel, tree);
    else if (S_ISREG(st.st_mode))
      tree[rel] = read_file(root + "/" + rel).value_or("");
  }
  closedir(dir);
}

Tree read_tree(const std::string &root) {
  Tree tree;
  read_tree_into(root, "", tree);
  return tree;
}

void write_tree(const std::string &root, const Tree &tree) {
  for (const auto &[relative, bytes] : tree) write_file(root + "/" + relative, bytes);
}

// Items are written in the given order, duplicates included, and are not checked against top.
// Values go in unquoted, and without top the status section is left out.
std::string log_file(std::optional<long> top,
                     const std::vector<std::pair<long, std::string>> &items) {
  std::string text;
  if (top) text += "[status]\ntop=" + std::to_string(*top) + "\n";
  text += "[log]\n";
  for (const auto &[position, value] : items)
    text += "item" + std::to_string(position) + "=" + value + "\n";
  return text;
}

std::string entry_of_2021(int month, int day, const std::string &text) {
  char date[32];
  snprintf(date, sizeof date, "2021/%02d/%02d - 12:00:00 : ", month, day);
  return date + text;
}

// The weekday and day of the year stay 0, since nothing here works them out.
struct tm make_tm(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = 0;
  return t;
}

// Counted here rather than by timegm, so that a date after 2038 comes out
// right also in a test program whose time_t has 32 bits.
long long epoch_of(int year, int month, int day, int hour, int minute, int second) {
  // Days since 1 March of year 0 in the proleptic Gregorian calendar, with
  // the leap day at the end of each year; 1970-01-01 is day 719468.
  const long long y = month <= 2 ? year - 1 : year;
  const long long shifted_month = (month + 9) % 12;  // March is 0
  // The fraction gives the days before the month: 0 for March, 31 for April, 306 for January.
  const long long day_of_year = (153 * shifted_month + 2) / 5 + day - 1;
  // For 1970-01-01, y is 1969: 718685 + 492 - 19 + 4 + 306 - 719468 = 0.
  const long long days = y * 365 + y / 4 - y / 100 + y / 400 + day_of_year - 719468;
  return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

}  // namespace svc
