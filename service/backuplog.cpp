/*
 * backuplog.cpp - the log keeper service: boot entry, day check, daily
 * archiving and retention of the device's event log. See backuplog.h.
 *
 * The program must run without libstdc++: no iostream, no std::string, no
 * heap, no exceptions. Every buffer is a fixed local array (or the one static
 * originator name), every copy is bounded, and every file access is a single
 * call into the INI store, which opens, locks and closes the file itself.
 */
#include "backuplog.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "eventlog_internal.h"
#include "inifile.h"
#include "inilock.h"

namespace {

/* ---- Fixed configuration: every path and period of the device. ---- */

/* The log's own files and formats are those of the event log library. */
constexpr char SETTINGS_FILE[] = EVENTLOG_SETTINGS_FILE;
constexpr char MESSAGES_FILE[] = "/kiv/messages.conf";
constexpr char LOG_DIR[] = EVENTLOG_DIR;
constexpr char LIVE_LOG[] = EVENTLOG_DIR EVENTLOG_LIVE_LOG;
constexpr char DAY_INDEX[] = EVENTLOG_DIR EVENTLOG_DAY_INDEX;
/* A day log; the fields are made from an entry's date. */
constexpr char DAY_LOG_FORMAT[] = EVENTLOG_DIR EVENTLOG_DAY_LOG_FORMAT;
/* A name in LOG_DIR: one found there, or one made from an index value. */
constexpr char LOG_NAME_FORMAT[] = EVENTLOG_DIR "%s";

[[maybe_unused]] constexpr unsigned SETTLE_SECONDS = 60; /* first sleep, before anything else */
[[maybe_unused]] constexpr unsigned CHECK_SECONDS = 30; /* sleep between two day checks */

/* ---- Names inside the files. ---- */

constexpr const char *UNNAMED_SECTION = nullptr;
constexpr char RESTART_KEY[] = "restart";
constexpr char BOOT_SECTION[] = "system";
constexpr char BOOT_KEY[] = "boot";
constexpr char STATUS_SECTION[] = EVENTLOG_STATUS_SECTION;
constexpr char COUNTER_KEY[] = EVENTLOG_COUNTER_KEY;
constexpr char LOG_SECTION[] = EVENTLOG_LOG_SECTION;

/* ---- Formats. ---- */

constexpr char ITEM_FORMAT[] = EVENTLOG_ITEM_FORMAT;
/* Read back from the start of an entry: widths 4, 2, 2 (a sign included). */
constexpr char ENTRY_DATE_FORMAT[] = EVENTLOG_ENTRY_DATE_FORMAT;
constexpr int ENTRY_DATE_FIELDS = 3;
/* Value of a day index entry. */
constexpr char INDEX_DATE_FORMAT[] = EVENTLOG_INDEX_DATE_FORMAT;
constexpr char EMPTY_LINE_MESSAGE[] = "Empty line at %s\n";

/* ---- Buffer sizes, terminating zero included. ---- */

constexpr int KEY_SIZE = 32;            /* "item%ld": at most 24 characters */
constexpr int ORIGINATOR_SIZE = EVENTLOG_SOURCE_MAX + 1;
constexpr int BOOT_MESSAGE_SIZE = 128;  /* so a message keeps at most 127 */
constexpr int ENTRY_LINE_SIZE = evlog::LINE_SIZE;
constexpr int ENTRY_SIZE = EVENTLOG_ARCHIVED_MAX + 1; /* an entry read back */
constexpr int INDEX_VALUE_SIZE = 40;    /* an index value keeps at most 39 */
constexpr int INDEX_KEY_SIZE = 32;      /* an enumerated index key: at most 31 */
constexpr int DAY_LOG_NAME_SIZE = 100;  /* longest day log path: 21 characters */
constexpr int DELETE_PATH_SIZE = 200;   /* longest: 9 + 39 + 4 = 52 characters */
/* "YYYY/MM/DD" made from the eight characters of a day log's name. */
constexpr int DATE_TEXT_SIZE = 11;

/* ---- Clock, day numbers and retention. ---- */

/* The clock is set when tm_year is above this: a year of 2001 or later. */
constexpr int UNSET_CLOCK_TM_YEAR = 100;
constexpr int TM_YEAR_BASE = 1900;
constexpr long DAYS_PER_MONTH = 31;  /* day numbers give every month 31 days */
constexpr long DAYS_PER_YEAR = 372;  /* and every year 12 * 31 */
/* A day log of age 92 stays, one of 93 (three such months) goes. */
constexpr long MAX_KEPT_AGE = 92;
/* The index keeps its 30 newest entries, item(X-30) to item(X-1) ... */
constexpr long INDEX_KEPT = 30;
/* ... and a pass examines at most 100 below them, item(X-31) to item(X-130). */
constexpr long INDEX_EXAMINED = 100;

/* A day log name is "%04d%02d%02d" (8 characters) and ".log": the first "."
 * stands at index 8 and the name is 12 characters long. */
constexpr char DAY_LOG_SUFFIX[] = EVENTLOG_DAY_LOG_SUFFIX;
constexpr size_t DAY_STEM_LENGTH = EVENTLOG_DAY_DIGITS;
constexpr size_t YEAR_DIGITS = 4, MONTH_DIGITS = 2, DAY_DIGITS = 2;
static_assert(YEAR_DIGITS + MONTH_DIGITS + DAY_DIGITS == DAY_STEM_LENGTH,
              "the stem is the date without separators");
/* v = YYYYMMDD read as a number: year v / 10000, month (v / 100) % 100. */
constexpr long YEAR_SCALE = 10000, MONTH_SCALE = 100;
/* The name made from an index value: at most 39 characters and the suffix. */
constexpr size_t TRIMMED_NAME_SIZE = INDEX_VALUE_SIZE + sizeof DAY_LOG_SUFFIX - 1;

/* ---- Paths, below a root directory in the test build only. ---- */

#ifdef BACKUPLOG_TESTING
constexpr size_t ROOT_SIZE = 256;
char g_root[ROOT_SIZE] = "";
backuplog_phase_hook g_phase_hook = nullptr;
#else
constexpr size_t ROOT_SIZE = 0;
#endif

/* Formats a path below the root; Size leaves ROOT_SIZE for the root. */
__attribute__((format(printf, 3, 4))) void make_path(char *buffer, size_t size,
                                                      const char *format, ...) {
  size_t used = 0;
#ifdef BACKUPLOG_TESTING
  used = strlen(g_root); /* below ROOT_SIZE, and size is larger than it */
  memcpy(buffer, g_root, used);
#endif
  va_list args;
  va_start(args, format);
  vsnprintf(buffer + used, size - used, format, args);
  va_end(args);
}

/* A fixed path, resolved below the root into Buffer when there is a root. */
template <size_t N>
struct FixedPath {
  explicit FixedPath(const char (&path)[N]) : text(path) {
#ifdef BACKUPLOG_TESTING
    make_path(buffer, sizeof buffer, "%s", path);
    text = buffer;
#endif
  }
  FixedPath(const FixedPath &) = delete; /* text may point into buffer */
  FixedPath &operator=(const FixedPath &) = delete;
  const char *text;
#ifdef BACKUPLOG_TESTING
  char buffer[N + ROOT_SIZE];
#endif
};

void before_phase(int phase) {
#ifdef BACKUPLOG_TESTING
  if (g_phase_hook != nullptr) g_phase_hook(phase);
#else
  (void)phase;
#endif
}

/* ---- Small helpers. ---- */

/* The one test of a name in the log directory that phases 3 and 4 may
 * delete: its first "." at index 8 and ".log" from there on. The live log
 * and the index never pass it, whatever an index value names. */
bool is_day_log_name(const char *name) {
  const char *dot = strchr(name, '.');
  return dot != nullptr && static_cast<size_t>(dot - name) == DAY_STEM_LENGTH &&
         strcmp(dot, DAY_LOG_SUFFIX) == 0;
}

/* The next position after N. Counters come from files and may hold anything
 * up to LONG_MAX: the increment wraps instead of overflowing. */
long next_position(long n) {
  return static_cast<long>(static_cast<unsigned long>(n) + 1UL);
}

void make_key(char (&key)[KEY_SIZE], long position) {
  snprintf(key, sizeof key, ITEM_FORMAT, position);
}

/* The calendar day of a broken-down time, as the entries write it. */
struct Day {
  long year, month, day;
};

Day day_of(const struct tm &t) {
  return Day{static_cast<long>(t.tm_year) + TM_YEAR_BASE, t.tm_mon + 1L,
             t.tm_mday};
}

long day_number(long year, long month, long day) {
  return year * DAYS_PER_YEAR + month * DAYS_PER_MONTH + day;
}

bool clock_is_set(const struct tm &t) { return t.tm_year > UNSET_CLOCK_TM_YEAR; }

/* ---- Phase 1: migration. ---- */

/* A day log that had no counter is entered in the day index. */
void enter_in_index(int year, int month, int day) {
  const FixedPath<sizeof DAY_INDEX> index(DAY_INDEX);
  const long c = ini_getl(STATUS_SECTION, COUNTER_KEY, 0, index.text);
  ini_putl(STATUS_SECTION, COUNTER_KEY, next_position(c), index.text);
  char key[KEY_SIZE];
  make_key(key, c);
  char date[INDEX_VALUE_SIZE];
  snprintf(date, sizeof date, INDEX_DATE_FORMAT, year, month, day);
  ini_puts(LOG_SECTION, key, date, index.text);
}

/* Moves one entry of another day into the day log of its date. */
void archive_entry(const char *live_log, const char *live_key,
                   const char *entry, int year, int month, int day) {
  char day_log[DAY_LOG_NAME_SIZE + ROOT_SIZE];
  make_path(day_log, sizeof day_log, DAY_LOG_FORMAT, year, month, day);
  const long n = ini_getl(STATUS_SECTION, COUNTER_KEY, 0, day_log);
  ini_putl(STATUS_SECTION, COUNTER_KEY, next_position(n), day_log);
  char day_key[KEY_SIZE];
  make_key(day_key, n);
  /* The entry leaves the live log only once its copy is safe in the day log;
   * when the store failed it stays, and a later pass tries again. */
  if (ini_puts(LOG_SECTION, day_key, entry, day_log) == 1)
    ini_puts(LOG_SECTION, live_key, nullptr, live_log);
  if (n == 0) enter_in_index(year, month, day);
}

/* One position of the live log: empty, malformed, today's or another day's. */
void migrate_position(const char *live_log, long position, const Day &today) {
  char key[KEY_SIZE];
  make_key(key, position);
  char entry[ENTRY_SIZE];
  if (ini_gets(LOG_SECTION, key, "", entry, sizeof entry, live_log) == 0) {
    /* The output usually goes to a supervisor's pipe: flush each line so it
     * neither waits there for days nor dies with the process. */
    printf(EMPTY_LINE_MESSAGE, key);
    fflush(stdout);
    return;
  }
  int year = 0, month = 0, day = 0;
  if (sscanf(entry, ENTRY_DATE_FORMAT, &year, &month, &day) < ENTRY_DATE_FIELDS) {
    ini_puts(LOG_SECTION, key, nullptr, live_log); /* malformed: dropped */
    return;
  }
  if (year == today.year && month == today.month && day == today.day) return;
  archive_entry(live_log, key, entry, year, month, day);
}

/* Phase 1. Returns T, the live log's counter as read at the start: the
 * positions this pass deals with are 0 to T - 1. */
long migrate_entries(const Day &today) {
  const FixedPath<sizeof LIVE_LOG> live(LIVE_LOG);
  const long top = ini_getl(STATUS_SECTION, COUNTER_KEY, 0, live.text);
  for (long i = 0; i < top; ++i) migrate_position(live.text, i, today);
  return top;
}

/* ---- Phase 2: live log removal. ---- */

/* 1 when a position from First up to Last - 1 holds an entry. */
bool holds_entry(const char *live_log, long first, long last) {
  for (long j = first; j < last; ++j) {
    char key[KEY_SIZE];
    make_key(key, j);
    char entry[ENTRY_SIZE];
    if (ini_gets(LOG_SECTION, key, "", entry, sizeof entry, live_log) > 0)
      return true;
  }
  return false;
}

/* Phase 2. Deletes the live log when no position below Top holds an entry.
 * Another process may add an entry while the pass runs: the check and the
 * unlink happen under the store's update lock, so no ini_puts can slip in
 * between, and a counter that has grown past Top means new positions that
 * are checked as well. Positions at or above the counter never count. */
void remove_empty_live_log(long top) {
  const FixedPath<sizeof LIVE_LOG> live(LIVE_LOG);
  /* -1 when the directory is missing; then there is no file to delete. */
  const int lock = ini_lock_updates(live.text);
  bool keep = holds_entry(live.text, 0, top);
  if (!keep) {
    const long grown = ini_getl(STATUS_SECTION, COUNTER_KEY, 0, live.text);
    keep = grown > top && holds_entry(live.text, top > 0 ? top : 0, grown);
  }
  if (!keep) unlink(live.text);
  ini_unlock_updates(lock);
}

/* ---- Phase 3: index trimming. ---- */

void remove_char(char *text, char unwanted) {
  char *out = text;
  for (const char *in = text; *in != '\0'; ++in)
    if (*in != unwanted) *out++ = *in;
  *out = '\0';
}

/* Removes one index entry below the newest ones, and its day log. */
void trim_position(const char *index, long position) {
  char key[KEY_SIZE];
  make_key(key, position);
  char value[INDEX_VALUE_SIZE];
  if (ini_gets(LOG_SECTION, key, "", value, sizeof value, index) == 0) return;
  ini_puts(LOG_SECTION, key, nullptr, index);
  /* With every "/" gone the name cannot leave the log directory, whatever
   * the value held; and only a day log's name is deleted, so that a value
   * such as "status" or "index" cannot take the live log or the index. */
  remove_char(value, '/');
  char name[TRIMMED_NAME_SIZE];
  snprintf(name, sizeof name, "%s%s", value, DAY_LOG_SUFFIX);
  if (!is_day_log_name(name)) return;
  char path[DELETE_PATH_SIZE + ROOT_SIZE];
  make_path(path, sizeof path, LOG_NAME_FORMAT, name);
  unlink(path);
}

/* Phase 3. */
void trim_index() {
  const FixedPath<sizeof DAY_INDEX> index(DAY_INDEX);
  const long top = ini_getl(STATUS_SECTION, COUNTER_KEY, 0, index.text);
  /* Tested first so that neither bound below can overflow. */
  if (top <= INDEX_KEPT) return;
  const long first = top - (INDEX_KEPT + 1);
  const long stop = top - (INDEX_KEPT + INDEX_EXAMINED + 1);
  for (long i = first; i >= 0 && i != stop; --i) trim_position(index.text, i);
}

/* ---- Phase 4: directory sweep. ---- */

/* Day number of a name "YYYYMMDD.log" read as the number YYYYMMDD. Nothing
 * else is checked: a stem without a leading number reads as day 0. */
long day_number_of_name(const char *name) {
  const long v = strtol(name, nullptr, 10);
  return day_number(v / YEAR_SCALE, (v / MONTH_SCALE) % MONTH_SCALE,
                    v % MONTH_SCALE);
}

/* "YYYY/MM/DD" from the name's own eight characters. */
void date_text_of_name(const char *name, char (&date)[DATE_TEXT_SIZE]) {
  snprintf(date, sizeof date, "%.*s/%.*s/%.*s", static_cast<int>(YEAR_DIGITS),
           name, static_cast<int>(MONTH_DIGITS), name + YEAR_DIGITS,
           static_cast<int>(DAY_DIGITS), name + YEAR_DIGITS + MONTH_DIGITS);
}

/* Removes every index entry whose value is Date. A deletion moves the
 * keys behind it forward, so the same position is looked at again; when the
 * key found there is the one just deleted, the deletion failed and the walk
 * moves on, so that it always ends. */
void remove_from_index(const char *date) {
  const FixedPath<sizeof DAY_INDEX> index(DAY_INDEX);
  char deleted[INDEX_KEY_SIZE] = "";
  char key[INDEX_KEY_SIZE];
  int position = 0;
  while (ini_getkey(LOG_SECTION, position, key, sizeof key, index.text) > 0) {
    if (deleted[0] != '\0' && strcmp(key, deleted) == 0) {
      deleted[0] = '\0';
      ++position;
      continue;
    }
    deleted[0] = '\0';
    char value[INDEX_VALUE_SIZE];
    ini_gets(LOG_SECTION, key, "", value, sizeof value, index.text);
    if (strcmp(value, date) != 0) {
      ++position;
      continue;
    }
    ini_puts(LOG_SECTION, key, nullptr, index.text);
    memcpy(deleted, key, sizeof deleted);
  }
}

/* One name of the log directory: deleted with its index entries when it
 * is a day log 93 or more day numbers old. */
void sweep_name(const char *name, long today_number) {
  if (!is_day_log_name(name)) return;
  /* A day log dated after today has a negative age and stays. */
  if (today_number - day_number_of_name(name) <= MAX_KEPT_AGE) return;
  char path[DELETE_PATH_SIZE + ROOT_SIZE];
  make_path(path, sizeof path, LOG_NAME_FORMAT, name);
  unlink(path);
  char date[DATE_TEXT_SIZE];
  date_text_of_name(name, date);
  remove_from_index(date);
}

/* Phase 4. Skipped when the directory cannot be opened. */
void sweep_day_logs(const Day &today) {
  const FixedPath<sizeof LOG_DIR> log_dir(LOG_DIR);
  DIR *dir = opendir(log_dir.text);
  if (dir == nullptr) return;
  const long today_number = day_number(today.year, today.month, today.day);
  while (const struct dirent *entry = readdir(dir))
    sweep_name(entry->d_name, today_number);
  closedir(dir);
}

/* ---- Start-up. ---- */

/* The originator name of the boot entry: the only data kept between calls. */
char result[ORIGINATOR_SIZE];

void read_originator() {
  const FixedPath<sizeof SETTINGS_FILE> settings(SETTINGS_FILE);
  eventlog_device_name(settings.text, result, sizeof result);
}

/* A non-zero restart flag is used up, and this start adds no entry. */
bool use_up_restart_flag() {
  const FixedPath<sizeof SETTINGS_FILE> settings(SETTINGS_FILE);
  if (ini_getl(UNNAMED_SECTION, RESTART_KEY, 0, settings.text) == 0) return false;
  ini_puts(UNNAMED_SECTION, RESTART_KEY, nullptr, settings.text);
  return true;
}

/* The boot message, stamped with Now, as a new entry of the live log, by
 * the same step as every other program's entries: the counter is read and
 * raised and the entry stored under one hold of the update lock. The line
 * is stored whole, uncut; an empty message adds nothing and leaves the
 * counter alone. */
void write_boot_entry(const struct tm &now) {
  const FixedPath<sizeof MESSAGES_FILE> messages(MESSAGES_FILE);
  char message[BOOT_MESSAGE_SIZE];
  if (ini_gets(BOOT_SECTION, BOOT_KEY, "", message, sizeof message,
               messages.text) == 0)
    return;
  read_originator();
  char line[ENTRY_LINE_SIZE];
  /* With localtime's fields the line takes at most 252 characters. */
  if (evlog::format_line(line, sizeof line, now, result, message) < 0) return;
  const FixedPath<sizeof LOG_DIR> log_dir(LOG_DIR);
  evlog::store_entry(log_dir.text, line);
}

}  // namespace

extern "C" {

void run_backups(const struct tm *Today) {
  const Day today = day_of(*Today);
  before_phase(1);
  const long top = migrate_entries(today);
  before_phase(2);
  remove_empty_live_log(top);
  before_phase(3);
  trim_index();
  before_phase(4);
  sweep_day_logs(today);
}

int backuplog_start_up(const struct tm *Now) {
  int last_day = BACKUPLOG_NO_DAY;
  if (clock_is_set(*Now)) {
    run_backups(Now);
    last_day = Now->tm_mday;
  }
  if (!use_up_restart_flag()) write_boot_entry(*Now);
  return last_day;
}

int backuplog_check(const struct tm *Now, int *LastDay) {
  /* Only the day of the month counts: a clock set forward to the same day
   * of another month runs no pass. */
  if (!clock_is_set(*Now) || Now->tm_mday == *LastDay) return 0;
  run_backups(Now);
  *LastDay = Now->tm_mday;
  return 1;
}

#ifdef BACKUPLOG_TESTING
int backuplog_set_root(const char *Root) {
  if (Root == nullptr) Root = "";
  if (strlen(Root) >= ROOT_SIZE) return 0;
  snprintf(g_root, sizeof g_root, "%s", Root);
  return 1;
}

void backuplog_set_phase_hook(backuplog_phase_hook Hook) { g_phase_hook = Hook; }
#endif

}  // extern "C"

#ifndef BACKUPLOG_TESTING
namespace {

/* One clock reading. localtime fails only for a time whose year does not fit
 * an int; such a reading counts as the Epoch, a clock that is not set. */
struct tm read_clock() {
  time_t now = time(nullptr);
  const struct tm *local = localtime(&now);
  if (local == nullptr) {
    now = 0;
    local = localtime(&now);
  }
  return *local;
}

/* Without its log directory the service keeps no log, and without a boot
 * message it writes no boot entry; both would go unnoticed, so each is said
 * once at start, on standard error: standard output carries only the
 * pass's notes. */
void warn_about_setup() {
  struct stat st;
  if (stat(LOG_DIR, &st) != 0)
    fprintf(stderr, "backuplog: %s: %s\n", LOG_DIR, strerror(errno));
  char message[BOOT_MESSAGE_SIZE];
  if (ini_gets(BOOT_SECTION, BOOT_KEY, "", message, sizeof message,
               MESSAGES_FILE) == 0)
    fprintf(stderr, "backuplog: %s: no boot message ([%s] %s)\n",
            MESSAGES_FILE, BOOT_SECTION, BOOT_KEY);
}

}  // namespace

int main() {
  sleep(SETTLE_SECONDS);
  /* A supervisor that closes the read end of the output pipe must not kill
   * the service at its next message: the write just fails. */
  signal(SIGPIPE, SIG_IGN);
  warn_about_setup();
  struct tm now = read_clock();
  int last_day = backuplog_start_up(&now);
  for (;;) {
    now = read_clock();
    backuplog_check(&now, &last_day);
    sleep(CHECK_SECONDS);
  }
}
#endif
