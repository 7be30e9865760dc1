/*
 * Forwards file operations to the kernel, mostly restarting calls that a signal interrupted, and
 * otherwise hands results and errno back unchanged. In a fault-injection build each wrapper first
 * passes a shared call counter that can make it fail, and those that may change files then report
 * to an observer. An injected failure returns before the system call and its report, except in
 * close. The leading :: on system calls matters: without it, a wrapper would call itself.
 */
#include "sysio.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace inisys {

#ifdef INI_FAULT_INJECTION
namespace {
int fail_at = 0;
bool fail_persist = false;
int fail_errno = 0;
int calls = 0;
bool fired = false;
}  // namespace

void fault_arm(int at, bool persist, int err) {
  fail_at = at;
  fail_persist = persist;
  fail_errno = err;
  calls = 0;
  fired = false;
}
int fault_calls() { return calls; }
bool fault_fired() { return fired; }

// True when this call is to fail; errno is then set.
static bool inject() {
  // Counts even while disarmed, so a fault-free run gives the number of points to fail. After
  // fault_arm(3, false, EIO), calls 1 and 2 pass, 3 fails and 4 passes; with persist true, 4 fails
  // too.
  ++calls;
  if (fail_at > 0 && (calls == fail_at || (fail_persist && calls > fail_at))) {
    fired = true;
    errno = fail_errno;
    return true;
  }
  return false;
}
// The return leaves the wrapper that uses the macro, not just the loop.
#define INI_INJECT(failvalue) \
  do {                        \
    if (inject()) return failvalue; \
  } while (0)

namespace {
void (*tracer)(const TraceEvent &) = nullptr;
}
void trace_to(void (*observer)(const TraceEvent &)) { tracer = observer; }

static void report(const TraceEvent &e) {
  if (tracer == nullptr) return;
  // The wrapper's caller reads errno after this returns, and the observer may make calls that
  // overwrite it.
  int saved = errno;
  tracer(e);
  errno = saved;
}
#define INI_TRACE(...) report(TraceEvent{__VA_ARGS__})
#else
#define INI_INJECT(failvalue) \
  do {                        \
  } while (0)
#define INI_TRACE(...) \
  do {                 \
  } while (0)
#endif

int open(const char *path, int flags, mode_t mode) {
  INI_INJECT(-1);
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  INI_TRACE(TraceOp::open, fd, fd, -1, 0, nullptr, path, nullptr, flags);
  return fd;
}

// Don't retry close on EINTR: the descriptor is gone either way on Linux.
int close(int fd) {
  int r = ::close(fd);
  INI_TRACE(TraceOp::close, r, fd);
  // Injected only after the real close, so a simulated failure leaks no descriptor; the observer
  // has already seen the true result.
  INI_INJECT(-1);
  return r;
}

ssize_t pread(int fd, void *buf, size_t n, off_t off) {
  INI_INJECT(-1);
  ssize_t r;
  do r = ::pread(fd, buf, n, off);
  while (r < 0 && errno == EINTR);
  return r;
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t off) {
  INI_INJECT(-1);
  ssize_t r;
  // Only EINTR is retried: a short count goes back to the caller, who must write the rest.
  do r = ::pwrite(fd, buf, n, off);
  while (r < 0 && errno == EINTR);
  INI_TRACE(TraceOp::pwrite, r, fd, -1, off, buf);
  return r;
}

ssize_t write(int fd, const void *buf, size_t n) {
  INI_INJECT(-1);
  ssize_t r;
  do r = ::write(fd, buf, n);
  while (r < 0 && errno == EINTR);
  INI_TRACE(TraceOp::write, r, fd, -1, 0, buf);
  return r;
}

ssize_t copy_file_range(int in, off_t *in_off, int out, size_t n) {
  INI_INJECT(-1);
#ifdef SYS_copy_file_range
  // The kernel reads and updates a 64-bit offset whatever off_t is in this
  // build (32 bits on 32-bit targets without large-file support).
  int64_t off = *in_off;
  ssize_t r;
  do r = ::syscall(SYS_copy_file_range, in, &off, out, nullptr, n, 0u);
  while (r < 0 && errno == EINTR);
  // Must precede the update of *in_off, since the event carries the offset before the copy.
  INI_TRACE(TraceOp::copy_file_range, r, out, in, *in_off);
  if (r > 0) *in_off = static_cast<off_t>(off);
  return r;
#else
  (void)in, (void)in_off, (void)out, (void)n;
  // Without the syscall number, callers see the same error as from a kernel lacking the call.
  errno = ENOSYS;
  return -1;
#endif
}

int ftruncate(int fd, off_t length) {
  INI_INJECT(-1);
  int r;
  do r = ::ftruncate(fd, length);
  while (r < 0 && errno == EINTR);
  INI_TRACE(TraceOp::ftruncate, r, fd, -1, length);
  return r;
}

int fstat(int fd, struct stat *st) {
  INI_INJECT(-1);
  return ::fstat(fd, st);
}

int fsync(int fd) {
  INI_INJECT(-1);
  // Not in a retry loop, so even EINTR reaches the caller as a failed sync.
  int r = ::fsync(fd);
  INI_TRACE(TraceOp::fsync, r, fd);
  return r;
}

int fdatasync(int fd) {
  INI_INJECT(-1);
  int r = ::fdatasync(fd);
  INI_TRACE(TraceOp::fdatasync, r, fd);
  return r;
}

int flock(int fd, int op) {
  INI_INJECT(-1);
  int r;
  // A blocking request interrupted by a signal goes back to waiting.
  do r = ::flock(fd, op);
  while (r < 0 && errno == EINTR);
  return r;
}

int fchmod(int fd, mode_t mode) {
  INI_INJECT(-1);
  return ::fchmod(fd, mode);
}

int fchown(int fd, uid_t uid, gid_t gid) {
  INI_INJECT(-1);
  return ::fchown(fd, uid, gid);
}

int rename(const char *from, const char *to) {
  INI_INJECT(-1);
  int r = ::rename(from, to);
  INI_TRACE(TraceOp::rename, r, -1, -1, 0, nullptr, from, to);
  return r;
}

int unlink(const char *path) {
  INI_INJECT(-1);
  int r = ::unlink(path);
  INI_TRACE(TraceOp::unlink, r, -1, -1, 0, nullptr, path);
  return r;
}

int stat(const char *path, struct stat *st) {
  INI_INJECT(-1);
  return ::stat(path, st);
}

int lstat(const char *path, struct stat *st) {
  INI_INJECT(-1);
  return ::lstat(path, st);
}

ssize_t readlink(const char *path, char *buf, size_t n) {
  INI_INJECT(-1);
  // The result is not null-terminated, and a count equal to n may mean a truncated target.
  return ::readlink(path, buf, n);
}

int access_effective(const char *path, int mode) {
  INI_INJECT(-1);
  return ::faccessat(AT_FDCWD, path, mode, AT_EACCESS);
}

}  // namespace inisys
