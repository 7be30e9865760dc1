// Fault injection: every system call of an addition is made to fail in
// turn, once alone and once with every call after it. The addition must
// then either have stored the entry, at a free position with the counter
// past it, or have left the files as they were; no descriptor may leak.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "eventlog_internal.h"
#include "logs.h"
#include "support.h"
#include "sysio.h"

namespace svc {
namespace {

const struct tm WHEN = make_tm(2021, 6, 4, 10, 1, 2);
const std::string OLD = "2021/06/04 - 09:00:00 : a: old";
const std::string NEW = "2021/06/04 - 10:01:02 : s: new";

struct Scenario {
  const char *name;
  std::optional<std::string> before;  // none: no live log
};

int open_fds() {
  int n = 0;
  DIR *d = opendir("/proc/self/fd");
  while (const dirent *e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n - 1;  // the directory stream itself
}

class Faults : public ::testing::TestWithParam<Scenario> {};

TEST_P(Faults, EntryIsStoredWholeOrNothingChanges) {
  const Scenario &sc = GetParam();
  TempDir dir;
  const std::string live = dir / "status.log";
  evtest::LogContents old_log;
  if (sc.before) {
    write_file(dir / "before.log", *sc.before);
    old_log = evtest::read_log(dir / "before.log");
  }
  for (bool persist : {false, true}) {
    for (int err : {EIO, ENOSPC}) {
      for (int n = 1;; n++) {
        SCOPED_TRACE(testing::Message() << "call " << n << (persist ? " and later" : "")
                                        << " fails with " << err);
        remove_tree(live);
        remove_tree(dir / "status.lo~");
        if (sc.before) write_file(live, *sc.before);
        const int fds = open_fds();
        inisys::fault_arm(n, persist, err);
        errno = 0;
        const int r = evlog::add_at(dir.path().c_str(), "s", "new", WHEN);
        const int e = errno;
        const bool fired = inisys::fault_fired();
        inisys::fault_arm(0, false, 0);

        EXPECT_EQ(open_fds(), fds) << "descriptor leaked";
        const std::optional<std::string> now = read_file(live);
        const evtest::LogContents log = evtest::read_log(live);
        if (r == 0) {
          EXPECT_NE(e, 0) << "failed without a reason";
          // Alone, the failure is undone. When every later call fails too,
          // undoing can fail as well: the counter may stay raised, and an
          // entry whose sync failed may stay, whole.
          if (!persist) {
            EXPECT_EQ(now, sc.before);
          } else {
            std::vector<std::pair<std::string, std::string>> old_items;
            for (const auto &item : log.items)
              if (item.second != NEW) old_items.push_back(item);
            EXPECT_EQ(old_items, old_log.items);
            EXPECT_LE(log.items.size(), old_log.items.size() + 1);
          }
        } else {
          ASSERT_EQ(r, 1);
          std::set<std::string> keys;
          long highest = -1;
          int stored = 0;
          for (const auto &[key, value] : log.items) {
            EXPECT_TRUE(keys.insert(key).second) << "two entries at " << key;
            highest = std::max(highest, std::stol(key.substr(4)));
            stored += value == NEW;
          }
          EXPECT_EQ(stored, 1);
          EXPECT_GT(log.top, highest) << "the counter is not past every entry";
          // The old entries, unchanged and in their places.
          std::vector<std::pair<std::string, std::string>> old_items;
          for (const auto &item : log.items)
            if (item.second != NEW) old_items.push_back(item);
          EXPECT_EQ(old_items, old_log.items);
        }
        if (!persist) {
          EXPECT_FALSE(exists(dir / "status.lo~")) << "temporary file left";
        }
        if (!fired) {
          EXPECT_EQ(r, 1);
          break;
        }
        ASSERT_LT(n, 300) << "the addition never completed";
      }
    }
  }
}

std::string items(long from, long to) {
  std::string s;
  for (long i = from; i < to; ++i) s += "item" + std::to_string(i) + "=" + OLD + "\n";
  return s;
}

const Scenario scenarios[] = {
    {"new_live_log", std::nullopt},
    {"append", "[status]\ntop=3\n[log]\n" + items(0, 3)},
    {"counter_grows_a_digit", "[status]\ntop=9\n[log]\n" + items(7, 9)},
    {"damaged_counter", "[status]\ntop=1\n[log]\n" + items(0, 3)},
    {"last_line_no_entry", "[status]\ntop=3\n[log]\n" + items(0, 3) + "; note\n"},
};

INSTANTIATE_TEST_SUITE_P(Additions, Faults, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace svc
