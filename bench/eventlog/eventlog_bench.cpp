/*
 * eventlog_bench - the cost of adding one entry to the event log, against a
 * plain O_APPEND write of the same line followed by fdatasync, as the live
 * log grows.
 *
 * usage: eventlog_bench [--quick] [--dir DIR] [--data FILE]
 *
 * For each size (10, 1,000, 10,000 and 100,000 entries) a live log of that
 * many entries is written below a fresh directory in DIR (default $TMPDIR,
 * else /var/tmp) and synced; then ADDS entries are added one by one with
 * eventlog_add_in, and as many lines written to a file opened O_APPEND, each
 * followed by fdatasync. A third contender makes the same step through the
 * store, with its own lookup of the new key (INI_PUT_NEW) in place of the
 * look at the file's last line: what that lookup of the whole file costs. Rounds alternate between the sizes, so that a slow
 * moment of the machine falls on all of them alike; each round starts from
 * a fresh live log, so that it holds the size it stands for (plus at most
 * ADDS entries).
 *
 * Reported per entry: wall time and the bytes the process handed to write
 * calls ("wchar" of /proc/self/io: what the code asks the kernel to write),
 * as medians over every entry of every round; and the bytes the block
 * device that holds DIR wrote meanwhile (its sectors written, from
 * /sys/dev/block/MAJ:MIN/stat, over each round's entries: data, metadata
 * and journal, of the whole machine, so other work shows too), as the
 * median over the rounds. The table is markdown for docs/bench.md; --data
 * writes the figures for the plot.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <eventlog/eventlog.h>

#include "inifile.h"
#include "inilock.h"

namespace {

constexpr long SIZES[] = {10, 1000, 10000, 100000};
constexpr long QUICK_SIZES[] = {10, 1000};
constexpr int ROUNDS = 15, QUICK_ROUNDS = 2;
constexpr int ADDS = 20;  // entries per round and size
const char SOURCE[] = "PUMP-7";
const char MESSAGE[] = "pressure reading 4.21 bar, valve 3 open";

long long read_wchar() {
  FILE *f = fopen("/proc/self/io", "r");
  if (f == nullptr) return 0;
  char name[32];
  long long value = 0, wchar = 0;
  while (fscanf(f, "%31[^:]: %lld\n", name, &value) == 2)
    if (strcmp(name, "wchar") == 0) wchar = value;
  fclose(f);
  return wchar;
}

// The statistics file of the block device that holds Dir, or "" when there
// is none (tmpfs).
std::string device_stat_file(const std::string &dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return "";
  char path[64];
  snprintf(path, sizeof path, "/sys/dev/block/%u:%u/stat", major(st.st_dev), minor(st.st_dev));
  return access(path, R_OK) == 0 ? path : "";
}

// Bytes the device has written since it started: sectors of 512 bytes, the
// seventh field.
long long device_bytes(const std::string &stat_file) {
  FILE *f = stat_file.empty() ? nullptr : fopen(stat_file.c_str(), "r");
  if (f == nullptr) return 0;
  long long field[7] = {0};
  for (long long &v : field)
    if (fscanf(f, "%lld", &v) != 1) break;
  fclose(f);
  return field[6] * 512;
}

double now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

[[noreturn]] void die(const std::string &what) {
  perror(what.c_str());
  exit(1);
}

// One sample: what one entry cost.
struct Sample {
  double seconds;
  long long wchar;
};

template <typename F>
Sample measure(F &&f) {
  const long long before = read_wchar();
  const double start = now();
  f();
  const double seconds = now() - start;
  return {seconds, read_wchar() - before};
}

// An entry line as eventlog_add makes it at some moment of 4 June 2021.
std::string entry_line(long i) {
  char line[EVENTLOG_ARCHIVED_MAX + 1];
  snprintf(line, sizeof line, EVENTLOG_ENTRY_FORMAT, 2021, 6, 4, static_cast<int>(i / 3600 % 24),
           static_cast<int>(i / 60 % 60), static_cast<int>(i % 60), SOURCE, MESSAGE);
  return line;
}

void write_synced(const std::string &path, const std::string &bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      fsync(fd) != 0 || close(fd) != 0)
    die(path);
}

// A live log of Count entries, as the library leaves one.
std::string live_log(long count) {
  std::string text = "[status]\n" EVENTLOG_COUNTER_KEY "=" + std::to_string(count) + "\n[log]\n";
  for (long i = 0; i < count; ++i) {
    char key[32];
    snprintf(key, sizeof key, EVENTLOG_ITEM_FORMAT, i);
    text += std::string(key) + "=" + entry_line(i) + "\n";
  }
  return text;
}

struct Row {
  long entries;
  std::vector<Sample> add, append, lookup;
  std::vector<double> add_device, append_device;  // bytes per entry, per round
  size_t line_bytes = 0, counter_bytes = 0;  // what the entry costs at the least
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double median_of(const std::vector<Sample> &s, double Sample::*field) {
  std::vector<double> v;
  for (const Sample &x : s) v.push_back(x.*field);
  return median(v);
}

double median_of(const std::vector<Sample> &s, long long Sample::*field) {
  std::vector<double> v;
  for (const Sample &x : s) v.push_back(static_cast<double>(x.*field));
  return median(v);
}

// The step of eventlog_add with the store's lookup of the new key: lock,
// counter, counter + 1 unsynced, the entry stored if new.
void add_with_lookup(const std::string &dir, long *next) {
  const std::string live = dir + "/" EVENTLOG_LIVE_LOG;
  const int lock = ini_lock_updates(live.c_str());
  const long n = ini_getl(EVENTLOG_STATUS_SECTION, EVENTLOG_COUNTER_KEY, 0, live.c_str());
  char key[32];
  snprintf(key, sizeof key, EVENTLOG_ITEM_FORMAT, n);
  const std::string line = entry_line(n);
  if (lock < 0 ||
      !ini_putl_locked(lock, EVENTLOG_STATUS_SECTION, EVENTLOG_COUNTER_KEY, n + 1, INI_PUT_NOSYNC,
                       live.c_str()) ||
      !ini_puts_locked(lock, EVENTLOG_LOG_SECTION, key, line.c_str(), INI_PUT_NEW, live.c_str()))
    die("lookup step " + live);
  ini_unlock_updates(lock);
  *next = n + 1;
}

void one_round(const std::string &base, Row &row, const std::string &text, const std::string &device) {
  const std::string dir = base + "/size-" + std::to_string(row.entries);
  mkdir(dir.c_str(), 0755);
  const std::string live = dir + "/" EVENTLOG_LIVE_LOG, plain = dir + "/append.log";
  write_synced(live, text);
  unlink(plain.c_str());
  const int fd = open(plain.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) die(plain);
  if (const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  // The entries first, then the same key lines, as the live log has them;
  // each batch on its own for the device's count.
  const long long at_start = device_bytes(device);
  for (int i = 0; i < ADDS; ++i) {
    row.add.push_back(measure([&] {
      if (eventlog_add_in(dir.c_str(), SOURCE, MESSAGE) != 1) die("eventlog_add_in " + dir);
    }));
  }
  const long long after_adds = device_bytes(device);
  for (int i = 0; i < ADDS; ++i) {
    char key[32];
    snprintf(key, sizeof key, EVENTLOG_ITEM_FORMAT, row.entries + i);
    const std::string line = std::string(key) + "=" + entry_line(i) + "\n";
    row.append.push_back(measure([&] {
      if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || fdatasync(fd) != 0)
        die(plain);
    }));
    row.line_bytes = line.size();
    row.counter_bytes = strlen(EVENTLOG_COUNTER_KEY "=\n") + std::to_string(row.entries + i + 1).size();
  }
  const long long after_appends = device_bytes(device);
  row.add_device.push_back(static_cast<double>(after_adds - at_start) / ADDS);
  row.append_device.push_back(static_cast<double>(after_appends - after_adds) / ADDS);
  close(fd);
  // The lookup's step, on the same live log, now ADDS entries longer.
  long next = 0;
  for (int i = 0; i < ADDS; ++i) row.lookup.push_back(measure([&] { add_with_lookup(dir, &next); }));
}

std::string file_system(const std::string &dir) {
  struct statfs fs;
  if (statfs(dir.c_str(), &fs) != 0) return "?";
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x9123683E: return "btrfs";
    case 0x58465342: return "xfs";
    case 0x794C7630: return "overlayfs";
    default: return "other";
  }
}

void remove_dir(const std::string &dir) {
  const std::string cmd = "rm -rf '" + dir + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  bool quick = false;
  std::string base, data;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      quick = true;
    } else if (i + 1 < argc && a == "--dir") {
      base = argv[++i];
    } else if (i + 1 < argc && a == "--data") {
      data = argv[++i];
    } else {
      fprintf(stderr, "usage: eventlog_bench [--quick] [--dir DIR] [--data FILE]\n");
      return 2;
    }
  }
  if (base.empty()) {
    const char *tmp = getenv("TMPDIR");
    base = tmp != nullptr && *tmp != '\0' ? tmp : "/var/tmp";
  }
  std::string work = base + "/eventlog-bench.XXXXXX";
  if (mkdtemp(&work[0]) == nullptr) die(work);

  std::vector<Row> rows;
  for (long n : quick ? std::vector<long>(std::begin(QUICK_SIZES), std::end(QUICK_SIZES))
                      : std::vector<long>(std::begin(SIZES), std::end(SIZES)))
  {
    Row row;
    row.entries = n;
    rows.push_back(row);
  }
  std::vector<std::string> texts;
  for (const Row &r : rows) texts.push_back(live_log(r.entries));
  const int rounds = quick ? QUICK_ROUNDS : ROUNDS;
  const std::string device = device_stat_file(work);
  for (int round = 0; round < rounds; ++round)
    for (size_t i = 0; i < rows.size(); ++i) one_round(work, rows[i], texts[i], device);

  const Row &smallest = rows.front();
  const double base_time = median_of(smallest.add, &Sample::seconds);
  printf("<!-- eventlog bench -->\n");
  printf("Adding one entry to the event log (eventlog_add_in), against an O_APPEND write of the same "
         "line + fdatasync; files in %s (%s), medians of %d entries per size (%d rounds of %d)\n",
         base.c_str(), file_system(work).c_str(), rounds * ADDS, rounds, ADDS);
  printf("| entries in the live log | add: time | O_APPEND + fdatasync: time | add / O_APPEND | "
         "add at N / add at %ld | with the store's lookup: time | add: bytes to write() | line + "
         "counter line | O_APPEND: bytes to write() | add: bytes the device wrote | O_APPEND: bytes "
         "the device wrote |\n",
         smallest.entries);
  printf("|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  FILE *dat = data.empty() ? nullptr : fopen(data.c_str(), "w");
  if (dat != nullptr)
    fprintf(dat, "# entries add_seconds append_seconds add_wchar append_wchar add_device append_device "
                 "lookup_seconds\n");
  for (const Row &r : rows) {
    const double add = median_of(r.add, &Sample::seconds), append = median_of(r.append, &Sample::seconds);
    const double lookup = median_of(r.lookup, &Sample::seconds);
    const double add_w = median_of(r.add, &Sample::wchar), append_w = median_of(r.append, &Sample::wchar);
    const double add_b = median(r.add_device), append_b = median(r.append_device);
    printf("| %ld | %.3f ms | %.3f ms | %.2f | %.2f | %.3f ms | %.0f | %zu + %zu | %.0f | %.0f | %.0f |\n",
           r.entries, add * 1e3, append * 1e3, add / append, add / base_time, lookup * 1e3, add_w,
           r.line_bytes, r.counter_bytes, append_w, add_b, append_b);
    if (dat != nullptr)
      fprintf(dat, "%ld %.9f %.9f %.0f %.0f %.0f %.0f %.9f\n", r.entries, add, append, add_w, append_w,
              add_b, append_b, lookup);
  }
  if (dat != nullptr) fclose(dat);
  printf("<!-- end eventlog bench -->\n");
  remove_dir(work);
  return 0;
}
