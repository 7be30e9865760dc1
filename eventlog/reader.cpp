/*
 * reader.cpp - reading the event log's files. See reader.h.
 *
 * No heap: the only allocation is the C library's, for the directory stream
 * and the store's file streams, each freed before the call returns.
 */
#include "reader.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "format.h"
#include "inifile.h"

namespace {

constexpr size_t DATE_LENGTH = 10;  // "YYYY/MM/DD"
constexpr size_t TIME_LENGTH = 8;   // "HH:MM:SS"
constexpr size_t AFTER_DATE_LENGTH = sizeof EVENTLOG_AFTER_DATE - 1;
constexpr size_t AFTER_TIME_LENGTH = sizeof EVENTLOG_AFTER_TIME - 1;
constexpr size_t AFTER_SOURCE_LENGTH = sizeof EVENTLOG_AFTER_SOURCE - 1;
constexpr size_t TIME_AT = DATE_LENGTH + AFTER_DATE_LENGTH;
constexpr size_t SOURCE_AT = TIME_AT + TIME_LENGTH + AFTER_TIME_LENGTH;
static_assert(SOURCE_AT == 24, "the fixed-width prefix of an entry line");

constexpr size_t ITEM_PREFIX_LENGTH = sizeof EVENTLOG_ITEM_PREFIX - 1;
constexpr size_t SUFFIX_LENGTH = sizeof EVENTLOG_DAY_LOG_SUFFIX - 1;
constexpr size_t DAY_NAME_LENGTH = EVENTLOG_DAY_DIGITS + SUFFIX_LENGTH;
// The name the pass makes from three numbers read from a line: at most
// 11 + 11 + 11 characters and ".log" with the widest ints.
constexpr size_t FILING_NAME_SIZE = 3 * 11 + SUFFIX_LENGTH + 1;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number of Digits decimal digits at Text, or -1 when one is not a digit.
int fixed_number(const char *text, size_t digits) {
  int value = 0;
  for (size_t i = 0; i < digits; ++i) {
    if (!is_digit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool in_range(int value, int low, int high) { return value >= low && value <= high; }

// "YYYY/MM/DD" at Text into the entry's date fields.
bool parse_date(const char *text, EVENTLOG_ENTRY *e) {
  if (text[4] != EVENTLOG_DATE_SEPARATOR || text[7] != EVENTLOG_DATE_SEPARATOR) return false;
  e->Year = fixed_number(text, 4);
  e->Month = fixed_number(text + 5, 2);
  e->Day = fixed_number(text + 8, 2);
  return e->Year >= 0 && in_range(e->Month, 1, 12) && in_range(e->Day, 1, 31);
}

// "HH:MM:SS" at Text into the entry's time fields.
bool parse_time(const char *text, EVENTLOG_ENTRY *e) {
  if (text[2] != EVENTLOG_TIME_SEPARATOR || text[5] != EVENTLOG_TIME_SEPARATOR) return false;
  e->Hour = fixed_number(text, 2);
  e->Minute = fixed_number(text + 3, 2);
  e->Second = fixed_number(text + 6, 2);
  return in_range(e->Hour, 0, 23) && in_range(e->Minute, 0, 59) && in_range(e->Second, 0, 60);
}

// Text holds at least Length bytes before its terminator.
bool has_length(const char *text, size_t length) { return std::strlen(text) >= length; }

struct WalkState {
  EVENTLOG_WALK_CALLBACK callback;
  void *user;
  long *top;
  bool top_seen;
};

long counter_value(const char *text) {
  char *end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end == text ? 0 : value;
}

// Sections and keys match as the store matches them: same length, ASCII case
// ignored (the program keeps the "C" locale).
int walk_key(const char *section, const char *key, const char *value, void *user) {
  WalkState &state = *static_cast<WalkState *>(user);
  if (strcasecmp(section, EVENTLOG_LOG_SECTION) == 0)
    return state.callback(key, eventlog_position_of_key(key), value, state.user);
  if (state.top != nullptr && !state.top_seen &&
      strcasecmp(section, EVENTLOG_STATUS_SECTION) == 0 &&
      strcasecmp(key, EVENTLOG_COUNTER_KEY) == 0) {
    *state.top = counter_value(value);
    state.top_seen = true;
  }
  return 1;
}

// Whether Day belongs in the batch being collected: beyond the last day
// handed out, in the direction of the walk, and within the bounds.
bool wanted(const EVENTLOG_DAYS &d, long day) {
  if (day < d.First || day > d.Last) return false;
  if (!d.Started) return true;
  return d.NewestFirst ? day < d.Done : day > d.Done;
}

bool before(const EVENTLOG_DAYS &d, long a, long b) { return d.NewestFirst ? a > b : a < b; }

// Keeps the EVENTLOG_DAY_BATCH first days in walk order; reports whether a
// day had to be left out.
bool add_to_batch(EVENTLOG_DAYS &d, long day) {
  int at = d.Count;
  while (at > 0 && before(d, day, d.Batch[at - 1])) --at;
  if (at == EVENTLOG_DAY_BATCH) return true;
  const bool overflow = d.Count == EVENTLOG_DAY_BATCH;
  const int keep = overflow ? d.Count - 1 : d.Count;
  std::memmove(&d.Batch[at + 1], &d.Batch[at], sizeof d.Batch[0] * static_cast<size_t>(keep - at));
  d.Batch[at] = day;
  if (!overflow) ++d.Count;
  return overflow;
}

// One scan of the directory for the next batch.
int scan(EVENTLOG_DAYS &d) {
  DIR *dir = opendir(d.Dir);
  if (dir == nullptr) return -1;
  d.Count = 0;
  d.Next = 0;
  bool more = false;
  errno = 0;
  while (const dirent *e = readdir(dir)) {
    const long day = eventlog_day_of_name(e->d_name);
    if (day >= 0 && wanted(d, day) && add_to_batch(d, day)) more = true;
  }
  const int err = errno;
  closedir(dir);
  if (err != 0) {
    errno = err;
    return -1;
  }
  d.Complete = !more;
  return 0;
}

}  // namespace

extern "C" int eventlog_parse_entry(const char *Line, EVENTLOG_ENTRY *Entry) {
  assert(Line != NULL && Entry != NULL);
  EVENTLOG_ENTRY e{};
  const char *source = Line + SOURCE_AT;
  const char *end = has_length(Line, SOURCE_AT)
                        ? std::strstr(source, EVENTLOG_AFTER_SOURCE)
                        : nullptr;
  const bool parsed =
      end != nullptr && parse_date(Line, &e) &&
      std::memcmp(Line + DATE_LENGTH, EVENTLOG_AFTER_DATE, AFTER_DATE_LENGTH) == 0 &&
      parse_time(Line + TIME_AT, &e) &&
      std::memcmp(Line + TIME_AT + TIME_LENGTH, EVENTLOG_AFTER_TIME, AFTER_TIME_LENGTH) == 0;
  if (!parsed) {
    *Entry = EVENTLOG_ENTRY{};
    return 0;
  }
  e.Parsed = 1;
  e.Source = source;
  e.SourceLength = static_cast<size_t>(end - source);
  e.Message = end + AFTER_SOURCE_LENGTH;
  e.MessageLength = std::strlen(e.Message);
  *Entry = e;
  return 1;
}

extern "C" long eventlog_filing_day(const char *Line) {
  int year, month, day;
  if (Line == NULL || std::sscanf(Line, EVENTLOG_ENTRY_DATE_FORMAT, &year, &month, &day) != 3)
    return -1;
  // The day log is whatever name the pass makes from these numbers.
  char name[FILING_NAME_SIZE];
  std::snprintf(name, sizeof name, EVENTLOG_DAY_LOG_FORMAT, year, month, day);
  return eventlog_day_of_name(name);
}

extern "C" long eventlog_day_of_name(const char *Name) {
  if (Name == NULL || std::strlen(Name) != DAY_NAME_LENGTH ||
      std::strcmp(Name + EVENTLOG_DAY_DIGITS, EVENTLOG_DAY_LOG_SUFFIX) != 0)
    return -1;
  long day = 0;
  for (size_t i = 0; i < EVENTLOG_DAY_DIGITS; ++i) {
    if (!is_digit(Name[i])) return -1;
    day = day * 10 + (Name[i] - '0');
  }
  return day;
}

extern "C" long eventlog_position_of_key(const char *Key) {
  if (Key == NULL || strncasecmp(Key, EVENTLOG_ITEM_PREFIX, ITEM_PREFIX_LENGTH) != 0) return -1;
  const char *digits = Key + ITEM_PREFIX_LENGTH;
  if (!is_digit(digits[0]) || (digits[0] == '0' && digits[1] != '\0')) return -1;
  long position = 0;
  for (const char *p = digits; *p != '\0'; ++p) {
    if (!is_digit(*p) || position > (LONG_MAX - (*p - '0')) / 10) return -1;
    position = position * 10 + (*p - '0');
  }
  return position;
}

extern "C" int eventlog_path(char *Buffer, size_t Size, const char *Dir, const char *Name) {
  assert(Buffer != NULL && Size > 0 && Dir != NULL && Name != NULL);
  const size_t dir_length = std::strlen(Dir);
  const char *slash = dir_length > 0 && Dir[dir_length - 1] == '/' ? "" : "/";
  const int n = std::snprintf(Buffer, Size, "%s%s%s", Dir, slash, Name);
  if (n < 0 || static_cast<size_t>(n) >= Size) {
    Buffer[0] = '\0';
    return 0;
  }
  return 1;
}

extern "C" int eventlog_day_path(char *Buffer, size_t Size, const char *Dir, long Day) {
  char name[FILING_NAME_SIZE];
  const long year = Day / 10000, month = Day / 100 % 100, day = Day % 100;
  if (Day < 0 || Day > 99999999L) {
    Buffer[0] = '\0';
    return 0;
  }
  std::snprintf(name, sizeof name, EVENTLOG_DAY_LOG_FORMAT, static_cast<int>(year),
                static_cast<int>(month), static_cast<int>(day));
  return eventlog_path(Buffer, Size, Dir, name);
}

extern "C" int eventlog_walk(const char *Path, EVENTLOG_WALK_CALLBACK Callback, void *UserData,
                             long *Top) {
  assert(Path != NULL && Callback != NULL);
  if (Top != nullptr) *Top = 0;
  // Only what was checked is opened: a FIFO or a device under a day log's
  // name would block the reader or feed it anything.
  struct stat st;
  if (stat(Path, &st) != 0) return errno == ENOENT ? EVENTLOG_MISSING : EVENTLOG_UNREADABLE;
  if (!S_ISREG(st.st_mode)) return EVENTLOG_NOT_A_FILE;
  WalkState state{Callback, UserData, Top, false};
  errno = 0;
  if (ini_browse(walk_key, &state, Path)) return EVENTLOG_WALKED;
  // Gone between the check and the open: a pass deleted it.
  if (errno == ENOENT) return EVENTLOG_MISSING;
  if (errno == 0) errno = EIO;
  return EVENTLOG_UNREADABLE;
}

extern "C" void eventlog_days_begin(EVENTLOG_DAYS *Days, const char *Dir, long First, long Last,
                                    int NewestFirst) {
  assert(Days != NULL && Dir != NULL);
  *Days = EVENTLOG_DAYS{};
  Days->Dir = Dir;
  Days->First = First;
  Days->Last = Last;
  Days->NewestFirst = NewestFirst;
}

extern "C" int eventlog_days_next(EVENTLOG_DAYS *Days, long *Day) {
  assert(Days != NULL && Day != NULL);
  EVENTLOG_DAYS &d = *Days;
  if (d.Next == d.Count) {
    // The first call scans; later ones only when the last scan left days out.
    if (d.Started && d.Complete) return 0;
    if (scan(d) != 0) return -1;
    if (d.Count == 0) {
      d.Started = 1;
      d.Complete = 1;
      return 0;
    }
  }
  d.Done = d.Batch[d.Next++];
  d.Started = 1;
  *Day = d.Done;
  return 1;
}
