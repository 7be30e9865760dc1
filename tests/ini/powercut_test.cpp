// Power cuts: every update route of the store, with the power failing after
// each of its system calls, against a model of what a device keeps.
//
// The model (powercut.h records it through the store's system-call seam):
//  - Whatever a successful fsync or fdatasync of a file had reached is kept:
//    its bytes and its size. A successful fsync of the directory keeps every
//    name created, renamed or removed in it before.
//  - Of the writes to a file since it was last synced, any prefix in order
//    is kept and the rest lost; nothing is kept out of order.
//  - The last write kept may be torn: the part of it before a 512-byte
//    boundary kept, the rest lost. Only bytes inside the file as it was
//    before that write can be torn. Bytes appended beyond the old end of the
//    file are kept whole or lost with the new size: the file system extends
//    a file's size only once the data is written (as ext4 does in its
//    default ordered mode).
//  - A name created, renamed or removed is kept only once its directory is
//    synced; before that any prefix of these changes, in order, is kept.
//    Syncing a file keeps nothing of its directory, and the directory and
//    each file keep their prefixes independently of one another.
//  - Assumed, not modelled: synced data survives; a 512-byte sector is
//    written whole or not at all, and file offsets that are multiples of 512
//    fall on sector boundaries (blocks are whole sectors); modes and owners
//    survive with the data (fsync keeps them too).
//
// Every state a power cut may leave after each call is checked: the file is
// byte for byte one whole version, the one before the update in progress or
// the one after it (only the one after once the update has returned 1); the
// temporary file is the only other name that may be there; and a next update
// and a read on that state give what they give on the clean version, and
// leave no temporary file.
//
// A new route joins the table below as a workload: its files before, and per
// call the bytes after and the route the call must take.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "inifile.h"
#include "inilock.h"
#include "powercut.h"
#include "testutil.h"

namespace {

using inisys::TraceOp;
using powercut::Files;

constexpr const char *TARGET = "f.ini";
constexpr const char *TEMP = "f.in~";

// How a call must change the file.
enum class Route {
  none,      // nothing written
  create,    // the file was missing; a new one takes its name
  in_place,  // bytes overwritten inside the file, all in one sector, synced
  append,    // bytes written behind the file's old end in one write, synced
  rewrite,   // a new file takes its name
  remove,    // the name goes, the directory synced after it
};

// The route a call takes in this build of the store: without the in-place
// route, a change it would have made is a rewrite.
constexpr Route built(Route r) {
  return (r == Route::in_place || r == Route::append) && !INI_IN_PLACE ? Route::rewrite : r;
}

using Version = std::optional<std::string>;  // the file's bytes; none: no file

struct Step {
  const char *call;
  int (*run)(const char *f);
  Version after;
  Route route;
};

// The call as text for messages and as the function that makes it on `f`.
#define CALL(expr) #expr, [](const char *f) { return expr; }

struct Workload {
  const char *name;
  Files before;  // the files of the directory before the first call
  std::vector<Step> steps;
};

// ini_puts_locked under a lock of its own.
int put_locked(const char *f, const char *section, const char *key, const char *value, int flags) {
  const int lock = ini_lock_updates(f);
  const int r = ini_puts_locked(lock, section, key, value, flags, f);
  ini_unlock_updates(lock);
  return r;
}

// A file of section [s] whose line `line` begins at byte `at` (>= 5), behind
// comment and blank lines, followed by `rest`.
std::string line_at(long at, const std::string &line, const std::string &rest = "[t]\nx=1\n") {
  std::string s = "[s]\n";
  while (static_cast<long>(s.size()) < at) {
    long n = std::min(at - static_cast<long>(s.size()), 100L);
    s += n == 1 ? std::string("\n") : ";" + std::string(static_cast<size_t>(n - 2), 'c') + "\n";
  }
  return s + line + rest;
}

std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

// Values of 20 bytes that differ in every byte.
const std::string OLD_VALUE = repeat('O', 20), NEW_VALUE = repeat('N', 20);

// f removed under the update lock.
int remove_locked(const char *f) {
  const int lock = ini_lock_updates(f);
  const int r = ini_remove_locked(lock, f);
  ini_unlock_updates(lock);
  return r;
}

// One batch of changes to f.
int putbatch(const char *f, std::initializer_list<INI_CHANGE> changes) {
  return ini_putbatch(changes.begin(), static_cast<int>(changes.size()), f);
}

// The same, made change by change.
int putbatch_by_change(const char *f, std::initializer_list<INI_CHANGE> changes) {
  INI_BATCH b;
  if (!ini_batch_begin(&b, -1, f)) return 0;
  for (const INI_CHANGE &c : changes)
    if (!ini_batch_put(&b, c.Section, c.Key, c.Value)) {
      ini_batch_cancel(&b);
      return 0;
    }
  return ini_batch_commit(&b);
}

std::vector<Workload> workloads() {
  const Version none;
  return {
      {"create", {}, {{CALL(ini_puts("s", "k", "v", f)), "[s]\nk=v\n", Route::create}}},
      {"in_place_inside_a_sector",
       {{TARGET, "[s]\nk=10\n[t]\nx=1\n"}},
       {{CALL(ini_puts("s", "k", "11", f)), "[s]\nk=11\n[t]\nx=1\n", Route::in_place}}},
      {"in_place_at_the_start",
       {{TARGET, "k=1\n[s]\nx=1\n"}},
       {{CALL(ini_puts(nullptr, "k", "2", f)), "k=2\n[s]\nx=1\n", Route::in_place}}},
      {"in_place_at_the_end",
       {{TARGET, line_at(700, "last=aaaa\n", "")}},
       {{CALL(ini_puts("s", "last", "bbbb", f)), line_at(700, "last=bbbb\n", ""),
         Route::in_place}}},
      // The line crosses byte 512, but the bytes that change lie after it.
      {"in_place_line_across_512",
       {{TARGET, line_at(507, "count=1234\n")}},
       {{CALL(ini_putl("s", "count", 1235, f)), line_at(507, "count=1235\n"), Route::in_place}}},
      {"changed_bytes_across_512",
       {{TARGET, line_at(500, "k512=" + OLD_VALUE + "\n")}},
       {{CALL(ini_puts("s", "k512", NEW_VALUE.c_str(), f)),
         line_at(500, "k512=" + NEW_VALUE + "\n"), Route::rewrite}}},
      {"changed_bytes_across_4096",
       {{TARGET, line_at(4085, "k4096=" + OLD_VALUE + "\n")}},
       {{CALL(ini_puts("s", "k4096", NEW_VALUE.c_str(), f)),
         line_at(4085, "k4096=" + NEW_VALUE + "\n"), Route::rewrite}}},
      // The counter's tens digit is byte 511, its units digit byte 512.
      {"counter_across_512",
       {{TARGET, line_at(507, "top=18\n")}},
       {{CALL(ini_putl("s", "top", 19, f)), line_at(507, "top=19\n"), Route::in_place},
        {CALL(ini_putl("s", "top", 20, f)), line_at(507, "top=20\n"), Route::rewrite},
        {CALL(ini_putl("s", "top", 21, f)), line_at(507, "top=21\n"), Route::in_place}}},
      {"counter_9_to_10",
       {{TARGET, "[status]\ntop=8\n[log]\nitem8=x\n"}},
       {{CALL(ini_putl("status", "top", 9, f)), "[status]\ntop=9\n[log]\nitem8=x\n",
         Route::in_place},
        {CALL(ini_putl("status", "top", 10, f)), "[status]\ntop=10\n[log]\nitem8=x\n",
         Route::rewrite},
        {CALL(ini_putl("status", "top", 11, f)), "[status]\ntop=11\n[log]\nitem8=x\n",
         Route::in_place}}},
      {"rewrite_grows",
       {{TARGET, line_at(600, "k=10\n")}},
       {{CALL(ini_puts("s", "k", "1000", f)), line_at(600, "k=1000\n"), Route::rewrite}}},
      {"rewrite_shrinks",
       {{TARGET, line_at(600, "k=1000\n")}},
       {{CALL(ini_puts("s", "k", "9", f)), line_at(600, "k=9\n"), Route::rewrite}}},
      {"new_key",
       {{TARGET, "[s]\nk=1\n[t]\nx=1"}},
       {{CALL(ini_puts("s", "j", "2", f)), "[s]\nk=1\nj=2\n[t]\nx=1", Route::rewrite}}},
      {"new_section",
       {{TARGET, "[s]\nk=1\n"}},
       {{CALL(ini_puts("u", "z", "3", f)), "[s]\nk=1\n[u]\nz=3\n", Route::append}}},
      // New keys of the last section, one after the other, as an event log
      // adds its entries.
      {"append_keys",
       {{TARGET, "[s]\nk=1\n[t]\nx=1\n"}},
       {{CALL(ini_puts("t", "y", "2", f)), "[s]\nk=1\n[t]\nx=1\ny=2\n", Route::append},
        {CALL(ini_puts("t", "z", "3", f)), "[s]\nk=1\n[t]\nx=1\ny=2\nz=3\n", Route::append}}},
      {"append_after_a_last_line_without_newline",
       {{TARGET, "[t]\nx=1"}},
       {{CALL(ini_puts("t", "y", "2", f)), "[t]\nx=1\ny=2\n", Route::append}}},
      {"append_to_a_section_whose_header_ends_the_file",
       {{TARGET, "[s]\nk=1\n[t]\n"}},
       {{CALL(ini_puts("t", "y", "2", f)), "[s]\nk=1\n[t]\n\ny=2\n", Route::append}}},
      {"append_to_the_unnamed_section_of_a_file_without_headers",
       {{TARGET, "a=1\n"}},
       {{CALL(ini_puts(nullptr, "b", "2", f)), "a=1\nb=2\n", Route::append}}},
      // The end of the file decides whether a "\n" comes first only from
      // the lines before it: the rewrite decides.
      {"no_append_after_an_empty_last_line",
       {{TARGET, "[t]\nx=1\n\n"}},
       {{CALL(ini_puts("t", "y", "2", f)), "[t]\nx=1\n\ny=2\n", Route::rewrite}}},
      {"append_at_a_sector_boundary",
       {{TARGET, line_at(500, "last=123456\n", "")}},
       {{CALL(ini_puts("s", "next", "1", f)), line_at(500, "last=123456\nnext=1\n", ""),
         Route::append}}},
      {"append_over_a_leftover_temporary_file",
       {{TARGET, "[t]\nx=1\n"}, {TEMP, "[t]\nx="}},
       {{CALL(ini_puts("t", "y", "2", f)), "[t]\nx=1\ny=2\n", Route::append}}},
      {"append_vouched_for",
       {{TARGET, "[status]\ntop=3\n[log]\nitem2=x\n"}},
       {{CALL(put_locked(f, "log", "item3", "y", INI_PUT_NEW | INI_PUT_APPEND)),
         "[status]\ntop=3\n[log]\nitem2=x\nitem3=y\n", Route::append}}},
      {"append_vouched_for_after_a_header",
       {{TARGET, "[status]\ntop=3\n[log]\n"}},
       {{CALL(put_locked(f, "log", "item3", "y", INI_PUT_NEW | INI_PUT_APPEND)),
         "[status]\ntop=3\n[log]\n\nitem3=y\n", Route::append}}},
      {"delete_key",
       {{TARGET, "[s]\nk=1\nj=2\n[t]\nx=1\n"}},
       {{CALL(ini_puts("s", "k", nullptr, f)), "[s]\nj=2\n[t]\nx=1\n", Route::rewrite}}},
      {"delete_section",
       {{TARGET, "a=1\n[s]\nk=1\n;c\n[t]\nx=1\n"}},
       {{CALL(ini_puts("s", nullptr, nullptr, f)), "a=1\n[t]\nx=1\n", Route::rewrite}}},
      {"leftover_temporary_file",
       {{TARGET, "[s]\nk=10\n"}, {TEMP, "[s]\nk=1"}},
       {{CALL(ini_puts("s", "k", "100", f)), "[s]\nk=100\n", Route::rewrite},
        {CALL(ini_puts("s", "k", "101", f)), "[s]\nk=101\n", Route::in_place}}},
      {"unchanged",
       {{TARGET, "[s]\nk=10\n"}},
       {{CALL(ini_puts("s", "k", "10", f)), "[s]\nk=10\n", Route::none}}},
      // The value reads back trimmed, so it differs, but its line is the same:
      // only the in-place route compares lines.
      {"same_line",
       {{TARGET, "[s]\nk= x\n"}},
       {{CALL(ini_puts("s", "k", " x", f)), "[s]\nk= x\n",
         INI_IN_PLACE ? Route::none : Route::rewrite}}},
      {"nothing_to_delete", {}, {{CALL(ini_puts("s", "k", nullptr, f)), none, Route::none}}},
      {"batch_creates",
       {},
       {{CALL(putbatch(f, {{"status", "top", "2"}, {"log", "item0", "a"}, {"log", "item1", "b"}})),
         "[status]\ntop=2\n[log]\nitem0=a\nitem1=b\n", Route::create}}},
      {"batch_counter_and_entries",
       {{TARGET, "[status]\ntop=9\n[log]\nitem8=x\n"}},
       {{CALL(putbatch(f, {{"status", "top", "11"}, {"log", "item9", "y"}, {"log", "item10", "z"}})),
         "[status]\ntop=11\n[log]\nitem8=x\nitem9=y\nitem10=z\n", Route::rewrite}}},
      // The second change lies before the first: two runs, one rename.
      {"batch_in_two_runs",
       {{TARGET, "[status]\ntop=2\n[log]\nitem0=a\nitem1=b\n"}},
       {{CALL(putbatch(f, {{"log", "item0", nullptr}, {"status", "top", "3"}, {"log", "item2", "c"}})),
         "[status]\ntop=3\n[log]\nitem1=b\nitem2=c\n", Route::rewrite}}},
      {"batch_by_change",
       {{TARGET, "[a]\nx=1\n[b]\ny=2\n"}},
       {{CALL(putbatch_by_change(f, {{"a", nullptr, nullptr}, {"b", "z", "3"}})), "[b]\ny=2\nz=3\n",
         Route::rewrite}}},
      {"batch_unchanged",
       {{TARGET, "[s]\nk=10\n"}},
       {{CALL(putbatch(f, {{"s", "k", "10"}, {"s", "j", nullptr}, {"t", nullptr, nullptr}})), "[s]\nk=10\n",
         Route::none}}},
      {"remove", {{TARGET, "[s]\nk=1\n"}}, {{CALL(remove_locked(f)), none, Route::remove}}},
      {"remove_missing", {}, {{CALL(remove_locked(f)), none, Route::none}}},
      {"batch_nothing_to_delete", {}, {{CALL(putbatch(f, {{"s", "k", nullptr}})), none, Route::none}}},
  };
}

void PrintTo(const Workload &w, std::ostream *os) { *os << w.name; }

// The files for a message, each line on its own, long comment lines (the
// padding of the fixtures) by their length only.
std::string show(const Files &files) {
  std::ostringstream s;
  for (const auto &f : files) {
    s << "\n  " << f.first << " (" << f.second.size() << " bytes):";
    std::istringstream lines(f.second);
    for (std::string line; std::getline(lines, line);)
      s << "\n    "
        << (line.size() > 12 && line[0] == ';' ? ";(" + std::to_string(line.size()) + " bytes)"
                                               : line);
  }
  return files.empty() ? "\n  (no files)" : s.str();
}

class PowerCut : public TempDir, public ::testing::WithParamInterface<Workload> {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    for (const char *d : {"live", "crash", "clean"}) ASSERT_EQ(mkdir(path(d).c_str(), 0755), 0);
  }

  // The route the changes of one call took; `before` is the file before it.
  void check_route(const Step &step, const std::vector<powercut::Change> &changes,
                   const Version &before) {
    const bool existed = before.has_value();
    int inside = 0, sectors_ok = 0, datasyncs = 0, at_end = 0;
    bool replaced = false, other = false;
    for (const auto &c : changes) {
      bool on_target = c.name == TARGET;
      if (c.op == TraceOp::rename && c.to == TARGET) replaced = true;
      if (on_target &&
          (c.op == TraceOp::write || c.op == TraceOp::pwrite || c.op == TraceOp::copy_file_range)) {
        inside++;
        sectors_ok += c.off / powercut::SECTOR == (c.off + c.len - 1) / powercut::SECTOR;
        at_end += existed && c.off == static_cast<long long>(before->size());
      }
      if (on_target && c.op == TraceOp::fdatasync && inside > 0) datasyncs++;
      // An append takes away a temporary file that a crash left.
      const bool leftover_removed = c.op == TraceOp::unlink && c.name == TEMP;
      if (!on_target && c.op != TraceOp::fsync && c.op != TraceOp::fdatasync &&
          !(leftover_removed && built(step.route) == Route::append))
        other = true;
    }
    switch (built(step.route)) {
      case Route::none: EXPECT_TRUE(changes.empty()) << "wrote though nothing was to change"; break;
      case Route::create:
      case Route::rewrite:
        EXPECT_EQ(existed, built(step.route) == Route::rewrite);
        EXPECT_TRUE(replaced) << "no new file took the name";
        EXPECT_EQ(inside, 0) << "wrote inside the file";
        break;
      case Route::remove: {
        bool unlinked = false, synced_after = false;
        for (const auto &c : changes) {
          if (c.op == TraceOp::unlink && c.name == TARGET) unlinked = true;
          if (unlinked && c.op == TraceOp::fsync && c.name == ".") synced_after = true;
        }
        EXPECT_TRUE(unlinked) << "the name stays";
        EXPECT_TRUE(synced_after) << "the directory is not synced after the unlink";
        EXPECT_EQ(inside, 0) << "wrote inside the file";
        break;
      }
      case Route::in_place:
        EXPECT_FALSE(replaced || other) << "not in place";
        EXPECT_EQ(inside, 1) << "one write inside the file";
        EXPECT_EQ(sectors_ok, inside) << "a write inside the file crosses a sector boundary";
        EXPECT_EQ(datasyncs, 1) << "the write is synced";
        break;
      case Route::append:
        EXPECT_FALSE(replaced || other) << "not in place";
        EXPECT_EQ(inside, 1) << "one write";
        EXPECT_EQ(at_end, 1) << "the write does not begin at the file's old end";
        EXPECT_EQ(datasyncs, 1) << "the write is synced";
        break;
    }
  }

  // What a next update and a read give on the files of `dir`, and the names
  // left behind.
  Files recover(const std::string &dir) {
    const std::string f = dir + "/" + TARGET;
    EXPECT_EQ(ini_puts("next", "k", "1", f.c_str()), 1) << "the next update fails";
    char buf[8];
    EXPECT_EQ(ini_gets("next", "k", "", buf, sizeof buf, f.c_str()), 1) << "the next read fails";
    return powercut::read_dir(dir);
  }

  // One state a power cut may leave: a file that is one of `allowed`, and
  // after a next update the same files as that version alone gives.
  void check_state(const powercut::CrashState &st, const std::vector<Version> &allowed,
                   const std::string &when) {
    SCOPED_TRACE("power cut " + when + ", " + st.how + ":" + show(st.files));
    seen_.insert(st.files);
    auto it = st.files.find(TARGET);
    Version v = it == st.files.end() ? Version() : Version(it->second);
    bool whole = false;
    for (const Version &a : allowed) whole |= a == v;
    EXPECT_TRUE(whole) << "the file is no whole version allowed here";
    for (const auto &f : st.files)
      EXPECT_TRUE(f.first == TARGET || f.first == TEMP) << "unexpected file " << f.first;
    if (!whole || !recovered_.insert(st.files).second) return;
    powercut::write_dir(path("crash"), st.files);
    Files clean;
    if (v) clean[TARGET] = *v;
    powercut::write_dir(path("clean"), clean);
    EXPECT_EQ(recover(path("crash")), recover(path("clean")))
        << "the state behaves unlike its version";
  }

  std::set<Files> seen_, recovered_;
};

TEST_P(PowerCut, EveryStateIsAWholeVersionAndRecovers) {
  const Workload &w = GetParam();
  const std::string live = path("live");
  const std::string file = live + "/" + TARGET;
  powercut::write_dir(live, w.before);
  auto it = w.before.find(TARGET);
  Version last = it == w.before.end() ? Version() : Version(it->second);

  powercut::Recorder rec(live);
  int points = 0, states = 0;
  for (const Step &step : w.steps) {
    SCOPED_TRACE(step.call);
    const Version before = last;
    rec.start();
    int r = step.run(file.c_str());
    rec.stop();
    ASSERT_EQ(r, 1);
    Files after = powercut::read_dir(live);
    EXPECT_EQ(after.count(TARGET) ? Version(after[TARGET]) : Version(), step.after);
    ASSERT_EQ(rec.now(), after) << "the model lost track of the directory";
    check_route(step, rec.take_changes(), before);
    for (const auto &p : rec.take_points()) {
      points++;
      for (const auto &st : p.states) {
        states++;
        check_state(st, {last, step.after}, "after " + p.after);
      }
    }
    // Returned 1: only the new version may come back.
    for (const auto &st : rec.crash_states()) {
      states++;
      check_state(st, {step.after}, "after the call returned");
    }
    last = step.after;
  }
  std::printf("power cut %s: %d crash points, %d states, %zu distinct\n", w.name, points, states,
              seen_.size());
}

INSTANTIATE_TEST_SUITE_P(Routes, PowerCut, ::testing::ValuesIn(workloads()),
                         [](const ::testing::TestParamInfo<Workload> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace
