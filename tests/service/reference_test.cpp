// The pass against the one-call-per-step reference pass: for every log
// directory below, the same files byte for byte and the same output.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fixture.h"
#include "reference_pass.h"

namespace svc {
namespace {

// The dates in the cases are chosen around this day: entries of 4 June stay in the live log, and
// the sweep's limit falls between 4 and 5 March.
const struct tm TODAY = make_tm(2021, 6, 4, 10, 0, 0);

std::string entry(int month, int day, const std::string &text) {
  return entry_of_2021(month, day, text);
}

// Rows leave out the last member, which then takes TODAY from its default initializer.
struct Case {
  const char *name;
  Tree files;  // below www/log
  struct tm today = TODAY;
};

// A row gives only the directory before the pass. No expected result is written down, because
// run_both() takes it from the reference pass. Of the shared entries, a, b and c are of earlier
// days and get archived, while t is today's and stays.
std::vector<Case> cases() {
  const std::string a = entry(6, 2, "A: pump on"), b = entry(6, 3, "B: pump off"),
                    t = entry(6, 4, "T: today"), c = entry(6, 1, "C: valve");
  return {
      {"entries of several days, today's kept, empty positions",
       {{"status.log", log_file(7, {{0, a}, {1, b}, {3, t}, {4, c}, {5, a + " again"}})}}},
      {"everything archived, the live log goes", {{"status.log", log_file(3, {{0, a}, {1, b}, {2, c}})}}},
      {"malformed entries and empty values",
       {{"status.log", log_file(5, {{0, "hello"}, {1, ""}, {2, "2021/06"}, {3, b}, {4, "  "}})}}},
      {"quoted values",
       {{"status.log", "[status]\ntop=4\n[log]\nitem0=\"" + b + " ; not a comment\"\nitem1=" + b +
                           " ; a comment\nitem2=\"" + b + " \"\nitem3=\"" + t + "\"\n"}}},
      {"values that must be quoted in the day log",
       {{"status.log", "[status]\ntop=3\n[log]\nitem0=\"" + b + " say \\\"hi\\\"\"\nitem1=\"" + b +
                           "#7 \"\nitem2=\" " + b + "\"\n"}}},
      {"an entry of 250 characters", {{"status.log", log_file(1, {{0, b + std::string(230, 'x')}})}}},
      {"existing day logs with and without a counter",
       {{"status.log", log_file(4, {{0, a}, {1, b}, {2, c}, {3, a}})},
        {"20210602.log", log_file(5, {{4, entry(6, 2, "old")}})},
        {"20210603.log", "[log]\nitem3=" + entry(6, 3, "old") + "\n"},
        {"20210601.log", "[status]\ntop=0\n"},
        {"index.log", log_file(2, {{0, "2021/06/02"}, {1, "2021/06/03"}})}}},
      {"day log counter at -2",
       {{"status.log", log_file(3, {{0, a}, {1, a}, {2, a}})},
        {"20210602.log", "[status]\ntop=-2\n[log]\n"}}},
      {"day log without a log section",
       {{"status.log", log_file(2, {{0, a}, {1, a}})}, {"20210602.log", "[status]\ntop=5\n"}}},
      // The first entry adds the log section at the end, after a "\n" that
      // depends on the 511-byte blocks before it, the counter's line among
      // them: 493 and 494 put an empty last line alone in its block.
      {"day log with a counter but no log section, blocks ending at its end",
       {{"status.log", log_file(5, {{0, a}, {1, a}, {2, a}, {3, a}, {4, a}})},
        {"20210602.log", "[status]\ntop=5\n;" + std::string(493, 'c') + "\n\n"}}},
      {"the same, one byte further",
       {{"status.log", log_file(5, {{0, a}, {1, a}, {2, a}, {3, a}, {4, a}})},
        {"20210602.log", "[status]\ntop=5\n;" + std::string(494, 'c') + "\n\n"}}},
      {"index with a counter but no log section, blocks ending at its end",
       {{"status.log", log_file(3, {{0, a}, {1, b}, {2, c}})},
        {"index.log", "[status]\ntop=8\n;" + std::string(493, 'c') + "\n\n"}}},
      {"day log whose keys are already taken",
       {{"status.log", log_file(2, {{0, a}, {1, a}})},
        {"20210602.log", log_file(1, {{0, "first"}, {1, "taken"}, {2, "also taken"}})}}},
      {"comments and odd lines in the log section",
       {{"status.log", "[status]\ntop=5\n[log]\n; a comment\nitem0=" + a + "\n#item1=" + b +
                           "\nnot a key line\n\n  item1 = " + b + "  \nITEM2=" + c +
                           "\nitem03=" + a + "\nitem+3=" + a + "\nitem3:" + b + "\nfoo=" + a +
                           "\nitem4=" + t + "\n"}}},
      {"duplicate keys",
       {{"status.log", log_file(4, {{0, a}, {0, b}, {1, t}, {1, c}, {2, ""}, {2, c}, {3, "bad"},
                                    {3, t}})}}},
      {"keys out of order",
       {{"status.log", log_file(6, {{4, a}, {1, b}, {0, c}, {5, t}, {3, a + "!"}})}}},
      {"keys out of order and duplicated",
       {{"status.log", log_file(5, {{3, a}, {1, b}, {3, c}, {0, c}, {1, a}})}}},
      {"keys at and above the counter", {{"status.log", log_file(2, {{0, a}, {2, b}, {9, t}})}}},
      {"no counter, no file, negative counter",
       {{"status.log", "[log]\nitem0=" + a + "\n"}, {"20210602.log", log_file(1, {{0, a}})}}},
      {"negative counter", {{"status.log", log_file(-5, {{0, a}})}}},
      {"CR LF lines",
       {{"status.log", "[status]\r\ntop=3\r\n[log]\r\nitem0=" + a + "\r\nitem1=" + t +
                           "\r\nitem2=" + b + "\r\n"},
        {"20210603.log", "[status]\r\ntop=1\r\n[log]\r\nitem0=" + entry(6, 3, "earlier") + "\r\n"}}},
      {"a second log section and other sections",
       {{"status.log", "[other]\nitem0=x\n[status]\ntop=4\n[log]\nitem0=" + a + "\n[log]\nitem1=" + b +
                           "\n[misc]\nitem2=" + c + "\n[ LOG ]\nitem3=" + c + "\n"}}},
      {"log section before the status section",
       {{"status.log", "[log]\nitem0=" + a + "\nitem1=" + t + "\n[status]\ntop=2\n"}}},
      {"last line without a newline", {{"status.log", "[status]\ntop=2\n[log]\nitem0=" + a + "\nitem1=" + t}}},
      {"index trimmed past 30",
       [] {
         // The 40 index positions run from 2021/04/01 to 2021/04/28 and on from 2021/05/01 to
         // 2021/05/12. The two live entries belong to days without a day log, so they raise the
         // index counter to 42, and trimming then starts at position 11 and goes down to 0.
         Tree files;
         std::vector<std::pair<long, std::string>> items;
         for (long i = 0; i < 40; ++i) {
           char date[16], name[16];
           snprintf(date, sizeof date, "2021/%02ld/%02ld", 4 + i / 28, 1 + i % 28);
           snprintf(name, sizeof name, "2021%02ld%02ld.log", 4 + i / 28, 1 + i % 28);
           // Leaves positions 3, 10, 17 and so on out of the index although their day logs exist.
           // Trimming finds no date at 3 and 10 and so leaves those two day logs in place.
           if (i % 7 != 3) items.push_back({i, date});
           files[name] = log_file(1, {{0, "x"}});
         }
         files["index.log"] = log_file(40, items);
         files["status.log"] = log_file(2, {{0, entry(6, 3, "new day")}, {1, entry(5, 20, "older")}});
         return files;
       }()},
      {"sweep of old day logs",
       {{"20210304.log", log_file(1, {{0, "x"}})},
        {"20210305.log", log_file(1, {{0, "x"}})},
        {"20200101.log", log_file(1, {{0, "x"}})},
        {"index.log", log_file(4, {{0, "2020/01/01"}, {1, "2021/03/04"}, {2, "2021/03/05"}, {3, "2021/03/04"}})},
        {"status.log", log_file(2, {{0, "21/3/4 an unset clock"}, {1, entry(3, 4, "old")}})}}},
      {"no live log", {{"index.log", log_file(1, {{0, "2021/06/01"}})}, {"20210601.log", "x\n"}}},
  };
}

// Writes the same tree into two temporary directories, runs the reference pass on one and the
// service's pass on the other, and compares what they printed and left behind.
void run_both(const Tree &files, const struct tm &today) {
  TempDir ref, ours;
  for (const TempDir *d : {&ref, &ours}) {
    make_dirs(*d / "www/log");
    write_tree(*d / "www/log", files);
  }
  const std::string expected_out = reference_pass(ref.path(), today);
  // An assertion rather than an expectation: if the root is refused, the function returns before
  // the service's pass can run on some other directory.
  ASSERT_EQ(backuplog_set_root(ours.path().c_str()), 1);
  ::testing::internal::CaptureStdout();
  run_backups(&today);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The root is a setting of the whole process, so it is turned away from this directory before
  // the directory is deleted at the end of the function.
  backuplog_set_root("");
  EXPECT_EQ(out, expected_out);
  // Both sides are maps from relative path to bytes, so a file that exists on one side only is a
  // difference as well.
  EXPECT_EQ(read_tree(ours / "www/log"), read_tree(ref / "www/log"));
}

// The trace puts the name of the row into each failure message, since all rows share the same
// expectations.
TEST(ReferencePass, SameFilesAndOutputForEveryCase) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    run_both(c.files, c.today);
  }
}

// Log directories drawn at random (with a fixed seed): live logs of every
// kind of line in any order, day logs and an index that may already exist.
class Generator {
 public:
  // The seed fixes the engine's sequence, but the standard leaves the distribution's algorithm to
  // the library, so another standard library may draw other directories from the same seed.
  explicit Generator(unsigned seed) : rng_(seed) {}

  // All draws come from one engine in sequence, so adding, removing or moving a pick() changes
  // everything drawn after it. The result always holds status.log, which the test reads with at().
  Tree draw() {
    Tree files;
    const int positions = pick(0, 60);
    const int days = pick(1, 7);  // more than one sweep's worth at times
    std::vector<std::pair<long, std::string>> items;
    for (int i = 0; i < positions; ++i) {
      // About one position in ten gets no line, and about one in twenty of the others gets a
      // second line under the same key.
      if (pick(0, 9) == 0) continue;  // an empty position
      items.push_back({i, line_value(days)});
      if (pick(0, 19) == 0) items.push_back({i, line_value(days)});  // a duplicate key
    }
    if (pick(0, 3) == 0) shuffle_some(items);
    // One time in six the counter is drawn apart from the lines: a low one leaves entries at or
    // above it, a high one gives empty positions at the end, and it can be negative.
    const int top = pick(0, 5) == 0 ? pick(-2, positions + 3) : positions;
    const bool crlf = pick(0, 7) == 0;
    // One log in ten has no status section, so reading its counter gives the default of 0.
    std::string live = pick(0, 9) == 0 ? "" : "[status]\ntop=" + std::to_string(top) + "\n";
    live += "[log]\n";
    for (const auto &[position, value] : items) {
      live += odd_line();
      live += key_spelling(position) + "=" + value + "\n";
    }
    // This item0 lies outside the log section, so the reference pass never reads it as an entry.
    if (pick(0, 5) == 0) live += "[misc]\nitem0=" + line_value(days) + "\n";
    // Converted last, so that every line of the live log gets the same ending.
    if (crlf) live = with_crlf(live);
    files["status.log"] = live;
    // About one day in three already has a day log. Day 0 is today, so a log of today can exist
    // too.
    for (int d = 0; d < days; ++d) {
      if (pick(0, 2) != 0) continue;
      // Here -1 means that the file gets no status section. Otherwise the counter is drawn
      // independently of the keys below, so a new entry may meet a key that is already taken.
      const long counter = pick(0, 4) == 0 ? -1 : pick(0, 9);
      std::string text = counter < 0 ? "" : "[status]\ntop=" + std::to_string(counter) + "\n";
      text += "[log]\n";
      // The bound is drawn anew before every round. The loop therefore ends after three lines at
      // the latest, and short logs are more likely than long ones.
      for (int k = 0; k < pick(0, 3); ++k)
        text += "item" + std::to_string(k) + "=" + date_of(d) + " - 01:00:00 : OLD: " +
                std::to_string(k) + "\n";
      files[stem_of(d) + ".log"] = text;
    }
    if (pick(0, 1) == 0) {
      // Dates before the live log's days, so that no index entry names one
      // of the day logs this pass may create.
      std::vector<std::pair<long, std::string>> index;
      const int entries = pick(0, 45);
      // With more than 30 entries the index gets trimmed. From position 28 on the dates repeat, so
      // 0 and 28 both name 2021/04/01.
      for (int i = 0; i < entries; ++i) index.push_back({i, "2021/04/" + two(1 + i % 28)});
      files["index.log"] = log_file(entries, index);
    }
    return files;
  }

 private:
  // Both ends are included, so pick(0, 9) == 0 is true one time in ten.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  static std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
  // Day d of the live log: today (4 June) for d = 0, then going back.
  static std::string date_of(int d) { return d < 4 ? "2021/06/" + two(4 - d) : "2021/05/" + two(35 - d); }
  // Must name the same days as date_of(): d = 3 gives 20210601 and d = 4 gives 20210531.
  static std::string stem_of(int d) { return d < 4 ? "202106" + two(4 - d) : "202105" + two(35 - d); }

  // Kinds 0 to 6 each come up one time in twenty, the plain line in the other thirteen. The text
  // is drawn before the switch, so its draws are made even for kinds that don't use it.
  std::string line_value(int days) {
    const int kind = pick(0, 19);
    const std::string text =
        date_of(pick(0, days - 1)) + " - " + two(pick(0, 23)) + ":00:00 : P" + std::to_string(pick(0, 9)) + ": m" +
        std::to_string(pick(0, 999));
    switch (kind) {
      case 0: return "";
      case 1: return "malformed " + std::to_string(pick(0, 9));
      case 2: return "\"" + text + "; quoted\"";
      case 3: return text + " ; comment";
      case 4: return "\"" + text + " \"";
      // The text has 30 to 32 characters, so the line gets 180 to 292, which falls on both sides
      // of the reference pass's 200-byte entry buffer.
      case 5: return text + std::string(static_cast<size_t>(pick(150, 260)), 'z');
      // Month and day of one digit still satisfy the scan, so this line is archived like one of 1
      // to 3 June.
      case 6: return "2021/6/" + std::to_string(pick(1, 3)) + " short date";
      default: return text;
    }
  }

  // Varies case, blanks and digits. The extra zero makes position 3 into item03, a name key_of()
  // never builds.
  std::string key_spelling(long position) {
    switch (pick(0, 15)) {
      case 0: return "ITEM" + std::to_string(position);
      case 1: return "  item" + std::to_string(position) + " ";
      case 2: return "item0" + std::to_string(position);
      default: return "item" + std::to_string(position);
    }
  }

  // Four draws in 31 give a line that is not an item; the others add nothing.
  std::string odd_line() {
    switch (pick(0, 30)) {
      case 0: return "; comment\n";
      case 1: return "\n";
      case 2: return "no separator\n";
      case 3: return "other=value\n";
      default: return "";
    }
  }

  // Swaps about one item in four with one at or before its place. Pairs move whole, so each value
  // keeps its key and only the order of lines changes. Lists of fewer than two items stay as they
  // are.
  void shuffle_some(std::vector<std::pair<long, std::string>> &items) {
    for (size_t i = 1; i < items.size(); ++i)
      if (pick(0, 3) == 0) std::swap(items[i], items[static_cast<size_t>(pick(0, static_cast<int>(i)))]);
  }

  // Expects text with bare line feeds; a carriage return already there would be doubled.
  static std::string with_crlf(const std::string &text) {
    std::string out;
    for (char ch : text) {
      if (ch == '\n') out += '\r';
      out += ch;
    }
    return out;
  }

  std::mt19937 rng_;
};

// The trace shows the number and the live log of the directory, which tells what was drawn when a
// comparison fails.
TEST(ReferencePass, SameFilesAndOutputForGeneratedLogDirectories) {
  Generator gen(20210604);
  for (int i = 0; i < 150; ++i) {
    const Tree files = gen.draw();
    SCOPED_TRACE("generated directory " + std::to_string(i) + ":\n" + files.at("status.log"));
    run_both(files, TODAY);
    // Stops at the first directory that differs, so that the output ends with its trace.
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace svc
