/*
 * pass_bench - one archiving pass against the least work that gives the
 * same files.
 *
 * usage: service_pass_bench [DIR [COUNT...]]
 *
 * For each COUNT (default 100 1000 5000 20000) and for one and three days, a
 * live log of COUNT entries dated before today (2021-06-04; one day: all of
 * 3 June; three days: 1 to 3 June, a third each, in time order) is written
 * below a fresh directory in DIR (default $TMPDIR or /tmp), twice. In one
 * copy the service's pass archives it. In the other the minimum does the
 * same work: it reads the live log once, writes each day log and the index
 * once through a temporary file that it syncs and renames, deletes the live
 * log and syncs the directory. Both must leave the same files.
 *
 * One line per run: entries, days, then for the pass and for the minimum the
 * wall time in seconds and the bytes handed to write() ("wchar" of
 * /proc/self/io: the writes, and the copies the kernel makes for
 * copy_file_range), then the pass's write calls and bytes read, and whether
 * the two left the same files.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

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

void remove_dir(const std::string &path) {
  if (DIR *dir = opendir(path.c_str())) {
    while (const dirent *e = readdir(dir)) {
      if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
      const std::string child = path + "/" + e->d_name;
      struct stat st;
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        remove_dir(child);
      else
        unlink(child.c_str());
    }
    closedir(dir);
  }
  rmdir(path.c_str());
}

std::map<std::string, std::string> read_dir(const std::string &path) {
  std::map<std::string, std::string> files;
  if (DIR *dir = opendir(path.c_str())) {
    while (const dirent *e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::string bytes;
      if (FILE *f = fopen((path + "/" + e->d_name).c_str(), "rb")) {
        char chunk[65536];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
        fclose(f);
      }
      files[e->d_name] = bytes;
    }
    closedir(dir);
  }
  return files;
}

/* Today is 2021-06-04; the entries fall on the `days` days before it. */
bool write_live_log(const std::string &path, long count, int days) {
  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  fprintf(f, "[status]\ntop=%ld\n[log]\n", count);
  for (long i = 0; i < count; ++i) {
    const int day = 4 - days + static_cast<int>(i * days / count); /* in time order */
    const long second = i * 86400 / count * days % 86400;
    fprintf(f, "item%ld=2021/06/%02d - %02ld:%02ld:%02ld : PUMP-7: pressure reading %ld\n", i, day,
            second / 3600, second / 60 % 60, second % 60, i);
  }
  return fclose(f) == 0;
}

/* ---- The minimum. ---- */

bool write_synced(const std::string &dir, const std::string &name, const std::string &bytes) {
  const std::string tmp = dir + "/" + name + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  return ok && rename(tmp.c_str(), (dir + "/" + name).c_str()) == 0;
}

/* Reads the live log once and writes what the pass leaves for it: entries
 * of "item<N>=YYYY/MM/DD ..." lines below [log], all of days before today,
 * a day log per day in order of first appearance, the index, no live log. */
bool minimum(const std::string &dir) {
  const std::string live = dir + "/status.log";
  std::string text;
  const int in = open(live.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  char chunk[65536];
  ssize_t n;
  while ((n = read(in, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  close(in);

  std::vector<std::string> order;                     /* dates, first appearance */
  std::map<std::string, std::vector<std::string>> days; /* date -> entries */
  bool in_log = false;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line[0] == '[') {
      in_log = line == "[log]";
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_log || eq == std::string::npos) continue;
    const std::string value = line.substr(eq + 1), date = value.substr(0, 10);
    if (days.find(date) == days.end()) order.push_back(date);
    days[date].push_back(value);
  }

  std::string index = "[status]\ntop=" + std::to_string(order.size()) + "\n[log]\n";
  for (size_t d = 0; d < order.size(); ++d) {
    const std::vector<std::string> &entries = days[order[d]];
    std::string log = "[status]\ntop=" + std::to_string(entries.size()) + "\n[log]\n";
    for (size_t i = 0; i < entries.size(); ++i)
      log += "item" + std::to_string(i) + "=" + entries[i] + "\n";
    const std::string &date = order[d];
    const std::string stem = date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2);
    if (!write_synced(dir, stem + ".log", log)) return false;
    index += "item" + std::to_string(d) + "=" + date + "\n";
  }
  if (!write_synced(dir, "index.log", index) || unlink(live.c_str()) != 0) return false;
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool ok = dfd >= 0 && fsync(dfd) == 0;
  if (dfd >= 0) close(dfd);
  return ok;
}

/* ---- One run. ---- */

struct Measure {
  double seconds = 0;
  Io io;
};

template <typename Work>
Measure measure(Work work) {
  const Io before = read_io();
  const double start = now_seconds();
  work();
  Measure m;
  m.seconds = now_seconds() - start;
  const Io after = read_io();
  m.io.wchar = after.wchar - before.wchar;
  m.io.syscw = after.syscw - before.syscw;
  m.io.rchar = after.rchar - before.rchar;
  return m;
}

/* A root with www/log/status.log of `count` entries over `days` days. */
bool set_up(const std::string &root, long count, int days) {
  mkdir((root + "/www").c_str(), 0755);
  mkdir((root + "/www/log").c_str(), 0755);
  return write_live_log(root + "/www/log/status.log", count, days);
}

int bench(const char *base, long count, int days) {
  std::string roots[2];
  for (std::string &root : roots) {
    std::vector<char> name(base, base + strlen(base));
    const char pattern[] = "/pass-bench.XXXXXX";
    name.insert(name.end(), pattern, pattern + sizeof pattern);
    if (mkdtemp(name.data()) == nullptr) {
      perror("mkdtemp");
      return 1;
    }
    root = name.data();
    if (!set_up(root, count, days)) {
      fprintf(stderr, "cannot set up %s\n", root.c_str());
      return 1;
    }
  }
  if (backuplog_set_root(roots[0].c_str()) != 1) return 1;
  sync();  // neither side pays for writing out the other's set-up

  struct tm today {};
  today.tm_year = 2021 - 1900;
  today.tm_mon = 5;
  today.tm_mday = 4;
  const Measure pass = measure([&] { run_backups(&today); });
  bool ok = true;
  const Measure least = measure([&] { ok = minimum(roots[1] + "/www/log"); });
  const bool same = ok && read_dir(roots[0] + "/www/log") == read_dir(roots[1] + "/www/log");

  printf("%7ld %4d %10.6f %14lld %10.6f %14lld %10lld %14lld %s\n", count, days, pass.seconds,
         pass.io.wchar, least.seconds, least.io.wchar, pass.io.syscw, pass.io.rchar,
         same ? "same" : "DIFFERENT");
  fflush(stdout);
  for (const std::string &root : roots) remove_dir(root);
  return same ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  const char *tmp = getenv("TMPDIR");
  const char *base = argc > 1 ? argv[1] : (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  printf("%7s %4s %10s %14s %10s %14s %10s %14s %s\n", "entries", "days", "pass_s", "pass_bytes",
         "least_s", "least_bytes", "pass_writes", "pass_read", "files");
  std::vector<long> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(strtol(argv[i], nullptr, 10));
  if (counts.empty()) counts = {100, 1000, 5000, 20000};
  int status = 0;
  for (const long count : counts)
    for (const int days : {1, 3}) status |= bench(base, count, days);
  return status;
}
