// "eventlog show -f" against a live log written the way the service writes
// it (counter first, then the item, each through the store) and archived by
// the service's own pass. Every expected line is checked once, in order,
// and then that nothing more comes.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "../ini/testutil.h"
#include "backuplog.h"
#include "inifile.h"
#include "run.h"

namespace {

using evtest::Follower;

// Longer than two polls of the follower.
constexpr int QUIET_MS = 2500;

std::string entry(int day, const char *time, const char *source, const char *message) {
  char line[256];
  std::snprintf(line, sizeof line, "2021/06/%02d - %s : %s: %s", day, time, source, message);
  return line;
}

class Follow : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    log_ = path("www/log");
    ASSERT_EQ(mkdir(path("www").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(log_.c_str(), 0755), 0);
    live_ = log_ + "/status.log";
  }

  // A new entry as the service adds its boot entry: read the counter, store
  // it raised by one, then store the line under the old value.
  void add(const std::string &line) const {
    const long n = ini_getl("status", "top", 0, live_.c_str());
    ASSERT_EQ(ini_putl("status", "top", n + 1, live_.c_str()), 1);
    const std::string key = "item" + std::to_string(n);
    ASSERT_EQ(ini_puts("log", key.c_str(), line.c_str(), live_.c_str()), 1);
  }

  // The service's daily pass on 2021-06-Day.
  void pass(int day) const {
    ASSERT_EQ(backuplog_set_root(dir_.c_str()), 1);
    struct tm today {};
    today.tm_year = 2021 - 1900;
    today.tm_mon = 5;
    today.tm_mday = day;
    today.tm_hour = 0;
    today.tm_min = 0;
    today.tm_sec = 30;
    run_backups(&today);
    backuplog_set_root("");
  }

  std::vector<std::string> follow_args(std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"show", "-d", log_, "-f"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // The lines expected next, in order, then a quiet spell.
  static void expect_exactly(Follower &f, const std::vector<std::string> &expected) {
    for (const std::string &line : expected) EXPECT_EQ(f.next_line(), line);
    EXPECT_EQ(f.lines_within(QUIET_MS), std::vector<std::string>{});
  }

  std::string log_, live_;
};

TEST_F(Follow, TheLastTenThenEachNewEntryOnce) {
  std::vector<std::string> first;
  for (int i = 0; i < 12; ++i) {
    const std::string line = entry(4, ("08:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i)).c_str(), "PUMP", "tick");
    add(line);
    if (i >= 2) first.push_back(line);
  }
  Follower f(follow_args());
  for (const std::string &line : first) EXPECT_EQ(f.next_line(), line);
  const std::string a = entry(4, "09:00:00", "PUMP", "a"), b = entry(4, "09:00:01", "VALVE", "b ; c"),
                    c = entry(4, "09:00:01", "VALVE", "\"quoted\" # d");
  add(a);
  EXPECT_EQ(f.next_line(), a);
  add(b);
  add(c);
  expect_exactly(f, {b, c});
  EXPECT_EQ(f.terminate(), SIGTERM);
}

TEST_F(Follow, StartsWithNoLogAtAll) {
  Follower f(follow_args());
  EXPECT_EQ(f.lines_within(1500), std::vector<std::string>{});
  const std::string a = entry(4, "10:00:00", "PUMP", "first");
  add(a);
  expect_exactly(f, {a});
}

TEST_F(Follow, GoesOnWhenThePassMovesEverythingAndDeletesTheLiveLog) {
  const std::string old = entry(3, "22:00:00", "PUMP", "old");
  add(old);
  Follower f(follow_args());
  EXPECT_EQ(f.next_line(), old);  // the listing has read the live log
  const std::string late = entry(3, "23:59:58", "PUMP", "late");
  add(late);
  EXPECT_EQ(f.next_line(), late);
  pass(4);
  ASSERT_FALSE(exists(live_));
  EXPECT_EQ(f.lines_within(QUIET_MS), std::vector<std::string>{});
  // A new life of the live log: item0 again.
  const std::string n0 = entry(4, "00:01:00", "PUMP", "new day"), n1 = entry(4, "00:02:00", "VALVE", "next");
  add(n0);
  EXPECT_EQ(f.next_line(), n0);
  add(n1);
  expect_exactly(f, {n1});
}

// Entries added in the last moments before the pass, moved before any poll
// saw them, come from the day log; then the new life's entries. The new
// life is told from the old one by the item at the position shown last:
// there with another text, or missing with a counter no higher.
struct NewLifeCase {
  const char *name;
  int seen;     // entries shown before the pass, item0 on
  int newborn;  // entries of the new live log when the follower looks again
};
void PrintTo(const NewLifeCase &c, std::ostream *os) { *os << c.name; }

class FollowNewLife : public Follow, public ::testing::WithParamInterface<NewLifeCase> {};

TEST_P(FollowNewLife, EntriesMovedBeforeAnyPollSawThem) {
  const NewLifeCase &c = GetParam();
  std::vector<std::string> seen, expected;
  for (int i = 0; i < c.seen; ++i) seen.push_back(entry(3, ("23:00:0" + std::to_string(i)).c_str(), "PUMP", "seen"));
  for (const std::string &line : seen) add(line);
  Follower f(follow_args());
  for (const std::string &line : seen) EXPECT_EQ(f.next_line(), line);
  f.stop();
  expected = {entry(3, "23:59:58", "PUMP", "unseen 1"), entry(3, "23:59:59", "VALVE", "unseen 2")};
  add(expected[0]);
  add(expected[1]);
  pass(4);
  ASSERT_FALSE(exists(live_));
  for (int i = 0; i < c.newborn; ++i) {
    expected.push_back(entry(4, ("00:00:3" + std::to_string(i)).c_str(), "PUMP", "new"));
    add(expected.back());
  }
  f.resume();
  expect_exactly(f, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FollowNewLife,
                         ::testing::Values(NewLifeCase{"item0_shown_holds_another_entry", 1, 2},
                                           NewLifeCase{"item1_shown_holds_another_entry", 2, 3},
                                           NewLifeCase{"item2_shown_missing_counter_lower", 3, 1},
                                           NewLifeCase{"item1_shown_missing_counter_equal", 2, 1}));

TEST_F(Follow, TheLiveLogSurvivesThePassWithTodaysEntries) {
  const std::string a = entry(3, "23:00:00", "PUMP", "seen"), b = entry(3, "23:59:59", "PUMP", "unseen"),
                    t = entry(4, "00:00:01", "VALVE", "today"), u = entry(4, "00:05:00", "VALVE", "later");
  add(a);
  Follower f(follow_args());
  EXPECT_EQ(f.next_line(), a);
  f.stop();
  add(b);
  add(t);
  pass(4);
  ASSERT_TRUE(exists(live_));
  f.resume();
  expect_exactly(f, {b, t});
  add(u);
  expect_exactly(f, {u});
}

// The pass stores an entry in its day log before it deletes it from the
// live log: a poll at that instant finds it in both.
TEST_F(Follow, AnEntryInBothFilesWhileThePassMovesIt) {
  const std::string a = entry(3, "23:00:00", "PUMP", "seen"), b = entry(3, "23:59:58", "PUMP", "moved"),
                    c = entry(3, "23:59:59", "PUMP", "moving"), n = entry(4, "00:01:00", "PUMP", "new");
  add(a);
  Follower f(follow_args());
  EXPECT_EQ(f.next_line(), a);
  f.stop();
  add(b);
  add(c);
  const std::string day = log_ + "/20210603.log";
  ASSERT_EQ(ini_putl("status", "top", 3, day.c_str()), 1);
  ASSERT_EQ(ini_puts("log", "item0", a.c_str(), day.c_str()), 1);
  ASSERT_EQ(ini_puts("log", "item1", b.c_str(), day.c_str()), 1);
  ASSERT_EQ(ini_puts("log", "item2", c.c_str(), day.c_str()), 1);
  ASSERT_EQ(ini_puts("log", "item0", nullptr, live_.c_str()), 1);
  ASSERT_EQ(ini_puts("log", "item1", nullptr, live_.c_str()), 1);
  f.resume();
  expect_exactly(f, {b, c});
  // The pass ends: the last entry leaves the live log, which goes.
  ASSERT_EQ(ini_puts("log", "item2", nullptr, live_.c_str()), 1);
  ASSERT_EQ(unlink(live_.c_str()), 0);
  EXPECT_EQ(f.lines_within(QUIET_MS), std::vector<std::string>{});
  add(n);
  expect_exactly(f, {n});
}

TEST_F(Follow, FiltersAndJson) {
  Follower f(follow_args({"-s", "VALVE", "--json"}));
  add(entry(4, "10:00:00", "PUMP", "not this"));
  add(entry(4, "10:00:01", "VALVE", "this"));
  expect_exactly(f, {"{\"time\":\"2021-06-04T10:00:01\",\"source\":\"VALVE\",\"message\":\"this\","
                     "\"day\":\"2021-06-04\",\"key\":\"item1\",\"file\":\"status.log\"}"});
  EXPECT_EQ(f.terminate(), SIGTERM);
}

TEST_F(Follow, InterruptEndsIt) {
  Follower f(follow_args());
  EXPECT_EQ(f.lines_within(1200), std::vector<std::string>{});
  kill(f.pid(), SIGINT);
  // terminate() then finds it already dead of SIGINT.
  EXPECT_EQ(f.terminate(), SIGINT);
}

}  // namespace
