// show.cpp - "eventlog show" and "eventlog days": the event log for people
// and for collectors, read in constant memory.
//
// Entries come oldest first: the day logs in date order (the name gives the
// date, so a day log outside the range asked for is never opened), then the
// live log; within a file, in the order of its key lines. Each line is the
// entry as the store reads it.
//
// The program runs without libstdc++: no iostream, no std::string, no new.
#include "show.h"

#include <getopt.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cli.h"
#include "format.h"
#include "inifile.h"
#include "reader.h"

namespace {

using evcli::EXIT_DONE;
using evcli::EXIT_TROUBLE;
using evcli::refused_option;
using evcli::usage_error;

constexpr size_t PATH_SIZE = INI_BUFFERSIZE;
constexpr size_t LINE_SIZE = INI_BUFFERSIZE;  // a walk never hands out more
constexpr size_t ARCHIVED_SIZE = EVENTLOG_ARCHIVED_MAX + 1;

// How often -f looks at the live log, and how many entries it shows first
// when neither -n nor a range says otherwise.
constexpr long FOLLOW_INTERVAL_MS = 1000;
constexpr long FOLLOW_FIRST_ENTRIES = 10;
// A relative WHEN ("-7d") goes back at most this many units.
constexpr long RELATIVE_MAX = 100000;

// The file day of the live log, whose entries may be of any day.
constexpr long LIVE_DAY = -1;
constexpr long DAY_MIN = 0, DAY_MAX = 99999999L;

// A local date and time as YYYYMMDDhhmmss: comparing stamps compares times
// without a time zone, which the entries do not carry.
using Stamp = long long;
constexpr Stamp STAMP_PER_DAY = 1000000;
constexpr Stamp STAMP_MIN = 0, STAMP_MAX = LLONG_MAX;
constexpr Stamp END_OF_DAY = 235960;  // a leap second included

Stamp stamp_of(long day, int hour, int minute, int second) {
  return day * STAMP_PER_DAY + hour * 10000LL + minute * 100LL + second;
}
long day_of(int year, int month, int day) { return year * 10000L + month * 100L + day; }

int g_status = EXIT_DONE;

__attribute__((format(printf, 1, 2))) void complain(const char *format, ...) {
  std::fputs("eventlog: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  g_status = EXIT_TROUBLE;
}

// Reports a walk that could not read its file; true when it read it.
bool walked(int result, const char *path) {
  if (result == EVENTLOG_WALKED || result == EVENTLOG_MISSING) return true;
  if (result == EVENTLOG_NOT_A_FILE)
    complain("%s: not a regular file", path);
  else
    complain("%s: cannot read: %s", path, std::strerror(errno));
  return false;
}

bool output_failed() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return false;
  complain("standard output: %s", std::strerror(errno != 0 ? errno : EIO));
  return true;
}

// ---- What to show ----------------------------------------------------------

struct Options {
  const char *dir = EVENTLOG_DIR;
  Stamp since = STAMP_MIN, until = STAMP_MAX;
  const char *source = nullptr;  // keep this source only
  const char *text = nullptr;    // keep entries holding this text
  bool ignore_case = false;
  long last = -1;  // the last N only; -1: all
  bool follow = false;
  bool json = false;
  bool ranged = false;  // --since, --until or --day given

  long first_day() const { return static_cast<long>(since / STAMP_PER_DAY); }
  long last_day() const {
    const Stamp day = until / STAMP_PER_DAY;
    return day > DAY_MAX ? DAY_MAX : static_cast<long>(day);
  }
  bool day_in_range(long day) const { return day >= first_day() && day <= last_day(); }
};

// The file an entry was read from: a day log's day, or LIVE_DAY.
struct Origin {
  long day;
  const char *name;
  char buffer[3 * 11 + sizeof EVENTLOG_DAY_LOG_SUFFIX];  // room for any three ints
};

void set_origin(Origin &o, long day) {
  o.day = day;
  if (day == LIVE_DAY) {
    o.name = EVENTLOG_LIVE_LOG;
    return;
  }
  std::snprintf(o.buffer, sizeof o.buffer, EVENTLOG_DAY_LOG_FORMAT, static_cast<int>(day / 10000),
                static_cast<int>(day / 100 % 100), static_cast<int>(day % 100));
  o.name = o.buffer;
}

bool contains(const char *line, const char *text, bool ignore_case) {
  if (!ignore_case) return std::strstr(line, text) != nullptr;
  const size_t n = std::strlen(text);
  for (const char *p = line; *p != '\0'; ++p)
    if (strncasecmp(p, text, n) == 0) return true;
  return n == 0;
}

// Whether an entry passes the filters. An entry that does not parse has no
// time of its own: it is kept when its day log is in the range (the live
// log's day is not known, so its unparsed entries are always kept), and its
// source is "".
bool keep(const Options &o, const Origin &from, const char *line, const EVENTLOG_ENTRY &e) {
  if (e.Parsed) {
    const Stamp t = stamp_of(day_of(e.Year, e.Month, e.Day), e.Hour, e.Minute, e.Second);
    if (t < o.since || t > o.until) return false;
  } else if (from.day != LIVE_DAY && !o.day_in_range(from.day)) {
    return false;
  }
  if (o.source != nullptr) {
    const size_t n = e.Parsed ? e.SourceLength : 0;
    if (std::strlen(o.source) != n || (n > 0 && std::memcmp(o.source, e.Source, n) != 0))
      return false;
  }
  return o.text == nullptr || contains(line, o.text, o.ignore_case);
}

// ---- Output ----------------------------------------------------------------

// Length of the valid UTF-8 sequence at S (N bytes left), or 0.
size_t utf8_length(const unsigned char *s, size_t n) {
  const unsigned char c = s[0];
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;   // no overlong forms
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (length > n || s[1] < low || s[1] > high) return 0;
  for (size_t i = 2; i < length; ++i)
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  return length;
}

// A JSON string of N bytes of S: '"' and '\' escaped, control bytes and DEL
// as \u00XX, valid UTF-8 as it is, and every byte that does not begin a
// valid UTF-8 sequence as U+FFFD, so that any entry gives valid JSON.
void put_json_string(const char *text, size_t n) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  std::putchar('"');
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c == '"' || c == '\\') {
      std::putchar('\\');
      std::putchar(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      std::printf("\\u%04x", c);
      ++i;
    } else if (c < 0x80) {
      std::putchar(c);
      ++i;
    } else if (const size_t length = utf8_length(s + i, n - i)) {
      std::fwrite(s + i, 1, length, stdout);
      i += length;
    } else {
      std::fputs("\\ufffd", stdout);
      ++i;
    }
  }
  std::putchar('"');
}

void put_json_day(long day) {
  if (day < 0) {
    std::fputs("null", stdout);
    return;
  }
  std::printf("\"%04ld-%02ld-%02ld\"", day / 10000, day / 100 % 100, day % 100);
}

// One JSON object a line: time (local, ISO 8601 without a zone, since the
// device's entries carry none), source, message, day, key, file. An entry
// that does not parse has a null time, the source "", the whole line as its
// message and the day of its day log (null in the live log).
void put_json(const Origin &from, const char *key, const char *line, const EVENTLOG_ENTRY &e) {
  std::fputs("{\"time\":", stdout);
  if (e.Parsed)
    std::printf("\"%04d-%02d-%02dT%02d:%02d:%02d\"", e.Year, e.Month, e.Day, e.Hour, e.Minute,
                e.Second);
  else
    std::fputs("null", stdout);
  std::fputs(",\"source\":", stdout);
  put_json_string(e.Parsed ? e.Source : "", e.Parsed ? e.SourceLength : 0);
  std::fputs(",\"message\":", stdout);
  if (e.Parsed)
    put_json_string(e.Message, e.MessageLength);
  else
    put_json_string(line, std::strlen(line));
  std::fputs(",\"day\":", stdout);
  put_json_day(e.Parsed ? day_of(e.Year, e.Month, e.Day) : from.day);
  std::fputs(",\"key\":", stdout);
  put_json_string(key, std::strlen(key));
  std::fputs(",\"file\":", stdout);
  put_json_string(from.name, std::strlen(from.name));
  std::fputs("}\n", stdout);
}

void put_entry(const Options &o, const Origin &from, const char *key, const char *line,
               const EVENTLOG_ENTRY &e) {
  if (o.json) {
    put_json(from, key, line, e);
  } else {
    std::fputs(line, stdout);
    std::putchar('\n');
  }
}

// ---- Following: what has been shown ----------------------------------------
//
// Item numbers identify an entry only within one life of the live log (the
// pass deletes the file and the next entry is item0 again), and every
// rewrite by the store replaces the file by a rename, so neither the
// position nor the file's identity alone says what was shown. A poll walks
// the live log twice: first to learn which life it sees, then to print.
//
//   - Same life: the item at the last position seen (P, whether the filters
//     printed it or not) is there with the text seen, or it is gone
//     (archived) while the counter [status] top is still above P. Items
//     above P are new.
//   - New life: the file is new (it was missing at the last poll), the item
//     at P holds another text, or top is no higher than P. Every item is
//     new.
//
// An entry can leave the live log before any poll saw it: added in the last
// second before the pass moved it. The pass moves entries in position order
// and appends each to the day log of its date, so such an entry stands,
// in the day log of the last dated entry shown (the anchor), after that
// entry. When the live log shows positions handed out that no poll saw, or
// its life ended, the poll prints what follows the anchor in its day log,
// and stops before the first entry it is about to print from the live log
// (one the pass is moving at that instant is in both files).

struct Anchor {
  bool set = false;
  long day = -1;  // the day log the pass files it under
  char text[ARCHIVED_SIZE] = "";
};

struct Follow {
  bool life_known = false;  // the live log existed at the last poll
  long shown = -1;          // P: the highest position seen in this life
  char shown_text[LINE_SIZE] = "";
  Anchor anchor;
};

// The first EVENTLOG_ARCHIVED_MAX characters of Line, as the pass keeps them.
void copy_archived(char (&to)[ARCHIVED_SIZE], const char *line) {
  std::snprintf(to, sizeof to, "%s", line);
}

bool same_archived(const char *line, const char *archived) {
  char cut[ARCHIVED_SIZE];
  copy_archived(cut, line);
  return std::strcmp(cut, archived) == 0;
}

void copy_line(char (&to)[LINE_SIZE], const char *line) { std::snprintf(to, sizeof to, "%s", line); }

// ---- Walking files -----------------------------------------------------------

struct Listing {
  const Options *options;
  Origin from;
  bool print;
  long skip;     // matching entries to pass over before printing
  long matched;  // matching entries seen
  Follow *follow = nullptr;  // the live log walk of a following show: note items
  bool noted = false;
};

void note_live_item(Follow &f, bool &noted, long position, const char *line) {
  if (position < 0) return;
  if (position > f.shown) {
    f.shown = position;
    copy_line(f.shown_text, line);
  }
  const long day = eventlog_filing_day(line);
  if (day >= 0) {
    f.anchor.set = true;
    f.anchor.day = day;
    copy_archived(f.anchor.text, line);
    noted = true;
  }
}

int list_entry(const char *key, long position, const char *line, void *user) {
  Listing &l = *static_cast<Listing *>(user);
  if (l.follow != nullptr) note_live_item(*l.follow, l.noted, position, line);
  EVENTLOG_ENTRY e;
  eventlog_parse_entry(line, &e);
  if (!keep(*l.options, l.from, line, e)) return 1;
  ++l.matched;
  if (!l.print) return 1;
  if (l.skip > 0) {
    --l.skip;
    return 1;
  }
  put_entry(*l.options, l.from, key, line, e);
  return 1;
}

// Walks one file; Day is its day or LIVE_DAY. Returns the matching entries
// (counted, or printed after Skip of them), -1 when the file could not be read.
long walk_file(const Options &o, long day, bool print, long skip, Follow *follow = nullptr) {
  char path[PATH_SIZE];
  const bool fits = day == LIVE_DAY ? eventlog_path(path, sizeof path, o.dir, EVENTLOG_LIVE_LOG)
                                    : eventlog_day_path(path, sizeof path, o.dir, day);
  if (!fits) {
    complain("%s: directory name too long", o.dir);
    return -1;
  }
  Listing l{&o, {}, print, skip, 0, follow};
  set_origin(l.from, day);
  const int result = eventlog_walk(path, list_entry, &l, nullptr);
  if (follow != nullptr) follow->life_known = result == EVENTLOG_WALKED;
  return walked(result, path) ? l.matched : -1;
}

// Where the last N entries begin: counted newest first, file by file, so
// that only the files holding them are read.
struct Start {
  long day;   // first day log to read; LIVE_DAY: the live log only
  long skip;  // matching entries of that file to pass over
};

bool find_start(const Options &o, Start &start) {
  long need = o.last;
  const long live = walk_file(o, LIVE_DAY, false, 0);
  if (live < 0) return false;
  if (live >= need) {
    start = {LIVE_DAY, live - need};
    return true;
  }
  need -= live;
  start = {o.first_day(), 0};
  EVENTLOG_DAYS days;
  eventlog_days_begin(&days, o.dir, o.first_day(), o.last_day(), 1);
  long day;
  int more;
  while ((more = eventlog_days_next(&days, &day)) == 1) {
    const long n = walk_file(o, day, false, 0);
    if (n < 0) continue;
    if (n >= need) {
      start = {day, n - need};
      return true;
    }
    need -= n;
  }
  if (more < 0) {
    complain("%s: cannot read: %s", o.dir, std::strerror(errno));
    return false;
  }
  return true;
}

// The listing: day logs in date order from Start, then the live log, whose
// items are noted in Follow when given.
bool list_all(const Options &o, Follow *follow) {
  Start start{o.first_day(), 0};
  if (o.last == 0)
    start = {LIVE_DAY, LONG_MAX};
  else if (o.last > 0 && !find_start(o, start))
    return false;
  long skip = start.skip;
  if (start.day != LIVE_DAY) {
    EVENTLOG_DAYS days;
    eventlog_days_begin(&days, o.dir, start.day, o.last_day(), 0);
    long day;
    int more;
    while ((more = eventlog_days_next(&days, &day)) == 1) {
      const long n = walk_file(o, day, true, skip);
      if (n > 0) skip = skip > n ? skip - n : 0;
    }
    if (more < 0) {
      complain("%s: cannot read: %s", o.dir, std::strerror(errno));
      return false;
    }
  }
  return walk_file(o, LIVE_DAY, true, skip, follow) >= 0;
}

// ---- Following: the polls --------------------------------------------------

// What the first walk of a poll learns about the live log. Counts and
// positions are kept for both readings of the life: items above P (same
// life) and all items (new life).
struct Facts {
  bool exists = false;
  long top = 0;
  long shown = -1;  // P, as the walk began
  bool shown_found = false, shown_same = false;
  const char *shown_text = nullptr;
  long anchor_day = -1;
  // [0]: items above P; [1]: all items
  long count[2] = {0, 0};     // items to print
  long below_top[2] = {0, 0}; // of which below top
  long highest[2] = {-1, -1};
  bool boundary_set[2] = {false, false};
  char boundary[2][ARCHIVED_SIZE] = {"", ""};
};

enum { AFTER_SHOWN = 0, EVERY_ITEM = 1 };

void count_item(Facts &f, int set, long position, const char *line) {
  ++f.count[set];
  if (position < f.top) ++f.below_top[set];
  if (position > f.highest[set]) f.highest[set] = position;
  if (!f.boundary_set[set] && f.anchor_day >= 0 && eventlog_filing_day(line) == f.anchor_day) {
    f.boundary_set[set] = true;
    copy_archived(f.boundary[set], line);
  }
}

int learn_item(const char *, long position, const char *line, void *user) {
  Facts &f = *static_cast<Facts *>(user);
  if (position < 0) return 1;
  if (position == f.shown) {
    f.shown_found = true;
    f.shown_same = std::strcmp(line, f.shown_text) == 0;
  }
  if (position > f.shown) count_item(f, AFTER_SHOWN, position, line);
  count_item(f, EVERY_ITEM, position, line);
  return 1;
}

// The second walk prints the new items and counts those the first walk saw.
struct Printing {
  const Options *options = nullptr;
  Origin from;
  long after = -1;         // print items above this position
  long seen_highest = -1;  // the first walk's highest such position
  long survivors = 0;      // items of the first walk still there
  long anchor_day = -1;
  bool boundary_set = false;
  char boundary[ARCHIVED_SIZE] = "";
  Follow next;  // P and the anchor after this walk
  bool noted = false;
};

int print_item(const char *key, long position, const char *line, void *user) {
  Printing &p = *static_cast<Printing *>(user);
  if (position <= p.after) return 1;
  if (position <= p.seen_highest) ++p.survivors;
  if (!p.boundary_set && p.anchor_day >= 0 && eventlog_filing_day(line) == p.anchor_day) {
    p.boundary_set = true;
    copy_archived(p.boundary, line);
  }
  note_live_item(p.next, p.noted, position, line);
  EVENTLOG_ENTRY e;
  eventlog_parse_entry(line, &e);
  if (keep(*p.options, p.from, line, e)) put_entry(*p.options, p.from, key, line, e);
  return 1;
}

// Catch-up walks of the anchor's day log: find the anchor's last occurrence,
// then print what follows it up to the boundary.
struct CatchUp {
  const Options *options;
  Origin from;
  const char *anchor;
  const char *boundary;  // null: none
  long at = 0;           // ordinal of the entry being looked at
  long anchor_at = -1;
  char last[ARCHIVED_SIZE] = "";  // the last entry printed
  bool printed = false;
};

int find_anchor(const char *, long, const char *line, void *user) {
  CatchUp &c = *static_cast<CatchUp *>(user);
  if (same_archived(line, c.anchor)) c.anchor_at = c.at;
  ++c.at;
  return 1;
}

int print_after_anchor(const char *key, long, const char *line, void *user) {
  CatchUp &c = *static_cast<CatchUp *>(user);
  if (c.at++ <= c.anchor_at) return 1;
  if (c.boundary != nullptr && same_archived(line, c.boundary)) return 0;
  EVENTLOG_ENTRY e;
  eventlog_parse_entry(line, &e);
  if (keep(*c.options, c.from, line, e)) put_entry(*c.options, c.from, key, line, e);
  copy_archived(c.last, line);
  c.printed = true;
  return 1;
}

void catch_up(const Options &o, Anchor &anchor, const char *boundary) {
  if (!anchor.set || !o.day_in_range(anchor.day)) return;
  char path[PATH_SIZE];
  if (!eventlog_day_path(path, sizeof path, o.dir, anchor.day)) return;
  CatchUp c{&o, {}, anchor.text, boundary};
  set_origin(c.from, anchor.day);
  if (!walked(eventlog_walk(path, find_anchor, &c, nullptr), path) || c.anchor_at < 0) return;
  c.at = 0;
  if (!walked(eventlog_walk(path, print_after_anchor, &c, nullptr), path)) return;
  if (c.printed) std::memcpy(anchor.text, c.last, sizeof anchor.text);
}

// One poll of the live log.
bool poll_once(const Options &o, Follow &f) {
  char path[PATH_SIZE];
  if (!eventlog_path(path, sizeof path, o.dir, EVENTLOG_LIVE_LOG)) return false;

  // 1. Learn which life of the live log this is.
  Facts a;
  a.shown = f.life_known ? f.shown : -1;
  a.shown_text = f.shown_text;
  a.anchor_day = f.anchor.set ? f.anchor.day : -1;
  const int result = eventlog_walk(path, learn_item, &a, &a.top);
  if (!walked(result, path)) return false;
  a.exists = result == EVENTLOG_WALKED;
  // The counter stands in [status], before [log], in every file the store
  // writes, so the walk knew it while counting; a file in another order can
  // only make the gap test below take a needless look at a day log.
  int set = EVERY_ITEM;
  if (a.exists && a.shown >= 0 && (a.shown_found ? a.shown_same : a.top > a.shown))
    set = AFTER_SHOWN;
  const bool ended = f.life_known && (!a.exists || (set == EVERY_ITEM && f.shown >= 0));
  const long after = set == AFTER_SHOWN ? a.shown : -1;
  const bool gap = a.exists && a.top - 1 - after > a.below_top[set];

  // 2. Entries that left the live log unseen, up to the first one printed below.
  if (ended || gap) catch_up(o, f.anchor, a.boundary_set[set] ? a.boundary[set] : nullptr);
  if (!a.exists) {
    f.life_known = false;
    f.shown = -1;
    return true;
  }

  // 3. Print the new items.
  Printing p;
  p.options = &o;
  p.after = after;
  p.seen_highest = a.highest[set];
  p.anchor_day = f.anchor.set ? f.anchor.day : -1;
  set_origin(p.from, LIVE_DAY);
  p.next.shown = after;
  copy_line(p.next.shown_text, set == AFTER_SHOWN ? f.shown_text : "");
  const int printed = eventlog_walk(path, print_item, &p, nullptr);
  if (!walked(printed, path)) return false;
  // Items of the first walk that a pass moved before the second one: they
  // follow the anchor in its day log, before the first item printed.
  if (p.survivors < a.count[set]) catch_up(o, f.anchor, p.boundary_set ? p.boundary : nullptr);

  f.life_known = printed == EVENTLOG_WALKED;
  f.shown = f.life_known ? p.next.shown : -1;
  std::memcpy(f.shown_text, p.next.shown_text, sizeof f.shown_text);
  if (p.noted) f.anchor = p.next.anchor;
  return true;
}

// The anchor when the live log gave none: the last dated entry of the newest
// day log, where the pass put the last entries it moved.
int note_dated(const char *, long, const char *line, void *user) {
  Anchor &a = *static_cast<Anchor *>(user);
  const long day = eventlog_filing_day(line);
  if (day >= 0) {
    a.set = true;
    a.day = day;
    copy_archived(a.text, line);
  }
  return 1;
}

void anchor_in_day_logs(const Options &o, Anchor &anchor) {
  EVENTLOG_DAYS days;
  eventlog_days_begin(&days, o.dir, DAY_MIN, DAY_MAX, 1);
  long day;
  char path[PATH_SIZE];
  if (eventlog_days_next(&days, &day) == 1 && eventlog_day_path(path, sizeof path, o.dir, day))
    eventlog_walk(path, note_dated, &anchor, nullptr);
}

[[noreturn]] void follow_forever(const Options &o, Follow &f) {
  if (!f.anchor.set) anchor_in_day_logs(o, f.anchor);
  for (;;) {
    struct timespec pause = {FOLLOW_INTERVAL_MS / 1000, (FOLLOW_INTERVAL_MS % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    if (!poll_once(o, f) || output_failed()) std::exit(EXIT_TROUBLE);
  }
}

// ---- Options ---------------------------------------------------------------

const char SHOW_USAGE[] =
    "usage: eventlog show [-d DIR] [--since WHEN] [--until WHEN] [--day DATE]\n"
    "                     [-s SOURCE] [-g TEXT] [-i] [-n N] [-f] [--json]\n";

const char SHOW_HELP[] =
    "\n"
    "Prints the entries of the day logs and of the live log, oldest first, one\n"
    "line each as stored: the day logs in date order, then the live log.\n"
    "\n"
    "  -d, --dir DIR      the log directory (default " EVENTLOG_DIR ")\n"
    "      --since WHEN   entries at or after WHEN\n"
    "      --until WHEN   entries at or before WHEN\n"
    "      --day DATE     entries of that day\n"
    "  -s, --source NAME  entries of that source only (\"\" for entries that do\n"
    "                     not parse as DATE - TIME : SOURCE: message)\n"
    "  -g, --grep TEXT    entries whose line contains TEXT\n"
    "  -i, --ignore-case  -g ignores the case of A-Z\n"
    "  -n, --lines N      the last N entries that pass the filters\n"
    "  -f, --follow       then print new entries as they are added, each once,\n"
    "                     also when the daily pass moves them or deletes the\n"
    "                     live log (first the last 10, unless -n or a range)\n"
    "      --json         one JSON object a line: time, source, message, day,\n"
    "                     key, file\n"
    "\n"
    "WHEN is YYYY-MM-DD (that day at 00:00), YYYY-MM-DD HH:MM[:SS], today,\n"
    "yesterday, or -Nd, -Nh, -Nm (N days, hours, minutes ago), in the device's\n"
    "local time. DATE is YYYY-MM-DD, today, yesterday or -Nd. An entry that\n"
    "does not parse is kept by the range when its day log is in it.\n"
    "\n"
    "Exit status: 0 done, entries found or not; 2 usage error, or a directory\n"
    "or file that cannot be read.\n";

const char DAYS_USAGE[] = "usage: eventlog days [-d DIR]\n";

const char DAYS_HELP[] =
    "\n"
    "Lists the day logs of the log directory, newest first: one line each with\n"
    "the date (YYYY-MM-DD) and the number of entries.\n"
    "\n"
    "  -d, --dir DIR  the log directory (default " EVENTLOG_DIR ")\n"
    "\n"
    "Exit status: 0 done; 2 usage error, or a directory or file that cannot be\n"
    "read.\n";

int help(const char *usage, const char *text) {
  std::fputs(usage, stdout);
  std::fputs(text, stdout);
  return output_failed() ? EXIT_TROUBLE : EXIT_DONE;
}

// A decimal number of at most Digits digits at *Text, moved past it.
bool take_number(const char *&text, int digits, int &value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  text += digits;
  return true;
}

bool valid_date(int month, int day) { return month >= 1 && month <= 12 && day >= 1 && day <= 31; }

// YYYY-MM-DD (or with "/"), then, when Time, optionally " HH:MM[:SS]" (or "T").
bool parse_absolute(const char *text, bool time_allowed, Stamp &stamp) {
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!take_number(text, 4, year) || (*text != '-' && *text != '/')) return false;
  const char separator = *text++;
  if (!take_number(text, 2, month) || *text++ != separator || !take_number(text, 2, day))
    return false;
  if (*text != '\0') {
    if (!time_allowed || (*text != ' ' && *text != 'T')) return false;
    ++text;
    if (!take_number(text, 2, hour) || *text++ != ':' || !take_number(text, 2, minute))
      return false;
    if (*text == ':' && (++text, !take_number(text, 2, second))) return false;
    if (*text != '\0' || hour > 23 || minute > 59 || second > 60) return false;
  }
  if (!valid_date(month, day)) return false;
  stamp = stamp_of(day_of(year, month, day), hour, minute, second);
  return true;
}

Stamp stamp_of_tm(const struct tm &t) {
  return stamp_of(day_of(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday), t.tm_hour, t.tm_min,
                  t.tm_sec);
}

// today, yesterday, -Nd, -Nh, -Nm: from the device's clock and time zone.
bool parse_relative(const char *text, bool time_allowed, Stamp &stamp) {
  const time_t now = std::time(nullptr);
  struct tm t;
  if (localtime_r(&now, &t) == nullptr) return false;
  bool midnight = true;
  if (std::strcmp(text, "yesterday") == 0) {
    t.tm_mday -= 1;
  } else if (std::strcmp(text, "today") != 0) {
    if (text[0] != '-' || text[1] < '0' || text[1] > '9') return false;
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(text + 1, &end, 10);
    if (errno != 0 || n > RELATIVE_MAX || end[0] == '\0' || end[1] != '\0') return false;
    const int count = static_cast<int>(n);
    if (*end == 'd')
      t.tm_mday -= count;
    else if (*end == 'h' && time_allowed)
      t.tm_hour -= count;
    else if (*end == 'm' && time_allowed)
      t.tm_min -= count;
    else
      return false;
    midnight = !time_allowed;
  }
  t.tm_isdst = -1;  // mktime finds whether the day it lands on is in summer time
  errno = 0;
  if (std::mktime(&t) == static_cast<time_t>(-1) && errno != 0) return false;
  if (midnight) t.tm_hour = t.tm_min = t.tm_sec = 0;
  stamp = stamp_of_tm(t);
  return true;
}

bool parse_when(const char *text, bool time_allowed, Stamp &stamp) {
  return parse_absolute(text, time_allowed, stamp) || parse_relative(text, time_allowed, stamp);
}

bool parse_count(const char *text, long &n) {
  if (text[0] < '0' || text[0] > '9') return false;
  char *end = nullptr;
  errno = 0;
  n = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0';
}

enum LongOnly { OPT_SINCE = 256, OPT_UNTIL, OPT_DAY, OPT_JSON, OPT_HELP };

const struct option SHOW_OPTIONS[] = {
    {"dir", required_argument, nullptr, 'd'},    {"since", required_argument, nullptr, OPT_SINCE},
    {"until", required_argument, nullptr, OPT_UNTIL}, {"day", required_argument, nullptr, OPT_DAY},
    {"source", required_argument, nullptr, 's'}, {"grep", required_argument, nullptr, 'g'},
    {"ignore-case", no_argument, nullptr, 'i'},  {"lines", required_argument, nullptr, 'n'},
    {"follow", no_argument, nullptr, 'f'},       {"json", no_argument, nullptr, OPT_JSON},
    {"help", no_argument, nullptr, OPT_HELP},    {nullptr, 0, nullptr, 0}};

const struct option DAYS_OPTIONS[] = {{"dir", required_argument, nullptr, 'd'},
                                      {"help", no_argument, nullptr, OPT_HELP},
                                      {nullptr, 0, nullptr, 0}};

// Returns -1 when parsed, else the exit status to end with.
int parse_show(int argc, char **argv, Options &o) {
  optind = 1;
  opterr = 0;
  int c;
  Stamp when;
  char name[3];
  while ((c = getopt_long(argc, argv, ":d:s:g:in:fh", SHOW_OPTIONS, nullptr)) != -1) {
    switch (c) {
      case 'd': o.dir = optarg; break;
      case 's': o.source = optarg; break;
      case 'g': o.text = optarg; break;
      case 'i': o.ignore_case = true; break;
      case 'f': o.follow = true; break;
      case OPT_JSON: o.json = true; break;
      case 'h':
      case OPT_HELP: return help(SHOW_USAGE, SHOW_HELP);
      case 'n':
        if (!parse_count(optarg, o.last)) return usage_error("show", "-n takes a number, not", optarg);
        break;
      case OPT_SINCE:
        if (!parse_when(optarg, true, when)) return usage_error("show", "--since: not a WHEN:", optarg);
        if (when > o.since) o.since = when;
        o.ranged = true;
        break;
      case OPT_UNTIL:
        if (!parse_when(optarg, true, when)) return usage_error("show", "--until: not a WHEN:", optarg);
        if (when < o.until) o.until = when;
        o.ranged = true;
        break;
      case OPT_DAY:
        if (!parse_when(optarg, false, when)) return usage_error("show", "--day: not a DATE:", optarg);
        when -= when % STAMP_PER_DAY;
        if (when > o.since) o.since = when;
        if (when + END_OF_DAY < o.until) o.until = when + END_OF_DAY;
        o.ranged = true;
        break;
      case ':': return usage_error("show", "missing argument of", refused_option(argv, name));
      default: return usage_error("show", "unknown option", refused_option(argv, name));
    }
  }
  if (optind < argc) return usage_error("show", "unexpected argument", argv[optind]);
  if (o.follow && o.last < 0 && !o.ranged) o.last = FOLLOW_FIRST_ENTRIES;
  return -1;
}

// The directory must be there and readable: a mistyped -d is an error, not
// an empty log.
bool directory_readable(const char *dir) {
  EVENTLOG_DAYS days;
  eventlog_days_begin(&days, dir, DAY_MAX, DAY_MIN, 0);  // an empty range: one scan
  long day;
  if (eventlog_days_next(&days, &day) >= 0) return true;
  complain("%s: cannot read: %s", dir, std::strerror(errno));
  return false;
}

// ---- eventlog days ---------------------------------------------------------

int count_entry(const char *, long, const char *, void *user) {
  ++*static_cast<long *>(user);
  return 1;
}

}  // namespace

extern "C" int eventlog_show_main(int argc, char **argv) {
  Options o;
  const int parsed = parse_show(argc, argv, o);
  if (parsed >= 0) return parsed;
  if (!directory_readable(o.dir)) return EXIT_TROUBLE;
  Follow follow;
  const bool listed = list_all(o, o.follow ? &follow : nullptr);
  if (output_failed()) return EXIT_TROUBLE;
  if (o.follow && listed) follow_forever(o, follow);
  return g_status;
}

extern "C" int eventlog_days_main(int argc, char **argv) {
  optind = 1;
  opterr = 0;
  const char *dir = EVENTLOG_DIR;
  int c;
  char name[3];
  while ((c = getopt_long(argc, argv, ":d:h", DAYS_OPTIONS, nullptr)) != -1) {
    switch (c) {
      case 'd': dir = optarg; break;
      case 'h':
      case OPT_HELP: return help(DAYS_USAGE, DAYS_HELP);
      case ':': return usage_error("days", "missing argument of", refused_option(argv, name));
      default: return usage_error("days", "unknown option", refused_option(argv, name));
    }
  }
  if (optind < argc) return usage_error("days", "unexpected argument", argv[optind]);
  if (!directory_readable(dir)) return EXIT_TROUBLE;
  EVENTLOG_DAYS days;
  eventlog_days_begin(&days, dir, DAY_MIN, DAY_MAX, 1);
  long day;
  int more;
  char path[PATH_SIZE];
  while ((more = eventlog_days_next(&days, &day)) == 1) {
    if (!eventlog_day_path(path, sizeof path, dir, day)) {
      complain("%s: directory name too long", dir);
      break;
    }
    long entries = 0;
    if (walked(eventlog_walk(path, count_entry, &entries, nullptr), path))
      std::printf("%04ld-%02ld-%02ld %ld\n", day / 10000, day / 100 % 100, day % 100, entries);
  }
  if (more < 0) complain("%s: cannot read: %s", dir, std::strerror(errno));
  if (output_failed()) return EXIT_TROUBLE;
  return g_status;
}
