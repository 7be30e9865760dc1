// Running the eventlog command (or another program) from a test.
#ifndef EVENTLOG_SHOW_TEST_RUN_H
#define EVENTLOG_SHOW_TEST_RUN_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace evtest {

struct Result {
  int status = -1;  // exit status; -1 when killed (by the time limit, say)
  std::string out, err;
};

// A run that has not ended within this many seconds is killed.
constexpr int RUN_LIMIT_SECONDS = 20;

// Runs Program with Args, the test's environment plus Env ("NAME=value"),
// Input on standard input and standard output captured, or written to
// StdoutPath when given.
Result run_program(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<std::string> &env, const std::string &input = "",
                   const char *stdout_path = nullptr);

// The eventlog command.
inline Result run(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
  return run_program(EVENTLOG_TOOL, args, env);
}

// The path of a program found in PATH, or "".
std::string find_program(const std::string &name);

// A following "eventlog show -f": standard output read line by line.
class Follower {
 public:
  explicit Follower(const std::vector<std::string> &args);
  ~Follower();
  Follower(const Follower &) = delete;
  Follower &operator=(const Follower &) = delete;

  // The next line (without "\n"), or "<none>" when none came within Ms.
  std::string next_line(int ms = 8000);
  // The lines that come within Ms (none expected, usually).
  std::vector<std::string> lines_within(int ms);
  void stop();      // SIGSTOP
  void resume();    // SIGCONT
  // Ends it with SIGTERM; returns the signal it died of (0 when it exited).
  int terminate();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

}  // namespace evtest

#endif
