/*
 * pass_bench - time and bytes written by one archiving pass.
 *
 * usage: service_pass_bench [DIR [COUNT...]]
 *
 * For each COUNT (default 100 1000 5000) a live log of COUNT entries, spread
 * evenly over the ten days before today, is written below a fresh directory
 * in DIR (default $TMPDIR or /tmp), and one pass moves them all into their
 * day logs. Reported per pass: wall time, the bytes the process handed to
 * write() ("wchar" of /proc/self/io, the store's writes and renames' data),
 * the number of write calls, the bytes read, and the sizes of the live log
 * before and of the day logs after.
 */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

#include "backuplog.h"

namespace {

struct Io {
  long long rchar = 0, wchar = 0, syscw = 0;
};

Io read_io() {
  Io io;
  FILE *f = fopen("/proc/self/io", "r");
  if (f == nullptr) return io;
  char name[32];
  long long value = 0;
  while (fscanf(f, "%31[^:]: %lld\n", name, &value) == 2) {
    if (strcmp(name, "rchar") == 0) io.rchar = value;
    if (strcmp(name, "wchar") == 0) io.wchar = value;
    if (strcmp(name, "syscw") == 0) io.syscw = value;
  }
  fclose(f);
  return io;
}

double now_seconds() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long long file_size(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

void remove_dir(const char *path) {
  if (DIR *dir = opendir(path)) {
    while (const dirent *e = readdir(dir)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      char child[4096];
      snprintf(child, sizeof child, "%s/%s", path, e->d_name);
      struct stat st;
      if (lstat(child, &st) == 0 && S_ISDIR(st.st_mode))
        remove_dir(child);
      else
        unlink(child);
    }
    closedir(dir);
  }
  rmdir(path);
}

/* Today is 2021-06-04; the entries fall on 25 May to 3 June. */
bool write_live_log(const char *path, long count) {
  FILE *f = fopen(path, "w");
  if (f == nullptr) return false;
  fprintf(f, "[status]\ntop=%ld\n[log]\n", count);
  for (long i = 0; i < count; ++i) {
    const long day = i * 10 / count; /* 0..9 */
    const int month = day < 7 ? 5 : 6, mday = day < 7 ? 25 + static_cast<int>(day)
                                                       : static_cast<int>(day) - 6;
    fprintf(f, "item%ld=2021/%02d/%02d - %02ld:%02ld:%02ld : PUMP-7: pressure reading %ld\n", i,
            month, mday, (i / 3600) % 24, (i / 60) % 60, i % 60, i);
  }
  return fclose(f) == 0;
}

int bench(const char *base, long count) {
  char root[4096];
  snprintf(root, sizeof root, "%s/pass-bench.XXXXXX", base);
  if (mkdtemp(root) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  char dir[4200], live[4300];
  snprintf(dir, sizeof dir, "%s/www", root);
  mkdir(dir, 0755);
  snprintf(dir, sizeof dir, "%s/www/log", root);
  mkdir(dir, 0755);
  snprintf(live, sizeof live, "%s/status.log", dir);
  if (!write_live_log(live, count) || backuplog_set_root(root) != 1) {
    fprintf(stderr, "cannot set up %s\n", root);
    return 1;
  }
  const long long live_bytes = file_size(live);

  struct tm today {};
  today.tm_year = 2021 - 1900;
  today.tm_mon = 5;
  today.tm_mday = 4;
  today.tm_hour = 0;
  const Io before = read_io();
  const double start = now_seconds();
  run_backups(&today);
  const double seconds = now_seconds() - start;
  const Io after = read_io();

  long long day_bytes = 0;
  int day_logs = 0;
  if (DIR *d = opendir(dir)) {
    while (const dirent *e = readdir(d)) {
      if (strlen(e->d_name) != 12 || strcmp(e->d_name + 8, ".log") != 0) continue;
      char path[4400];
      // The name is 12 characters (checked above), so the path always fits.
      if (snprintf(path, sizeof path, "%s/%.12s", dir, e->d_name) >= static_cast<int>(sizeof path)) continue;
      day_bytes += file_size(path);
      ++day_logs;
    }
    closedir(d);
  }
  printf("%7ld %10.3f %14lld %10lld %14lld %12lld %5d %12lld %s\n", count, seconds,
         after.wchar - before.wchar, after.syscw - before.syscw, after.rchar - before.rchar,
         live_bytes, day_logs, day_bytes, file_size(live) == 0 ? "deleted" : "KEPT");
  fflush(stdout);
  remove_dir(root);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  const char *tmp = getenv("TMPDIR");
  const char *base = argc > 1 ? argv[1] : (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  printf("%7s %10s %14s %10s %14s %12s %5s %12s %s\n", "entries", "seconds", "bytes_written",
         "writes", "bytes_read", "live_bytes", "days", "day_bytes", "live_log");
  int status = 0;
  if (argc > 2) {
    for (int i = 2; i < argc; ++i) status |= bench(base, strtol(argv[i], nullptr, 10));
  } else {
    for (const long count : {100L, 1000L, 5000L}) status |= bench(base, count);
  }
  return status;
}
