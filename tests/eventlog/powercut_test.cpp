// Power cuts while entries are added: with the power failing after each
// system call of eventlog_add, against the model of what a device keeps
// that tests/ini/powercut.h records (described in tests/ini/powercut_test.cpp).
//
// An addition changes the live log twice, the counter first, so a power cut
// may leave three versions of it: as before, with the counter raised alone
// (an empty position, which the archiving pass reports and steps over), or
// with the entry. Every state after each call must be byte for byte one of
// these, with at most the temporary file beside it; once the call returned
// 1, only the last; and a next addition must give on that state what it
// gives on the clean version. An entry that returned 1 is therefore never
// lost nor garbled by a later power cut, whatever the route each of its
// writes took.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "eventlog_internal.h"
#include "powercut.h"
#include "support.h"

namespace svc {
namespace {

using powercut::Files;
using Version = std::optional<std::string>;  // none: no live log

constexpr const char *LIVE = "status.log";
constexpr const char *TEMP = "status.lo~";
const struct tm WHEN = make_tm(2021, 6, 4, 10, 1, 2);
const std::string OLD = "2021/06/04 - 09:00:00 : a: old";
const std::string NEW = "2021/06/04 - 10:01:02 : s: new";

std::string items(long from, long to, const std::string &entry = OLD) {
  std::string s;
  for (long i = from; i < to; ++i) s += "item" + std::to_string(i) + "=" + entry + "\n";
  return s;
}

// One addition: the live log with only its counter raised, and after.
struct Step {
  Version raised;
  std::string after;
};

struct Workload {
  const char *name;
  Version before;
  std::vector<Step> steps;
};

std::vector<Workload> workloads() {
  const std::string head = "[status]\ntop=";
  return {
      {"new_live_log", std::nullopt,
       {{head + "1\n", head + "1\n[log]\nitem0=" + NEW + "\n"},
        {head + "2\n[log]\nitem0=" + NEW + "\n", head + "2\n[log]\n" + items(0, 2, NEW)}}},
      {"appends", head + "3\n[log]\n" + items(0, 3),
       {{head + "4\n[log]\n" + items(0, 3), head + "4\n[log]\n" + items(0, 3) + items(3, 4, NEW)},
        {head + "5\n[log]\n" + items(0, 3) + items(3, 4, NEW),
         head + "5\n[log]\n" + items(0, 3) + items(3, 5, NEW)}}},
      {"counter_grows_a_digit", head + "9\n[log]\n" + items(8, 9),
       {{head + "10\n[log]\n" + items(8, 9), head + "10\n[log]\n" + items(8, 9) + items(9, 10, NEW)}}},
      {"counter_behind", head + "1\n[log]\n" + items(0, 3),
       {{head + "4\n[log]\n" + items(0, 3), head + "4\n[log]\n" + items(0, 3) + items(3, 4, NEW)}}},
      {"last_line_no_entry", head + "3\n[log]\n" + items(0, 3) + "; note\n",
       {{head + "4\n[log]\n" + items(0, 3) + "; note\n",
         head + "4\n[log]\n" + items(0, 3) + "; note\n" + items(3, 4, NEW)}}},
      {"last_line_torn", head + "3\n[log]\n" + items(0, 2) + "item2=2021/06",
       {{head + "4\n[log]\n" + items(0, 2) + "item2=2021/06",
         head + "4\n[log]\n" + items(0, 2) + "item2=2021/06\n" + items(3, 4, NEW)}}},
  };
}

void PrintTo(const Workload &w, std::ostream *os) { *os << w.name; }

Files files_of(const Version &v) {
  Files f;
  if (v) f[LIVE] = *v;
  return f;
}

class PowerCut : public ::testing::TestWithParam<Workload> {
 protected:
  // What a next addition gives on the files of `dir`.
  Files recover(const std::string &dir) {
    EXPECT_EQ(evlog::add_at(dir.c_str(), "s", "new", WHEN), 1) << "the next addition fails";
    return powercut::read_dir(dir);
  }

  void check_state(const powercut::CrashState &st, const std::vector<Version> &allowed,
                   const std::string &when) {
    SCOPED_TRACE("power cut " + when + ", " + st.how);
    auto it = st.files.find(LIVE);
    const Version v = it == st.files.end() ? Version() : Version(it->second);
    bool whole = false;
    for (const Version &a : allowed) whole |= a == v;
    EXPECT_TRUE(whole) << "the live log is no version allowed here: " << v.value_or("(none)");
    for (const auto &f : st.files)
      EXPECT_TRUE(f.first == LIVE || f.first == TEMP) << "unexpected file " << f.first;
    if (!whole || !recovered_.insert(st.files).second) return;
    powercut::write_dir(crash_.path(), st.files);
    powercut::write_dir(clean_.path(), files_of(v));
    EXPECT_EQ(recover(crash_.path()), recover(clean_.path())) << "the state behaves unlike its version";
  }

  TempDir live_, crash_, clean_;
  std::set<Files> recovered_;
};

TEST_P(PowerCut, EveryStateIsAVersionOfTheAdditionAndRecovers) {
  const Workload &w = GetParam();
  powercut::write_dir(live_.path(), files_of(w.before));
  Version last = w.before;
  powercut::Recorder rec(live_.path());
  int points = 0;
  for (const Step &step : w.steps) {
    rec.start();
    const int r = evlog::add_at(live_.path().c_str(), "s", "new", WHEN);
    rec.stop();
    ASSERT_EQ(r, 1);
    const Files after = powercut::read_dir(live_.path());
    EXPECT_EQ(after, files_of(step.after));
    ASSERT_EQ(rec.now(), after) << "the model lost track of the directory";
    for (const auto &p : rec.take_points()) {
      ++points;
      for (const auto &st : p.states) check_state(st, {last, step.raised, step.after}, "after " + p.after);
    }
    for (const auto &st : rec.crash_states()) check_state(st, {step.after}, "after the call returned");
    rec.take_changes();
    last = step.after;
  }
  EXPECT_GT(points, 0);
  std::printf("power cut %s: %d crash points, %zu states recovered\n", w.name, points,
              recovered_.size());
}

INSTANTIATE_TEST_SUITE_P(Additions, PowerCut, ::testing::ValuesIn(workloads()),
                         [](const ::testing::TestParamInfo<Workload> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace svc
