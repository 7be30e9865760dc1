// Programs started through execute and make_daemon, observed from outside
// through the record that launcher_probe leaves behind. These start real
// processes through two nested vforks, which AddressSanitizer cannot
// follow; they run in the plain and UndefinedBehaviorSanitizer builds.
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_cases.h"
#include "exec.h"

namespace {

const char PROBE[] = LAUNCHER_PROBE;
// The daemon runs on its own; this only bounds how long a broken launcher
// can keep a test waiting.
const std::chrono::seconds RECORD_TIMEOUT(60);

struct ProbeRecord {
  std::vector<std::string> args;
  long pid = -1, ppid = -1, sid = -1, pgid = -1;
  std::string cwd;
  std::string umask;
  std::map<int, std::string> fds; // descriptor -> what it refers to
  bool has_env = false;
  std::string env;
  std::vector<int> blocked, ignored; // signal numbers
};

std::string unescape(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

ProbeRecord parse_record(const std::string &path) {
  ProbeRecord record;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key, value;
    fields >> key;
    if (key == "fd") {
      int fd = -1;
      fields >> fd >> value;
      record.fds[fd] = unescape(value);
      continue;
    }
    if (key == "blocked" || key == "ignored") {
      std::vector<int> &signals = key == "blocked" ? record.blocked : record.ignored;
      for (int sig; fields >> sig;) signals.push_back(sig);
      continue;
    }
    fields >> value;
    if (key == "arg") record.args.push_back(unescape(value));
    else if (key == "pid") record.pid = std::stol(value);
    else if (key == "ppid") record.ppid = std::stol(value);
    else if (key == "sid") record.sid = std::stol(value);
    else if (key == "pgid") record.pgid = std::stol(value);
    else if (key == "cwd") record.cwd = unescape(value);
    else if (key == "umask") record.umask = value;
    else if (key == "env") record.has_env = true, record.env = unescape(value);
  }
  return record;
}

bool wait_for_file(const std::string &path) {
  const auto deadline = std::chrono::steady_clock::now() + RECORD_TIMEOUT;
  struct stat st;
  while (stat(path.c_str(), &st) != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string link_target(int fd) {
  char target[PATH_MAX];
  const ssize_t len = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                               target, sizeof target - 1);
  return len < 0 ? std::string() : std::string(target, static_cast<size_t>(len));
}

bool fd_is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// After a call returns, the caller must have no child left: the first child
// has been reaped and the daemon was never the caller's.
bool caller_has_no_children() {
  return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

class LauncherRun : public ::testing::Test {
 protected:
  void SetUp() override {
    set_case_environment();
    setenv("LAUNCHER_T_MARK", "inherited", 1);
    // A record of "/dev/null" on 0..2 means something only if the test
    // itself starts with all three open.
    for (int fd = 0; fd <= 2; ++fd) {
      if (!fd_is_open(fd)) {
        ASSERT_EQ(open("/dev/null", O_RDWR), fd);
      }
    }
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/launcher-test-XXXXXX";
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
    ASSERT_EQ(dir_.find_first_of(" \t"), std::string::npos);
  }

  void TearDown() override {
    if (DIR *d = opendir(dir_.c_str())) {
      while (const struct dirent *entry = readdir(d)) {
        if (entry->d_name[0] != '.') unlink((dir_ + "/" + entry->d_name).c_str());
      }
      closedir(d);
    }
    rmdir(dir_.c_str());
  }

  // A record path not used before in this test; all have the same length.
  std::string new_out() {
    char name[16];
    snprintf(name, sizeof name, "/out%04d", ++outs_);
    return dir_ + name;
  }

  // Starts command, which must write its record to out, and reads that.
  ::testing::AssertionResult run(const std::string &command, const std::string &out,
                                 ProbeRecord *record) {
    const int result = execute(command.c_str());
    if (result != 0) return ::testing::AssertionFailure() << "execute gave " << result;
    if (!wait_for_file(out)) return ::testing::AssertionFailure() << "no record " << out;
    *record = parse_record(out);
    return ::testing::AssertionSuccess();
  }

  // Starts "PROBE OUT tail" with a fresh OUT.
  ::testing::AssertionResult run_probe(const std::string &tail, ProbeRecord *record) {
    const std::string out = new_out();
    return run(std::string(PROBE) + " " + out + " " + tail, out, record);
  }

  std::string dir_;
  int outs_ = 0;
};

TEST_F(LauncherRun, CommandLinesReachTheProgramAsSplit) {
  // Every record path has the same length, so one prefix length fits all.
  const std::string prefix = std::string(PROBE) + " " + new_out() + " ";
  ASSERT_LT(prefix.size(), 150u) << "build path too long for the cut cases";
  for (const CommandCase &c : command_cases(prefix)) {
    SCOPED_TRACE(c.name);
    const std::string out = new_out();
    ASSERT_EQ(out.size(), prefix.size() - strlen(PROBE) - 2);
    ProbeRecord record;
    ASSERT_TRUE(run(std::string(PROBE) + " " + out + " " + c.tail, out, &record));
    std::vector<std::string> expected = {PROBE, out};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(record.args, expected);
  }
}

TEST_F(LauncherRun, ProgramRunsDetachedInTheDocumentedState) {
  const mode_t old_mask = umask(027);
  ProbeRecord record;
  const bool ran = run_probe("", &record);
  umask(old_mask);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(caller_has_no_children());
  EXPECT_NE(record.sid, getsid(0)) << "still in the caller's session";
  EXPECT_NE(record.sid, record.pid) << "the daemon must not lead its session";
  EXPECT_EQ(record.pgid, record.sid) << "not in the session leader's group";
  EXPECT_NE(record.ppid, getpid()) << "the daemon is the caller's child";
  EXPECT_EQ(record.cwd, "/");
  EXPECT_EQ(record.umask, "0000");
  const std::map<int, std::string> null_std = {
      {0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
  EXPECT_EQ(record.fds, null_std);
  EXPECT_TRUE(record.has_env);
  EXPECT_EQ(record.env, "inherited");
}

// The caller's signal mask and the disposition of every signal, to be
// compared before and after a call.
struct SignalState {
  sigset_t mask;
  struct sigaction actions[NSIG];
  SignalState() {
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    for (int sig = 1; sig < NSIG; ++sig) {
      actions[sig] = {};
      sigaction(sig, nullptr, &actions[sig]);
    }
  }
  // The signals where Other differs, by number; empty when none does.
  std::vector<int> differences(const SignalState &other) const {
    std::vector<int> differ;
    for (int sig = 1; sig < NSIG; ++sig) {
      const struct sigaction &a = actions[sig], &b = other.actions[sig];
      if (sigismember(&mask, sig) != sigismember(&other.mask, sig) ||
          a.sa_handler != b.sa_handler || a.sa_flags != b.sa_flags)
        differ.push_back(sig);
    }
    return differ;
  }
  void restore() const {
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &actions[sig], nullptr);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
  }
};

volatile sig_atomic_t g_caught = 0;
void count_signal(int) { g_caught = g_caught + 1; }

TEST_F(LauncherRun, ProgramStartsWithAnEmptyMaskAndDefaultDispositions) {
  // What a careful caller of a vfork-based launcher does: signals blocked
  // around the call, one ignored and one with a handler of its own.
  const SignalState original;
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &blocked, nullptr), 0);
  struct sigaction ignore = {}, handle = {};
  ignore.sa_handler = SIG_IGN;
  handle.sa_handler = count_signal;
  handle.sa_flags = SA_RESTART;
  ASSERT_EQ(sigaction(SIGHUP, &ignore, nullptr), 0);
  ASSERT_EQ(sigaction(SIGUSR1, &handle, nullptr), 0);
  const SignalState before;
  ProbeRecord record;
  const bool ran = run_probe("", &record);
  const SignalState after;
  original.restore();
  ASSERT_TRUE(ran);
  EXPECT_EQ(record.blocked, std::vector<int>{});
  EXPECT_EQ(record.ignored, std::vector<int>{});
  EXPECT_EQ(before.differences(after), std::vector<int>{}) << "the caller's state changed";
}

// For the test below: this process's id, and where a handler that finds
// itself in another process reports it. A pipe rather than memory, so that
// it is seen also where vfork is emulated by fork.
volatile sig_atomic_t g_caller_pid = 0;
int g_stray_handler_fd = -1;
void report_stray_handler(int) {
  if (getpid() != g_caller_pid) {
    const char stray = 1;
    if (write(g_stray_handler_fd, &stray, 1) != 1) {
    }
  }
}

// Starts count programs while another thread keeps signalling the process
// group, which the first intermediate process belongs to until it leads its
// own session. Returns the number of handler runs seen outside the caller,
// or -1 when the test could not be set up. Runs in a process of its own:
// it changes its process group and its signal handlers.
int stray_handler_runs(int count) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0 || setpgid(0, 0) != 0) return -1;
  g_caller_pid = getpid();
  g_stray_handler_fd = ends[1];
  struct sigaction handle = {};
  handle.sa_handler = report_stray_handler;
  handle.sa_flags = SA_RESTART;
  if (sigaction(SIGUSR1, &handle, nullptr) != 0) return -1;
  std::atomic<bool> done(false);
  std::thread sender([&done] {
    while (!done) kill(0, SIGUSR1);
  });
  for (int i = 0; i < count; ++i) execute("/nonexistent/program");
  done = true;
  sender.join();
  char buf[64];
  const ssize_t got = read(ends[0], buf, sizeof buf);
  return got < 0 ? 0 : static_cast<int>(got);
}

TEST(LauncherSignals, NoHandlerOfTheCallerRunsInTheIntermediateProcesses) {
  // Without protection the first start already shows it; a few hundred
  // give the signals many chances to land in the short window.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int runs = stray_handler_runs(300);
    _exit(runs < 0 ? 255 : runs > 100 ? 100 : runs);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  ASSERT_NE(WEXITSTATUS(status), 255) << "could not set up";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "handler runs outside the caller";
}

// Restores the descriptor limit and closes the descriptors a test planted.
struct PlantedDescriptors {
  struct rlimit saved;
  std::vector<int> fds;
  PlantedDescriptors() { getrlimit(RLIMIT_NOFILE, &saved); }
  ~PlantedDescriptors() {
    setrlimit(RLIMIT_NOFILE, &saved);
    for (int fd : fds) close(fd);
  }
};

TEST_F(LauncherRun, NoDescriptorAboveTwoReachesTheProgram) {
  struct rlimit limits;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limits), 0);
  ASSERT_GE(limits.rlim_max, 65u);
  // A low limit, and the highest one that still leaves room for a
  // descriptor at the limit itself.
  const rlim_t highest =
      std::min<rlim_t>(limits.rlim_max == RLIM_INFINITY ? 1 << 20 : limits.rlim_max,
                       rlim_t(1) << 20) - 1;
  for (rlim_t limit : {rlim_t(64), highest}) {
    SCOPED_TRACE("descriptor limit " + std::to_string(limit));
    PlantedDescriptors planted;
    struct rlimit raised = limits;
    raised.rlim_cur = limit + 1;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    const int src = open("/dev/zero", O_RDONLY);
    ASSERT_GE(src, 3);
    planted.fds.push_back(src);
    // 5 is an ordinary leaked descriptor; limit - 1 the highest a process
    // can open; limit itself one left open from before the limit was
    // lowered, which is where a loop stopping short would miss.
    for (int fd : {5, static_cast<int>(limit) - 1, static_cast<int>(limit)}) {
      ASSERT_FALSE(fd_is_open(fd)) << fd;
      ASSERT_EQ(dup2(src, fd), fd);
      planted.fds.push_back(fd);
    }
    raised.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    ASSERT_EQ(sysconf(_SC_OPEN_MAX), static_cast<long>(limit));
    ProbeRecord record;
    ASSERT_TRUE(run_probe("", &record));
    // Descriptors above the limit are not the launcher's to close; the test
    // process may have inherited some.
    std::map<int, std::string> up_to_limit;
    for (const auto &fd : record.fds) {
      if (fd.first <= static_cast<int>(limit)) up_to_limit.insert(fd);
    }
    const std::map<int, std::string> null_std = {
        {0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
    EXPECT_EQ(up_to_limit, null_std);
  }
}

// Puts descriptor 0 back however the test ends.
struct StdinClosed {
  int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
  StdinClosed() { close(0); }
  ~StdinClosed() {
    dup2(saved, 0);
    close(saved);
  }
};

TEST_F(LauncherRun, ClosedStandardDescriptorStaysClosed) {
  const std::string out = new_out();
  int result = -1;
  {
    StdinClosed closed;
    ASSERT_GE(closed.saved, 3);
    result = execute((std::string(PROBE) + " " + out).c_str());
  }
  ASSERT_EQ(result, 0);
  ASSERT_TRUE(wait_for_file(out));
  const ProbeRecord record = parse_record(out);
  const std::map<int, std::string> inherited = {{1, link_target(1)}, {2, link_target(2)}};
  EXPECT_EQ(record.fds, inherited);
}

TEST_F(LauncherRun, RelativePathIsTakenFromRoot) {
  ASSERT_EQ(PROBE[0], '/');
  const std::string relative = PROBE + 1;
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  const bool resolvable_here = access(relative.c_str(), F_OK) == 0;
  const std::string out = new_out();
  ProbeRecord record;
  const bool ran = run(relative + " " + out, out, &record);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_FALSE(resolvable_here) << "the test needs a directory without the path";
  ASSERT_TRUE(ran);
  EXPECT_EQ(record.args, (std::vector<std::string>{relative, out}));
}

TEST_F(LauncherRun, PathAndArgumentsAreHandedOverSeparately) {
  const std::string out = new_out();
  char name[] = "any-name";
  char *const argv[] = {name, const_cast<char *>(out.c_str()), nullptr};
  ASSERT_EQ(make_daemon(PROBE, argv), 0);
  ASSERT_TRUE(wait_for_file(out));
  EXPECT_EQ(parse_record(out).args, (std::vector<std::string>{"any-name", out}));
}

TEST_F(LauncherRun, ProgramThatCannotStartIsAFailure) {
  const std::string plain_file = dir_ + "/not-executable";
  std::ofstream(plain_file) << "#!/bin/sh\n";
  ASSERT_EQ(chmod(plain_file.c_str(), 0644), 0);
  const std::string commands[] = {
      dir_ + "/no-such-program",
      plain_file,
      dir_, // a directory
      "",
      " \t\n ",
  };
  for (const std::string &command : commands) {
    SCOPED_TRACE("command \"" + command + "\"");
    EXPECT_EQ(execute(command.c_str()), -1);
    EXPECT_TRUE(caller_has_no_children());
  }
  char *const no_args[] = {nullptr};
  EXPECT_EQ(make_daemon(nullptr, no_args), -1);
  EXPECT_EQ(make_daemon(PROBE, nullptr), -1);
  EXPECT_TRUE(caller_has_no_children());
}

TEST_F(LauncherRun, FailedWaitIsAFailure) {
  // With SIGCHLD ignored the kernel reaps the first child itself, so the
  // wait for it fails even though the program starts.
  const std::string out = new_out();
  struct sigaction ignore = {}, saved;
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
  const int result = execute((std::string(PROBE) + " " + out).c_str());
  sigaction(SIGCHLD, &saved, nullptr);
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(wait_for_file(out)); // leave no daemon writing into dir_ later
}

} // namespace
