// eventlog.cpp - adding entries to the event log. The contract of each
// public call is in eventlog.h; this file explains how.
//
// The library runs without libstdc++ and allocates nothing: every buffer is
// a fixed local array. Files are read and written only through the INI
// store, and the few system calls of its own (the look at the live log's
// last line, the removal of a live log it created in vain) go through the
// store's system-call seam, so that the store's fault and power-cut tests
// reach them too.

#include "eventlog_internal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "inifile.h"
#include "inifile_internal.h"
#include "inilock.h"
#include "reader.h"
#include "sysio.h"

namespace evlog {
namespace {

constexpr int PATH_SIZE = INI_BUFFERSIZE;  // the store takes names below 512 bytes
constexpr int KEY_SIZE = 32;               // "item%ld": at most 24 characters
constexpr int COUNTER_TEXT_SIZE = 64;      // what ini_getl reads of a value
// Bytes an entry is made in: one more than it keeps, so that the first byte
// cut away tells whether the cut falls inside a UTF-8 character.
constexpr int ENTRY_BUFFER_SIZE = EVENTLOG_ARCHIVED_MAX + 2;
constexpr int SOURCE_BUFFER_SIZE = EVENTLOG_SOURCE_MAX + 2;
// A UTF-8 character is a lead byte and at most three continuation bytes.
constexpr int UTF8_MAX_CONTINUATION = 3;
// Counters run from 0 to EVENTLOG_COUNTER_MAX, so positions stop one below.
constexpr long POSITION_LIMIT = EVENTLOG_COUNTER_MAX;
constexpr int POSITION_MAX_DIGITS = 10;  // digits of EVENTLOG_COUNTER_MAX

// ---- Bytes ----

bool is_control(unsigned char c) { return (c >= 1 && c < ' ') || c == 127; }
// Whitespace of the store (bytes 1 to 32), and DEL with it.
bool is_blank_or_control(unsigned char c) { return ini_isblank(c) || c == 127; }
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

int utf8_length(unsigned char lead) {
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Where to cut Text so that it keeps at most Keep bytes and no part of a
// character: Keep, or the start of the character that text[keep], the first
// byte cut away, belongs to. Malformed sequences are cut at Keep.
size_t utf8_cut(const char *text, size_t keep) {
  size_t start = keep;
  for (int i = 0; i < UTF8_MAX_CONTINUATION && start > 0 &&
                  is_continuation(static_cast<unsigned char>(text[start]));
       ++i)
    --start;
  const unsigned char lead = static_cast<unsigned char>(text[start]);
  if (start == keep || is_continuation(lead)) return keep;
  return start + static_cast<size_t>(utf8_length(lead)) > keep ? start : keep;
}

void controls_to_spaces(char *text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (is_control(static_cast<unsigned char>(text[i]))) text[i] = ' ';
}

// A decimal number of 1 to POSITION_MAX_DIGITS digits below POSITION_LIMIT.
bool parse_position(const char *digits, size_t length, long *position) {
  if (length == 0 || length > static_cast<size_t>(POSITION_MAX_DIGITS)) return false;
  long long value = 0;  // ten digits fit, whatever the width of long
  for (size_t i = 0; i < length; ++i) {
    if (digits[i] < '0' || digits[i] > '9') return false;
    value = value * 10 + (digits[i] - '0');
  }
  if (value >= POSITION_LIMIT) return false;
  *position = static_cast<long>(value);
  return true;
}

// The position an entry key names, as the store finds "item%ld". Keys
// beyond the counter's range name no position this library hands out, so
// none it could collide with.
bool position_of_key(const char *key, long *position) {
  const long p = eventlog_position_of_key(key);
  if (p < 0 || p >= POSITION_LIMIT) return false;
  *position = p;
  return true;
}

// ---- Descriptors and the update lock ----

// Owns a descriptor; closing it keeps errno, the reason a caller may report.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ < 0) return;
    const int saved = errno;
    inisys::close(fd_);
    errno = saved;
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

class UpdateLock {
 public:
  explicit UpdateLock(const char *file) : handle_(ini_lock_updates(file)) {}
  ~UpdateLock() {
    const int saved = errno;  // the caller reports the reason of a failure
    ini_unlock_updates(handle_);
    errno = saved;
  }
  UpdateLock(const UpdateLock &) = delete;
  UpdateLock &operator=(const UpdateLock &) = delete;
  bool held() const { return handle_ >= 0; }
  int handle() const { return handle_; }

 private:
  int handle_;
};

// ---- What the live log holds ----

// The counter as read, kept to put it back when the entry cannot be stored.
struct Counter {
  enum State { MISSING, VALID, DAMAGED } state = MISSING;
  long value = 0;  // when VALID
  char text[COUNTER_TEXT_SIZE] = "";
};

// False with errno when the live log is there but cannot be read.
bool read_counter(const char *live, Counter &c) {
  const int found =
      ini_find(EVENTLOG_STATUS_SECTION, EVENTLOG_COUNTER_KEY, c.text, sizeof c.text, live);
  if (found < 0) return false;
  if (found == 0)
    c.state = Counter::MISSING;
  else
    c.state = parse_position(c.text, strlen(c.text), &c.value) ? Counter::VALID : Counter::DAMAGED;
  return true;
}

// The file's last line, as far as the choice of a position needs it.
struct Tail {
  enum Kind { NO_FILE, ENTRY, OTHER } kind = OTHER;
  long position = -1;  // the position an ENTRY line names
};

// What the live log's last line, [line, end), names: a position when it
// is an item's key line, as the store's classifier reads it.
void classify_last_line(const char *line, const char *end, Tail &t) {
  char text[INI_BUFFERSIZE];
  const size_t n = static_cast<size_t>(end - line);
  if (n >= sizeof text) return;
  memcpy(text, line, n);
  text[n] = '\0';
  const inistore::Line l = inistore::classify_line(text);
  if (l.kind != inistore::LineKind::Key) return;
  text[l.name + l.name_len] = '\0';
  long position;
  if (position_of_key(text + l.name, &position)) {
    t.kind = Tail::ENTRY;
    t.position = position;
  }
}

// Reads the live log's last line. Every line the store writes, with the
// "\n" before it, fits in one line buffer, so one read from the end does.
// A line that does not fit, a torn line without its "\n" or a read that
// fails gives OTHER: the caller then reads the whole file instead.
Tail read_tail(const char *live) {
  Tail t;
  Fd fd(inisys::open(live, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) t.kind = Tail::NO_FILE;
    return t;
  }
  struct stat st;
  if (inisys::fstat(fd.get(), &st) < 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return t;
  char buffer[INI_BUFFERSIZE];
  const off_t want = st.st_size < static_cast<off_t>(sizeof buffer) ? st.st_size
                                                                   : static_cast<off_t>(sizeof buffer);
  const ssize_t n = inisys::pread(fd.get(), buffer, static_cast<size_t>(want), st.st_size - want);
  if (n != want || buffer[n - 1] != '\n') return t;
  const char *end = buffer + n - 1;
  const void *nl = memrchr(buffer, '\n', static_cast<size_t>(end - buffer));
  if (nl == nullptr && want < st.st_size) return t;  // longer than a written line
  classify_last_line(nl != nullptr ? static_cast<const char *>(nl) + 1 : buffer, end, t);
  return t;
}

int note_position(const char *Key, long, const char *, void *UserData) {
  long position;
  long &highest = *static_cast<long *>(UserData);
  if (position_of_key(Key, &position) && position > highest) highest = position;
  return 1;
}

// The highest position any key of a [log] section names, -1 for none:
// one walk of the whole file, for the rare live log whose last line does
// not name it.
bool highest_position(const char *live, long *highest) {
  *highest = -1;
  const int r = eventlog_walk(live, note_position, highest, nullptr);
  if (r == EVENTLOG_WALKED || r == EVENTLOG_MISSING) return true;
  if (r == EVENTLOG_NOT_A_FILE) errno = EINVAL;
  return false;
}

// The position after the highest one present, and never below a valid
// counter: positions below it were handed out already.
bool first_free_position(const char *live, const Counter &c, long *position) {
  long highest;
  if (!highest_position(live, &highest)) return false;
  const long after_highest = highest + 1;
  const long from = c.state == Counter::VALID ? c.value : 0;
  *position = from > after_highest ? from : after_highest;
  if (*position >= POSITION_LIMIT) {
    errno = EOVERFLOW;
    return false;
  }
  return true;
}

// ---- The step ----

// Puts the counter back as it was before a failed store of the entry.
void restore_counter(int lock, const char *live, const Counter &c, bool file_was_there) {
  struct stat st;
  if (!file_was_there && inisys::lstat(live, &st) == 0 && S_ISREG(st.st_mode)) {
    // The counter created the file: nothing else can be in it, since every
    // update of the directory waits for our lock. (Where a link led to the
    // new file, the store's own deletion leaves it empty instead.)
    inisys::unlink(live);
  } else if (!file_was_there) {
    ini_puts_locked(lock, EVENTLOG_STATUS_SECTION, nullptr, nullptr, 0, live);
  } else if (c.state == Counter::MISSING) {
    ini_puts_locked(lock, EVENTLOG_STATUS_SECTION, EVENTLOG_COUNTER_KEY, nullptr, 0, live);
  } else {
    ini_puts_locked(lock, EVENTLOG_STATUS_SECTION, EVENTLOG_COUNTER_KEY, c.text, 0, live);
  }
}

// Raises the counter past Position, then stores the line there. The counter
// goes first: a live log created here gets [status] before [log], and a
// power cut between the two leaves at worst an empty position, which the
// archiving pass reports and steps over. The counter's in-place write is
// synced with the entry, by the entry's own sync: one sync per entry.
// At_end: the file's last line is an entry below Position, so the store may
// append the line without looking the key up.
int put_entry(int lock, const char *live, const Counter &c, bool file_was_there, long position,
              const char *line, bool at_end) {
  char key[KEY_SIZE];
  snprintf(key, sizeof key, EVENTLOG_ITEM_FORMAT, position);
  const int flags = INI_PUT_NEW | (at_end ? INI_PUT_APPEND : 0);
  if (ini_putl_locked(lock, EVENTLOG_STATUS_SECTION, EVENTLOG_COUNTER_KEY, position + 1,
                      INI_PUT_NOSYNC, live) &&
      ini_puts_locked(lock, EVENTLOG_LOG_SECTION, key, line, flags, live))
    return 1;
  const int saved = errno;
  // A rewrite whose last sync failed has stored the entry all the same: it
  // goes again. A key that was there before (EEXIST) is another's.
  char stored[INI_BUFFERSIZE];
  if (saved != EEXIST &&
      ini_find(EVENTLOG_LOG_SECTION, key, stored, sizeof stored, live) == 1 &&
      strcmp(stored, line) == 0)
    ini_puts_locked(lock, EVENTLOG_LOG_SECTION, key, nullptr, 0, live);
  // Also when raising the counter failed: a failed sync may have left it
  // raised all the same. Putting back the value the file holds writes nothing.
  restore_counter(lock, live, c, file_was_there);
  errno = saved;
  return 0;
}

int store_locked(int lock, const char *live, const char *line) {
  Counter c;
  if (!read_counter(live, c)) return 0;
  const Tail t = read_tail(live);
  const bool file_was_there = t.kind != Tail::NO_FILE;
  // The usual case: the counter is sound and ahead of the last entry.
  if (c.state == Counter::VALID && t.kind == Tail::ENTRY && t.position < c.value) {
    if (put_entry(lock, live, c, file_was_there, c.value, line, true)) return 1;
    // Taken after all: the file holds its keys out of order.
    if (errno != EEXIST) return 0;
  }
  long position;
  if (!first_free_position(live, c, &position)) return 0;
  return put_entry(lock, live, c, file_was_there, position, line, false);
}

// The sanitised source: control bytes as spaces, no blanks at either end,
// at most EVENTLOG_SOURCE_MAX bytes, never empty.
void clean_source(const char *source, char (&out)[SOURCE_BUFFER_SIZE]) {
  const char *s = source != nullptr ? source : "";
  while (is_blank_or_control(static_cast<unsigned char>(*s))) ++s;
  size_t n = strnlen(s, sizeof out - 1);
  memcpy(out, s, n);
  if (n > EVENTLOG_SOURCE_MAX) n = utf8_cut(out, EVENTLOG_SOURCE_MAX);
  while (n > 0 && is_blank_or_control(static_cast<unsigned char>(out[n - 1]))) --n;
  out[n] = '\0';
  controls_to_spaces(out, n);
  if (n == 0) snprintf(out, sizeof out, "%s", EVENTLOG_BLANK_SOURCE);
}

// The entry line as eventlog_add stores it: cut to what archiving keeps,
// control bytes as spaces.
bool make_entry(char (&line)[ENTRY_BUFFER_SIZE], const struct tm &when, const char *source,
                const char *message) {
  char name[SOURCE_BUFFER_SIZE];
  clean_source(source, name);
  const int n = format_line(line, sizeof line, when, name, message != nullptr ? message : "");
  if (n < 0) return false;
  size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  if (length > EVENTLOG_ARCHIVED_MAX) length = utf8_cut(line, EVENTLOG_ARCHIVED_MAX);
  line[length] = '\0';
  controls_to_spaces(line, length);
  return true;
}

}  // namespace

int format_line(char *line, size_t size, const struct tm &when, const char *source,
                const char *message) {
  return snprintf(line, size, EVENTLOG_ENTRY_FORMAT, when.tm_year + 1900, when.tm_mon + 1,
                  when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec, source, message);
}

int store_entry(const char *dir, const char *line) {
  char live[PATH_SIZE];
  if (!eventlog_path(live, sizeof live, dir != nullptr && dir[0] != '\0' ? dir : EVENTLOG_DIR,
                     EVENTLOG_LIVE_LOG)) {
    errno = ENAMETOOLONG;
    return 0;
  }
  UpdateLock lock(live);
  if (!lock.held()) return 0;
  return store_locked(lock.handle(), live, line);
}

int add_at(const char *dir, const char *source, const char *message, const struct tm &when) {
  char line[ENTRY_BUFFER_SIZE];
  if (!make_entry(line, when, source, message)) return 0;
  return store_entry(dir, line);
}

}  // namespace evlog

extern "C" {

int eventlog_add_in(const char *dir, const char *source, const char *message) {
  const time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return 0;
  return evlog::add_at(dir, source, message, local);
}

int eventlog_add(const char *source, const char *message) {
  return eventlog_add_in(nullptr, source, message);
}

int eventlog_addf(const char *source, const char *format, ...) {
  // Only the first EVENTLOG_ARCHIVED_MAX bytes of a line are kept, and the
  // message follows a 27-byte head at least, so this holds all it can use.
  char message[EVENTLOG_ARCHIVED_MAX + 1] = "";
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (n < 0) return 0;
  }
  return eventlog_add(source, message);
}

int eventlog_device_name(const char *settings_file, char *buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  char name[EVENTLOG_SOURCE_MAX + 1];
  ini_gets(nullptr, EVENTLOG_SOURCE_KEY, EVENTLOG_DEFAULT_SOURCE, name, sizeof name,
           settings_file != nullptr ? settings_file : EVENTLOG_SETTINGS_FILE);
  // The store drops the leading blanks of an unquoted value only.
  const char *start = name;
  while (ini_isblank(static_cast<unsigned char>(*start))) ++start;
  if (*start == '\0') start = EVENTLOG_BLANK_SOURCE;
  const int n = snprintf(buffer, static_cast<size_t>(size), "%s", start);
  return n < size ? n : size - 1;
}

}  // extern "C"
