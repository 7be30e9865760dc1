// exec.cpp - the command launcher. See exec.h for the contract.

// The null-command check is part of the contract and must stop the process
// in release builds too.
#undef NDEBUG
#include <cassert>

#include "exec.h"
#include "exec_internal.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <errno.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char REFERENCE_OPEN[] = "${";
const size_t REFERENCE_OPEN_LEN = sizeof REFERENCE_OPEN - 1;
const char REFERENCE_CLOSE = '}';
const char QUOTE = '"';
const int FIRST_CLOSED_FD = 3; // 0..2 are the program's standard descriptors

// Any byte 1..32 separates words...
bool is_blank(unsigned char c) { return c >= 1 && c <= 32; }

// ...but only these two end one.
bool ends_word(unsigned char c) { return c == ' ' || c == '\t'; }

// Copies at most room bytes of src to dst, without a terminator; returns the
// number copied.
size_t copy_bounded(char *dst, const char *src, size_t room) {
  size_t i = 0;
  while (i < room && src[i] != '\0') {
    dst[i] = src[i];
    ++i;
  }
  return i;
}

// Expands the reference whose name starts at name into buf at *n. The name
// is collected in buf itself, where the value will go: the value comes from
// the environment, so copying it over the name cannot overlap. Returns the
// position after the reference.
const char *expand_reference(const char *name, char *buf, size_t *n) {
  const size_t room = EXEC_COMMAND_MAX - *n;
  size_t len = 0;
  const char *p = name;
  for (; *p != '\0' && *p != REFERENCE_CLOSE; ++p) {
    if (len < room) buf[*n + len++] = *p; // the rest of a long name is skipped
  }
  if (*p == REFERENCE_CLOSE) ++p;
  buf[*n + len] = '\0'; // *n + len <= EXEC_COMMAND_MAX
  if (len > 0) {        // an empty name names no variable
    const char *value = getenv(buf + *n);
    if (value != NULL) *n += copy_bounded(buf + *n, value, room);
  }
  return p;
}

// Scans one word from its first byte; returns the position after it.
unsigned char *end_word(unsigned char *p, bool *quoted) {
  for (; *p != '\0'; ++p) {
    if (*p == QUOTE) {
      *quoted = !*quoted;
    } else if (!*quoted && ends_word(*p)) {
      *p = '\0';
      return p + 1;
    }
  }
  return p;
}

// Closes first..last (both included), ignoring failures. try_range as for
// exec_close_upto.
void close_from(long first, long last, int try_range) {
  if (last > INT_MAX) last = INT_MAX; // no descriptor lies above it
  if (first > last) return;
#ifdef SYS_close_range
  // One call in place of up to a million when the limit is high. Any
  // failure falls back to the loop: ENOSYS before Linux 5.9, EPERM under a
  // seccomp filter that predates the call.
  if (try_range != 0 &&
      syscall(SYS_close_range, static_cast<unsigned>(first),
              static_cast<unsigned>(last), 0u) == 0)
    return;
#else
  (void)try_range;
#endif
  // Failures (EBADF for the many descriptors not open) are ignored, and a
  // close interrupted by a signal is not retried: the descriptor is gone.
  for (long fd = first; fd <= last; ++fd) close(static_cast<int>(fd));
}

// Moves fd, a close-on-exec descriptor of the report pipe, to 3 or above:
// one of 0..2 would be taken from the daemon's "/dev/null" and then be
// dup2'ed over or closed by it. Returns the new descriptor or -1.
int above_standard(int fd) {
  if (fd < 0 || fd >= FIRST_CLOSED_FD) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, FIRST_CLOSED_FD);
  close(fd);
  return moved;
}

// Puts every signal back to its default disposition and then unblocks them
// all, so that the program starts as a service manager would start it: a
// successful execv resets caught signals by itself but keeps ignored ones
// and the mask, which are the caller's. The order matters: the caller's
// handlers would run on the caller's memory, so no signal may be unblocked
// while one of them is still installed. Setting SIG_DFL touches no library
// state (a handler would); SIGKILL and SIGSTOP are refused and stay as
// they are, which is their default.
void give_default_signals() {
  struct sigaction default_action;
  memset(&default_action, 0, sizeof default_action);
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, NULL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, NULL);
}

// The daemon itself, in the memory of the caller of make_daemon (through two
// vforks). Only system calls from here on, and no write to program data.
// Kept out of line so that its locals live in a frame below those of the
// suspended processes instead of in their stack slots.
[[noreturn]] __attribute__((noinline)) void run_daemon(
    const char *path, char *const argv[], int report_fd) {
  // A caller with a standard descriptor closed gets "/dev/null" on it; that
  // one is closed again below rather than left open on a descriptor the
  // caller had chosen to keep closed. The report pipe lies above 2, so it
  // cannot take that place.
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= FIRST_CLOSED_FD) {
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
  }
  close(null_fd); // also when it is 0..2, or -1 after a failed open

  // Everything from 3 up goes except the report pipe's write end, which
  // closes itself at a successful execv (close-on-exec); the program still
  // inherits nothing above 2.
  const long open_max = sysconf(_SC_OPEN_MAX);
  const long last = open_max > 0 ? open_max : EXEC_DEFAULT_OPEN_MAX;
  close_from(FIRST_CLOSED_FD, report_fd - 1, 1);
  close_from(static_cast<long>(report_fd) + 1, last, 1);

  if (chdir("/") != 0) {
    // The program starts wherever it is; nothing else can be done here.
  }
  umask(0);
  give_default_signals();

  // The library marks both arguments of execv as never null, so a null one
  // must not reach it; the kernel would refuse it anyway.
  if (path != NULL && argv != NULL) execv(path, argv);
  // One byte is below PIPE_BUF and the pipe is empty, so the write cannot
  // block or come out short. Its result is not examined: there is nobody
  // left to tell.
  const char failed = 1;
  if (write(report_fd, &failed, 1) != 1) {
  }
  // Never exit(): exit handlers and stdio flushes would run on the caller's
  // data.
  _exit(1);
}

// The first child: leads a new session so that the daemon, its child, has
// no controlling terminal and is no child of the caller. Its exit status
// says only whether the daemon could be created. It runs with every signal
// blocked, as the caller left them, so none of the caller's handlers can
// run here.
[[noreturn]] __attribute__((noinline)) void run_session_leader(
    const char *path, char *const argv[], int report_fd) {
  setsid();
  const pid_t pid = vfork();
  if (pid < 0) _exit(1);
  if (pid == 0) run_daemon(path, argv, report_fd);
  _exit(0);
}

// Reaps the session leader, also when a signal interrupts the wait (a
// leader left unreaped would stay a zombie of the caller). Its exit status
// 0, and only a normal exit, means that the daemon was created.
bool leader_created_daemon(pid_t leader) {
  int status = 0;
  pid_t got;
  do {
    got = waitpid(leader, &status, 0);
  } while (got < 0 && errno == EINTR);
  return got == leader && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads the daemon's report once every write end but the daemon's is
// closed: end of file (0 bytes) when it reached its program, 1 byte when it
// did not. Returns 0 for a started program, -1 otherwise.
int read_report(int report_fd) {
  char byte;
  ssize_t got;
  do {
    got = read(report_fd, &byte, 1);
  } while (got < 0 && errno == EINTR);
  return got == 0 ? 0 : -1;
}

} // namespace

extern "C" {

void exec_close_upto(long last, int try_range) {
  close_from(FIRST_CLOSED_FD, last, try_range);
}

int exec_expand(const char *command, char buf[EXEC_COMMAND_SIZE]) {
  size_t n = 0;
  if (strstr(command, REFERENCE_OPEN) == NULL) {
    n = copy_bounded(buf, command, EXEC_COMMAND_MAX);
  } else {
    // One pass: a value is never scanned again, so a "${" inside it stays.
    // Past the 255th character the scan goes on, dropping what it reads.
    const char *p = command;
    while (*p != '\0') {
      if (strncmp(p, REFERENCE_OPEN, REFERENCE_OPEN_LEN) == 0) {
        p = expand_reference(p + REFERENCE_OPEN_LEN, buf, &n);
      } else {
        if (n < EXEC_COMMAND_MAX) buf[n++] = *p;
        ++p;
      }
    }
  }
  buf[n] = '\0';
  return static_cast<int>(n);
}

int exec_split(char buf[EXEC_COMMAND_SIZE], char *argv[EXEC_ARGV_SIZE]) {
  unsigned char *p = reinterpret_cast<unsigned char *>(buf);
  bool quoted = false;
  int argc = 0;
  for (;;) {
    while (is_blank(*p)) ++p;
    if (*p == '\0') break;
    char *word = reinterpret_cast<char *>(p);
    p = end_word(p, &quoted);
    if (argc < EXEC_ARGS_MAX) argv[argc++] = word; // later words are dropped
  }
  argv[argc] = NULL;
  return argc;
}

int execute(const char *command) {
  assert(command != NULL);
  // Both stay in place while the children use them: this frame is suspended
  // until make_daemon returns.
  char buf[EXEC_COMMAND_SIZE];
  char *argv[EXEC_ARGV_SIZE];
  exec_expand(command, buf);
  exec_split(buf, argv);
  return make_daemon(argv[0], argv);
}

// Two nested vforks: the caller is suspended until the first child ends,
// and the first child until the daemon has exec'ed or ended, so when
// waitpid returns the daemon has started or failed, and all three processes
// have shared this memory until then.
//
// Hazard: that suspension is the only thing vfork promises here. Where it
// is emulated by fork (user-mode emulators do so), nobody is suspended and
// nothing the children write reaches this frame: the first child ends at
// once and the daemon is still on its way to execv when waitpid returns. So
// an exec failure travels back over a close-on-exec pipe, never through
// memory. The daemon writes one byte to it when execv fails; a successful
// execv closes its write end. Once this frame has closed its own write end
// (the first child's copy is gone with it), the read returns the byte or
// end of file, waiting for the daemon where it has not got there yet. Both
// ends lie at 3 or above, so that "/dev/null" lands on the same standard
// descriptor in the daemon as it would without the pipe. Another thread
// that forks meanwhile without exec'ing holds a write end too and delays
// the answer until it exits.
int make_daemon(const char *path, char *const argv[]) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  // A failed move has closed its end already.
  const int read_fd = above_standard(ends[0]);
  const int write_fd = above_standard(ends[1]);
  if (read_fd < 0 || write_fd < 0) {
    if (read_fd >= 0) close(read_fd);
    if (write_fd >= 0) close(write_fd);
    return -1;
  }
  // Every signal stays blocked from before the vfork until the leader is
  // reaped: the children share this memory and the caller's handlers, and
  // a handler of the caller's that reaps children cannot take the leader
  // away from the wait. A signal sent meanwhile stays pending and reaches
  // the caller once its own mask is back. (sigprocmask sets the calling
  // thread's mask on Linux, as pthread_sigmask does, without needing the
  // threads library of an older C library.)
  sigset_t all, saved;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = vfork();
  if (pid == 0) run_session_leader(path, argv, write_fd);
  close(write_fd);
  const bool created = pid >= 0 && leader_created_daemon(pid);
  sigprocmask(SIG_SETMASK, &saved, NULL);
  const int result = created ? read_report(read_fd) : -1;
  close(read_fd);
  return result;
}

} // extern "C"
