// The log reader library: entry lines taken apart, names and keys, walks of
// one file and the day logs of a directory in date order.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../ini/testutil.h"
#include "reader.h"

namespace {

// ---- Entry lines -------------------------------------------------------------

struct ParseCase {
  const char *name;
  const char *line;
  // The values expected, as plain numbers: the year is the full one, not counted from 1900 as in
  // struct tm, and the month starts at 1.
  int year, month, day, hour, minute, second;
  const char *source, *message;
};
void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }

class ParseEntry : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseEntry, Fields) {
  const ParseCase &c = GetParam();
  // Left without initial values, so the checks below rest on what the parser itself stores. The
  // ASSERT ends the test before a refused line's fields are compared.
  EVENTLOG_ENTRY e;
  ASSERT_EQ(eventlog_parse_entry(c.line, &e), 1);
  EXPECT_EQ(e.Parsed, 1);
  EXPECT_EQ(e.Year, c.year);
  EXPECT_EQ(e.Month, c.month);
  EXPECT_EQ(e.Day, c.day);
  EXPECT_EQ(e.Hour, c.hour);
  EXPECT_EQ(e.Minute, c.minute);
  EXPECT_EQ(e.Second, c.second);
  // Text is built from pointer and length, so the test does not need a terminator behind the
  // source, which in the line is followed by the colon.
  EXPECT_EQ(std::string(e.Source, e.SourceLength), c.source);
  EXPECT_EQ(std::string(e.Message, e.MessageLength), c.message);
}

// The source ends at the first colon that has a blank after it. In "a: b: c" that is the first
// colon, which leaves "b: c" as the message; in "a:b: c" the first colon is followed by "b", so
// the source runs on to "a:b". Second 60 is accepted as a leap second.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseEntry,
    ::testing::Values(
        ParseCase{"boot", "2021/06/04 - 08:00:00 : SPARE-PID-KIV: Boot", 2021, 6, 4, 8, 0, 0,
                  "SPARE-PID-KIV", "Boot"},
        ParseCase{"empty_source", "2021/06/04 - 08:00:00 : : no source", 2021, 6, 4, 8, 0, 0,
                  "", "no source"},
        ParseCase{"empty_message", "2021/06/04 - 08:00:00 : SRC: ", 2021, 6, 4, 8, 0, 0, "SRC",
                  ""},
        ParseCase{"first_colon_space_ends_source", "2021/06/04 - 08:00:00 : a: b: c", 2021, 6,
                  4, 8, 0, 0, "a", "b: c"},
        ParseCase{"colon_inside_source", "2021/06/04 - 08:00:00 : a:b: c", 2021, 6, 4, 8, 0, 0,
                  "a:b", "c"},
        ParseCase{"leap_second", "2016/12/31 - 23:59:60 : S: m", 2016, 12, 31, 23, 59, 60, "S",
                  "m"},
        ParseCase{"year_0021", "0021/03/04 - 00:00:00 : S: m", 21, 3, 4, 0, 0, 0, "S", "m"}));

struct LineCase {
  const char *name;
  const char *line;
};
void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

// Not in the form: no field is filled in.
class Unparsed : public ::testing::TestWithParam<LineCase> {};

TEST_P(Unparsed, NoFields) {
  EVENTLOG_ENTRY e;
  // Planted values: the zero and null checks below pass only if a refused line also clears what
  // the struct held before.
  e.Year = 5;
  e.Source = "x";
  EXPECT_EQ(eventlog_parse_entry(GetParam().line, &e), 0);
  EXPECT_EQ(e.Parsed, 0);
  EXPECT_EQ(e.Year, 0);
  EXPECT_EQ(e.Source, nullptr);
  EXPECT_EQ(e.Message, nullptr);
}

// Each line breaks one rule of the form. "only_prefix" differs from the accepted "empty_source" in
// having no second colon and blank, so an empty source is valid but a missing separator is not.
// The ranges are probed just outside their limits: month 13, day 0, hour 24, minute 60.
INSTANTIATE_TEST_SUITE_P(
    Table, Unparsed,
    ::testing::Values(
        LineCase{"no_source_separator", "2021/06/04 - 08:00:00 : no colon"},
        LineCase{"only_prefix", "2021/06/04 - 08:00:00 : "},
        LineCase{"short", "2021/06/04"},
        LineCase{"empty", ""},
        LineCase{"plain_text", "hello world: x"},
        LineCase{"two_digit_year", "21/3/4 - 08:00:00 : S: m"},
        LineCase{"month_13", "2021/13/04 - 08:00:00 : S: m"},
        LineCase{"day_00", "2021/06/00 - 08:00:00 : S: m"},
        LineCase{"hour_24", "2021/06/04 - 24:00:00 : S: m"},
        LineCase{"minute_60", "2021/06/04 - 08:60:00 : S: m"},
        LineCase{"dashes", "2021-06-04 - 08:00:00 : S: m"},
        LineCase{"no_blank_after_time", "2021/06/04 - 08:00:00: S: m"},
        LineCase{"sign_in_year", "+021/06/04 - 08:00:00 : S: m"}));

// Shared by three suites. The expected number is a date written as year, month and day digits in
// the first two and an item position in the third; -1 stands for none in all of them.
struct DayCase {
  const char *name;
  const char *text;
  long day;
};
void PrintTo(const DayCase &c, std::ostream *os) { *os << c.name; }

// The day log the pass would file a line under: its own reading of the date.
class FilingDay : public ::testing::TestWithParam<DayCase> {};
TEST_P(FilingDay, AsThePassReadsIt) {
  EXPECT_EQ(eventlog_filing_day(GetParam().text), GetParam().day);
}
// This reading is looser than eventlog_parse_entry: three numbers with slashes are enough, and
// what follows them is ignored. "21/3/4 hello" gives 21 * 10000 + 3 * 100 + 4 = 210304, with no
// century added, while a two-digit year makes the parser refuse a line. A missing or negative
// field gives -1.
INSTANTIATE_TEST_SUITE_P(
    Table, FilingDay,
    ::testing::Values(DayCase{"entry", "2021/06/04 - 08:00:00 : S: m", 20210604},
                      DayCase{"date_only", "2021/06/04", 20210604},
                      DayCase{"short_fields", "21/3/4 hello", 210304},
                      DayCase{"blank_before_numbers", " 2021/ 6/ 4x", 20210604},
                      DayCase{"no_date", "hello", -1},
                      DayCase{"two_fields", "2021/03 and text", -1},
                      DayCase{"negative_year", "-1/06/04 x", -1},
                      DayCase{"negative_month", "2021/-1/04 x", -1}));

class DayOfName : public ::testing::TestWithParam<DayCase> {};
TEST_P(DayOfName, EightDigitsAndLog) { EXPECT_EQ(eventlog_day_of_name(GetParam().text), GetParam().day); }
// The name must match from end to end, so a rotated or temporary copy of a day log is not taken
// for one. Leading zeros vanish in the number: 00210304 becomes 210304, and eventlog_day_path has
// to pad it back to eight digits.
INSTANTIATE_TEST_SUITE_P(
    Table, DayOfName,
    ::testing::Values(DayCase{"day_log", "20210604.log", 20210604},
                      DayCase{"year_0021", "00210304.log", 210304},
                      DayCase{"live_log", "status.log", -1}, DayCase{"index", "index.log", -1},
                      DayCase{"temporary", "20210604.lo~", -1},
                      DayCase{"rotated", "20210604.log.1", -1},
                      DayCase{"seven_digits", "2021064.log", -1},
                      DayCase{"nine_digits", "202106044.log", -1},
                      DayCase{"dot_inside", "2021.0304.log", -1},
                      DayCase{"other_suffix", "20210604.txt", -1},
                      DayCase{"blank", " 2021060.log", -1}));

class PositionOfKey : public ::testing::TestWithParam<DayCase> {};
TEST_P(PositionOfKey, AsTheStoreFindsItemN) {
  EXPECT_EQ(eventlog_position_of_key(GetParam().text), GetParam().day);
}
// A number counts only in the spelling that item N itself has. "item03" is a different key from
// "item3", so it has no position, while letter case makes no difference. Digits too large for a
// long give -1, not a wrapped position.
INSTANTIATE_TEST_SUITE_P(
    Table, PositionOfKey,
    ::testing::Values(DayCase{"item0", "item0", 0}, DayCase{"item17", "item17", 17},
                      DayCase{"any_case", "ITEM3", 3}, DayCase{"leading_zero", "item03", -1},
                      DayCase{"no_number", "item", -1}, DayCase{"sign", "item-1", -1},
                      DayCase{"trailing", "item3x", -1}, DayCase{"other", "top", -1},
                      DayCase{"overflow", "item99999999999999999999", -1}));

TEST(Paths, SlashAddedOnlyWhenMissing) {
  char buffer[64];
  ASSERT_EQ(eventlog_path(buffer, sizeof buffer, "/www/log", "status.log"), 1);
  EXPECT_STREQ(buffer, "/www/log/status.log");
  ASSERT_EQ(eventlog_path(buffer, sizeof buffer, "/www/log/", "status.log"), 1);
  EXPECT_STREQ(buffer, "/www/log/status.log");
  ASSERT_EQ(eventlog_day_path(buffer, sizeof buffer, "d", 210304), 1);
  EXPECT_STREQ(buffer, "d/00210304.log");
  // The full path needs 19 characters and a terminator, so 8 bytes cannot hold it. The call then
  // returns 0 and leaves an empty string, which cannot be mistaken for a shortened path.
  EXPECT_EQ(eventlog_path(buffer, 8, "/www/log", "status.log"), 0);
  EXPECT_STREQ(buffer, "");
}

// ---- Walks -----------------------------------------------------------------

class Walk : public TempDir {};

// What one or more walks reported. The three vectors grow together, so the same index in each
// belongs to the same entry. A negative stop_after lets the walk run to its end.
struct Seen {
  std::vector<std::string> keys, lines;
  std::vector<long> positions;
  int stop_after = -1;
};

// Callback for eventlog_walk; user must point to a Seen. Nonzero asks for the next entry and 0
// ends the walk. With stop_after 2 the first call returns 1 < 2, true, and the second 2 < 2,
// false, so the second entry is still recorded.
int collect(const char *key, long position, const char *line, void *user) {
  Seen &s = *static_cast<Seen *>(user);
  s.keys.push_back(key);
  s.positions.push_back(position);
  s.lines.push_back(line);
  return s.stop_after < 0 || static_cast<int>(s.keys.size()) < s.stop_after;
}

TEST_F(Walk, EntriesOfSectionLogInFileOrderWithTheCounter) {
  // One file with several traps: CRLF line ends, positions out of order, a comment cut from a bare
  // value but kept inside quotes, and a second [LOG] section whose entries count as well. "note"
  // is reported although it is no item, with position -1; item9 lies in another section and is
  // left out.
  write_file(path("a.log"),
             "[status]\r\ntop=12\r\n[log]\r\nitem3=c ; cut\r\nitem1=\"a ; kept\"\r\n"
             "; comment\r\nnote=x\r\n[other]\r\nitem9=not an entry\r\n[LOG]\r\nitem10=d\r\n");
  Seen s;
  long top = -5;
  ASSERT_EQ(eventlog_walk(path("a.log").c_str(), collect, &s, &top), EVENTLOG_WALKED);
  EXPECT_EQ(top, 12);
  EXPECT_EQ(s.keys, (std::vector<std::string>{"item3", "item1", "note", "item10"}));
  EXPECT_EQ(s.positions, (std::vector<long>{3, 1, -1, 10}));
  EXPECT_EQ(s.lines, (std::vector<std::string>{"c", "a ; kept", "x", "d"}));
}

TEST_F(Walk, StopsWhenTheCallbackSaysSo) {
  write_file(path("a.log"), "[log]\nitem0=a\nitem1=b\nitem2=c\n");
  Seen s;
  s.stop_after = 2;
  // A start value that no counter here has, so the 0 checked below must have been stored by the
  // walk.
  long top = -5;
  ASSERT_EQ(eventlog_walk(path("a.log").c_str(), collect, &s, &top), EVENTLOG_WALKED);
  EXPECT_EQ(s.lines, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(top, 0);  // no counter in the file
}

TEST_F(Walk, MissingFileAndWhatIsNoFile) {
  Seen s;
  EXPECT_EQ(eventlog_walk(path("none.log").c_str(), collect, &s, nullptr), EVENTLOG_MISSING);
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a walk
  // that simply opened it would hang the test.
  ASSERT_EQ(mkfifo(path("fifo.log").c_str(), 0644), 0);
  EXPECT_EQ(eventlog_walk(path("fifo.log").c_str(), collect, &s, nullptr), EVENTLOG_NOT_A_FILE);
  ASSERT_EQ(mkdir(path("dir.log").c_str(), 0755), 0);
  EXPECT_EQ(eventlog_walk(path("dir.log").c_str(), collect, &s, nullptr), EVENTLOG_NOT_A_FILE);
  // The same Seen went through all three walks, so this shows that none of them called back.
  EXPECT_TRUE(s.keys.empty());
}

// ---- Day logs of a directory -------------------------------------------------

class Days : public TempDir {
 protected:
  // Collects the days from first to last, both included, in the order the iterator gives them.
  std::vector<long> all(long first, long last, bool newest_first) {
    EVENTLOG_DAYS days;
    eventlog_days_begin(&days, dir_.c_str(), first, last, newest_first);
    std::vector<long> out;
    long day;
    int r;
    while ((r = eventlog_days_next(&days, &day)) == 1) out.push_back(day);
    // The loop ends on 0 and on -1 alike; this tells the end of the days from a failed read.
    EXPECT_EQ(r, 0);
    EXPECT_EQ(eventlog_days_next(&days, &day), 0);  // and stays at the end
    return out;
  }
};

TEST_F(Days, DateOrderAcrossSeveralBatchesBothWays) {
  // 70 day logs, more than two batches, created in a scrambled order; and
  // names that are no day logs.
  std::vector<long> expected;
  // 28 days to a month keeps the numbers rising and the dates real: i = 27 gives 20200128, i = 28
  // gives 20200201 and the last, i = 69, gives 20200314.
  for (int i = 0; i < 70; ++i) expected.push_back(20200101 + (i / 28) * 100 + i % 28);
  for (int i = 0; i < 70; ++i) {
    // 37 and 70 share no factor, so the steps 0, 37, 4, 41 and so on reach each index once and no
    // day is left out or written twice.
    const long day = expected[(i * 37) % 70];
    write_file(path(std::to_string(day) + ".log"), "");
  }
  for (const char *other : {"status.log", "index.log", "20200101.lo~", "20200101.log.1", "x"})
    write_file(path(other), "");
  EXPECT_EQ(all(0, 99999999, false), expected);
  std::vector<long> reversed(expected.rbegin(), expected.rend());
  EXPECT_EQ(all(0, 99999999, true), reversed);
}

TEST_F(Days, BoundsIncluded) {
  for (const char *name : {"20210601.log", "20210602.log", "20210603.log", "20210604.log"})
    write_file(path(name), "");
  EXPECT_EQ(all(20210602, 20210603, false), (std::vector<long>{20210602, 20210603}));
  EXPECT_EQ(all(20210602, 20210603, true), (std::vector<long>{20210603, 20210602}));
  // A range without day logs is a plain end, not an error, since all() also checks for the final
  // 0.
  EXPECT_EQ(all(20210605, 20210609, false), std::vector<long>{});
}

TEST_F(Days, ExactlyOneBatch) {
  std::vector<long> expected;
  // The files fill one batch to the last place, so the iterator must find the end after a full
  // batch without repeating a day or failing.
  for (int i = 1; i <= EVENTLOG_DAY_BATCH; ++i) {
    expected.push_back(20210600 + i);
    write_file(path(std::to_string(20210600 + i) + ".log"), "");
  }
  EXPECT_EQ(all(0, 99999999, false), expected);
}

TEST_F(Days, UnreadableDirectory) {
  EVENTLOG_DAYS days;
  const std::string missing = path("missing");
  eventlog_days_begin(&days, missing.c_str(), 0, 99999999, 0);
  long day;
  // Cleared after eventlog_days_begin, so the ENOENT below must come from eventlog_days_next: a
  // directory that cannot be opened shows up there as -1, apart from the 0 of an empty one.
  errno = 0;
  EXPECT_EQ(eventlog_days_next(&days, &day), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
