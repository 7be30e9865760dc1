// "eventlog show" and "eventlog days", run as a program against a small log
// directory: exact output for tables of options, JSON read back by an
// independent parser, which files are opened, and errors.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../ini/testutil.h"
#include "run.h"

namespace {

using evtest::Result;
using evtest::run;

// ---- The fixture -------------------------------------------------------------

// Entries as the store reads them back.
const std::string D1 = "2021/06/01 - 09:00:00 : PUMP: started";
// Holds a semicolon, which starts a comment in the log files, so the fixture has to store this
// entry in quotes.
const std::string D2A = "2021/06/02 - 10:00:00 : PUMP: level ; high";
// Has neither time nor source. The tests expect it to be kept, dated by the name of its day log,
// with a null time in JSON.
const std::string D2B = "not an entry";
const std::string D2C = "2021/06/02 - 23:59:59 : VALVE: closed";
const std::string D3A = "2021/06/03 - 00:00:00 : VALVE: opened";
// The source is empty but the time is valid, so "-s ''" must find this entry as well as D2B.
const std::string D3B = "2021/06/03 - 12:30:00 : : no source";
const std::string LA = "2021/06/04 - 08:00:00 : PUMP: Boot";
// This is the entry after unescaping; the fixture writes the same text with backslashes before the
// inner quotes.
const std::string LB = "2021/06/04 - 08:15:00 : VALVE: \"quoted\" and # hash";

std::string lines(const std::vector<std::string> &v) {
  std::string out;
  for (const std::string &l : v) out += l + "\n";
  return out;
}

// Gives each test its own log directory with eight entries: three day logs holding one, three and
// two, and a live log holding two. Tests may delete or overwrite files freely, since SetUp writes
// the fixture anew.
class Show : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    log_ = path("log");
    ASSERT_EQ(mkdir(log_.c_str(), 0755), 0);
    write_fixture(log_);
  }
  // The files, as the store writes them (one with CR LF line ends, quoted
  // values, comments), and names that are not day logs.
  static void write_fixture(const std::string &dir) {
    // The index lists the three closed days but not 4 June, whose entries are in status.log.
    write_file(dir + "/index.log",
                        "[status]\ntop=3\n[log]\nitem0=2021/06/01\nitem1=2021/06/02\nitem2=2021/06/03\n");
    write_file(dir + "/20210601.log", "[status]\ntop=1\n[log]\nitem0=" + D1 + "\n");
    // The CR must not end up in an entry, the quotes around D2A must be removed, and the text from
    // "#" after D2B must be dropped. The comment line between item1 and item2 must not end the
    // list.
    write_file(dir + "/20210602.log",
                        "[status]\r\ntop=3\r\n[log]\r\nitem0=\"" + D2A + "\"\r\nitem1=" + D2B +
                            " # with a comment\r\n; a comment line\r\nitem2=" + D2C + "\r\n");
    write_file(dir + "/20210603.log",
                        "[status]\ntop=2\n[log]\nitem0 = " + D3A + "\nitem1=" + D3B + "\n");
    // There is no item1 although top is 3: the gap must be skipped without an error or an empty
    // line. The JSON test later expects the second entry to keep its key, item2, and not be
    // renumbered.
    write_file(dir + "/status.log",
                        "[status]\ntop=3\n[log]\nitem0=" + LA +
                            "\nitem2=\"2021/06/04 - 08:15:00 : VALVE: \\\"quoted\\\" and # hash\"\n");
    // If this file or the next were taken for a day log, the entries X: rotated or X: notes would
    // turn up in the listing of everything.
    write_file(dir + "/20210604.log.1", "[log]\nitem0=2021/06/04 - 00:00:00 : X: rotated\n");
    write_file(dir + "/notes.txt", "[log]\nitem0=2021/06/04 - 00:00:00 : X: notes\n");
  }

  Result show(std::vector<std::string> args, const std::vector<std::string> &env = {}) {
    // The command and directory go in front, so {"-n", "2"} becomes show -d LOG -n 2 and a case
    // lists just its own options.
    args.insert(args.begin(), {"show", "-d", log_});
    return run(args, env);
  }
  std::string log_;
};

// ---- Options ---------------------------------------------------------------

struct ShowCase {
  const char *name;
  std::vector<std::string> args;
  std::vector<std::string> out;
};
// GoogleTest finds this by overload and prints the case name in a failure, not a dump of the
// struct's bytes.
void PrintTo(const ShowCase &c, std::ostream *os) { *os << c.name; }

class ShowTable : public Show, public ::testing::WithParamInterface<ShowCase> {};

// Also holds for cases that match nothing: empty output is still status 0 with a silent standard
// error.
TEST_P(ShowTable, ExactOutput) {
  const Result r = show(GetParam().args);
  EXPECT_EQ(r.out, lines(GetParam().out));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A bare date as a bound means its midnight: --until 2021-06-03 keeps D3A at 00:00:00 but drops
// D3B at 12:30. Filters come before the count: PUMP has D1, D2A and LA, so -n 2 gives D2A and LA.
// An entry without a time passes whenever its day touches the range, so D2B survives --since
// 2021-06-02 12:00 while D2A, at 10:00, does not. Sources must match whole and with case, while -g
// looks for a substring anywhere in the entry.
INSTANTIATE_TEST_SUITE_P(
    Table, ShowTable,
    ::testing::Values(
        ShowCase{"everything_oldest_first", {}, {D1, D2A, D2B, D2C, D3A, D3B, LA, LB}},
        ShowCase{"day", {"--day", "2021-06-02"}, {D2A, D2B, D2C}},
        ShowCase{"day_with_slashes", {"--day", "2021/06/03"}, {D3A, D3B}},
        ShowCase{"day_without_entries", {"--day", "2021-06-05"}, {}},
        // Both ends included; the unparsed entry goes by its day log.
        ShowCase{"since_until", {"--since", "2021-06-02", "--until", "2021-06-03"}, {D2A, D2B, D2C, D3A}},
        ShowCase{"since_time", {"--since", "2021-06-02 12:00"}, {D2B, D2C, D3A, D3B, LA, LB}},
        ShowCase{"since_seconds_T", {"--since", "2021-06-04T08:00:01"}, {LB}},
        ShowCase{"until_time", {"--until", "2021-06-01 09:00"}, {D1}},
        ShowCase{"until_before_time", {"--until", "2021-06-01 08:59:59"}, {}},
        ShowCase{"day_and_since", {"--day", "2021-06-03", "--since", "2021-06-03 06:00"}, {D3B}},
        ShowCase{"source", {"-s", "VALVE"}, {D2C, D3A, LB}},
        ShowCase{"source_exact", {"-s", "VALV"}, {}},
        ShowCase{"source_empty", {"-s", ""}, {D2B, D3B}},
        ShowCase{"grep_case", {"-g", "pump"}, {}},
        ShowCase{"grep_ignore_case", {"-g", "pump", "-i"}, {D1, D2A, LA}},
        ShowCase{"grep_semicolon", {"-g", "; high"}, {D2A}},
        ShowCase{"grep_quote", {"--grep", "\"quoted\""}, {LB}},
        ShowCase{"last_two", {"-n", "2"}, {LA, LB}},
        ShowCase{"last_three", {"-n", "3"}, {D3B, LA, LB}},
        ShowCase{"last_six", {"--lines", "6"}, {D2B, D2C, D3A, D3B, LA, LB}},
        ShowCase{"last_more_than_all", {"-n", "100"}, {D1, D2A, D2B, D2C, D3A, D3B, LA, LB}},
        ShowCase{"last_zero", {"-n", "0"}, {}},
        ShowCase{"last_of_source", {"-n", "2", "-s", "PUMP"}, {D2A, LA}},
        ShowCase{"last_in_range", {"-n", "1", "--until", "2021-06-02 23:00"}, {D2B}},
        ShowCase{"options_combined", {"-s", "VALVE", "-g", "o", "--since", "2021-06-03"}, {D3A, LB}}));

// The device's clock, through the virtual clock: 4 June 2021, 12:00 UTC.
std::vector<std::string> clock_at_noon() {
  // TZ=UTC keeps "today" and the hour arithmetic independent of the time zone of the machine
  // running the tests.
  std::vector<std::string> env = {std::string("LD_PRELOAD=") + VCLOCK_LIB, "TZ=UTC",
                                  "VCLOCK_START=1622808000"};
  // AddressSanitizer refuses to start when another library is loaded ahead of its runtime, as
  // LD_PRELOAD does here; the option turns that check off.
  if (std::string(EVENTLOG_SANITIZE).find("address") != std::string::npos)
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return env;
}

class ShowWhen : public Show, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(ShowWhen, RelativeToTheDeviceClock) {
  const Result r = show(GetParam().args, clock_at_noon());
  EXPECT_EQ(r.out, lines(GetParam().out));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Worked from 12:00 on 4 June: -4h is 08:00, which still includes LA, while -230m is 08:10, which
// leaves only LB at 08:15. -3d is 1 June 12:00, late enough for D1 at 09:00. With --day, -2d
// selects the whole of 2 June, so D2A at 10:00 is back, though --since -2d drops it. "--until
// today" stops at midnight, before LA.
INSTANTIATE_TEST_SUITE_P(
    Table, ShowWhen,
    ::testing::Values(ShowCase{"since_today", {"--since", "today"}, {LA, LB}},
                      ShowCase{"day_today", {"--day", "today"}, {LA, LB}},
                      ShowCase{"day_yesterday", {"--day", "yesterday"}, {D3A, D3B}},
                      ShowCase{"since_yesterday_until_today",
                               {"--since", "yesterday", "--until", "today"}, {D3A, D3B}},
                      // 2 June 12:00: the unparsed entry goes by its day log.
                      ShowCase{"since_two_days_ago", {"--since", "-2d"}, {D2B, D2C, D3A, D3B, LA, LB}},
                      ShowCase{"day_two_days_ago", {"--day", "-2d"}, {D2A, D2B, D2C}},
                      ShowCase{"since_four_hours_ago", {"--since", "-4h"}, {LA, LB}},
                      ShowCase{"since_230_minutes_ago", {"--since", "-230m"}, {LB}},
                      ShowCase{"until_three_days_ago", {"--until", "-3d"}, {D1}}));

// ---- JSON, read back by node ------------------------------------------------

// Each line parsed by JSON.parse; printed back as the fields' values with
// every string as the hex of its UTF-8 bytes, so that the comparison is
// byte-exact.
const char DECODER[] =
    "const hex = v => v === null ? 'null' : Buffer.from(v, 'utf8').toString('hex');"
    "const lines = require('fs').readFileSync(0, 'utf8').split('\\n');"
    "if (lines.pop() !== '') throw new Error('no newline at the end');"
    "for (const line of lines) {"
    "  const o = JSON.parse(line);"
    "  const keys = Object.keys(o).join(',');"
    "  if (keys !== 'time,source,message,day,key,file') throw new Error(keys);"
    "  console.log([o.time === null ? 'null' : o.time, hex(o.source), hex(o.message),"
    "               o.day === null ? 'null' : o.day, o.key, o.file].join(' '));"
    "}";

std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: a byte such as 0xe9 in a signed char would shift to a negative
  // index. Here it gives digits 14 and 9, "e9".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Sets ran to false when node is not in PATH, so that the caller can skip; the skip has to happen
// in the test body. If the decoder throws, the expectation on its status fails with node's own
// error text, and the lines printed up to then are returned.
std::string decode_json(const std::string &json, bool &ran) {
  const std::string node = evtest::find_program("node");
  ran = !node.empty();
  if (!ran) return "";
  Result r = evtest::run_program(node, {"-e", DECODER}, {}, json);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The range starts at 23:00 on 2 June, which leaves out D2A but keeps D2B, as that has no time to
// compare. So the first line is the one with a null time, and both kinds of empty source are
// covered.
TEST_F(Show, JsonFieldsOfEveryKindOfEntry) {
  const Result r = show({"--json", "--since", "2021-06-02 23:00"});
  ASSERT_EQ(r.status, 0);
  // Exact bytes too: the order of the fields and the escapes.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "{\"time\":null,\"source\":\"\",\"message\":\"not an entry\",\"day\":\"2021-06-02\","
            "\"key\":\"item1\",\"file\":\"20210602.log\"}");
  // The byte comparison above comes first, so part of the test still counts where node is missing.
  bool ran;
  const std::string decoded = decode_json(r.out, ran);
  if (!ran) GTEST_SKIP() << "node is not installed (tools/run-tests.sh installs nodejs)";
  // An empty source has an empty hex string, so two spaces stand in a row there, just as the
  // decoder's join(' ') prints an empty element.
  EXPECT_EQ(decoded,
            "null " + hex("") + " " + hex(D2B) + " 2021-06-02 item1 20210602.log\n" +
                "2021-06-02T23:59:59 " + hex("VALVE") + " " + hex("closed") +
                " 2021-06-02 item2 20210602.log\n" + "2021-06-03T00:00:00 " + hex("VALVE") + " " +
                hex("opened") + " 2021-06-03 item0 20210603.log\n" + "2021-06-03T12:30:00 " +
                hex("") + " " + hex("no source") + " 2021-06-03 item1 20210603.log\n" +
                "2021-06-04T08:00:00 " + hex("PUMP") + " " + hex("Boot") +
                " 2021-06-04 item0 status.log\n" + "2021-06-04T08:15:00 " + hex("VALVE") + " " +
                hex("\"quoted\" and # hash") + " 2021-06-04 item2 status.log\n");
}

struct BytesCase {
  const char *name;
  std::string stored;   // the message as the store reads it
  std::string decoded;  // what a JSON parser must read
};
void PrintTo(const BytesCase &c, std::ostream *os) { *os << c.name; }

class JsonBytes : public Show, public ::testing::WithParamInterface<BytesCase> {};

// U+FFFD, the replacement character, in UTF-8.
const std::string FFFD = "\xef\xbf\xbd";

TEST_P(JsonBytes, ValidJsonWhateverTheBytes) {
  const BytesCase &c = GetParam();
  const std::string line = "2021/06/04 - 08:00:00 : S: " + c.stored;
  // Replaces the live log with a single entry, written without quotes, so backslashes and quotes
  // in the stored text are to come back unchanged. Together with --day this leaves exactly one
  // line to decode.
  write_file(log_ + "/status.log", "[status]\ntop=1\n[log]\nitem0=" + line + "\n");
  const Result r = show({"--json", "--day", "2021-06-04"});
  ASSERT_EQ(r.status, 0);
  bool ran;
  const std::string decoded = decode_json(r.out, ran);
  if (!ran) GTEST_SKIP() << "node is not installed (tools/run-tests.sh installs nodejs)";
  EXPECT_EQ(decoded, "2021-06-04T08:00:00 " + hex("S") + " " + hex(c.decoded) +
                         " 2021-06-04 item0 status.log\n");
  // Plain output keeps the bytes as stored.
  EXPECT_EQ(show({"--day", "2021-06-04"}).out, line + "\n");
}

// Each byte that is not part of valid UTF-8 becomes its own U+FFFD: two for the overlong c0 af,
// three for the surrogate ed a0 80, four for f4 90 80 80. A cut e2 82 also gives two, where many
// decoders would give one, so the case shows that the tool does the replacing and not node. The
// literals are split after escapes such as \x01 because a following "b" would be read as another
// hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonBytes,
    ::testing::Values(
        BytesCase{"quote_backslash", "a \\\"b\\\" \\ c", "a \\\"b\\\" \\ c"},
        BytesCase{"control_bytes", "a\x01" "b\x1f" "c\x7f" "d\tq", "a\x01" "b\x1f" "c\x7f" "d\tq"},
        BytesCase{"utf8_kept", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        BytesCase{"lone_bytes", "a\xff" "b\x80" "c", "a" + FFFD + "b" + FFFD + "c"},
        BytesCase{"overlong", "a\xc0\xaf" "b", "a" + FFFD + FFFD + "b"},
        BytesCase{"surrogate", "a\xed\xa0\x80" "b", "a" + FFFD + FFFD + FFFD + "b"},
        BytesCase{"beyond_u10ffff", "a\xf4\x90\x80\x80", "a" + FFFD + FFFD + FFFD + FFFD},
        BytesCase{"cut_sequence", "a\xe2\x82", "a" + FFFD + FFFD},
        BytesCase{"latin1", "caf\xe9 ok", "caf" + FFFD + " ok"}));

// ---- Which files are read ----------------------------------------------------

// A FIFO under a day log's name would block whoever opens it: the runs below
// end within the run's time limit only if it is never opened.
TEST_F(Show, DayLogsOutsideTheRangeAreNeverOpened) {
  // Both names sort before the fixture's days, so a correct run has no reason to touch them. The
  // directory adds a second trap: opening it would not block, but reading it would show up as an
  // error.
  ASSERT_EQ(mkfifo((log_ + "/20210520.log").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((log_ + "/20210521.log").c_str(), 0755), 0);
  // The count of 8 is exactly what the fixture holds from 1 June on (1 + 3 + 2 + 2), so the newest
  // files already satisfy it. With 9 the tool would have to go on to the May logs.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--since", "2021-06-01"}, {"--day", "2021-06-01"}, {"-n", "8"}}) {
    const Result r = show(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.err, "") << args[0];
  }
  EXPECT_EQ(show({"-n", "8"}).out, lines({D1, D2A, D2B, D2C, D3A, D3B, LA, LB}));
}

TEST_F(Show, WhatIsNoFileInTheRangeIsAnErrorButTheRestIsShown) {
  ASSERT_EQ(mkfifo((log_ + "/20210520.log").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((log_ + "/20210521.log").c_str(), 0755), 0);
  // Without a range the May names are in play. Had the tool blocked on the FIFO, the run would
  // have been killed after 20 seconds with status -1, so status 2 also shows that it did not wait.
  // Errors are expected in date order, and all eight entries still appear.
  const Result r = show({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "eventlog: " + log_ + "/20210520.log: not a regular file\n" + "eventlog: " +
                       log_ + "/20210521.log: not a regular file\n");
  EXPECT_EQ(r.out, lines({D1, D2A, D2B, D2C, D3A, D3B, LA, LB}));
}

TEST_F(Show, NoLiveLogNoDayLogs) {
  // First just the live log goes, and the last two entries must then come from the newest day log.
  // After the loop no log is left at all, and an empty directory counts as an empty log, not an
  // error.
  unlink((log_ + "/status.log").c_str());
  EXPECT_EQ(show({"-n", "2"}).out, lines({D3A, D3B}));
  for (const char *name : {"20210601.log", "20210602.log", "20210603.log", "index.log"})
    unlink((log_ + "/" + name).c_str());
  const Result r = show({});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Day logs that no index lists are shown all the same.
TEST_F(Show, DayLogsFoundByTheDirectoryWithoutTheIndex) {
  unlink((log_ + "/index.log").c_str());
  EXPECT_EQ(show({"--until", "2021-06-01 23:59"}).out, lines({D1}));
}

// ---- days ------------------------------------------------------------------

TEST_F(Show, DaysNewestFirstWithCounts) {
  // 4 June is not listed, because its entries are in the live log and not in a day log.
  const Result r = run({"days", "-d", log_});
  EXPECT_EQ(r.out, "2021-06-03 2\n2021-06-02 3\n2021-06-01 1\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The index is left as it was: it still names 2 June and knows nothing of 5 June. The new
  // listing must follow the files in the directory instead, and an empty day log is shown with a
  // count of 0.
  unlink((log_ + "/20210602.log").c_str());
  write_file(log_ + "/20210605.log", "");
  EXPECT_EQ(run({"days", "--dir", log_}).out, "2021-06-05 0\n2021-06-03 2\n2021-06-01 1\n");
}

// ---- Errors and help ----------------------------------------------------------

struct ErrorCase {
  const char *name;
  std::vector<std::string> args;
  const char *message;  // standard error, "@" standing for the log directory
};
void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.name; }

// Unlike Show's own helper, these cases give the whole command line, command included, since some
// of them test a missing or unknown command.
class Errors : public Show, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(Errors, StatusTwoAndOneLine) {
  std::vector<std::string> args = GetParam().args;
  // Log directories are made at run time, so the static table cannot hold their path. Only a
  // leading "@" is replaced: "@/none" becomes the log directory plus "/none".
  for (std::string &a : args)
    if (a.rfind("@", 0) == 0) a.replace(0, 1, log_);
  const Result r = run(args);
  std::string message = GetParam().message;
  // Replaces the first "@" alone, so a message can name the directory once.
  if (size_t at = message.find('@'); at != std::string::npos) message.replace(at, 1, log_);
  EXPECT_EQ(r.err, message);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 2);
}

// An argument that starts with a dash is still taken as the option's value: "-n -1" and "--since
// -3w" must complain about the value, not about an unknown option. Relative hours are refused for
// --day although --since takes them, because a day needs a date. Dates need two-digit months and
// days, so 2021-6-4 is refused too.
INSTANTIATE_TEST_SUITE_P(
    Table, Errors,
    ::testing::Values(
        ErrorCase{"no_command", {}, "usage: eventlog COMMAND [OPTIONS]   (eventlog COMMAND --help)\n\n"
                                    "  add    add an entry, or one per line of standard input\n"
                                    "  show   print the entries, oldest first; -f follows new ones\n"
                                    "  days   list the day logs with their entry counts, newest first\n\n"
                                    "Exit status: 0 done; 2 usage error, or a file that cannot be read or written.\n"},
        ErrorCase{"unknown_command", {"tail"}, "eventlog: unknown command tail (see eventlog --help)\n"},
        ErrorCase{"unknown_option", {"show", "-x"}, "eventlog: show: unknown option -x (see eventlog show --help)\n"},
        ErrorCase{"unknown_long_option", {"show", "--colour"},
                  "eventlog: show: unknown option --colour (see eventlog show --help)\n"},
        ErrorCase{"missing_argument", {"show", "--since"},
                  "eventlog: show: missing argument of --since (see eventlog show --help)\n"},
        ErrorCase{"bad_when", {"show", "-d", "@", "--since", "2021-6-4"},
                  "eventlog: show: --since: not a WHEN: 2021-6-4 (see eventlog show --help)\n"},
        ErrorCase{"bad_month", {"show", "-d", "@", "--until", "2021-13-01"},
                  "eventlog: show: --until: not a WHEN: 2021-13-01 (see eventlog show --help)\n"},
        ErrorCase{"time_in_day", {"show", "-d", "@", "--day", "2021-06-04 08:00"},
                  "eventlog: show: --day: not a DATE: 2021-06-04 08:00 (see eventlog show --help)\n"},
        ErrorCase{"hours_in_day", {"show", "-d", "@", "--day", "-3h"},
                  "eventlog: show: --day: not a DATE: -3h (see eventlog show --help)\n"},
        ErrorCase{"bad_relative", {"show", "-d", "@", "--since", "-3w"},
                  "eventlog: show: --since: not a WHEN: -3w (see eventlog show --help)\n"},
        ErrorCase{"negative_count", {"show", "-d", "@", "-n", "-1"},
                  "eventlog: show: -n takes a number, not -1 (see eventlog show --help)\n"},
        ErrorCase{"count_with_text", {"show", "-d", "@", "-n", "5x"},
                  "eventlog: show: -n takes a number, not 5x (see eventlog show --help)\n"},
        ErrorCase{"extra_argument", {"show", "-d", "@", "status.log"},
                  "eventlog: show: unexpected argument status.log (see eventlog show --help)\n"},
        ErrorCase{"missing_directory", {"show", "-d", "@/none"},
                  "eventlog: @/none: cannot read: No such file or directory\n"},
        ErrorCase{"directory_is_a_file", {"show", "-d", "@/index.log"},
                  "eventlog: @/index.log: cannot read: Not a directory\n"},
        ErrorCase{"days_missing_directory", {"days", "-d", "@/none"},
                  "eventlog: @/none: cannot read: No such file or directory\n"},
        ErrorCase{"days_unknown_option", {"days", "-n", "3"},
                  "eventlog: days: unknown option -n (see eventlog days --help)\n"}));

TEST_F(Show, HelpOfEachCommand) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--help"}, {"show", "--help"}, {"show", "-h"}, {"days", "--help"}}) {
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << args.back();
    EXPECT_EQ(r.err, "") << args.back();
    // rfind with position 0 can match only at the start, so this is a prefix test. The lone
    // "--help" must show the general usage with the word COMMAND; the others must name their own
    // command, as in "usage: eventlog show".
    EXPECT_EQ(r.out.rfind("usage: eventlog " + (args.size() == 1 ? std::string("COMMAND") : args[0]), 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("Exit status"), std::string::npos) << r.out;
  }
  const Result version = run({"--version"});
  // The macro has to expand to a string literal, as it is joined to its neighbours at compile
  // time.
  EXPECT_EQ(version.out, "eventlog " EVENTLOG_VERSION_EXPECTED "\n");
  EXPECT_EQ(version.status, 0);
}

TEST_F(Show, OutputThatCannotBeWrittenIsAnError) {
  // On Linux /dev/full opens normally but fails every write with ENOSPC. The tool must therefore
  // check its output, and not just its input files, before it reports success.
  const Result r = evtest::run_program(EVENTLOG_TOOL, {"show", "-d", log_}, {}, "", "/dev/full");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "eventlog: standard output: No space left on device\n");
}

}  // namespace
