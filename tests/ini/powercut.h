// powercut.h - a recorder of what the store's system calls do to the files
// of one directory, and the states a power cut could leave at each moment.
//
// It listens on the store's seam (inisys::trace_to, built with
// INI_FAULT_INJECTION) and keeps, per file and for the directory, what is on
// the medium and what is only in memory. The model it follows is described
// at the top of powercut_test.cpp.
#ifndef INI_POWERCUT_H
#define INI_POWERCUT_H

#include <map>
#include <string>
#include <vector>

#include "sysio.h"

namespace powercut {

// The bytes a device writes whole or not at all.
constexpr long long SECTOR = 512;

// The files of one directory: name -> bytes.
using Files = std::map<std::string, std::string>;

// A state a power cut may leave, and which choices of the model give it.
struct CrashState {
  Files files;
  std::string how;
};

// The states a power cut may leave at one moment of a call.
struct CrashPoint {
  std::string after;  // the system call just made
  std::vector<CrashState> states;
};

// A system call that changed a file, as the store made it.
struct Change {
  inisys::TraceOp op;
  std::string name;     // the file's name when it was made ("." the directory)
  long long off = 0;    // write, pwrite, copy_file_range: where
  long long len = 0;    // and how many bytes
  std::string to = {};  // rename: the new name
};

class Recorder {
 public:
  // Takes the files now in `dir` (no subdirectories) as safely on the medium.
  explicit Recorder(const std::string &dir);
  ~Recorder();
  Recorder(const Recorder &) = delete;
  Recorder &operator=(const Recorder &) = delete;

  // Records the store's calls between start() and stop(); one recorder at a
  // time. Descriptors the store opened before start() are unknown to it.
  void start();
  void stop();

  // The crash points since the last call, one after each system call.
  std::vector<CrashPoint> take_points();
  // The changes since the last call, in order.
  std::vector<Change> take_changes();
  // The states a power cut may leave now.
  std::vector<CrashState> crash_states() const;
  // The files as the running system sees them (for a check of the model).
  Files now() const;

 private:
  struct Write {
    long long off;  // a truncation: the new length
    std::string bytes;
    long long size_before;  // the file's size when it was made
    bool truncate = false;
  };
  struct Inode {
    std::string durable;         // on the medium
    std::vector<Write> pending;  // not yet synced, in order
    std::string now;             // durable with every pending write
  };
  enum class NameOp { create, rename, unlink };
  struct NameChange {
    NameOp op;
    std::string name, to;
    int inode;
  };
  static constexpr int DIRECTORY = -1;

  static void observe(const inisys::TraceEvent &e);
  void record(const inisys::TraceEvent &e);
  void on_open(const inisys::TraceEvent &e);
  void on_write(const inisys::TraceEvent &e);
  void on_truncate(const inisys::TraceEvent &e);
  void on_sync(int fd);
  bool name_in_dir(const char *path, std::string *name) const;
  std::string name_of(int inode) const;
  std::vector<std::pair<std::string, std::string>> versions(const Inode &ino) const;
  static void apply(std::string &bytes, long long off, const std::string &data);
  static void apply(std::string &bytes, const Write &w);

  std::string dir_;
  std::vector<Inode> inodes_;
  std::map<std::string, int> durable_names_;
  std::vector<NameChange> pending_names_;
  std::map<std::string, int> names_;  // as the running system sees them
  std::map<int, int> fds_;            // descriptor -> inode or DIRECTORY
  std::vector<CrashPoint> points_;
  std::vector<Change> changes_;
};

// Reads every file of `dir` (no subdirectories).
Files read_dir(const std::string &dir);
// Empties `dir` and writes `files` into it.
void write_dir(const std::string &dir, const Files &files);

}  // namespace powercut

#endif
