// The one-call-per-step archiving pass of reference_pass.h. It follows the
// four phases step by step with the public store calls, buffer sizes and
// conversions the service used, so that its results are those of that pass
// to the byte.
#include "reference_pass.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "inifile.h"
#include "inilock.h"

namespace svc {
namespace {

// This size bounds what get() can return, so an entry longer than the buffer reaches its day log
// cut.
constexpr int ENTRY_SIZE = 200;
constexpr int INDEX_VALUE_SIZE = 40;
constexpr int INDEX_KEY_SIZE = 32;

// The dir member ends in a slash, so file names are appended to it directly.
struct Paths {
  std::string dir, live, index;
};

// A negative position keeps its sign, as in item-2, which a counter below zero leads to.
std::string key_of(long position) { return "item" + std::to_string(position); }

// The sum is made in unsigned long because LONG_MAX + 1 would be undefined in a signed type; here
// it wraps.
long next_position(long n) { return static_cast<long>(static_cast<unsigned long>(n) + 1UL); }

// Counts every month as 31 days and a year as 12 * 31 = 372, so numbers rise with the date but
// differences are not exact calendar days.
long day_number(long year, long month, long day) { return year * 372 + month * 31 + day; }

// A missing key and an empty value both come back as an empty string, and callers treat them
// alike.
std::string get(const char *section, const std::string &key, int size, const std::string &file) {
  std::string buffer(static_cast<size_t>(size), '\0');
  const int n = ini_gets(section, key.c_str(), "", &buffer[0], size, file.c_str());
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

// The old counter c names the position that is filled; the counter is raised before the date is
// written there.
void enter_in_index(const Paths &p, int year, int month, int day) {
  const long c = ini_getl("status", "top", 0, p.index.c_str());
  ini_putl("status", "top", next_position(c), p.index.c_str());
  char date[INDEX_VALUE_SIZE];
  snprintf(date, sizeof date, "%04d/%02d/%02d", year, month, day);
  ini_puts("log", key_of(c).c_str(), date, p.index.c_str());
}

// Appends at the day log's counter n. The live key is deleted only when the store reports the
// write as done, so a failed write leaves the entry in the live log. A day enters the index when
// its counter reads 0: starting from -2, that is the third entry.
void archive_entry(const Paths &p, const std::string &live_key, const std::string &entry,
                   int year, int month, int day) {
  char name[32];
  snprintf(name, sizeof name, "%04d%02d%02d.log", year, month, day);
  const std::string day_log = p.dir + name;
  const long n = ini_getl("status", "top", 0, day_log.c_str());
  ini_putl("status", "top", next_position(n), day_log.c_str());
  if (ini_puts("log", key_of(n).c_str(), entry.c_str(), day_log.c_str()) == 1)
    ini_puts("log", live_key.c_str(), nullptr, p.live.c_str());
  if (n == 0) enter_in_index(p, year, month, day);
}

// Reads the counter once and walks the positions below it. Entries of today stay, and the counter
// is returned so that the next phase knows how far this one looked.
long migrate(const Paths &p, long year, long month, long mday, std::string &out) {
  const long top = ini_getl("status", "top", 0, p.live.c_str());
  for (long i = 0; i < top; ++i) {
    const std::string key = key_of(i);
    const std::string entry = get("log", key, ENTRY_SIZE, p.live);
    if (entry.empty()) {
      out += "Empty line at " + key + "\n";
      continue;
    }
    int y = 0, m = 0, d = 0;
    // The widths are upper limits, so 2021/6/3 is read too, while 2021/06 yields two numbers and
    // the line is dropped.
    if (sscanf(entry.c_str(), "%04d/%02d/%02d", &y, &m, &d) < 3) {
      ini_puts("log", key.c_str(), nullptr, p.live.c_str());
      continue;
    }
    if (y == year && m == month && d == mday) continue;
    archive_entry(p, key, entry, y, m, d);
  }
  return top;
}

bool holds_entry(const Paths &p, long first, long last) {
  for (long j = first; j < last; ++j)
    if (!get("log", key_of(j), ENTRY_SIZE, p.live).empty()) return true;
  return false;
}

// Both checks and the deletion happen between taking and releasing the lock. The counter is read
// again because the log may have grown since migrate() read it; then only positions from top
// upward are new.
void remove_empty_live_log(const Paths &p, long top) {
  const int lock = ini_lock_updates(p.live.c_str());
  bool keep = holds_entry(p, 0, top);
  if (!keep) {
    const long grown = ini_getl("status", "top", 0, p.live.c_str());
    keep = grown > top && holds_entry(p, top > 0 ? top : 0, grown);
  }
  if (!keep) unlink(p.live.c_str());
  ini_unlock_updates(lock);
}

bool is_day_log_name(const std::string &name) {
  const size_t dot = name.find('.');
  return dot == 8 && name.compare(dot, std::string::npos, ".log") == 0;
}

// Keeps the newest 30 positions and goes down from there over at most 100. With top 40 it clears 9
// to 0; with top 200 it clears 169 to 70. The counter stays as it is.
void trim_index(const Paths &p) {
  const long top = ini_getl("status", "top", 0, p.index.c_str());
  if (top <= 30) return;
  for (long i = top - 31; i >= 0 && i != top - 131; --i) {
    const std::string key = key_of(i);
    std::string value = get("log", key, INDEX_VALUE_SIZE, p.index);
    if (value.empty()) continue;
    ini_puts("log", key.c_str(), nullptr, p.index.c_str());
    std::string name;
    // Turns 2021/04/03 into 20210403.log.
    for (char c : value)
      if (c != '/') name += c;
    name += ".log";
    if (is_day_log_name(name)) unlink((p.dir + name).c_str());
  }
}

// Deleting a key moves the following ones down, so position advances only past keys that stay. If
// the name just deleted shows up again, as a duplicate or because nothing was deleted, it is
// stepped over, which keeps the loop finite.
void remove_from_index(const Paths &p, const std::string &date) {
  std::string deleted;
  int position = 0;
  for (;;) {
    char key[INDEX_KEY_SIZE];
    if (ini_getkey("log", position, key, sizeof key, p.index.c_str()) <= 0) break;
    if (!deleted.empty() && deleted == key) {
      deleted.clear();
      ++position;
      continue;
    }
    deleted.clear();
    if (get("log", key, INDEX_VALUE_SIZE, p.index) != date) {
      ++position;
      continue;
    }
    ini_puts("log", key, nullptr, p.index.c_str());
    deleted = key;
  }
}

void sweep(const Paths &p, long today_number) {
  DIR *dir = opendir(p.dir.c_str());
  if (dir == nullptr) return;
  while (const dirent *e = readdir(dir)) {
    const std::string name = e->d_name;
    if (!is_day_log_name(name)) continue;
    const long v = strtol(name.c_str(), nullptr, 10);
    // For 4 June 2021, 4 March is 3 * 31 = 93 away and goes, while 5 March is 92 away and stays.
    if (today_number - day_number(v / 10000, (v / 100) % 100, v % 100) <= 92) continue;
    unlink((p.dir + name).c_str());
    remove_from_index(p, name.substr(0, 4) + "/" + name.substr(4, 2) + "/" + name.substr(6, 2));
  }
  closedir(dir);
}

}  // namespace

// The order matters: migrate() supplies top for the live log check and may add index entries,
// which trim_index() then counts. Only migrate() adds to the returned text.
std::string reference_pass(const std::string &root, const struct tm &today) {
  const Paths p{root + "/www/log/", root + "/www/log/status.log", root + "/www/log/index.log"};
  const long year = today.tm_year + 1900L, month = today.tm_mon + 1L, mday = today.tm_mday;
  std::string out;
  const long top = migrate(p, year, month, mday, out);
  remove_empty_live_log(p, top);
  trim_index(p);
  sweep(p, day_number(year, month, mday));
  return out;
}

}  // namespace svc
