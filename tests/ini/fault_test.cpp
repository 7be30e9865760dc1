// Fault injection: every system call of an update is made to fail in turn,
// once alone and once with every call after it, and each time the file must
// hold the whole old or the whole new contents, with no descriptor leaked.
#include <cerrno>
#include <vector>

#include "inifile.h"
#include "inifile_internal.h"
#include "sysio.h"
#include "testutil.h"

namespace {

constexpr const char *MISSING = nullptr;

struct Scenario {
  const char *name;
  const char *before;  // MISSING: no file
  const char *section, *key, *value;
  const char *after;   // MISSING: no file
};

// TempDir's file helpers, for a function outside the fixture.
struct TempDirFiles : TempDir {
  static void write(const std::string &p, const std::string &b) { write_file(p, b); }
  static std::string read(const std::string &p) { return read_file(p); }
  static bool there(const std::string &p) { return exists(p); }
  static int fds() { return open_fds(); }
};

const Scenario scenarios[] = {
    {"create", MISSING, "s", "k", "v", "[s]\nk=v\n"},
    {"in_place", "[s]\nk=10\n[t]\nx=1\n", "s", "k", "11", "[s]\nk=11\n[t]\nx=1\n" },
    {"rewrite", "[s]\nk=10\n[t]\nx=1\n", "s", "k", "9", "[s]\nk=9\n[t]\nx=1\n"},
    {"add_key", "[s]\nk=10\n[t]\nx=1", "t", "y", "2", "[s]\nk=10\n[t]\nx=1\ny=2\n"},
    {"append_key", "[s]\nk=10\n[t]\nx=1\n", "t", "y", "2", "[s]\nk=10\n[t]\nx=1\ny=2\n"},
    {"append_section", "[s]\nk=10\n", "t", "y", "2", "[s]\nk=10\n[t]\ny=2\n"},
    {"add_key_before_header", "[t]\nx=1\n[s]\nk=10\n", "t", "y", "2", "[t]\nx=1\ny=2\n[s]\nk=10\n"},
    {"delete_key", "[s]\nk=10\nj=1\n", "s", "k", nullptr, "[s]\nj=1\n"},
    {"delete_section", "a=1\n[s]\nk=10\n[t]\nx=1\n", "s", nullptr, nullptr, "a=1\n[t]\nx=1\n"},
    {"unchanged", "[s]\nk=10\n", "s", "k", "10", "[s]\nk=10\n"},
};

// Makes every seam call of `update` fail in turn (once alone and once with
// every call after it), from the file `before`, and checks each outcome.
template <class Update>
void every_call_fails(const std::string &dir, const char *before, const char *after, Update update) {
  const std::string f = dir + "/f.ini";
  const std::string tmp = dir + "/f.in~";
  for (bool persist : {false, true}) {
    for (int err : {EIO, ENOSPC}) {
      for (int n = 1;; n++) {
        unlink(f.c_str());
        unlink(tmp.c_str());
        if (before != MISSING) TempDirFiles::write(f, before);
        int fds = TempDirFiles::fds();
        inisys::fault_arm(n, persist, err);
        errno = 0;
        int r = update(f.c_str());
        int reason = errno;
        bool fired = inisys::fault_fired();
        inisys::fault_arm(0, false, 0);
        SCOPED_TRACE(testing::Message() << "call " << n << (persist ? " and later" : "") << " fails with "
                                        << err);

        bool now_exists = TempDirFiles::there(f);
        std::string now = now_exists ? TempDirFiles::read(f) : "";
        bool is_old = before == MISSING ? !now_exists : (now_exists && now == before);
        bool is_new = after == MISSING ? !now_exists : (now_exists && now == after);
        EXPECT_TRUE(is_old || is_new) << "file holds: " << now;
        if (r == 1) {
          EXPECT_TRUE(is_new);
        } else {
          EXPECT_EQ(reason, err) << "errno is not the failed call's";
        }
        EXPECT_EQ(TempDirFiles::fds(), fds) << "descriptor leaked";
        if (!persist) {
          EXPECT_FALSE(TempDirFiles::there(tmp)) << "temporary file left";
        }
        if (!fired) {
          EXPECT_EQ(r, 1);
          EXPECT_TRUE(is_new);
          EXPECT_GT(n, 1);
          break;
        }
        ASSERT_LT(n, 300) << "the update never completed";
      }
    }
  }
}

class Faults : public TempDir, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Faults, UpdateIsWhollyDoneOrWhollyUndone) {
  const Scenario &sc = GetParam();
  every_call_fails(dir_, sc.before, sc.after,
                   [&](const char *f) { return ini_puts(sc.section, sc.key, sc.value, f); });
}

INSTANTIATE_TEST_SUITE_P(Updates, Faults, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario> &i) { return std::string(i.param.name); });

struct BatchScenario {
  const char *name;
  const char *before;  // MISSING: no file
  std::vector<INI_CHANGE> changes;
  const char *after;  // MISSING: no file
};

const BatchScenario batch_scenarios[] = {
    {"create", MISSING, {{"status", "top", "1"}, {"log", "item0", "a"}}, "[status]\ntop=1\n[log]\nitem0=a\n"},
    {"in_order", "[status]\ntop=1\n[log]\nitem0=a\n", {{"status", "top", "3"}, {"log", "item1", "b"}, {"log", "item2", "c"}},
     "[status]\ntop=3\n[log]\nitem0=a\nitem1=b\nitem2=c\n"},
    // The second change lies before the first: the file is copied twice.
    {"two_runs", "[status]\ntop=2\n[log]\nitem0=a\nitem1=b\n", {{"log", "item0", nullptr}, {"status", "top", "5"}},
     "[status]\ntop=5\n[log]\nitem1=b\n"},
    {"unchanged", "[s]\nk=10\n", {{"s", "k", "10"}, {"t", nullptr, nullptr}}, "[s]\nk=10\n"},
};

class BatchFaults : public TempDir, public ::testing::WithParamInterface<BatchScenario> {};

TEST_P(BatchFaults, BatchIsWhollyDoneOrWhollyUndone) {
  const BatchScenario &sc = GetParam();
  every_call_fails(dir_, sc.before, sc.after, [&](const char *f) {
    return ini_putbatch(sc.changes.data(), static_cast<int>(sc.changes.size()), f);
  });
}

INSTANTIATE_TEST_SUITE_P(Batches, BatchFaults, ::testing::ValuesIn(batch_scenarios),
                         [](const ::testing::TestParamInfo<BatchScenario> &i) { return std::string(i.param.name); });

// A read that fails in the middle of the file is no answer: the walk and
// the checked reads say so, the plain reads fall back to the default.
TEST_F(TempDir, ReadErrorInTheMiddleOfTheFileIsReported) {
  const std::string f = path("big.ini");
  std::string bytes = "[a]\nk=1\n";
  while (bytes.size() < 3 * INI_READ_CHUNK) bytes += "filler=" + std::string(60, 'x') + "\n";
  bytes += "[z]\nlast=1\n";
  write_file(f, bytes);
  auto count = [](const char *, const char *, const char *, void *n) {
    ++*static_cast<int *>(n);
    return 1;
  };
  // Seam calls of a read: open, fstat, flock, then one pread per chunk. The
  // second chunk fails.
  const int second_read = 5;
  int calls = 0;
  inisys::fault_arm(second_read, false, EIO);
  EXPECT_EQ(ini_browse(count, &calls, f.c_str()), 0);
  EXPECT_TRUE(inisys::fault_fired());
  EXPECT_GT(calls, 0) << "the walk should have begun";

  inisys::fault_arm(second_read, false, EIO);
  errno = 0;
  EXPECT_EQ(ini_walk(count, &calls, f.c_str()), -1);
  EXPECT_EQ(errno, EIO);

  char buf[16] = "x";
  inisys::fault_arm(second_read, false, EIO);
  errno = 0;
  EXPECT_EQ(ini_find("z", "last", buf, sizeof buf, f.c_str()), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_STREQ(buf, "");

  inisys::fault_arm(second_read, false, EIO);
  EXPECT_EQ(ini_getl("z", "last", -1, f.c_str()), -1);
  inisys::fault_arm(0, false, 0);
  EXPECT_EQ(ini_getl("z", "last", -1, f.c_str()), 1);
}

}  // namespace
