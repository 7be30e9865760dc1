// fuzz_check.h - what the harnesses share.
#ifndef FUZZ_CHECK_H
#define FUZZ_CHECK_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

// A broken invariant is a finding: report it and abort, so that libFuzzer
// keeps the input as a crash artifact. On in every build type.
#define FUZZ_CHECK(cond)                                                        \
  do {                                                                          \
    if (!(cond)) {                                                              \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, \
                   #cond);                                                      \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

// Names the harnesses use inside the scratch folder.
#define FUZZ_FILE_NAME "f.ini"
#define FUZZ_TEMP_NAME "f.in~"

// A private scratch folder for the process, on a memory file system when
// there is one: every update syncs, and disk syncs would slow runs down a
// hundredfold. The name is made once and reused by every run.
inline const char *fuzz_scratch_dir() {
  static char dir[64] = "";
  if (dir[0] == '\0') {
    std::snprintf(dir, sizeof dir, "%s/eventlog-fuzz-XXXXXX",
                  access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
    if (mkdtemp(dir) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] {
      char path[96];
      for (const char *name : {FUZZ_FILE_NAME, FUZZ_TEMP_NAME}) {
        std::snprintf(path, sizeof path, "%s/%s", dir, name);
        unlink(path);
      }
      rmdir(dir);
    });
  }
  return dir;
}

// Writes the bytes as the whole file; aborts when that fails (no finding).
inline void fuzz_write_file(const char *path, const uint8_t *data, size_t size) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) || close(fd) < 0) {
    std::perror(path);
    std::abort();
  }
}

#endif
