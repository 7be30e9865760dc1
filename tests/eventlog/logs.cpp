/*
 * Reads a log into memory through the store's own calls, and runs a call in a forked child that
 * sends its outcome back through a pipe, so what the child changes about itself ends with it.
 */
#include "logs.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "inifile.h"

namespace evtest {

namespace {

int collect(const char *Section, const char *Key, const char *Value, void *UserData) {
  if (strcmp(Section, "log") == 0)
    static_cast<LogContents *>(UserData)->items.emplace_back(Key, Value);
  return 1;
}

}  // namespace

LogContents read_log(const std::string &path) {
  LogContents log;
  log.top = ini_getl("status", "top", 0, path.c_str());
  ini_browse(collect, &log, path.c_str());
  return log;
}

ChildResult in_child(const std::function<bool()> &prepare, const std::function<int()> &call) {
  int ends[2];
  ChildResult out;
  if (pipe(ends) != 0) return out;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    ChildResult r;
    if (prepare()) {
      errno = 0;
      r.result = call();
      r.error = errno;
      r.ran = true;
    }
    if (write(ends[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) _exit(1);
    _exit(0);
  }
  // With the parent's copy of the write end closed, a child that dies without writing gives end of
  // file here instead of a read that waits forever.
  close(ends[1]);
  if (pid > 0 && read(ends[0], &out, sizeof out) != static_cast<ssize_t>(sizeof out))
    out = ChildResult();
  close(ends[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return out;
}

bool become_nobody() {
  const struct passwd *pw = getpwnam("nobody");
  const uid_t uid = pw != nullptr ? pw->pw_uid : 65534;
  const gid_t gid = pw != nullptr ? pw->pw_gid : 65534;
  // The user goes last: once root is given up, the process may no longer change its groups.
  return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

}  // namespace evtest
