// The archiving pass, run in process against a private root.
#include <climits>
#include <string>
#include <vector>

#include "fixture.h"
#include "inifile.h"

namespace svc {
namespace {

const struct tm TODAY = make_tm(2021, 6, 4, 10, 0, 0);

const std::string YESTERDAY_ENTRY = "2021/06/03 - 23:59:59 : PUMP-7: Pressure low";
const std::string TODAY_ENTRY = "2021/06/04 - 00:00:01 : PUMP-7: Pressure back";

using Pass = ServiceRoot;

TEST_F(Pass, MovesPastEntriesKeepsTodaysAndReportsEmptyPositions) {
  put("www/log/status.log",
      "[status]\ntop=3\n[log]\nitem0=" + YESTERDAY_ENTRY + "\nitem2=" + TODAY_ENTRY + "\n");
  EXPECT_EQ(pass(TODAY), "Empty line at item1\n");
  EXPECT_EQ(logs(), (Tree{
                        {"status.log", "[status]\ntop=3\n[log]\nitem2=" + TODAY_ENTRY + "\n"},
                        {"20210603.log", "[status]\ntop=1\n[log]\nitem0=" + YESTERDAY_ENTRY + "\n"},
                        {"index.log", "[status]\ntop=1\n[log]\nitem0=2021/06/03\n"},
                    }));
  // The positions left empty are reported again by every later pass.
  EXPECT_EQ(pass(TODAY), "Empty line at item0\nEmpty line at item1\n");
}

TEST_F(Pass, EntriesOfSeveralDaysGoToTheirOwnDayLogsAndTheEmptyLiveLogGoes) {
  const std::string a = "2021/06/02 - 08:00:00 : A: first of 2 June";
  const std::string b = "2021/06/03 - 09:00:00 : B: only of 3 June";
  const std::string c = "2021/06/02 - 20:00:00 : C: second of 2 June";
  const std::string d = "2022/01/01 - 00:00:00 : D: dated after today";
  put("www/log/status.log", log_file(4, {{0, a}, {1, b}, {2, c}, {3, d}}));
  EXPECT_EQ(pass(TODAY), "");
  EXPECT_EQ(logs(), (Tree{
                        {"20210602.log", log_file(2, {{0, a}, {1, c}})},
                        {"20210603.log", log_file(1, {{0, b}})},
                        {"20220101.log", log_file(1, {{0, d}})},
                        {"index.log", "[status]\ntop=3\n[log]\nitem0=2021/06/02\n"
                                      "item1=2021/06/03\nitem2=2022/01/01\n"},
                    }));
}

// Every empty position up to the highest key is reported, and up to 1,000
// beyond it; a longer run beyond it, which only a damaged counter makes,
// gets one line.
TEST_F(Pass, EmptyPositionsBeyondTheHighestKeyAreReportedUpToAThousand) {
  auto lines = [](long first, long last) {
    std::string out;
    for (long i = first; i <= last; ++i) out += "Empty line at item" + std::to_string(i) + "\n";
    return out;
  };
  struct Row {
    long top;
    std::string out;
  };
  const std::vector<Row> rows = {
      {1004, lines(0, 0) + lines(2, 2) + lines(4, 1003)},  // 1,000 beyond item3
      {1005, lines(0, 0) + lines(2, 2) + "Empty lines at item4 to item1004\n"},
      {LONG_MAX, lines(0, 0) + lines(2, 2) + "Empty lines at item4 to item" + std::to_string(LONG_MAX - 1) + "\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.top);
    const std::string live = log_file(row.top, {{1, TODAY_ENTRY}, {3, TODAY_ENTRY}});
    put("www/log/status.log", live);
    EXPECT_EQ(pass(TODAY), row.out);
    EXPECT_EQ(read_file(at("www/log/status.log")), live);
  }
}

TEST_F(Pass, GapsBelowTheHighestKeyAreReportedOneByOne) {
  put("www/log/status.log", log_file(2500, {{2499, TODAY_ENTRY}}));
  std::string expected;
  for (int i = 0; i < 2499; ++i) expected += "Empty line at item" + std::to_string(i) + "\n";
  EXPECT_EQ(pass(TODAY), expected);
}

// A pass cut short after it wrote a day log, or the index, but before the
// live log: the next pass finds those entries at the end of the day log, or
// those day logs at the end of the index, and writes them no second time.
TEST_F(Pass, CompletesAPassCutShortAfterItsDayLogOrIndex) {
  const std::string a = "2021/06/02 - 10:00:00 : A: one", b = "2021/06/02 - 11:00:00 : A: two";
  const std::string c = "2021/06/03 - 10:00:00 : C: three";
  const std::string live = log_file(4, {{0, a}, {1, c}, {2, b}, {3, TODAY_ENTRY}});
  const Tree done = {
      {"status.log", log_file(4, {{3, TODAY_ENTRY}})},
      {"20210602.log", log_file(2, {{0, a}, {1, b}})},
      {"20210603.log", log_file(1, {{0, c}})},
      {"index.log", log_file(2, {{0, "2021/06/02"}, {1, "2021/06/03"}})},
  };
  struct Row {
    const char *cut;
    Tree left;
  };
  const std::vector<Row> rows = {
      {"after the index", {{"status.log", live}, {"index.log", done.at("index.log")}}},
      {"after the first day log",
       {{"status.log", live}, {"index.log", done.at("index.log")}, {"20210602.log", done.at("20210602.log")}}},
      {"after both day logs",
       {{"status.log", live},
        {"index.log", done.at("index.log")},
        {"20210602.log", done.at("20210602.log")},
        {"20210603.log", done.at("20210603.log")}}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.cut);
    remove_tree(at("www/log"));
    make_dirs(at("www/log"));
    for (const auto &[name, bytes] : row.left) put("www/log/" + name, bytes);
    pass(TODAY);
    EXPECT_EQ(logs(), done);
  }
  // Entries the day log holds already, but not at its end, are moved again:
  // only a pass cut short leaves them where the next one would write them.
  remove_tree(at("www/log"));
  make_dirs(at("www/log"));
  put("www/log/status.log", log_file(1, {{0, a}}));
  put("www/log/20210602.log", log_file(2, {{0, a}, {1, b}}));
  pass(TODAY);
  EXPECT_EQ(read_file(at("www/log/20210602.log")), log_file(3, {{0, a}, {1, b}, {2, a}}));
}

TEST_F(Pass, LiveLogWithoutAPositiveCounterIsDeletedUnexamined) {
  const std::string items = "[log]\nitem0=" + YESTERDAY_ENTRY + "\nitem1=" + TODAY_ENTRY + "\n";
  for (const char *status : {"", "[status]\ntop=0\n", "[status]\ntop=-4\n",
                                   "[status]\ntop=abc\n", "[status]\ntop=\n"}) {
    SCOPED_TRACE(status);
    put("www/log/status.log", status + items);
    EXPECT_EQ(pass(TODAY), "");
    EXPECT_EQ(logs(), Tree{});
  }
}

TEST_F(Pass, KeysAtOrAboveTheCounterDoNotKeepTheLiveLog) {
  put("www/log/status.log", log_file(1, {{0, YESTERDAY_ENTRY}, {1, TODAY_ENTRY}, {7, TODAY_ENTRY}}));
  EXPECT_EQ(pass(TODAY), "");
  EXPECT_EQ(logs(), (Tree{{"20210603.log", log_file(1, {{0, YESTERDAY_ENTRY}})},
                          {"index.log", log_file(1, {{0, "2021/06/03"}})}}));
}

// How the date at the start of an entry is read, and where the entry goes.
TEST_F(Pass, DateAtTheStartOfAnEntryDecidesItsDayLog) {
  struct Row {
    std::string entry;
    bool stays;                        // still in the live log afterwards
    std::string day_log;               // "" when none remains
    std::optional<std::string> index;  // nullopt: no index; "": one emptied
  };
  const std::vector<Row> rows = {
      {"hello", false, "", std::nullopt},
      {"2021/03 and text", false, "", std::nullopt},
      {"20210603 no separators", false, "", std::nullopt},
      {"+2021/06/03 a sign takes one of the four characters", false, "", std::nullopt},
      {"2021/06/04 today, whatever the time", true, "", std::nullopt},
      {"2021/06/040 the day takes two characters", true, "", std::nullopt},
      {"2021/6/3 one-digit month and day", false, "20210603.log", "2021/06/03"},
      {"2021/ 6/ 3 blanks before the numbers", false, "20210603.log", "2021/06/03"},
      {"2021/06/03trailing text", false, "20210603.log", "2021/06/03"},
      {"2021/13/45 no calendar check", false, "20211345.log", "2021/13/45"},
      {"9999/99/99 far ahead", false, "99999999.log", "9999/99/99"},
      // Day log -001-1-1.log is day number -1: swept in the same pass.
      {"-1/-1/-1 negative", false, "", ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.entry);
    TempDir dir;
    ASSERT_EQ(backuplog_set_root(dir.path().c_str()), 1);
    write_file(dir / "www/log/status.log", log_file(1, {{0, row.entry}}));
    EXPECT_EQ(pass(TODAY), "");
    Tree expected;
    if (row.stays) expected["status.log"] = log_file(1, {{0, row.entry}});
    if (!row.day_log.empty()) expected[row.day_log] = log_file(1, {{0, row.entry}});
    if (row.index && row.index->empty()) expected["index.log"] = log_file(1, {});
    if (row.index && !row.index->empty()) expected["index.log"] = log_file(1, {{0, *row.index}});
    EXPECT_EQ(read_tree(dir / "www/log"), expected);
  }
}

TEST_F(Pass, TwoDigitYearMakesAnAncientDayLogThatTheSamePassSweeps) {
  put("www/log/status.log", log_file(1, {{0, "21/3/4 set by a clock that was not set"}}));
  put("www/log/index.log", log_file(1, {{0, "2021/06/01"}}));
  put("www/log/20210601.log", log_file(1, {{0, "2021/06/01 - 01:00:00 : A: kept"}}));
  EXPECT_EQ(pass(TODAY), "");
  EXPECT_EQ(logs(), (Tree{
                        {"index.log", log_file(2, {{0, "2021/06/01"}})},
                        {"20210601.log", log_file(1, {{0, "2021/06/01 - 01:00:00 : A: kept"}})},
                    }));
}

TEST_F(Pass, EntryIsCutTo199Characters) {
  const std::string entry = "2021/06/03 - 12:00:00 : X: " + std::string(250 - 27, 'm');
  ASSERT_EQ(entry.size(), 250u);
  put("www/log/status.log", log_file(1, {{0, entry}}));
  pass(TODAY);
  EXPECT_EQ(read_file(at("www/log/20210603.log")), log_file(1, {{0, entry.substr(0, 199)}}));
}

TEST_F(Pass, ExistingDayLogWithACounterGetsTheNextItemAndNoIndexEntry) {
  const std::string index = log_file(7, {{6, "2021/06/03"}});
  put("www/log/index.log", index);
  put("www/log/20210603.log", log_file(5, {{4, "2021/06/03 - 01:00:00 : A: earlier"}}));
  put("www/log/status.log", log_file(1, {{0, YESTERDAY_ENTRY}}));
  pass(TODAY);
  EXPECT_EQ(logs(), (Tree{
                        {"index.log", index},
                        {"20210603.log", log_file(6, {{4, "2021/06/03 - 01:00:00 : A: earlier"},
                                                      {5, YESTERDAY_ENTRY}})},
                    }));
}

TEST_F(Pass, ExistingDayLogWithoutACounterIsEnteredInTheIndex) {
  put("www/log/20210603.log", "[log]\nitem3=2021/06/03 - 01:00:00 : A: earlier\n");
  put("www/log/status.log", log_file(1, {{0, YESTERDAY_ENTRY}}));
  pass(TODAY);
  EXPECT_EQ(logs(), (Tree{
                        {"index.log", log_file(1, {{0, "2021/06/03"}})},
                        {"20210603.log", "[log]\nitem3=2021/06/03 - 01:00:00 : A: earlier\n"
                                         "item0=" + YESTERDAY_ENTRY + "\n[status]\ntop=1\n"},
                    }));
}

TEST_F(Pass, EntryStaysInTheLiveLogWhileItsDayLogCannotBeWritten) {
  put("www/log/20210603.log", log_file(5, {{4, "old"}}));
  // A directory where the store's temporary file must go: every rewrite of
  // the day log fails. Its counter and its entry are one update, so neither
  // changes, and the entry stays in the live log.
  make_dirs(at("www/log/20210603.lo~"));
  put("www/log/status.log", log_file(1, {{0, YESTERDAY_ENTRY}}));
  pass(TODAY);
  EXPECT_EQ(read_file(at("www/log/status.log")), log_file(1, {{0, YESTERDAY_ENTRY}}));
  EXPECT_EQ(read_file(at("www/log/20210603.log")), log_file(5, {{4, "old"}}));

  remove_tree(at("www/log/20210603.lo~"));
  pass(TODAY);
  EXPECT_EQ(logs(), (Tree{{"20210603.log", log_file(6, {{4, "old"}, {5, YESTERDAY_ENTRY}})}}));
}

// Entries another process adds while the pass runs.
std::string g_added_counter;  // "" adds nothing
std::vector<std::pair<long, std::string>> g_added_items;
std::string g_live_log;
void add_between_phases(int phase) {
  if (phase != 2) return;
  if (!g_added_counter.empty()) ini_puts("status", "top", g_added_counter.c_str(), g_live_log.c_str());
  for (const auto &[position, entry] : g_added_items)
    ini_puts("log", ("item" + std::to_string(position)).c_str(), entry.c_str(), g_live_log.c_str());
}

TEST_F(Pass, LiveLogWithEntriesAddedDuringThePassSurvives) {
  struct Row {
    std::string name;
    std::optional<long> top;  // before the pass
    std::string added_counter;
    std::vector<std::pair<long, std::string>> added;
    bool survives;
  };
  const std::vector<Row> rows = {
      {"entry at the grown counter", 1, "2", {{1, TODAY_ENTRY}}, true},
      {"counter raised, entry not yet stored", 1, "2", {}, false},
      {"entry above the grown counter", 1, "2", {{2, TODAY_ENTRY}}, false},
      {"entry below T that the pass already emptied", 2, "2", {{0, TODAY_ENTRY}}, true},
      {"live log without a counter at the start", std::nullopt, "1", {{0, TODAY_ENTRY}}, true},
      {"negative counter at the start", -3, "1", {{0, TODAY_ENTRY}}, true},
      {"nothing added", 1, "", {}, false},
  };
  backuplog_set_phase_hook(add_between_phases);
  g_live_log = at("www/log/status.log");
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    put("www/log/status.log", log_file(row.top, {{0, YESTERDAY_ENTRY}}));
    g_added_counter = row.added_counter;
    g_added_items = row.added;
    pass(TODAY);
    EXPECT_EQ(exists(g_live_log), row.survives);
    remove_tree(g_live_log);
  }
}

// Day index with items 0 .. top-1, each naming a day log dated after today
// (so that the sweep keeps it).
std::string future_date(long i) {
  char text[32];
  snprintf(text, sizeof text, "2030/%02ld/%02ld", 1 + i / 28, 1 + i % 28);
  return text;
}

TEST_F(Pass, IndexKeepsItsThirtyNewestAndExaminesAtMostAHundredBelow) {
  struct Row {
    long top;
    long first_removed, last_removed;  // empty range when first > last
  };
  for (const Row row : {Row{30, 1, 0}, Row{31, 0, 0}, Row{45, 0, 14}, Row{200, 70, 169}}) {
    SCOPED_TRACE(row.top);
    TempDir dir;
    ASSERT_EQ(backuplog_set_root(dir.path().c_str()), 1);
    std::vector<std::pair<long, std::string>> items, kept;
    Tree expected;
    for (long i = 0; i < row.top; ++i) {
      std::string stem = future_date(i);
      items.push_back({i, stem});
      std::string name = stem.substr(0, 4) + stem.substr(5, 2) + stem.substr(8, 2) + ".log";
      write_file(dir / "www/log" + "/" + name, "day log\n");
      if (i >= row.first_removed && i <= row.last_removed) continue;
      kept.push_back({i, stem});
      expected[name] = "day log\n";
    }
    write_file(dir / "www/log/index.log", log_file(row.top, items));
    expected["index.log"] = log_file(row.top, kept);
    EXPECT_EQ(pass(TODAY), "");
    EXPECT_EQ(read_tree(dir / "www/log"), expected);
  }
}

TEST_F(Pass, TrimmingDeletesOnlyDayLogsNamedByTheValueWithoutItsSlashes) {
  // Counter 38: positions 0 to 7 are examined, and each entry there goes.
  // Only a value that names a day log once its slashes are gone deletes a
  // file; every other file stays, the live log and the index included.
  const std::string today_log = log_file(1, {{0, TODAY_ENTRY}});
  put("www/log/status.log", today_log);
  put("www/log/20210601.log", "day log\n");
  put("www/log/2021.0601.log", "not a day log\n");
  put("www/log/..kivsettings.inf.log", "not a day log\n");
  put("www/log/20210602.log.log", "not a day log\n");
  put("www/log/index.log", log_file(38, {{0, "index"},
                                          {1, "status"},
                                          {2, "/../kiv/settings.inf"},
                                          {3, "2021.0601"},
                                          {4, "20210602.log"},
                                          {6, "2021/06/01"},
                                          {37, "2021/06/03"}}));
  put("kiv/settings.inf", "L=x\n");
  pass(TODAY);
  EXPECT_EQ(logs(), (Tree{{"status.log", today_log},
                          {"index.log", log_file(38, {{37, "2021/06/03"}})},
                          {"2021.0601.log", "not a day log\n"},
                          {"..kivsettings.inf.log", "not a day log\n"},
                          {"20210602.log.log", "not a day log\n"}}));
  EXPECT_EQ(read_file(at("kiv/settings.inf")), "L=x\n");
}

TEST_F(Pass, SweepDeletesDayLogsOf93OrMoreDayNumbersBack) {
  struct Row {
    struct tm today;
    std::string name;
    bool stays;
  };
  const std::vector<Row> rows = {
      {make_tm(2021, 6, 4), "20210304.log", false},  // age 93
      {make_tm(2021, 6, 4), "20210305.log", true},   // age 92
      {make_tm(2021, 5, 1), "20210201.log", false},
      {make_tm(2021, 5, 1), "20210202.log", true},
      {make_tm(2021, 1, 1), "20201231.log", true},   // age 1 across a year
      {make_tm(2021, 1, 1), "20201001.log", false},  // age 93 across a year
      {make_tm(2021, 1, 1), "20201002.log", true},
      {make_tm(2021, 6, 4), "20990101.log", true},   // after today
      // Names the sweep passes over, however old.
      {make_tm(2021, 6, 4), "2021.0304.log", true},
      {make_tm(2021, 6, 4), "20210304.txt", true},
      {make_tm(2021, 6, 4), "20210304.log.1", true},
      {make_tm(2021, 6, 4), "20210304.lo~", true},
      {make_tm(2021, 6, 4), "2021030.log", true},
      {make_tm(2021, 6, 4), "202103041.log", true},
      {make_tm(2021, 6, 4), "index.log", true},
      {make_tm(2021, 6, 4), ".log", true},
      // Eight characters and ".log" are all it asks: no number reads as day 0.
      {make_tm(2021, 6, 4), "abcdefgh.log", false},
      {make_tm(2021, 6, 4), " 2021060.log", false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    put("www/log/" + row.name, "x\n");
    pass(row.today);
    EXPECT_EQ(exists(at("www/log/" + row.name)), row.stays);
    remove_tree(at("www/log/" + row.name));
  }
}

TEST_F(Pass, SweepRemovesEveryIndexEntryOfTheDeletedDayAdjacentOnesIncluded) {
  put("www/log/20210301.log", "x\n");
  put("www/log/index.log", log_file(6, {{0, "2021/03/01"}, {1, "2021/03/01"}, {2, "2021/06/01"},
                                         {3, "2021/03/01"}, {4, "2021/03/011"}, {5, "2021/03/01"}}));
  pass(TODAY);
  EXPECT_EQ(logs(), (Tree{{"index.log", log_file(6, {{2, "2021/06/01"}, {4, "2021/03/011"}})}}));
}

TEST_F(Pass, SweepWalkEndsWhenTheIndexCannotBeRewritten) {
  put("www/log/20210301.log", "x\n");
  const std::string index = log_file(2, {{0, "2021/03/01"}, {1, "2021/03/01"}});
  put("www/log/index.log", index);
  make_dirs(at("www/log/index.lo~"));  // every deletion from the index fails
  pass(TODAY);
  EXPECT_EQ(read_file(at("www/log/index.log")), index);
  EXPECT_FALSE(exists(at("www/log/20210301.log")));
}

TEST_F(Pass, SweepMatchesIndexValuesByTheNamesOwnCharacters) {
  // " 2021060.log" is day 2021060 to the number rule, but its index text is
  // made from the characters: " 202/10/60".
  put("www/log/ 2021060.log", "x\n");
  put("www/log/index.log", "[status]\ntop=2\n[log]\nitem0=\" 202/10/60\"\nitem1=0202/10/60\n");
  pass(TODAY);
  EXPECT_EQ(logs(), (Tree{{"index.log", log_file(2, {{1, "0202/10/60"}})}}));
}

TEST_F(Pass, WithoutALogDirectoryNothingIsCreated) {
  remove_tree(at("www/log"));
  put("kiv/settings.inf", "L=x\n");
  const Tree before = everything();
  EXPECT_EQ(pass(TODAY), "");
  EXPECT_EQ(everything(), before);
}

// Files of garbage: nothing crashes and nothing outside the log directory
// changes.
TEST_F(Pass, GarbageFilesStayInsideTheLogDirectory) {
  const char garbage[] = "\x01\x02\xff\xfe\x00\x7f[status\x00]\n\x80top=\x9b\n";
  const std::string binary(garbage, sizeof garbage - 1);
  put("kiv/settings.inf", binary);
  put("www/secret.log", "outside\n");
  put("secret.log", "outside\n");
  put("www/log/status.log",
      "[status]\ntop=6\n[log]\nitem0=" + std::string(2000, 'Z') + "\n" + binary +
          "item1=9999/99/99 far\nitem2=-1/-1/-1\nitem3=0000/00/00\nitem4=\x01\x02\n"
          "item5=2021/06/03 - ok\n");
  put("www/log/20210603.log", "[status]\ntop=99999999999999999999\n");
  put("www/log/index.log",
      "[status]\ntop=-99999999999999999999\n[log]\nitem0=../../secret\n");
  put("www/log/99999999.log", binary);
  const Tree before = everything();
  // item4 holds only whitespace bytes: an empty position.
  EXPECT_EQ(pass(TODAY), "Empty line at item4\n");
  Tree after = everything();
  for (const auto &[path, bytes] : before)
    if (path.compare(0, 8, "www/log/") != 0) {
      EXPECT_EQ(after[path], bytes) << path;
    }
  for (const auto &[path, bytes] : after)
    EXPECT_TRUE(before.count(path) || path.compare(0, 8, "www/log/") == 0) << path;
  // The counter at LONG_MAX wraps instead of overflowing.
  EXPECT_EQ(read_file(at("www/log/20210603.log")),
            "[status]\ntop=" + std::to_string(LONG_MIN) + "\n[log]\nitem" +
                std::to_string(LONG_MAX) + "=2021/06/03 - ok\n");
}

}  // namespace
}  // namespace svc
