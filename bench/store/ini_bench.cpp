/*
 * ini_bench - the store side by side with plain baselines and three INI
 * libraries, all measured in one run.
 *
 * usage: ini_bench [--quick] [--dir DIR] [--data FILE] [--pass-bench EXE]
 *
 * Files of 10 KB to 10 MB are generated below a fresh directory in DIR
 * (default $TMPDIR, else /var/tmp). Every figure is a median over rounds in
 * which each contender runs once, in turn, so that a slow moment of the
 * machine falls on all of them alike; a contender stops taking samples for
 * a row once it has spent ROW_BUDGET seconds on it (iniparser needs tens of
 * seconds to load 10 MB). Reads run on a warm page cache; every
 * update is synced to disk. Peak memory is the maximum resident set of a
 * fresh child process (this program run again) doing one call on a 100 MB
 * file, reported by the child itself (VmHWM); a child still running after
 * CHILD_LIMIT seconds stops and its figure is reported as a lower bound. With
 * --pass-bench, the service's archiving-pass benchmark (the pass against the
 * minimum of the same work) is run five times and its medians are added. --data writes the figures for the
 * plot; --quick runs a short smoke pass with small files.
 *
 * Child mode (used by the memory figures, and handy under a profiler):
 *   ini_bench --child lookup|update|empty NAME FILE SECTION KEY VALUE
 * Writes the file of a given size and prints its probe keys:
 *   ini_bench --generate BYTES FILE
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "peers.h"
#include "workload.h"

using namespace bench;

namespace {

struct Config {
  bool quick = false;
  std::string dir;
  std::string data;
  std::string pass_bench;
};

struct Size {
  long bytes;
  const char *label;
  int lookup_rounds;
  int update_rounds;
};

const Size full_sizes[] = {{10L << 10, "10 KB", 301, 31},
                           {100L << 10, "100 KB", 101, 21},
                           {1L << 20, "1 MB", 31, 15},
                           {10L << 20, "10 MB", 11, 9}};
const Size quick_sizes[] = {{10L << 10, "10 KB", 5, 3}, {100L << 10, "100 KB", 3, 3}};
constexpr long MEMORY_FILE = 100L << 20;
constexpr long QUICK_MEMORY_FILE = 1L << 20;
constexpr double ROW_BUDGET = 2.0;  // seconds per contender and row
constexpr unsigned CHILD_LIMIT = 30;  // seconds per memory child
constexpr int CHILD_STOPPED = 3;      // exit status of a child out of time

// Two values of different lengths (each update is a rewrite) and two of the
// same length (each update after the first is in place).
const char *const rewrite_values[2] = {"short", "a somewhat longer value"};
const char *const inplace_values[2] = {"value-aaaa", "value-bbbb"};

double now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
}

const char *fs_name(const std::string &dir) {
  struct statfs s;
  if (statfs(dir.c_str(), &s) != 0) return "unknown";
  switch (static_cast<unsigned long>(s.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    default: return "other";
  }
}

void die(const char *what) {
  fprintf(stderr, "ini_bench: %s: %s\n", what, errno ? strerror(errno) : "failed");
  exit(1);
}

// ---------------------------------------------------------------------------
// Lookups

struct LookupRow {
  const Size *size;
  Position pos;
  double t[LOOKUPS];
  size_t samples[LOOKUPS];
};

// Whether contender i of a row may take another sample.
bool within_budget(const std::vector<double> &t) {
  double spent = 0;
  for (double x : t) spent += x;
  return t.empty() || spent < ROW_BUDGET;
}

LookupRow bench_lookup(const Size &size, const Workload &w, Position pos) {
  const Probe &p = w.probe[pos];
  std::vector<double> t[LOOKUPS];
  char out[512];
  for (int round = 0; round < size.lookup_rounds; ++round) {
    for (int k = 0; k < LOOKUPS; ++k) {
      const int i = (k + round) % LOOKUPS;
      if (!within_budget(t[i])) continue;
      out[0] = '\0';
      const double start = now();
      const bool found = lookups[i].fn(w.path.c_str(), p.section.c_str(), p.key.c_str(), out,
                                       sizeof out);
      t[i].push_back(now() - start);
      if (!found || p.value != out) {
        fprintf(stderr, "ini_bench: %s read [%s] %s as \"%s\", expected \"%s\"\n",
                lookups[i].name, p.section.c_str(), p.key.c_str(), out, p.value.c_str());
        exit(1);
      }
    }
  }
  LookupRow row{&size, pos, {}, {}};
  for (int i = 0; i < LOOKUPS; ++i) {
    row.t[i] = median(t[i]);
    row.samples[i] = t[i].size();
  }
  return row;
}

// ---------------------------------------------------------------------------
// Updates, always of the key in the last section

struct UpdateRow {
  const Size *size;
  bool in_place;
  double t[UPDATES];
  size_t samples[UPDATES];
};

UpdateRow bench_update(const Size &size, const Workload &w, bool in_place, const Config &cfg) {
  const Probe &p = w.probe[LAST];
  const char *const *values = in_place ? inplace_values : rewrite_values;
  std::string path[UPDATES];
  for (int i = 0; i < UPDATES; ++i) {
    path[i] = cfg.dir + "/update-" + updates[i].name + ".ini";
    if (!copy_file(w.path, path[i])) die("copy");
    // Untimed first update: the in-place values then keep the line length.
    if (!updates[i].fn(path[i].c_str(), p.section.c_str(), p.key.c_str(), values[0]))
      die(updates[i].name);
  }
  std::vector<double> t[UPDATES];
  for (int round = 0; round < size.update_rounds; ++round) {
    for (int k = 0; k < UPDATES; ++k) {
      const int i = (k + round) % UPDATES;
      if (!within_budget(t[i])) continue;
      // Each update changes the value: the other one of the pair.
      const char *value = values[(t[i].size() + 1) % 2];
      const double start = now();
      const bool ok = updates[i].fn(path[i].c_str(), p.section.c_str(), p.key.c_str(), value);
      t[i].push_back(now() - start);
      if (!ok) die(updates[i].name);
    }
  }
  // The store's file must hold the last value written and the rest intact.
  char out[512];
  const char *last = values[t[0].size() % 2];
  const Probe &first = w.probe[FIRST];
  if (!lookups[0].fn(path[0].c_str(), p.section.c_str(), p.key.c_str(), out, sizeof out) ||
      std::strcmp(out, last) != 0 ||
      !lookups[0].fn(path[0].c_str(), first.section.c_str(), first.key.c_str(), out, sizeof out) ||
      first.value != out)
    die("store update check");
  UpdateRow row{&size, in_place, {}, {}};
  for (int i = 0; i < UPDATES; ++i) {
    row.t[i] = median(t[i]);
    row.samples[i] = t[i].size();
  }
  for (int i = 0; i < UPDATES; ++i) unlink(path[i].c_str());
  return row;
}


// ---------------------------------------------------------------------------
// Peak memory: a fresh process per call, its maximum resident set read by
// the parent when it ends.

struct MemoryRow {
  const char *name;
  const char *what;
  long kb;
  bool stopped;  // ran out of time: kb is a lower bound
};

// The child reports its own high-water mark: the resident-set figure that
// wait4 gives would also count the pages of this process that fork copied
// before the exec.
long child_maxrss(const char *mode, const char *name, const std::string &file, const Probe &p,
                  const char *value, bool *stopped) {
  int out[2];
  if (pipe(out) != 0) die("pipe");
  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl("/proc/self/exe", "ini_bench", "--child", mode, name, file.c_str(), p.section.c_str(),
          p.key.c_str(), value, static_cast<char *>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char text[64] = "";
  size_t have = 0;
  ssize_t n;
  while ((n = read(out[0], text + have, sizeof text - 1 - have)) > 0) have += static_cast<size_t>(n);
  text[have] = '\0';
  close(out[0]);
  int status;
  if (waitpid(pid, &status, 0) != pid) die("waitpid");
  *stopped = WIFEXITED(status) && WEXITSTATUS(status) == CHILD_STOPPED;
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && !*stopped) || have == 0) {
    fprintf(stderr, "ini_bench: child %s %s failed\n", mode, name);
    exit(1);
  }
  return std::strtol(text, nullptr, 10);
}

// Writes the VmHWM figure of /proc/self/status (KB) to standard output.
// Only system calls: it also runs from the signal handler below.
void report_hwm() {
  static char status[8192];
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = read(fd, status, sizeof status - 1);
  close(fd);
  if (n <= 0) return;
  static const char tag[] = "\nVmHWM:";
  for (ssize_t i = 0; i + static_cast<ssize_t>(sizeof tag) - 1 <= n; ++i) {
    if (std::memcmp(status + i, tag, sizeof tag - 1) != 0) continue;
    char *p = status + i + sizeof tag - 1;
    while (*p == ' ' || *p == '\t') ++p;
    char *e = p;
    while (*e >= '0' && *e <= '9') ++e;
    *e = '\n';
    (void)!write(1, p, static_cast<size_t>(e - p + 1));
    return;
  }
}

void on_alarm(int) {
  report_hwm();
  _exit(CHILD_STOPPED);
}

// The resident set of a small process varies by some 100 KB from run to
// run: quick children are run three times and give their median.
MemoryRow measure(const char *mode, const char *name, const char *what, const std::string &file,
                  const Probe &p, const char *value) {
  MemoryRow row{name, what, 0, false};
  std::vector<double> kb;
  for (int run = 0; run < 3 && !row.stopped; ++run) {
    const double start = now();
    // Each run of an update must change the value to be a rewrite again.
    const char *v = std::strcmp(mode, "update") == 0 ? rewrite_values[(run + 1) % 2] : value;
    kb.push_back(static_cast<double>(child_maxrss(mode, name, file, p, v, &row.stopped)));
    if (now() - start > 2.0) break;
  }
  row.kb = static_cast<long>(median(kb));
  return row;
}

int child(int argc, char **argv) {
  if (argc != 8) return 2;
  const std::string mode = argv[2], name = argv[3];
  const char *file = argv[4], *section = argv[5], *key = argv[6], *value = argv[7];
  signal(SIGALRM, on_alarm);
  alarm(CHILD_LIMIT);
  int rc = 2;
  char out[512];
  if (mode == "empty") {
    rc = 0;
  } else if (mode == "lookup") {
    for (const Lookup &l : lookups)
      if (name == l.name) rc = l.fn(file, section, key, out, sizeof out) ? 0 : 1;
  } else if (mode == "update") {
    for (const Update &u : updates)
      if (name == u.name) rc = u.fn(file, section, key, value) ? 0 : 1;
  }
  alarm(0);
  report_hwm();
  return rc;
}

std::vector<MemoryRow> bench_memory(const Config &cfg, long bytes) {
  Workload w;
  const std::string file = cfg.dir + "/memory.ini";
  if (!generate(file, bytes, &w)) die("generate");
  const Probe &p = w.probe[LAST];
  std::vector<MemoryRow> rows;
  rows.push_back(measure("empty", "empty", "-", file, p, "-"));
  for (const Lookup &l : lookups) rows.push_back(measure("lookup", l.name, "lookup", file, p, "-"));
  const std::string work = cfg.dir + "/memory-update.ini";
  for (const Update &u : updates) {
    if (!copy_file(file, work)) die("copy");
    rows.push_back(measure("update", u.name, "rewrite", work, p, rewrite_values[1]));
  }
  unlink(work.c_str());
  unlink(file.c_str());
  return rows;
}

// ---------------------------------------------------------------------------
// The service's archiving pass, run by its own benchmark program.

struct PassRow {
  long entries;
  int days;
  double seconds, bytes;              // the pass
  double least_seconds, least_bytes;  // the minimum of the same work
  double writes, bytes_read;          // the pass
};

int pass_runs(const Config &cfg) { return cfg.quick ? 1 : 5; }

std::vector<PassRow> bench_pass(const Config &cfg) {
  const int runs = pass_runs(cfg);
  std::vector<PassRow> rows;
  if (cfg.pass_bench.empty()) return rows;
  std::vector<std::vector<PassRow>> all;
  const std::string cmd = "'" + cfg.pass_bench + "' '" + cfg.dir + "'" + (cfg.quick ? " 100" : "");
  for (int r = 0; r < runs; ++r) {
    FILE *f = popen(cmd.c_str(), "r");
    if (f == nullptr) die("popen");
    char line[512];
    size_t i = 0;
    while (fgets(line, sizeof line, f) != nullptr) {
      PassRow row;
      long long w, lw, n, rd;
      char files[16];
      if (sscanf(line, "%ld %d %lf %lld %lf %lld %lld %lld %15s", &row.entries, &row.days,
                 &row.seconds, &w, &row.least_seconds, &lw, &n, &rd, files) != 9)
        continue;  // the heading
      if (strcmp(files, "same") != 0) die("pass benchmark: the pass and the minimum differ");
      row.bytes = static_cast<double>(w);
      row.least_bytes = static_cast<double>(lw);
      row.writes = static_cast<double>(n);
      row.bytes_read = static_cast<double>(rd);
      if (all.size() <= i) all.resize(i + 1);
      all[i++].push_back(row);
    }
    if (pclose(f) != 0) die("pass benchmark");
  }
  for (const std::vector<PassRow> &runs_of : all) {
    std::vector<double> s, w, ls, lw, n, rd;
    for (const PassRow &r : runs_of) {
      s.push_back(r.seconds);
      w.push_back(r.bytes);
      ls.push_back(r.least_seconds);
      lw.push_back(r.least_bytes);
      n.push_back(r.writes);
      rd.push_back(r.bytes_read);
    }
    rows.push_back({runs_of[0].entries, runs_of[0].days, median(s), median(w), median(ls),
                    median(lw), median(n), median(rd)});
  }
  return rows;
}

// ---------------------------------------------------------------------------
// Report

double us(double s) { return s * 1e6; }
double ms(double s) { return s * 1e3; }

void print_lookups(const std::vector<LookupRow> &rows) {
  printf("\nLookup of the last key of a section (median microseconds; ratios to the store)\n");
  printf("| size | section | store | scan | inih | iniparser | GKeyFile | store/scan | inih/store | "
         "iniparser/store | GKeyFile/store |\n");
  printf("|---|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const LookupRow &r : rows)
    printf("| %s | %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f | %.1f | %.1f |\n",
           r.size->label, position_name[r.pos], us(r.t[0]), us(r.t[1]), us(r.t[2]), us(r.t[3]),
           us(r.t[4]), r.t[0] / r.t[1], r.t[2] / r.t[0], r.t[3] / r.t[0], r.t[4] / r.t[0]);
  printf("Samples per figure: %d, %d, %d, %d rounds from 10 KB to 10 MB", full_sizes[0].lookup_rounds,
         full_sizes[1].lookup_rounds, full_sizes[2].lookup_rounds, full_sizes[3].lookup_rounds);
  for (const LookupRow &r : rows)
    for (int i = 0; i < LOOKUPS; ++i)
      if (r.samples[i] < static_cast<size_t>(r.size->lookup_rounds))
        printf("; %s %s %s: %zu", lookups[i].name, r.size->label, position_name[r.pos], r.samples[i]);
  printf(".\n");
}

void print_updates(const std::vector<UpdateRow> &rows) {
  printf("\nUpdate of a key in the last section, synced (median milliseconds; ratios)\n");
  printf("| size | update | store | copy | iniparser | GKeyFile | store/copy | iniparser/store | "
         "GKeyFile/store |\n");
  printf("|---|---|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const UpdateRow &r : rows)
    printf("| %s | %s | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f |\n", r.size->label,
           r.in_place ? "same length" : "other length", ms(r.t[0]), ms(r.t[1]), ms(r.t[2]),
           ms(r.t[3]), r.t[0] / r.t[1], r.t[2] / r.t[0], r.t[3] / r.t[0]);
  printf("Samples per figure: %d, %d, %d, %d rounds from 10 KB to 10 MB", full_sizes[0].update_rounds,
         full_sizes[1].update_rounds, full_sizes[2].update_rounds, full_sizes[3].update_rounds);
  for (const UpdateRow &r : rows)
    for (int i = 0; i < UPDATES; ++i)
      if (r.samples[i] < static_cast<size_t>(r.size->update_rounds))
        printf("; %s %s %s: %zu", updates[i].name, r.size->label,
               r.in_place ? "same length" : "other length", r.samples[i]);
  printf(".\n");
}

void print_memory(const std::vector<MemoryRow> &rows, long bytes) {
  printf("\nPeak memory, one call on a %ld MB file (maximum resident set of the process, KB)\n",
         bytes >> 20);
  printf("| program | call | max RSS | above the empty program |\n|---|---|--:|--:|\n");
  const long empty = rows.empty() ? 0 : rows[0].kb;
  for (const MemoryRow &r : rows)
    printf("| %s | %s | %s%ld | %s%ld |\n", r.name, r.what, r.stopped ? "> " : "", r.kb,
           r.stopped ? "> " : "", r.kb - empty);
  for (const MemoryRow &r : rows)
    if (r.stopped) printf("> %s %s: stopped after %u s, still loading\n", r.name, r.what, CHILD_LIMIT);
}

void print_pass(const std::vector<PassRow> &rows, int runs) {
  if (rows.empty()) return;
  printf("\nArchiving pass of the service against the minimum of the same work (medians of %d runs)\n",
         runs);
  printf("| entries | days | pass ms | minimum ms | time / minimum | pass bytes | minimum bytes | "
         "bytes / minimum | pass us per entry | write calls | bytes read |\n"
         "|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
  for (const PassRow &r : rows)
    printf("| %ld | %d | %.2f | %.2f | %.2f | %.0f | %.0f | %.2f | %.1f | %.0f | %.0f |\n", r.entries,
           r.days, ms(r.seconds), ms(r.least_seconds), r.seconds / r.least_seconds, r.bytes,
           r.least_bytes, r.bytes / r.least_bytes, us(r.seconds) / static_cast<double>(r.entries),
           r.writes, r.bytes_read);
}

// Blocks for gnuplot's "index": 0 lookups of the last section, 1 rewrites,
// 2 in-place updates, 3 and 4 the archiving pass over one and three days.
// Times in seconds.
bool write_data(const std::string &path, const std::vector<LookupRow> &lookup_rows,
                const std::vector<UpdateRow> &update_rows, const std::vector<PassRow> &pass_rows) {
  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  fprintf(f, "# lookup, last section: bytes store scan inih iniparser gkeyfile\n");
  for (const LookupRow &r : lookup_rows)
    if (r.pos == LAST)
      fprintf(f, "%ld %.9f %.9f %.9f %.9f %.9f\n", r.size->bytes, r.t[0], r.t[1], r.t[2], r.t[3],
              r.t[4]);
  for (int in_place = 0; in_place < 2; ++in_place) {
    fprintf(f, "\n\n# update, %s: bytes store copy iniparser gkeyfile\n",
            in_place ? "same length" : "other length");
    for (const UpdateRow &r : update_rows)
      if (r.in_place == (in_place == 1))
        fprintf(f, "%ld %.9f %.9f %.9f %.9f\n", r.size->bytes, r.t[0], r.t[1], r.t[2], r.t[3]);
  }
  for (int days : {1, 3}) {
    fprintf(f, "\n\n# archiving pass, %d day(s): entries pass_s minimum_s pass_bytes minimum_bytes\n",
            days);
    for (const PassRow &r : pass_rows)
      if (r.days == days)
        fprintf(f, "%ld %.9f %.9f %.0f %.0f\n", r.entries, r.seconds, r.least_seconds, r.bytes,
                r.least_bytes);
  }
  return fclose(f) == 0;
}

int usage() {
  fprintf(stderr, "usage: ini_bench [--quick] [--dir DIR] [--data FILE] [--pass-bench EXE]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return child(argc, argv);
  if (argc == 4 && std::strcmp(argv[1], "--generate") == 0) {
    Workload w;
    if (!generate(argv[3], std::strtol(argv[2], nullptr, 10), &w)) die(argv[3]);
    for (int pos = 0; pos < POSITIONS; ++pos)
      printf("%s %s %s\n", position_name[pos], w.probe[pos].section.c_str(),
             w.probe[pos].key.c_str());
    return 0;
  }
  Config cfg;
  const char *tmp = getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/var/tmp";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--quick") {
      cfg.quick = true;
    } else if (i + 1 < argc && a == "--dir") {
      base = argv[++i];
    } else if (i + 1 < argc && a == "--data") {
      cfg.data = argv[++i];
    } else if (i + 1 < argc && a == "--pass-bench") {
      cfg.pass_bench = argv[++i];
    } else {
      return usage();
    }
  }
  std::string dir = base + "/ini-bench.XXXXXX";
  if (mkdtemp(&dir[0]) == nullptr) die(dir.c_str());
  cfg.dir = dir;
  printf("Files in %s (%s); medians of interleaved rounds.\n", cfg.dir.c_str(), fs_name(cfg.dir));

  const Size *sizes = cfg.quick ? quick_sizes : full_sizes;
  const size_t nsizes = cfg.quick ? sizeof quick_sizes / sizeof *quick_sizes
                                  : sizeof full_sizes / sizeof *full_sizes;
  std::vector<LookupRow> lookup_rows;
  std::vector<UpdateRow> update_rows;
  for (size_t s = 0; s < nsizes; ++s) {
    Workload w;
    const std::string file = cfg.dir + "/lookup.ini";
    if (!generate(file, sizes[s].bytes, &w)) die("generate");
    fprintf(stderr, "%s: %ld bytes, %d sections, %ld keys\n", sizes[s].label, w.bytes, w.sections,
            w.keys);
    for (int pos = 0; pos < POSITIONS; ++pos)
      lookup_rows.push_back(bench_lookup(sizes[s], w, static_cast<Position>(pos)));
    update_rows.push_back(bench_update(sizes[s], w, false, cfg));
    update_rows.push_back(bench_update(sizes[s], w, true, cfg));
    unlink(file.c_str());
  }
  const long memory_bytes = cfg.quick ? QUICK_MEMORY_FILE : MEMORY_FILE;
  const std::vector<MemoryRow> memory_rows = bench_memory(cfg, memory_bytes);
  const std::vector<PassRow> pass_rows = bench_pass(cfg);
  rmdir(cfg.dir.c_str());

  print_lookups(lookup_rows);
  print_updates(update_rows);
  print_memory(memory_rows, memory_bytes);
  print_pass(pass_rows, pass_runs(cfg));
  if (!cfg.data.empty() && !write_data(cfg.data, lookup_rows, update_rows, pass_rows)) die(cfg.data.c_str());
  return 0;
}
