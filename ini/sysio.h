// sysio.h - the store's one seam to the operating system.
//
// Every system call the store makes goes through these wrappers, so that a
// test build (INI_FAULT_INJECTION) can make the Nth call fail with a chosen
// errno and check that an update is then wholly done or wholly undone, and
// can watch every call that changes a file to work out what a power cut
// could leave behind. In a normal build they are plain forwarding calls.
#ifndef INI_SYSIO_H
#define INI_SYSIO_H

#include <sys/stat.h>
#include <sys/types.h>

namespace inisys {

int open(const char *path, int flags, mode_t mode = 0);
int close(int fd);
ssize_t pread(int fd, void *buf, size_t n, off_t off);
ssize_t pwrite(int fd, const void *buf, size_t n, off_t off);
ssize_t write(int fd, const void *buf, size_t n);
ssize_t copy_file_range(int in, off_t *in_off, int out, size_t n);
int ftruncate(int fd, off_t length);
int fstat(int fd, struct stat *st);
int fsync(int fd);
int fdatasync(int fd);
int flock(int fd, int op);
int fchmod(int fd, mode_t mode);
int fchown(int fd, uid_t uid, gid_t gid);
int rename(const char *from, const char *to);
int unlink(const char *path);
int stat(const char *path, struct stat *st);
int lstat(const char *path, struct stat *st);
ssize_t readlink(const char *path, char *buf, size_t n);
// faccessat with AT_EACCESS: the rights of the effective user, as open checks.
int access_effective(const char *path, int mode);

#ifdef INI_FAULT_INJECTION
// Fail the seam call with 1-based number `at` (0 disarms), and every later
// one too when `persist` is set, with errno `err`. Counting restarts here.
void fault_arm(int at, bool persist, int err);
// Seam calls made since the last fault_arm; whether a fault has fired.
int fault_calls();
bool fault_fired();

// A call that may change a file or a directory, reported after it returns.
// A new wrapper that writes, syncs, creates, renames or removes must report
// itself here too: the power-cut test refuses a change it cannot see.
enum class TraceOp { open, close, write, pwrite, copy_file_range, ftruncate, fsync, fdatasync, rename, unlink };
struct TraceEvent {
  TraceOp op;
  long result;                   // what the call returned
  int fd = -1;                   // descriptor written, synced or closed (open: the result)
  int from_fd = -1;              // copy_file_range: the source descriptor
  long long off = 0;             // pwrite: the offset; copy_file_range: the source offset
                                 // before; ftruncate: the new length
  const void *data = nullptr;    // write, pwrite: the bytes given
  const char *path = nullptr;    // open, unlink, rename: the (first) name
  const char *to = nullptr;      // rename: the new name
  int flags = 0;                 // open: its flags
};
// Calls `observer` after each such call (null stops). errno is kept across it.
void trace_to(void (*observer)(const TraceEvent &));
#endif

}  // namespace inisys

#endif
