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

#include <fcntl.h>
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

// The daemon itself, in the memory of the caller of make_daemon (through two
// vforks). Only system calls from here on; the one write to program data is
// the failure flag, which is how the first child learns that the program
// did not start. Kept out of line so that its locals live in a frame below
// those of the suspended processes instead of in their stack slots.
[[noreturn]] __attribute__((noinline)) void run_daemon(
    const char *path, char *const argv[], volatile int *exec_failed) {
  // A caller with a standard descriptor closed gets "/dev/null" on it; that
  // one is closed again below rather than left open on a descriptor the
  // caller had chosen to keep closed.
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd >= FIRST_CLOSED_FD) {
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
  }
  close(null_fd); // also when it is 0..2, or -1 after a failed open

  const long open_max = sysconf(_SC_OPEN_MAX);
  exec_close_upto(open_max > 0 ? open_max : EXEC_DEFAULT_OPEN_MAX, 1);

  if (chdir("/") != 0) {
    // The program starts wherever it is; nothing else can be done here.
  }
  umask(0);

  // The library marks both arguments of execv as never null, so a null one
  // must not reach it; the kernel would refuse it anyway.
  if (path != NULL && argv != NULL) execv(path, argv);
  *exec_failed = 1;
  // Never exit(): exit handlers and stdio flushes would run on the caller's
  // data.
  _exit(1);
}

// The first child: leads a new session so that the daemon, its child, has
// no controlling terminal and is no child of the caller.
[[noreturn]] __attribute__((noinline)) void run_session_leader(
    const char *path, char *const argv[], volatile int *exec_failed) {
  setsid();
  const pid_t pid = vfork();
  if (pid < 0) _exit(1);
  if (pid == 0) run_daemon(path, argv, exec_failed);
  // vfork resumes this process only once the daemon has exec'ed or ended,
  // so the flag is final by now.
  _exit(*exec_failed != 0 ? 1 : 0);
}

} // namespace

extern "C" {

void exec_close_upto(long last, int try_range) {
  if (last > INT_MAX) last = INT_MAX; // no descriptor lies above it
  if (last < FIRST_CLOSED_FD) return;
#ifdef SYS_close_range
  // One call in place of up to a million when the limit is high. Any
  // failure falls back to the loop: ENOSYS before Linux 5.9, EPERM under a
  // seccomp filter that predates the call.
  if (try_range != 0 &&
      syscall(SYS_close_range, static_cast<unsigned>(FIRST_CLOSED_FD),
              static_cast<unsigned>(last), 0u) == 0)
    return;
#else
  (void)try_range;
#endif
  // Failures (EBADF for the many descriptors not open) are ignored, and a
  // close interrupted by a signal is not retried: the descriptor is gone.
  for (long fd = FIRST_CLOSED_FD; fd <= last; ++fd) close(static_cast<int>(fd));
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
// An exec failure travels back in exec_failed, in this frame, which the
// daemon shares through both vforks; it needs no descriptor. A
// close-on-exec pipe would have to survive the daemon's closing of 3 and up,
// would shift which descriptor "/dev/null" gets when the caller has 0 to 2
// closed, and could be read only by the caller: a read in the first child
// would never see end of file, because the suspended caller holds the write
// end open.
// Hazard: the flag only works where vfork really shares memory. Where it is
// emulated by fork (some user-mode emulators), the write is lost and an
// exec failure reads as success (0); a success never reads as failure.
int make_daemon(const char *path, char *const argv[]) {
  volatile int exec_failed = 0;
  const pid_t pid = vfork();
  if (pid < 0) return -1;
  if (pid == 0) run_session_leader(path, argv, &exec_failed);
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WEXITSTATUS(status) == 0 ? 0 : -1;
}

} // extern "C"
