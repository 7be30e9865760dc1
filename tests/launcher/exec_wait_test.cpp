// make_daemon's wait for the intermediate process, with waitpid replaced in
// this program: a wait that a signal interrupts, and a status word that
// does not report a normal exit. Neither can be produced on demand with
// real signals (the caller has every signal blocked while it waits, and
// with a real vfork the process has already ended by then), so the
// replacement reports them for one call and otherwise waits for real.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "exec.h"

namespace {

enum class NextWait { Real, Interrupted, KilledBySignal };
NextWait g_next_wait = NextWait::Real;

} // namespace

// The launcher is a static library of this program, so its calls come
// here rather than to the C library.
extern "C" pid_t waitpid(pid_t pid, int *status, int options) {
  const NextWait next = g_next_wait;
  g_next_wait = NextWait::Real;
  if (next == NextWait::Interrupted) {
    errno = EINTR;
    return -1;
  }
  const pid_t got = static_cast<pid_t>(syscall(SYS_wait4, pid, status, options, nullptr));
  // As if the process had been killed: the status word of SIGKILL.
  if (next == NextWait::KilledBySignal && got > 0 && status != nullptr) *status = SIGKILL;
  return got;
}

namespace {

bool caller_has_no_children() {
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

bool appears(const std::string &path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  struct stat st;
  while (stat(path.c_str(), &st) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(LauncherWait, ResultFollowsHowTheIntermediateProcessEnded) {
  const char *tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                    "/launcher-wait-XXXXXX";
  ASSERT_NE(mkdtemp(&dir[0]), nullptr);
  struct Row {
    const char *name;
    NextWait wait;
    int result;
  };
  int n = 0;
  for (const Row &row : {Row{"interrupted wait is resumed", NextWait::Interrupted, 0},
                         Row{"killed, not exited", NextWait::KilledBySignal, -1}}) {
    SCOPED_TRACE(row.name);
    const std::string out = dir + "/out" + std::to_string(++n);
    g_next_wait = row.wait;
    EXPECT_EQ(execute((std::string(LAUNCHER_PROBE) + " " + out).c_str()), row.result);
    EXPECT_EQ(g_next_wait, NextWait::Real) << "make_daemon did not wait";
    EXPECT_TRUE(caller_has_no_children()) << "the intermediate process was left unreaped";
    // The program did start in both rows; wait for it before the cleanup.
    EXPECT_TRUE(appears(out));
    unlink(out.c_str());
  }
  rmdir(dir.c_str());
}

} // namespace
