// A pass cut short: the power fails after each system call of a whole pass
// (with every state of the files the store's power-cut model allows at that
// moment), and a next pass runs on what is left. It must leave the files
// that one uninterrupted pass leaves, or (when the cut came after the pass
// had done its work on the live log) those that the uninterrupted pass and
// a next one leave: no entry lost, none moved twice, the index neither
// short nor doubled. The two differ only where a pass leaves work to the
// next, as an entry under a key given twice. (Temporary files that a cut
// left beside files the next pass has no reason to update may remain: no
// read looks at them, and the next update of their file replaces them.)
#include <dirent.h>
#include <gtest/gtest.h>

#include <cerrno>

#include <set>
#include <string>

#include "backuplog.h"
#include "powercut.h"
#include "sysio.h"
#include "support.h"

namespace svc {
namespace {

const struct tm TODAY = make_tm(2021, 6, 4, 10, 0, 0);

std::string entry(int month, int day, const std::string &text) {
  return entry_of_2021(month, day, text);
}

struct Workload {
  const char *name;
  powercut::Files log;  // the log directory before the pass
};

std::vector<Workload> workloads() {
  const std::string a = entry(6, 2, "A: pump on"), b = entry(6, 3, "B: pump off"),
                    t = entry(6, 4, "T: today");
  std::vector<std::pair<long, std::string>> index40;
  powercut::Files trimmed;
  for (long i = 0; i < 32; ++i) {
    char date[16], name[16];
    snprintf(date, sizeof date, "2021/05/%02ld", 1 + i % 28);
    snprintf(name, sizeof name, "202105%02ld.log", 1 + i % 28);
    index40.push_back({i, date});
    trimmed[name] = log_file(1, {{0, "x"}});
  }
  trimmed["index.log"] = log_file(32, index40);
  trimmed["20210301.log"] = log_file(1, {{0, "swept"}});
  trimmed["status.log"] = log_file(2, {{0, b}, {1, t}});
  return {
      {"new day log, today's entry stays", {{"status.log", log_file(3, {{0, b}, {1, t}, {2, b + "!"}})}}},
      {"two days, one day log there, the live log goes",
       {{"status.log", log_file(3, {{0, a}, {1, b}, {2, a + "?"}})},
        {"20210602.log", log_file(4, {{3, entry(6, 2, "earlier")}})},
        {"index.log", log_file(1, {{0, "2021/06/02"}})}}},
      {"more days than one sweep takes",
       {{"status.log", log_file(6, {{0, entry(5, 1, "m")}, {1, entry(5, 2, "m")}, {2, entry(5, 3, "m")},
                                    {3, entry(5, 4, "m")}, {4, entry(5, 5, "m")}, {5, t}})}}},
      {"malformed, empty, a key twice", {{"status.log", log_file(4, {{0, "bad"}, {1, ""}, {2, b}, {2, a}, {3, t}})}}},
      {"index trimmed, a day log swept", trimmed},
  };
}

void PrintTo(const Workload &w, std::ostream *os) { *os << w.name; }

int open_descriptors() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (const dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// The files without the store's temporary files.
powercut::Files settled(powercut::Files files) {
  for (auto it = files.begin(); it != files.end();)
    it = it->first.back() == '~' ? files.erase(it) : std::next(it);
  return files;
}

class CutPass : public ::testing::TestWithParam<Workload> {
 protected:
  // A pass over `log` in a fresh root; the files it leaves.
  powercut::Files pass_on(const powercut::Files &log) {
    TempDir root;
    make_dirs(root / "www/log");
    powercut::write_dir(root / "www/log", log);
    EXPECT_EQ(backuplog_set_root(root.path().c_str()), 1);
    ::testing::internal::CaptureStdout();
    run_backups(&TODAY);
    ::testing::internal::GetCapturedStdout();
    backuplog_set_root("");
    return powercut::read_dir(root / "www/log");
  }
};

TEST_P(CutPass, NextPassCompletesTheCutOne) {
  const Workload &w = GetParam();
  const powercut::Files whole = pass_on(w.log);
  for (const auto &f : whole) EXPECT_NE(f.first.back(), '~') << "a whole pass leaves " << f.first;
  const powercut::Files whole_and_next = pass_on(whole);

  TempDir root;
  make_dirs(root / "www/log");
  powercut::write_dir(root / "www/log", w.log);
  ASSERT_EQ(backuplog_set_root(root.path().c_str()), 1);
  powercut::Recorder rec(root / "www/log");
  ::testing::internal::CaptureStdout();
  rec.start();
  run_backups(&TODAY);
  rec.stop();
  ::testing::internal::GetCapturedStdout();
  backuplog_set_root("");
  ASSERT_EQ(settled(powercut::read_dir(root / "www/log")), whole);

  std::set<powercut::Files> tried;
  int points = 0, states = 0;
  for (const powercut::CrashPoint &p : rec.take_points()) {
    ++points;
    for (const powercut::CrashState &st : p.states) {
      if (!tried.insert(st.files).second) continue;
      ++states;
      SCOPED_TRACE("power cut after " + p.after + ", " + st.how);
      const powercut::Files next = settled(pass_on(st.files));
      if (next != whole_and_next) {
        EXPECT_EQ(next, whole);
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  printf("pass cut short, %s: %d crash points, %d distinct states, each completed\n", w.name, points,
         states);
}

// The same with the system calls failing: the Nth call of a pass fails
// (once, with EIO, then ENOSPC), and a next pass runs. Nothing is lost or
// moved twice either way, and no descriptor is left open.
TEST_P(CutPass, NextPassCompletesAPassWhoseCallFailed) {
  const Workload &w = GetParam();
  const powercut::Files whole = pass_on(w.log);
  const powercut::Files whole_and_next = pass_on(whole);
  for (int err : {EIO, ENOSPC}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE("call " + std::to_string(n) + " fails with " + std::to_string(err));
      TempDir root;
      make_dirs(root / "www/log");
      powercut::write_dir(root / "www/log", w.log);
      ASSERT_EQ(backuplog_set_root(root.path().c_str()), 1);
      const int fds = open_descriptors();
      ::testing::internal::CaptureStdout();
      inisys::fault_arm(n, false, err);
      run_backups(&TODAY);
      const bool fired = inisys::fault_fired();
      inisys::fault_arm(0, false, 0);
      ::testing::internal::GetCapturedStdout();
      backuplog_set_root("");
      EXPECT_EQ(open_descriptors(), fds) << "descriptor left open";
      const powercut::Files next = settled(pass_on(powercut::read_dir(root / "www/log")));
      if (next != whole_and_next) {
        EXPECT_EQ(next, whole);
      }
      if (!fired || ::testing::Test::HasFailure()) break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Passes, CutPass, ::testing::ValuesIn(workloads()),
                         [](const ::testing::TestParamInfo<Workload> &i) {
                           std::string n;
                           for (const char *c = i.param.name; *c != '\0'; ++c)
                             n += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return n;
                         });

}  // namespace
}  // namespace svc
