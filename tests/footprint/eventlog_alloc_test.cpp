// Heap use of adding entries, counted by the interposed allocator: the
// event log library and the store beneath it allocate nothing, whether the
// live log is created, appended to, has a damaged counter (and is read
// whole) or grows a counter digit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

#include <eventlog/eventlog.h>

#include "counting_allocator.h"

namespace {

using footprint::AllocationCount;
using footprint::allocations;

std::string temp_dir() {
  const char *tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/footprint-XXXXXX";
  return mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
}

void write_text(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
  ASSERT_EQ(fclose(f), 0);
}

std::string items(int count) {
  std::string s;
  for (int i = 0; i < count; ++i)
    s += "item" + std::to_string(i) + "=2021/06/04 - 09:00:00 : a: entry " + std::to_string(i) + "\n";
  return s;
}

TEST(EventLogAllocations, NoneForAnyWayOfAddingAnEntry) {
  FOOTPRINT_SKIP_UNLESS_COUNTING();
  const std::string dir = temp_dir();
  ASSERT_FALSE(dir.empty());
  const std::string live = dir + "/status.log";
  // The C library loads the time zone once, at the first local time.
  tzset();
  const std::string cases[] = {
      "",                                            // no live log yet
      "[status]\ntop=5000\n[log]\n" + items(5000),  // an append
      "[status]\ntop=1\n[log]\n" + items(3000),     // a damaged counter
      "[status]\ntop=9\n[log]\n" + items(9),        // the counter grows a digit
  };
  for (const std::string &before : cases) {
    SCOPED_TRACE(before.substr(0, 24));
    unlink(live.c_str());
    if (!before.empty()) write_text(live, before);
    const std::string message(300, 'm');  // allocated before counting
    const AllocationCount start = allocations();
    const int r = eventlog_add_in(dir.c_str(), "source", message.c_str());
    const AllocationCount used = allocations() - start;
    EXPECT_EQ(r, 1);
    EXPECT_EQ(used.total, 0) << "blocks allocated";
    EXPECT_EQ(used.live, 0);
  }
  unlink(live.c_str());
  rmdir(dir.c_str());
}

}  // namespace
