/*
 * Starts child programs for the tests and collects what they print. A one-shot run feeds standard
 * input from a file in a fresh temporary directory, sends its output streams to files, polls for
 * the end until a deadline, then reads the files back and removes them. A follower instead keeps
 * its child alive with standard output on a pipe, and hands out complete lines from a buffer that
 * carries partial reads over from call to call. Both build their argument and environment vectors
 * before the fork.
 */
#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

extern char **environ;

namespace evtest {
namespace {

std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Environment and argument vectors that live until the exec.
struct Vectors {
  std::vector<std::string> args, env;
  std::vector<char *> argv, envp;
  Vectors(const std::string &program, const std::vector<std::string> &a,
          const std::vector<std::string> &extra) {
    args.push_back(program);
    args.insert(args.end(), a.begin(), a.end());
    for (char **e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    // Pointers are taken once the vector is complete: a later push_back could move the strings and
    // leave argv dangling.
    for (std::string &s : args) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    for (std::string &s : env) envp.push_back(&s[0]);
    envp.push_back(nullptr);
  }
};

long long now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

}  // namespace

Result run_program(const std::string &program, const std::vector<std::string> &args,
                   const std::vector<std::string> &env, const std::string &input,
                   const char *stdout_path) {
  char dir[] = "/tmp/eventlog-run.XXXXXX";
  Result r;
  if (mkdtemp(dir) == nullptr) return r;
  const std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out",
                    err = std::string(dir) + "/err";
  std::ofstream(in, std::ios::binary) << input;
  Vectors v(program, args, env);
  const pid_t pid = fork();
  if (pid == 0) {
    const int i = open(in.c_str(), O_RDONLY);
    const int o = open(stdout_path ? stdout_path : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // 126 means the redirections failed, 127 below that the exec did; the caller sees either as an
    // ordinary exit status.
    if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
    execve(program.c_str(), v.argv.data(), v.envp.data());
    _exit(127);
  }
  int status = 0;
  const long long deadline = now_ms() + RUN_LIMIT_SECONDS * 1000LL;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (now_ms() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    // With no descriptors, poll is just a 5 ms sleep between checks.
    poll(nullptr, 0, 5);
  }
  // A child ended by a signal, the SIGKILL above included, leaves status at -1.
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (stdout_path == nullptr) r.out = slurp(out);
  r.err = slurp(err);
  unlink(in.c_str());
  unlink(out.c_str());
  unlink(err.c_str());
  rmdir(dir);
  return r;
}

std::string find_program(const std::string &name) {
  const char *path = getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

Follower::Follower(const std::vector<std::string> &args) {
  int ends[2];
  if (pipe(ends) != 0) return;
  Vectors v(EVENTLOG_TOOL, args, {});
  pid_ = fork();
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(ends[1], 1) < 0) _exit(126);
    close(ends[0]);
    execve(EVENTLOG_TOOL, v.argv.data(), v.envp.data());
    _exit(127);
  }
  // The parent must drop its write end, or read would never report end of file after the child
  // exits.
  close(ends[1]);
  out_ = ends[0];
}

Follower::~Follower() {
  if (pid_ > 0) terminate();
  if (out_ >= 0) close(out_);
}

std::string Follower::next_line(int ms) {
  const long long deadline = now_ms() + ms;
  for (;;) {
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    const long long left = deadline - now_ms();
    if (left <= 0 || out_ < 0) return "<none>";
    struct pollfd p = {out_, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the deadline check above decides
    // whether to give up.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return "<none>";
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

std::vector<std::string> Follower::lines_within(int ms) {
  std::vector<std::string> out;
  const long long deadline = now_ms() + ms;
  for (;;) {
    const long long left = deadline - now_ms();
    if (left <= 0) return out;
    // Each call gets just the time left, so a steady stream of lines cannot stretch the total much
    // past Ms.
    std::string line = next_line(static_cast<int>(left));
    if (line == "<none>") return out;
    out.push_back(line);
  }
}

void Follower::stop() {
  kill(pid_, SIGSTOP);
  int status;
  waitpid(pid_, &status, WUNTRACED);  // stopped for sure before the test goes on
}
void Follower::resume() { kill(pid_, SIGCONT); }

int Follower::terminate() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  // A stopped process acts on SIGTERM only once continued; without this, waitpid would hang after
  // stop().
  kill(pid_, SIGCONT);
  int status = 0;
  waitpid(pid_, &status, 0);
  // Makes a second call return -1 and keeps the destructor from signalling a reaped pid.
  pid_ = -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace evtest
