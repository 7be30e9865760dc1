// Heap use of the log reader, counted by the interposed allocator: a walk
// of a day log and a walk of the day logs of a directory allocate the same
// few blocks (the C library's streams) for a short log as for a long one,
// and free them all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "counting_allocator.h"
#include "reader.h"

namespace {

using footprint::AllocationCount;
using footprint::allocations;

std::string make_dir() {
  const char *tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/footprint-reader-XXXXXX";
  return mkdtemp(&pattern[0]) == nullptr ? std::string() : pattern;
}

// A directory of Days day logs of Entries entries each.
std::string make_log(int days, int entries) {
  const std::string dir = make_dir();
  for (int d = 0; d < days; ++d) {
    char name[32];
    std::snprintf(name, sizeof name, "/%08d.log", 20200101 + (d / 28) * 100 + d % 28);
    FILE *f = std::fopen((dir + name).c_str(), "w");
    if (f == nullptr) return std::string();
    std::fprintf(f, "[status]\ntop=%d\n[log]\n", entries);
    for (int i = 0; i < entries; ++i)
      std::fprintf(f, "item%d=2020/01/01 - 08:00:00 : SRC: entry number %d\n", i, i);
    std::fclose(f);
  }
  return dir;
}

int count(const char *, long, const char *, void *user) {
  ++*static_cast<long *>(user);
  return 1;
}

struct Measured {
  AllocationCount walk, days;
  long entries = 0, day_logs = 0;
};

Measured measure(const std::string &dir) {
  Measured m;
  char path[512];
  EVENTLOG_DAYS days;
  long day;
  eventlog_days_begin(&days, dir.c_str(), 0, 99999999, 0);
  EXPECT_EQ(eventlog_days_next(&days, &day), 1);
  EXPECT_EQ(eventlog_day_path(path, sizeof path, dir.c_str(), day), 1);

  AllocationCount before = allocations();
  long top = 0;
  EXPECT_EQ(eventlog_walk(path, count, &m.entries, &top), EVENTLOG_WALKED);
  m.walk = allocations() - before;

  before = allocations();
  eventlog_days_begin(&days, dir.c_str(), 0, 99999999, 1);
  while (eventlog_days_next(&days, &day) == 1) ++m.day_logs;
  m.days = allocations() - before;
  return m;
}

void remove_log(const std::string &dir) {
  const std::string command = "rm -rf '" + dir + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(ReaderAllocations, SameForAShortAndALongLogAndNoneLeft) {
  const std::string small_dir = make_log(2, 3), large_dir = make_log(70, 3000);
  ASSERT_FALSE(small_dir.empty());
  ASSERT_FALSE(large_dir.empty());
  measure(small_dir);  // what the C library allocates once per process
  const Measured small = measure(small_dir), large = measure(large_dir);
  EXPECT_EQ(small.entries, 3);
  EXPECT_EQ(large.entries, 3000);
  EXPECT_EQ(large.day_logs, 70);
  // One stream for the walk; a scan of the directory per batch of day logs.
  EXPECT_EQ(large.walk.total, small.walk.total);
  EXPECT_LE(large.walk.total, 2);
  EXPECT_LE(large.days.total, (70 / EVENTLOG_DAY_BATCH + 1) * small.days.total);
  EXPECT_EQ(small.walk.live, 0);
  EXPECT_EQ(large.walk.live, 0);
  EXPECT_EQ(large.days.live, 0);
  remove_log(small_dir);
  remove_log(large_dir);
}

}  // namespace
