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
#include <stdint.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "eventlog_internal.h"
#include "reader.h"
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

/* Key of the entry at a position: the prefix and the position in decimal,
 * no leading zeros ("item%ld"). */
constexpr char ITEM_PREFIX[] = EVENTLOG_ITEM_PREFIX;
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

/* Writes the decimal text of N at Out and returns its end; no printf, whose
 * cost shows in a pass that makes a key for every entry. */
char *put_decimal(char *out, long n) {
  unsigned long magnitude = n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (n < 0) *out++ = '-';
  while (count > 0) *out++ = digits[--count];
  *out = '\0';
  return out;
}

void make_key(char (&key)[KEY_SIZE], long position) {
  static_assert(sizeof ITEM_PREFIX + 21 <= KEY_SIZE, "a key holds the prefix and any long");
  memcpy(key, ITEM_PREFIX, sizeof ITEM_PREFIX - 1);
  put_decimal(key + sizeof ITEM_PREFIX - 1, position);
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

/* ---- Phases 1 and 2: migration and live log removal. ----
 *
 * The live log is read by walks of its log section, never by a lookup per
 * position, and every file is written by one batched update (ini_putbatch)
 * per sweep of the live log: each day log gets its counter and all its new
 * entries at once, the index all its new day logs, and the live log loses
 * every entry moved or dropped, or goes as a whole. A sweep handles the
 * entries of up to DAYS_PER_SWEEP days; entries of further days wait for the
 * next sweep of the same pass, after the live log has lost the ones moved.
 *
 * 1. A walk (unlocked) makes the plan: what each position holds, which days
 *    have entries to move, how many, and whether anything stays.
 * 2. Only when there are empty positions, a second walk (unlocked) reports
 *    them, so that a slow reader of standard output never holds the update
 *    lock.
 * 3. Under the update lock of the log directory, held to the end: the day
 *    logs are opened as batches and fed by a walk that also checks that the
 *    live log is still the one planned (else the plan is made again); then
 *    the index, the day logs and the live log are written, in this order.
 *
 * The order makes a cut short pass (a kill, a power cut) harmless. An entry
 * leaves the live log only after its day log holds it; a day log is entered
 * in the index before it is written, so that no day log is ever written
 * without its index entry. A next pass sees what the cut left: a day log
 * whose last entries are exactly those it is about to move already holds
 * them (its write went through, the live log's did not), and an index whose
 * last entries are exactly the new day logs already has them; either is
 * left as it is. So the next pass completes the cut one and moves nothing
 * twice.
 */

/* Days whose day logs one sweep of the live log writes. */
constexpr int DAYS_PER_SWEEP = 4;
/* Positions a walk picks when the keys are out of order (see Window). */
constexpr int POSITIONS_PER_WALK = 32;
/* Empty positions beyond the highest key that are reported one by one; a
 * longer run there (a damaged counter) gets one line. */
constexpr long EMPTY_RUN_REPORTED = 1000;
constexpr char EMPTY_RUN_MESSAGE[] = "Empty lines at %s to %s\n";
/* The position a key names, as the lookups would find it under the name
 * make_key gives (the event log's own rule); false for any other key. A
 * counter below 0 makes keys with a "-" that no check below takes for one
 * of its own: such a day log is never taken to hold its entries already. */
bool item_number(const char *key, long *number) {
  *number = eventlog_position_of_key(key);
  return *number >= 0;
}

/* A log file's counter into *Value (0 when the file or the key is missing);
 * false when the file could not be read, which must not read as 0: a
 * counter taken for 0 would write over the entries. */
bool read_counter(const char *file, long *value) {
  *value = 0;
  return ini_findl(STATUS_SECTION, COUNTER_KEY, value, file) >= 0;
}

long add_wrapped(long a, long b) {
  return static_cast<long>(static_cast<unsigned long>(a) + static_cast<unsigned long>(b));
}

/* Hashes for the checks below, eight bytes at a time: they only compare
 * texts read within one pass, so byte order does not matter. */
uint64_t hash_bytes(uint64_t h, const void *data, size_t n) {
  constexpr uint64_t K = 0x9e3779b97f4a7c15ull;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    memcpy(&w, p, 8);
    h = (h ^ w) * K;
    h ^= h >> 29;
  }
  uint64_t w = static_cast<uint64_t>(n) << 56;
  memcpy(&w, p, n);  /* the low bytes; n < 8 */
  h = (h ^ w) * K;
  return h ^ (h >> 32);
}
constexpr uint64_t HASH_SEED = 14695981039346656037ull;

/* An entry's text as its day log gives it back: an entry written unquoted
 * loses blanks at its ends on the way. */
size_t trimmed(const char *text, const char **start) {
  while (ini_isblank(*text)) ++text;
  size_t n = strlen(text);
  while (n > 0 && ini_isblank(text[n - 1])) --n;
  *start = text;
  return n;
}

/* The entry moved as the rank-th of its day, for the check of a day log's
 * last entries. A sum of these does not depend on the order of the terms. */
uint64_t entry_digest(long rank, const char *entry) {
  const char *text;
  const size_t n = trimmed(entry, &text);
  return hash_bytes(hash_bytes(HASH_SEED, &rank, sizeof rank), text, n);
}

/* One position of the live log that holds a key: the value of its first key
 * (the one every lookup finds), cut as ini_gets(ENTRY_SIZE) cuts it, and
 * whether a second key of the same position holds an entry: once the first
 * is deleted, that one is found. */
struct Position {
  long at;
  const char *entry;
  bool hidden_entry;
};

/* What a walk hands each position to, in ascending order of positions. */
struct PositionSink {
  void (*take)(void *self, const Position &p);
  void *self;
};

/* The sink of an object with a take(const Position &). */
template <class T>
PositionSink sink_of(T &t) {
  return PositionSink{[](void *self, const Position &p) { static_cast<T *>(self)->take(p); }, &t};
}

enum class WalkResult { Done, OutOfOrder, Failed };

/* Copies a value into an entry buffer, cut as ini_gets(ENTRY_SIZE) cuts it. */
void copy_entry(char (&entry)[ENTRY_SIZE], const char *value) {
  const size_t n = strnlen(value, sizeof entry - 1);
  memcpy(entry, value, n);
  entry[n] = '\0';
}

/* The position of a live log key: below Top, or -1 when the pass would
 * never look it up. */
long live_position(const char *key, long top) {
  long n;
  return item_number(key, &n) && n < top ? n : -1;
}

/* The walk for a live log whose keys come in ascending order of positions,
 * the second key of a position right after the first: one walk. */
struct OrderedWalk {
  OrderedWalk(long t, PositionSink s) : top(t), sink(s) {}
  long top;
  PositionSink sink;
  bool pending = false;
  bool second_seen = false;
  bool out_of_order = false;
  Position at{};
  char entry[ENTRY_SIZE];

  void flush() {
    if (pending) sink.take(sink.self, at);
    pending = false;
  }
  static int key(const char *, const char *key, const char *value, void *self) {
    OrderedWalk &w = *static_cast<OrderedWalk *>(self);
    const long p = live_position(key, w.top);
    if (p < 0) return 1;
    if (w.pending && p < w.at.at) {
      w.out_of_order = true;
      return 0;
    }
    if (w.pending && p == w.at.at) {
      if (!w.second_seen) w.at.hidden_entry = value[0] != '\0';
      w.second_seen = true;
      return 1;
    }
    w.flush();
    copy_entry(w.entry, value);
    w.at = Position{p, w.entry, false};
    w.pending = true;
    w.second_seen = false;
    return 1;
  }
};

/* The walks for keys in any order: each walk of the log section picks the
 * POSITIONS_PER_WALK lowest positions above those handed on so far, with
 * their first keys' values, and hands them on in order. */
struct Window {
  Window(long t, long f) : top(t), from(f) {}
  long top;
  long from;  /* positions below it are done */
  int used = 0;
  struct Slot {
    long at;
    bool second_seen, hidden_entry;
    char entry[ENTRY_SIZE];
  } slot[POSITIONS_PER_WALK];
  int order[POSITIONS_PER_WALK]; /* slots by position */

  static int key(const char *, const char *key, const char *value, void *self) {
    Window &w = *static_cast<Window *>(self);
    const long p = live_position(key, w.top);
    if (p < w.from) return 1; /* -1 included */
    int lo = 0, hi = w.used;  /* first slot in order whose position is >= p */
    while (lo < hi) {
      const int mid = (lo + hi) / 2;
      if (w.slot[w.order[mid]].at < p) lo = mid + 1; else hi = mid;
    }
    if (lo < w.used && w.slot[w.order[lo]].at == p) {
      Slot &s = w.slot[w.order[lo]];
      if (!s.second_seen) s.hidden_entry = value[0] != '\0';
      s.second_seen = true;
      return 1;
    }
    int free_slot;
    if (w.used < POSITIONS_PER_WALK) {
      free_slot = w.used++;
    } else {
      if (lo == POSITIONS_PER_WALK) return 1; /* above every position picked */
      free_slot = w.order[POSITIONS_PER_WALK - 1]; /* the highest gives way */
    }
    memmove(&w.order[lo + 1], &w.order[lo],
            static_cast<size_t>(w.used - 1 - lo) * sizeof w.order[0]);
    w.order[lo] = free_slot;
    Slot &s = w.slot[free_slot];
    s.at = p;
    s.second_seen = s.hidden_entry = false;
    copy_entry(s.entry, value);
    return 1;
  }
};

/* The walks for keys in any order (see Window); a function of its own, so
 * that the window takes stack only when the keys are out of order. */
__attribute__((noinline)) WalkResult walk_positions_in_windows(const char *live_log, long top,
                                                               PositionSink sink) {
  for (long from = 0;;) {
    Window w(top, from);
    if (ini_walksection(LOG_SECTION, Window::key, &w, live_log) < 0) return WalkResult::Failed;
    for (int i = 0; i < w.used; ++i) {
      const Window::Slot &s = w.slot[w.order[i]];
      sink.take(sink.self, Position{s.at, s.entry, s.hidden_entry});
    }
    if (w.used < POSITIONS_PER_WALK) return WalkResult::Done;
    from = w.slot[w.order[w.used - 1]].at + 1;
  }
}

/* Hands every position below Top that holds a key to Sink, in ascending
 * order; Ordered: one walk that gives up on keys out of order, else as many
 * walks as it takes. */
WalkResult walk_positions(const char *live_log, long top, bool ordered, PositionSink sink) {
  if (top <= 0) return WalkResult::Done;
  if (!ordered) return walk_positions_in_windows(live_log, top, sink);
  OrderedWalk w(top, sink);
  if (ini_walksection(LOG_SECTION, OrderedWalk::key, &w, live_log) < 0) return WalkResult::Failed;
  if (w.out_of_order) return WalkResult::OutOfOrder;
  w.flush();
  return WalkResult::Done;
}

/* What an entry asks of the pass. */
enum class Fate { Empty, Malformed, Today, Past };

struct EntryDate {
  int year = 0, month = 0, day = 0;
};

/* The date of an entry that begins "DDDD/DD/DD", as sscanf reads it; other
 * beginnings are left to sscanf. */
bool plain_date(const char *e, EntryDate *date) {
  static const char shape[] = "9999/99/99";
  for (int i = 0; shape[i] != '\0'; ++i)
    if (shape[i] == '9' ? e[i] < '0' || e[i] > '9' : e[i] != shape[i]) return false;
  date->year = ((e[0] - '0') * 10 + (e[1] - '0')) * 100 + (e[2] - '0') * 10 + (e[3] - '0');
  date->month = (e[5] - '0') * 10 + (e[6] - '0');
  date->day = (e[8] - '0') * 10 + (e[9] - '0');
  return true;
}

Fate fate_of(const char *entry, const Day &today, EntryDate *date) {
  if (entry[0] == '\0') return Fate::Empty;
  if (!plain_date(entry, date) &&
      sscanf(entry, ENTRY_DATE_FORMAT, &date->year, &date->month, &date->day) < ENTRY_DATE_FIELDS)
    return Fate::Malformed;
  if (date->year == today.year && date->month == today.month && date->day == today.day)
    return Fate::Today;
  return Fate::Past;
}

/* Positions whose first key a sweep deleted while a second key of the
 * position holds an entry. A later sweep of the same pass finds that second
 * key first, but the pass has dealt with the position already: the entry
 * waits for the next pass, as every entry does that shows only once another
 * is gone. */
struct Surfaced {
  static constexpr int MAX = 32;
  long at[MAX];
  int count = 0;
  bool full = false;  /* more than MAX: no later sweep in this pass */

  bool has(long p) const {
    for (int i = 0; i < count; ++i)
      if (at[i] == p) return true;
    return false;
  }
  void add(long p) {
    if (has(p)) return;
    if (count == MAX) full = true; else at[count++] = p;
  }
  void add(const Surfaced &more) {
    for (int i = 0; i < more.count; ++i) add(more.at[i]);
    full = full || more.full;
  }
};

/* The live log as the walks see it, position after position: the sweep's
 * walk must see what the plan's saw. */
__attribute__((noinline)) uint64_t seen_digest(uint64_t d, const Position &p) {
  d = hash_bytes(d, &p.at, sizeof p.at);
  d = hash_bytes(d, p.entry, strlen(p.entry) + 1);
  return hash_bytes(d, &p.hidden_entry, 1);
}

/* A day whose entries a sweep moves. */
struct DayPlan {
  EntryDate date;
  long counter = 0;           /* the day log's counter before */
  long count = 0;             /* entries moved */
  unsigned long entering = 0; /* rank of the entry written at counter 0 */
  long entered_at = -1;       /* its position: the day log is entered in the index */
  bool exists = false;        /* the day log is there: it may hold the entries */
  uint64_t digest = 0;        /* sum of entry_digest over the entries, if it exists */
  bool held = false;          /* its day log holds them already */
  bool no_log_section = false; /* its day log is there without one */
};

void day_log_path(char (&path)[DAY_LOG_NAME_SIZE + ROOT_SIZE], const EntryDate &d) {
  make_path(path, sizeof path, DAY_LOG_FORMAT, d.year, d.month, d.day);
}

/* Phase 1's plan of one sweep. */
struct Plan {
  Day today{};
  long top = 0;
  const Surfaced *surfaced = nullptr;
  bool ordered = true;
  DayPlan day[DAYS_PER_SWEEP];
  int days = 0;
  bool more_days = false;  /* entries of further days wait for the next sweep */
  bool stays = false;      /* a position below Top holds an entry after the sweep */
  bool live_changes = false;
  bool empty_positions = false;
  bool unreadable = false; /* a day log's counter could not be read */
  long next = 0;           /* the position after the last one seen */
  uint64_t digest = HASH_SEED;

  /* A fresh plan: one way to make one, so that its code is there once. */
  void start(Day t, long n, const Surfaced *s) { /* by value: t may be this plan's own */
    *this = Plan();
    today = t;
    top = n;
    surfaced = s;
  }

  /* The day's plan, made when its first entry is seen; null when the sweep
   * has no room for another day. */
  int find(const EntryDate &d) const {
    for (int i = 0; i < days; ++i)
      if (day[i].date.year == d.year && day[i].date.month == d.month && day[i].date.day == d.day) return i;
    return -1;
  }
  DayPlan *day_of_entry(const EntryDate &d) {
    const int known = find(d);
    if (known >= 0) return &day[known];
    if (days == DAYS_PER_SWEEP) return nullptr;
    DayPlan &p = day[days++];
    p.date = d;
    char path[DAY_LOG_NAME_SIZE + ROOT_SIZE];
    day_log_path(path, d);
    if (!read_counter(path, &p.counter)) unreadable = true;
    struct stat st;
    p.exists = stat(path, &st) == 0;
    /* Counters wrap: the write at counter 0 is the one at rank -counter. */
    p.entering = 0UL - static_cast<unsigned long>(p.counter);
    return &p;
  }

  void take(const Position &p) {
    digest = seen_digest(digest, p);
    if (p.at > next) empty_positions = true;
    next = p.at + 1;
    if (surfaced->has(p.at)) {
      stays = true;
      return;
    }
    EntryDate date;
    switch (fate_of(p.entry, today, &date)) {
      case Fate::Empty:
        empty_positions = true;
        return;
      case Fate::Today:
        stays = true;
        return;
      case Fate::Malformed:
        break;
      case Fate::Past: {
        DayPlan *d = day_of_entry(date);
        if (d == nullptr) {
          more_days = stays = true;
          return;
        }
        if (static_cast<unsigned long>(d->count) == d->entering) d->entered_at = p.at;
        if (d->exists) d->digest += entry_digest(d->count, p.entry);
        ++d->count;
        break;
      }
    }
    live_changes = true;  /* dropped or moved: deleted from the live log */
    stays = stays || p.hidden_entry;
  }
};

/* Makes the plan: Done, or Failed when the live log cannot be read. */
WalkResult make_plan(const char *live_log, Plan &plan) {
  WalkResult r = walk_positions(live_log, plan.top, true, sink_of(plan));
  if (r == WalkResult::OutOfOrder) {
    plan.start(plan.today, plan.top, plan.surfaced);
    plan.ordered = false;
    r = walk_positions(live_log, plan.top, false, sink_of(plan));
  }
  if (plan.top > plan.next) plan.empty_positions = true;
  return plan.unreadable ? WalkResult::Failed : r;
}

/* The reports of empty positions, in ascending order. */
struct Reporter {
  long next = 0;

  static void report(long position) {
    char key[KEY_SIZE];
    make_key(key, position);
    /* The output usually goes to a supervisor's pipe: flush each line so it
     * neither waits there for days nor dies with the process. */
    printf(EMPTY_LINE_MESSAGE, key);
    fflush(stdout);
  }
  void take(const Position &p) {
    for (; next < p.at; ++next) report(next);
    if (p.entry[0] == '\0') report(p.at);
    next = p.at + 1;
  }
  /* The run beyond the highest key, up to Top. */
  void finish(long top) {
    if (top <= next) return;
    if (top - next <= EMPTY_RUN_REPORTED) {
      for (; next < top; ++next) report(next);
      return;
    }
    char first[KEY_SIZE], last[KEY_SIZE];
    make_key(first, next);
    make_key(last, top - 1);
    printf(EMPTY_RUN_MESSAGE, first, last);
    fflush(stdout);
  }
};

/* Whether positions Top up to the counter as it stands now hold an entry:
 * another process may have added one since the plan was made. */
struct GrownCheck {
  long top, now;
  bool found = false;
  static int key(const char *, const char *key, const char *value, void *self) {
    GrownCheck &c = *static_cast<GrownCheck *>(self);
    long n;
    if (item_number(key, &n) && n >= c.top && n < c.now && value[0] != '\0') c.found = true;
    return !c.found;
  }
};

bool grown_entries(const char *live_log, long top) {
  long now;
  if (!read_counter(live_log, &now)) return true;  /* cannot tell: keep it */
  if (now <= top) return false;
  GrownCheck c{top > 0 ? top : 0, now};
  return ini_walksection(LOG_SECTION, GrownCheck::key, &c, live_log) < 0 || c.found;
}

/* Whether a day log's last entries are those the plan moves: the ones a
 * pass cut short after writing the day log left in the live log. The
 * entries it wrote are at Counter - Count to Counter - 1. */
struct HeldCheck {
  long first;
  const DayPlan *day;
  long seen = 0;
  uint64_t digest = 0;
  static int key(const char *, const char *key, const char *value, void *self) {
    HeldCheck &c = *static_cast<HeldCheck *>(self);
    long n;
    if (!item_number(key, &n)) return 1;
    const unsigned long rank = static_cast<unsigned long>(n) - static_cast<unsigned long>(c.first);
    if (rank >= static_cast<unsigned long>(c.day->count)) return 1;
    c.digest += entry_digest(static_cast<long>(rank), value);
    ++c.seen;
    return 1;
  }
};

/* 1 holds them, 0 not, -1 the day log could not be read. Notes a day log
 * without a log section. */
int day_log_holds(DayPlan &d) {
  char path[DAY_LOG_NAME_SIZE + ROOT_SIZE];
  day_log_path(path, d.date);
  HeldCheck c{add_wrapped(d.counter, -d.count), &d};
  const int walked = ini_walksection(LOG_SECTION, HeldCheck::key, &c, path);
  if (walked < 0) return -1;
  d.no_log_section = walked == 0;
  return walked == 1 && c.seen == d.count && c.digest == d.digest;
}

/* The counter a batch stores first. It is the last one at once, unless the
 * file has its counter but no log section yet: the first entry then adds
 * the section at the end of the file, after a "\n" that depends on the
 * length of the counter's line, so the counter it stands beside must be the
 * first one, raised by one, as it would be entry by entry; the last one
 * follows the first entry. */
long first_counter(long counter, long count, bool no_log_section) {
  return add_wrapped(counter, no_log_section && count > 1 ? 1 : count);
}

void index_date(char (&date)[INDEX_VALUE_SIZE], const EntryDate &d) {
  snprintf(date, sizeof date, INDEX_DATE_FORMAT, d.year, d.month, d.day);
}

/* Whether the index's last entries name the day logs to be entered, in
 * this order: a pass cut short after writing the index left them. */
struct IndexCheck {
  long first;
  const DayPlan *const *day;
  int days;
  bool match[DAYS_PER_SWEEP] = {};
  bool wrong = false;
  static int key(const char *, const char *key, const char *value, void *self) {
    IndexCheck &c = *static_cast<IndexCheck *>(self);
    long n;
    if (!item_number(key, &n)) return 1;
    const unsigned long i = static_cast<unsigned long>(n) - static_cast<unsigned long>(c.first);
    if (i >= static_cast<unsigned long>(c.days)) return 1;
    char date[INDEX_VALUE_SIZE];
    index_date(date, c.day[i]->date);
    if (strcmp(value, date) == 0 && !c.match[i]) c.match[i] = true; else c.wrong = true;
    return !c.wrong;
  }
};

/* 1 it has them, 0 not, -1 the index could not be read. Notes an index
 * without a log section. */
int index_holds(const char *index, long top, const DayPlan *const *day, int days, bool *no_log_section) {
  IndexCheck c{add_wrapped(top, -days), day, days};
  const int walked = ini_walksection(LOG_SECTION, IndexCheck::key, &c, index);
  if (walked < 0) return -1;
  *no_log_section = walked == 0;
  if (walked == 0 || c.wrong) return 0;
  for (int i = 0; i < days; ++i)
    if (!c.match[i]) return 0;
  return 1;
}

/* Enters the day logs in the index: one update, the counter and the keys.
 * A function of its own, whose batch takes stack after the sweep's walk. */
__attribute__((noinline)) bool enter_in_index(int lock, const DayPlan *const *day, int days) {
  const FixedPath<sizeof DAY_INDEX> index(DAY_INDEX);
  long top;
  if (!read_counter(index.text, &top)) return false;
  bool no_log_section = false;
  const int held = index_holds(index.text, top, day, days, &no_log_section);
  if (held != 0) return held > 0;
  struct stat st;
  /* A missing index is made whole, its counter's length no matter. */
  if (stat(index.text, &st) != 0) no_log_section = false;
  INI_BATCH b;
  if (!ini_batch_begin(&b, lock, index.text)) return false;
  char text[KEY_SIZE];
  put_decimal(text, first_counter(top, days, no_log_section));
  bool ok = ini_batch_put(&b, STATUS_SECTION, COUNTER_KEY, text) == 1;
  for (int i = 0; ok && i < days; ++i) {
    char key[KEY_SIZE], date[INDEX_VALUE_SIZE];
    make_key(key, add_wrapped(top, i));
    index_date(date, day[i]->date);
    ok = ini_batch_put(&b, LOG_SECTION, key, date) == 1;
    if (ok && i == 0 && no_log_section && days > 1) {
      put_decimal(text, add_wrapped(top, days));
      ok = ini_batch_put(&b, STATUS_SECTION, COUNTER_KEY, text) == 1;
    }
  }
  if (!ok) {
    ini_batch_cancel(&b);
    return false;
  }
  return ini_batch_commit(&b) == 1;
}

/* The updates of one sweep, fed by the walk of phase 1's step 3. */
struct Sweep {
  const Plan &plan;
  INI_BATCH day_log[DAYS_PER_SWEEP];
  bool open[DAYS_PER_SWEEP] = {};
  INI_BATCH live;
  bool live_open = false;
  long count[DAYS_PER_SWEEP] = {};
  uint64_t digest = HASH_SEED;
  bool failed = false;
  Surfaced surfacing;  /* see Surfaced */

  explicit Sweep(const Plan &p) : plan(p) {}
  ~Sweep() { cancel(); }
  Sweep(const Sweep &) = delete;
  Sweep &operator=(const Sweep &) = delete;

  void cancel() {
    for (int i = 0; i < plan.days; ++i)
      if (open[i]) ini_batch_cancel(&day_log[i]);
    if (live_open) ini_batch_cancel(&live);
    for (bool &o : open) o = false;
    live_open = false;
  }

  void take(const Position &p) {
    digest = seen_digest(digest, p);
    if (plan.surfaced->has(p.at)) return;
    EntryDate date;
    const Fate fate = fate_of(p.entry, plan.today, &date);
    if (fate == Fate::Empty || fate == Fate::Today) return;
    if (fate == Fate::Past) {
      const int i = plan.find(date);
      if (i < 0) return; /* a day of a later sweep */
      const long rank = count[i]++;
      const DayPlan &d = plan.day[i];
      if (open[i]) {
        char key[KEY_SIZE];
        make_key(key, add_wrapped(d.counter, rank));
        failed = failed || ini_batch_put(&day_log[i], LOG_SECTION, key, p.entry) != 1;
        if (rank == 0 && first_counter(d.counter, d.count, d.no_log_section) != add_wrapped(d.counter, d.count)) {
          put_decimal(key, add_wrapped(d.counter, d.count));  /* see first_counter */
          failed = failed || ini_batch_put(&day_log[i], STATUS_SECTION, COUNTER_KEY, key) != 1;
        }
      }
    }
    if (live_open) {
      char key[KEY_SIZE];
      make_key(key, p.at);
      failed = failed || ini_batch_put(&live, LOG_SECTION, key, nullptr) != 1;
    }
    if (p.hidden_entry) surfacing.add(p.at);
  }

  /* Whether the walk found the live log as planned. */
  bool as_planned() const {
    if (digest != plan.digest) return false;
    for (int i = 0; i < plan.days; ++i)
      if (count[i] != plan.day[i].count) return false;
    return true;
  }
};

enum class SweepResult { Done, MoreDays, Replan, Failed };

/* Step 3 of phase 1, and phase 2: one sweep under the update lock. The
 * positions it leaves to a later sweep's care are added to Surfaced. */
SweepResult sweep_live_log(int lock, const char *live_log, Plan &plan, Surfaced &surfaced) {
  const bool live_goes = !plan.stays && !grown_entries(live_log, plan.top);
  Sweep sweep(plan);
  /* The day logs to enter in the index, in the order of the entries that
   * enter them. */
  const DayPlan *entering[DAYS_PER_SWEEP];
  int entered = 0;
  for (int i = 0; i < plan.days; ++i) {
    DayPlan &d = plan.day[i];
    if (d.exists) {
      const int held = day_log_holds(d);
      if (held < 0) return SweepResult::Failed;
      d.held = held == 1;
    }
    if (d.held) continue;
    if (d.entered_at >= 0) {
      int at = entered++;
      for (; at > 0 && entering[at - 1]->entered_at > d.entered_at; --at) entering[at] = entering[at - 1];
      entering[at] = &d;
    }
    char path[DAY_LOG_NAME_SIZE + ROOT_SIZE];
    day_log_path(path, d.date);
    if (!ini_batch_begin(&sweep.day_log[i], lock, path)) return SweepResult::Failed;
    sweep.open[i] = true;
    char text[KEY_SIZE];
    put_decimal(text, first_counter(d.counter, d.count, d.no_log_section));
    if (!ini_batch_put(&sweep.day_log[i], STATUS_SECTION, COUNTER_KEY, text)) return SweepResult::Failed;
  }
  if (!live_goes && plan.live_changes) {
    if (!ini_batch_begin(&sweep.live, lock, live_log)) return SweepResult::Failed;
    sweep.live_open = true;
  }
  const WalkResult walked = walk_positions(live_log, plan.top, plan.ordered, sink_of(sweep));
  if (walked == WalkResult::Failed || sweep.failed) return SweepResult::Failed;
  if (walked == WalkResult::OutOfOrder || !sweep.as_planned()) return SweepResult::Replan;

  /* Written in this order: a cut between two writes leaves what the next
   * pass recognises (see above). */
  if (entered > 0 && !enter_in_index(lock, entering, entered)) return SweepResult::Failed;
  for (int k = 0; k < entered; ++k) {
    const int i = static_cast<int>(entering[k] - plan.day);
    sweep.open[i] = false;
    if (ini_batch_commit(&sweep.day_log[i]) != 1) return SweepResult::Failed;
  }
  for (int i = 0; i < plan.days; ++i) {
    if (!sweep.open[i]) continue;
    sweep.open[i] = false;
    if (ini_batch_commit(&sweep.day_log[i]) != 1) return SweepResult::Failed;
  }
  if (live_goes) {
    if (ini_remove_locked(lock, live_log) != 1) return SweepResult::Failed;
  } else if (sweep.live_open) {
    sweep.live_open = false;
    if (ini_batch_commit(&sweep.live) != 1) return SweepResult::Failed;
  }
  surfaced.add(sweep.surfacing);
  return plan.more_days && !surfaced.full ? SweepResult::MoreDays : SweepResult::Done;
}

/* Phases 1 and 2. T, the live log's counter, is read once: the pass deals
 * with positions 0 to T - 1 only. */
void migrate_entries(const Day &today) {
  const FixedPath<sizeof LIVE_LOG> live(LIVE_LOG);
  long top;
  if (!read_counter(live.text, &top)) {
    before_phase(2);
    return;  /* the live log is there but cannot be read: left for the next pass */
  }
  Surfaced surfaced;
  Plan plan;
  plan.start(today, top, &surfaced);
  bool planned = make_plan(live.text, plan) == WalkResult::Done;
  if (planned && plan.empty_positions) {
    Reporter reporter;
    if (walk_positions(live.text, top, plan.ordered, sink_of(reporter)) == WalkResult::Done)
      reporter.finish(top);
  }
  before_phase(2);
  /* -1 when the directory is missing; then there is nothing to do. */
  const int lock = ini_lock_updates(live.text);
  if (lock < 0) return;
  /* Each sweep moves the entries of its days out of the live log, so the
   * sweeps end; a live log that changed between the plan and the lock is
   * planned again, now under the lock, where it cannot change. */
  for (int replans = 0; replans < 2;) {
    if (!planned) break;
    const SweepResult r = sweep_live_log(lock, live.text, plan, surfaced);
    if (r == SweepResult::Done || r == SweepResult::Failed) break;
    if (r == SweepResult::Replan) ++replans;
    plan.start(today, top, &surfaced);
    planned = make_plan(live.text, plan) == WalkResult::Done;
  }
  ini_unlock_updates(lock);
}

/* ---- Phase 3: index trimming. ---- */

void remove_char(char *text, char unwanted) {
  char *out = text;
  for (const char *in = text; *in != '\0'; ++in)
    if (*in != unwanted) *out++ = *in;
  *out = '\0';
}

/* Deletes the day log an index value names, when it names one; false when
 * that deletion failed. */
bool remove_trimmed_day_log(int lock, char (&value)[INDEX_VALUE_SIZE]) {
  /* With every "/" gone the name cannot leave the log directory, whatever
   * the value held; and only a day log's name is deleted, so that a value
   * such as "status" or "index" cannot take the live log or the index. */
  remove_char(value, '/');
  char name[TRIMMED_NAME_SIZE];
  snprintf(name, sizeof name, "%s%s", value, DAY_LOG_SUFFIX);
  if (!is_day_log_name(name)) return true;
  char path[DELETE_PATH_SIZE + ROOT_SIZE];
  make_path(path, sizeof path, LOG_NAME_FORMAT, name);
  return ini_remove_locked(lock, path) == 1;
}

/* Phase 3. The day logs go first and their index entries after them, in one
 * update: a pass cut short in between, or a day log that could not be
 * deleted, leaves the entries to the next pass, which finishes the work. */
void trim_index() {
  const FixedPath<sizeof DAY_INDEX> index(DAY_INDEX);
  long top;
  /* Tested first so that neither bound below can overflow. */
  if (!read_counter(index.text, &top) || top <= INDEX_KEPT) return;
  const long first = top - (INDEX_KEPT + 1);
  const long stop = top - (INDEX_KEPT + INDEX_EXAMINED + 1);
  const int lock = ini_lock_updates(index.text);
  if (lock < 0) return;
  bool trimmed_at[INDEX_EXAMINED] = {};  /* by distance below First */
  bool any = false;
  for (long i = first; i >= 0 && i != stop; --i) {
    char key[KEY_SIZE];
    make_key(key, i);
    char value[INDEX_VALUE_SIZE];
    if (ini_gets(LOG_SECTION, key, "", value, sizeof value, index.text) == 0) continue;
    /* An entry whose day log is still there stays, for the next pass. */
    if (!remove_trimmed_day_log(lock, value)) continue;
    trimmed_at[first - i] = any = true;
  }
  INI_BATCH b;
  if (any && ini_batch_begin(&b, lock, index.text)) {
    bool ok = true;
    for (long d = INDEX_EXAMINED - 1; ok && d >= 0; --d) {
      if (!trimmed_at[d]) continue;
      char key[KEY_SIZE];
      make_key(key, first - d);
      ok = ini_batch_put(&b, LOG_SECTION, key, nullptr) == 1;
    }
    if (ok) ini_batch_commit(&b); else ini_batch_cancel(&b);
  }
  ini_unlock_updates(lock);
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

/* Removes every index entry whose value is Date. The walk goes by
 * position: a deletion moves the keys behind it forward, so the same
 * position is looked at again; when the key found there is the one just
 * deleted, the deletion failed and the walk moves on, so that it always
 * ends. */
void remove_from_index(int lock, const char *index, const char *date) {
  char deleted[INDEX_KEY_SIZE] = "";
  char key[INDEX_KEY_SIZE];
  int position = 0;
  while (ini_getkey(LOG_SECTION, position, key, sizeof key, index) > 0) {
    if (deleted[0] != '\0' && strcmp(key, deleted) == 0) {
      deleted[0] = '\0';
      ++position;
      continue;
    }
    deleted[0] = '\0';
    char value[INDEX_VALUE_SIZE];
    ini_gets(LOG_SECTION, key, "", value, sizeof value, index);
    if (strcmp(value, date) != 0) {
      ++position;
      continue;
    }
    ini_puts_locked(lock, LOG_SECTION, key, nullptr, 0, index);
    memcpy(deleted, key, sizeof deleted);
  }
}

/* One name of the log directory: deleted with its index entries when it
 * is a day log 93 or more day numbers old. The index entries go first: a
 * pass cut short in between finds the day log still there and sweeps it
 * again. */
void sweep_name(int lock, const char *index, const char *name, long today_number) {
  if (!is_day_log_name(name)) return;
  /* A day log dated after today has a negative age and stays. */
  if (today_number - day_number_of_name(name) <= MAX_KEPT_AGE) return;
  char date[DATE_TEXT_SIZE];
  date_text_of_name(name, date);
  remove_from_index(lock, index, date);
  char path[DELETE_PATH_SIZE + ROOT_SIZE];
  make_path(path, sizeof path, LOG_NAME_FORMAT, name);
  ini_remove_locked(lock, path);
}

/* Phase 4. Skipped when the directory cannot be opened. */
void sweep_day_logs(const Day &today) {
  const FixedPath<sizeof LOG_DIR> log_dir(LOG_DIR);
  DIR *dir = opendir(log_dir.text);
  if (dir == nullptr) return;
  const FixedPath<sizeof DAY_INDEX> index(DAY_INDEX);
  const int lock = ini_lock_updates(index.text);
  const long today_number = day_number(today.year, today.month, today.day);
  if (lock >= 0)
    while (const struct dirent *entry = readdir(dir)) sweep_name(lock, index.text, entry->d_name, today_number);
  ini_unlock_updates(lock);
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
  migrate_entries(today); /* phase 2 included: see there */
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
