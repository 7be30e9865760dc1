// Entries as eventlog_add stores them: the exact bytes for ordinary and bad
// input, the way back through a read and through the archiving pass, the
// position taken whatever the counter holds, and the errors.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "eventlog_internal.h"
#include "fixture.h"
#include "inifile.h"
#include "logs.h"

namespace svc {
namespace {

// Entries are stamped 4 June 2021 10:01:02; the pass runs the next day.
const struct tm WHEN = make_tm(2021, 6, 4, 10, 1, 2);
const struct tm NEXT_DAY = make_tm(2021, 6, 5, 8, 0, 0);
const std::string STAMP = "2021/06/04 - 10:01:02 : ";

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class Entry : public ServiceRoot {
 protected:
  std::string dir() const { return at("www/log"); }
  std::string live() const { return at("www/log/status.log"); }
  int add(const char *source, const char *message) {
    return evlog::add_at(dir().c_str(), source, message, WHEN);
  }
  std::string read_entry(const std::string &file, const std::string &key) const {
    char value[EVENTLOG_ARCHIVED_MAX + 1];
    ini_gets("log", key.c_str(), "(missing)", value, sizeof value, file.c_str());
    return value;
  }
};

// What a source or message becomes, and how the store writes it: "written"
// is the value part of the key line, quotes and escapes included.
using Text = std::optional<std::string>;  // none: a null pointer

struct InputCase {
  const char *name;
  Text source, message;
  std::string entry;    // as it reads back
  std::string written;  // after "item0=" in the file
};

const char *c_str(const Text &t) { return t ? t->c_str() : nullptr; }

std::vector<InputCase> input_cases() {
  const std::string plain = STAMP + "pump7: Pressure low";
  const std::string cut_x = STAMP + "s: " + std::string(172, 'x');
  return {
      {"plain", "pump7", "Pressure low", plain, plain},
      {"null_source", std::nullopt, "m", STAMP + "anonymous: m", STAMP + "anonymous: m"},
      {"empty_source", "", "m", STAMP + "anonymous: m", STAMP + "anonymous: m"},
      {"blank_source", " \t\r\n\x7f", "m", STAMP + "anonymous: m", STAMP + "anonymous: m"},
      {"source_trimmed", "  pump 7\t", "m", STAMP + "pump 7: m", STAMP + "pump 7: m"},
      {"control_in_source", "a\x01" "b", "m", STAMP + "a b: m", STAMP + "a b: m"},
      {"crlf_in_message", "s", "one\r\ntwo", STAMP + "s: one  two", STAMP + "s: one  two"},
      {"tab_esc_del", "s", "a\tb\x1b" "c\x7f" "d", STAMP + "s: a b c d", STAMP + "s: a b c d"},
      // A trailing blank survives because the store then quotes the value.
      {"line_break_at_the_end", "s", "done\n", STAMP + "s: done ", "\"" + STAMP + "s: done \""},
      {"null_message", "s", std::nullopt, STAMP + "s: ", "\"" + STAMP + "s: \""},
      {"quotes_and_comment_characters", "s", "say \"hi\"; #1", STAMP + "s: say \"hi\"; #1",
       "\"" + STAMP + "s: say \\\"hi\\\"; #1\""},
      {"backslashes", "s", "C:\\tmp\\ a\\\"b", STAMP + "s: C:\\tmp\\ a\\\"b",
       "\"" + STAMP + "s: C:\\tmp\\ a\\\\\"b\""},
      {"backslash_at_the_end", "s", "x;\\", STAMP + "s: x;\\", "\"" + STAMP + "s: x;\\\""},
      {"colon_and_equals", "a=b", "k: v = w", STAMP + "a=b: k: v = w", STAMP + "a=b: k: v = w"},
      {"bytes_above_127_kept", "s", "caf\xc3\xa9 \xff", STAMP + "s: caf\xc3\xa9 \xff",
       STAMP + "s: caf\xc3\xa9 \xff"},
      // 27 bytes before the message, so 172 of it are kept: 199 in all.
      {"long_message_cut_to_199", "s", std::string(300, 'x'), cut_x, cut_x},
      // Two-byte characters from byte 28 on: byte 199 would end inside one.
      {"cut_before_a_two_byte_character", "s", ("x" + repeat("\xc3\xa9", 200)),
       STAMP + "s: x" + repeat("\xc3\xa9", 85), STAMP + "s: x" + repeat("\xc3\xa9", 85)},
      {"cut_between_two_byte_characters", "s", repeat("\xc3\xa9", 200),
       STAMP + "s: " + repeat("\xc3\xa9", 86), STAMP + "s: " + repeat("\xc3\xa9", 86)},
      {"cut_before_a_three_byte_character", "s", repeat("\xe2\x82\xac", 100),
       STAMP + "s: " + repeat("\xe2\x82\xac", 57), STAMP + "s: " + repeat("\xe2\x82\xac", 57)},
      {"cut_before_a_four_byte_character", "s", ("ab" + repeat("\xf0\x9f\x98\x80", 50)),
       STAMP + "s: ab" + repeat("\xf0\x9f\x98\x80", 42),
       STAMP + "s: ab" + repeat("\xf0\x9f\x98\x80", 42)},
      {"stray_continuation_bytes_cut_where_they_fall", "s", std::string(300, '\x80'),
       STAMP + "s: " + std::string(172, '\x80'), STAMP + "s: " + std::string(172, '\x80')},
      {"long_source_cut_to_99", std::string(150, 'n'), "m",
       STAMP + std::string(99, 'n') + ": m", STAMP + std::string(99, 'n') + ": m"},
      {"source_cut_before_a_character", (std::string(98, 'n') + "\xc3\xa9"), "m",
       STAMP + std::string(98, 'n') + ": m", STAMP + std::string(98, 'n') + ": m"},
  };
}

TEST_F(Entry, InputIsMadeSafeAndReadsBackExactlyInTheLiveLogAndTheDayLog) {
  for (const InputCase &row : input_cases()) {
    SCOPED_TRACE(row.name);
    remove_tree(dir());
    make_dirs(dir());
    ASSERT_EQ(add(c_str(row.source), c_str(row.message)), 1);
    ASSERT_LE(row.entry.size(), static_cast<size_t>(EVENTLOG_ARCHIVED_MAX));
    const std::string file = "[status]\ntop=1\n[log]\nitem0=" + row.written + "\n";
    EXPECT_EQ(read_file(live()), file);
    EXPECT_EQ(read_entry(live(), "item0"), row.entry);
    pass(NEXT_DAY);
    EXPECT_FALSE(exists(live()));
    EXPECT_EQ(read_file(at("www/log/20210604.log")), file);
  }
}

TEST_F(Entry, StampIsTheLocalTimeOfTheCall) {
  const char *saved = getenv("TZ");
  const std::string saved_tz = saved != nullptr ? saved : "";
  setenv("TZ", "XYZ-5:30", 1);  // 5 hours 30 ahead of UTC
  tzset();
  bool compared = false;
  // A second that ends during the call leaves two stamps possible: again.
  for (int attempt = 0; attempt < 5 && !compared; ++attempt) {
    remove_tree(live());
    const time_t before = time(nullptr);
    ASSERT_EQ(eventlog_add_in(dir().c_str(), "clock", "now"), 1);
    if (time(nullptr) != before) continue;
    struct tm local;
    localtime_r(&before, &local);
    char line[evlog::LINE_SIZE];
    evlog::format_line(line, sizeof line, local, "clock", "now");
    EXPECT_EQ(read_entry(live(), "item0"), line);
    compared = true;
  }
  EXPECT_TRUE(compared);
  if (saved != nullptr)
    setenv("TZ", saved_tz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// Every write below adds "new" as "item<P>" with counter P + 1; each row
// gives the live log before and the position P it must take.
const std::string A0 = "2021/06/04 - 09:00:00 : a: zero";
const std::string A1 = "2021/06/04 - 09:00:01 : a: one";
const std::string A2 = "2021/06/04 - 09:00:02 : a: two";
const std::string ITEMS = "[log]\nitem0=" + A0 + "\nitem1=" + A1 + "\nitem2=" + A2 + "\n";
const std::string NEW = STAMP + "s: new";

struct CounterCase {
  const char *name;
  std::string before;
  std::string after;
};

std::vector<CounterCase> counter_cases() {
  const std::string three = log_file(4, {{0, A0}, {1, A1}, {2, A2}, {3, NEW}});
  auto status = [](const std::string &line) { return "[status]\n" + line + "\n" + ITEMS; };
  return {
      {"counter_ahead_of_the_last_entry", status("top=10"),
       log_file(11, {{0, A0}, {1, A1}, {2, A2}, {10, NEW}})},
      {"counter_just_ahead", status("top=3"), three},
      {"counter_on_the_last_entry", status("top=2"), three},
      {"counter_behind", status("top=1"), three},
      {"counter_zero", status("top=0"), three},
      {"counter_not_a_number", status("top=abc"), three},
      {"counter_negative", status("top=-5"), three},
      {"counter_in_hexadecimal", status("top=0x10"), three},
      {"counter_empty", status("top="), three},
      {"counter_at_its_limit", status("top=2147483647"), three},
      {"counter_beyond_32_bits", status("top=99999999999"), three},
      {"counter_key_missing", "[status]\n" + ITEMS, three},
      {"no_status_section", ITEMS, ITEMS + "item3=" + NEW + "\n[status]\ntop=4\n"},
      {"last_line_a_comment", status("top=1") + "; kept\n",
       "[status]\ntop=4\n" + ITEMS + "; kept\nitem3=" + NEW + "\n"},
      {"last_line_torn", "[status]\ntop=3\n[log]\nitem0=" + A0 + "\nitem1=" + A1 + "\nitem2=2021/06",
       "[status]\ntop=4\n[log]\nitem0=" + A0 + "\nitem1=" + A1 + "\nitem2=2021/06\nitem3=" + NEW +
           "\n"},
      {"last_key_in_capitals", "[status]\ntop=3\n" + ITEMS + "ITEM3=" + A2 + "\n",
       "[status]\ntop=5\n" + ITEMS + "ITEM3=" + A2 + "\nitem4=" + NEW + "\n"},
      {"key_beyond_the_counter_range_ignored", status("top=3") + "item99999999999=x\n",
       "[status]\ntop=4\n" + ITEMS + "item99999999999=x\nitem3=" + NEW + "\n"},
      {"other_section_last", status("top=3") + "[other]\nitem7=x\n",
       "[status]\ntop=4\n" + ITEMS + "item3=" + NEW + "\n[other]\nitem7=x\n"},
      {"counter_grows_a_digit", log_file(9, {{8, A0}}), log_file(10, {{8, A0}, {9, NEW}})},
  };
}

TEST_F(Entry, TakesTheNextFreePositionAndNeverReplacesAnEntry) {
  for (const CounterCase &row : counter_cases()) {
    SCOPED_TRACE(row.name);
    put("www/log/status.log", row.before);
    ASSERT_EQ(add("s", "new"), 1);
    EXPECT_EQ(read_file(live()), row.after);
  }
}

TEST_F(Entry, LiveLogIsCreatedWithTheCounterFirst) {
  ASSERT_EQ(add("s", "new"), 1);
  EXPECT_EQ(read_file(live()), log_file(1, {{0, NEW}}));
  ASSERT_EQ(add("s", "new"), 1);
  EXPECT_EQ(read_file(live()), log_file(2, {{0, NEW}, {1, NEW}}));
}

// An entry is appended to the file: no copy, no new file, and nothing
// before it changes but the counter's digits (where the store is built with
// its in-place routes; else both changes are copies with the same bytes,
// and the second copy may get the first file's inode number again).
TEST_F(Entry, AddingAppendsInPlace) {
  std::vector<std::pair<long, std::string>> items;
  for (long i = 0; i < 1000; ++i) items.emplace_back(i, A0);
  put("www/log/status.log", log_file(1000, items));
  struct stat before_add;
  ASSERT_EQ(stat(live().c_str(), &before_add), 0);
  ASSERT_EQ(add("s", "new"), 1);
  struct stat after_add;
  ASSERT_EQ(stat(live().c_str(), &after_add), 0);
  if (INI_IN_PLACE) {
    EXPECT_EQ(after_add.st_ino, before_add.st_ino);
  }
  items.emplace_back(1000, NEW);
  EXPECT_EQ(read_file(live()), log_file(1001, items));
}

struct ErrorCase {
  const char *name;
  std::string dir;  // relative to the root
  int error;
};

TEST_F(Entry, FailuresReturnZeroWithTheReasonAndAddNothing) {
  put("www/plain-file", "x");
  make_dirs(at("www/dir-live/status.log"));
  make_dirs(at("www/fifo-live"));
  ASSERT_EQ(mkfifo(at("www/fifo-live/status.log").c_str(), 0644), 0);
  const std::vector<ErrorCase> rows = {
      {"missing_directory", "www/missing", ENOENT},
      {"directory_is_a_file", "www/plain-file", ENOTDIR},
      {"path_too_long", "www/" + std::string(600, 'd'), ENAMETOOLONG},
      {"live_log_is_a_directory", "www/dir-live", EISDIR},
      {"live_log_is_a_fifo", "www/fifo-live", EINVAL},
  };
  const Tree before = everything();
  for (const ErrorCase &row : rows) {
    SCOPED_TRACE(row.name);
    errno = 0;
    EXPECT_EQ(evlog::add_at(at(row.dir).c_str(), "s", "m", WHEN), 0);
    EXPECT_EQ(errno, row.error) << strerror(errno);
    EXPECT_EQ(everything(), before);
  }
}

TEST_F(Entry, WithoutRightsNothingChanges) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  chmod(at("").c_str(), 0755);
  chmod(at("www").c_str(), 0755);
  chmod(dir().c_str(), 0755);
  const std::string d = dir();
  auto as_nobody = [] { return evtest::become_nobody(); };
  auto call = [d] { return evlog::add_at(d.c_str(), "s", "m", WHEN); };

  // Cannot create the live log in a directory of root's.
  evtest::ChildResult r = evtest::in_child(as_nobody, call);
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.error, EACCES) << strerror(r.error);
  EXPECT_EQ(logs(), Tree{});

  // Cannot write root's live log.
  const std::string before = log_file(3, {{2, A2}});
  put("www/log/status.log", before);
  chmod(live().c_str(), 0644);
  r = evtest::in_child(as_nobody, call);
  ASSERT_TRUE(r.ran);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.error, EACCES) << strerror(r.error);
  EXPECT_EQ(logs(), (Tree{{"status.log", before}}));
}

// A full disk: the counter fits in place, the entry does not. The live log
// ends exactly at the end of its second page, so that an append needs a
// new page of the file system.
TEST_F(Entry, OnAFullDiskNothingChanges) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs mount";
  const std::string d = dir(), live_log = live();
  std::string before = "[status]\ntop=500\n[log]\n";
  for (int i = 0; before.size() < 8192; ++i)
    before += "item" + std::to_string(i) + "=" + A0 + "\n";
  before.resize(8191);
  before += "\n";
  auto full_tmpfs = [&] {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", d.c_str(), "tmpfs", 0, "size=64k") != 0)
      return false;
    write_file(live_log, before);
    FILE *filler = fopen((d + "/filler").c_str(), "w");
    const std::string page(4096, 'f');
    while (fwrite(page.data(), 1, page.size(), filler) == page.size() && fflush(filler) == 0) {
    }
    fclose(filler);
    return true;
  };
  // The mount lives only as long as the child: the files are compared there.
  auto add_and_compare = [&]() -> int {
    const int r = evlog::add_at(d.c_str(), "s", "m", WHEN);
    const int e = errno;
    const bool unchanged = read_file(live_log) == before && !exists(d + "/status.lo~");
    errno = e;
    return r != 0 ? r : unchanged ? 0 : -1;
  };
  const evtest::ChildResult r = evtest::in_child(full_tmpfs, add_and_compare);
  if (!r.ran) GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace";
  EXPECT_EQ(r.result, 0) << "-1: failed, but the files changed";
  EXPECT_EQ(r.error, ENOSPC) << strerror(r.error);
}

TEST(EntryNames, TheDevicesName) {
  char buffer[64];
  TempDir d;
  const std::string settings = d / "settings.inf";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", "SPARE-PID-KIV"},
      {"L=PUMP-STATION-3\n", "PUMP-STATION-3"},
      {"L=\n", "anonymous"},
      {"L=\"  north gate\"\n", "north gate"},
      {"L=" + std::string(120, 'n') + "\n", std::string(99, 'n')},
  };
  for (const auto &[text, name] : rows) {
    SCOPED_TRACE(text);
    write_file(settings, text);
    EXPECT_EQ(eventlog_device_name(settings.c_str(), buffer, sizeof buffer),
              static_cast<int>(std::min(name.size(), sizeof buffer - 1)));
    EXPECT_EQ(buffer, name.substr(0, sizeof buffer - 1));
  }
}

}  // namespace
}  // namespace svc
