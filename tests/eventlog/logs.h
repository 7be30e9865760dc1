// Helpers of the event log tests: what a log file holds, read through the
// store, and calls made in a child process (other rights, other mounts).
#ifndef EVENTLOG_TEST_LOGS_H
#define EVENTLOG_TEST_LOGS_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace evtest {

// The keys of section [log] in file order, duplicates included, with their
// values as a read gives them, and the counter as the archiving pass reads
// it (0 when missing).
struct LogContents {
  long top = 0;
  std::vector<std::pair<std::string, std::string>> items;
};
LogContents read_log(const std::string &path);

// The result and errno of Call, made in a child process after Prepare
// (which returns false to make the child fail). The child ends with _exit.
struct ChildResult {
  bool ran = false;  // Prepare succeeded and the call returned
  int result = -1;
  int error = 0;
};
ChildResult in_child(const std::function<bool()> &prepare, const std::function<int()> &call);

// Drops root's rights for the user "nobody" (used inside in_child).
bool become_nobody();

}  // namespace evtest

#endif
