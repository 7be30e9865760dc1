// Start-up (pass, restart flag, boot entry) and the day check, in process.
#include <string>
#include <vector>

#include "fixture.h"

namespace svc {
namespace {

// BOOT_LINE spells out this time, so the two must be changed together.
const struct tm NOW = make_tm(2021, 6, 4, 10, 1, 0);
// Made of three parts: the time of NOW, the name that tests put under L in settings.inf, and the
// boot text of MESSAGES.
const std::string BOOT_LINE = "2021/06/04 - 10:01:00 : PUMP-STATION-3: Device started";
const std::string MESSAGES = "[system]\nboot=Device started\n";

// Every test starts with the usual boot message in place. Settings are written by the tests that
// depend on them.
class StartUp : public ServiceRoot {
 protected:
  void SetUp() override {
    ServiceRoot::SetUp();
    put("kiv/messages.conf", MESSAGES);
  }
  // Start-up with Now; returns the last day. What the pass at start prints
  // is checked where it matters.
  int start(const struct tm &now = NOW) {
    int last_day = 0;
    start_up(now, &last_day);
    return last_day;
  }
  // Returns nullopt for a missing file, which lets tests tell a deleted live log from an empty
  // one.
  std::optional<std::string> live_log() const { return read_file(at("www/log/status.log")); }
};

// With no restart flag in the settings the entry is written, the day of the month is handed back,
// and settings.inf stays untouched.
TEST_F(StartUp, BootEntryCreatesAMissingLiveLog) {
  put("kiv/settings.inf", "L=PUMP-STATION-3\n");
  int last_day = 0;
  EXPECT_EQ(start_up(NOW, &last_day), "");
  EXPECT_EQ(last_day, 4);
  EXPECT_EQ(live_log(), "[status]\ntop=1\n[log]\nitem0=" + BOOT_LINE + "\n");
  EXPECT_EQ(read_file(at("kiv/settings.inf")), "L=PUMP-STATION-3\n");
}

// The counter decides, not the number of lines: with top=9 and only item8 present, the entry goes
// to item9 and the free positions below stay free.
TEST_F(StartUp, BootEntryTakesThePositionOfTheCounter) {
  put("kiv/settings.inf", "L=PUMP-STATION-3\n");
  put("www/log/status.log", log_file(9, {{8, "2021/06/04 - 09:00:00 : A: today"}}));
  start();
  EXPECT_EQ(live_log(), log_file(10, {{8, "2021/06/04 - 09:00:00 : A: today"}, {9, BOOT_LINE}}));
}

// Any number other than zero counts as set, including -1 and 0x10. A zero, a word, an empty value
// or no line at all leads to a boot entry. Only the line ahead of the first section is the flag,
// so the one under [other] stays.
TEST_F(StartUp, NonZeroRestartFlagIsUsedUpInsteadOfABootEntry) {
  struct Row {
    std::string settings;
    // True when the first start writes a boot entry; the settings must then be unchanged, and
    // settings_after is left empty.
    bool entry;
    std::string settings_after;  // when the flag was used up
  };
  const std::vector<Row> rows = {
      {"restart=1\nL=PUMP-STATION-3\n", false, "L=PUMP-STATION-3\n"},
      {"L=PUMP-STATION-3\nrestart=1\n[other]\nrestart=1\n", false,
       "L=PUMP-STATION-3\n[other]\nrestart=1\n"},
      {"restart=-1\nL=PUMP-STATION-3\n", false, "L=PUMP-STATION-3\n"},
      {"restart=0x10\nL=PUMP-STATION-3\n", false, "L=PUMP-STATION-3\n"},
      {"restart=0\nL=PUMP-STATION-3\n", true, ""},
      {"L=PUMP-STATION-3\n", true, ""},
      {"restart=yes\nL=PUMP-STATION-3\n", true, ""},
      {"restart=\nL=PUMP-STATION-3\n", true, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.settings);
    put("kiv/settings.inf", row.settings);
    start();
    if (row.entry) {
      EXPECT_EQ(live_log(), log_file(1, {{0, BOOT_LINE}}));
      EXPECT_EQ(read_file(at("kiv/settings.inf")), row.settings);
    } else {
      EXPECT_EQ(live_log(), std::nullopt);
      EXPECT_EQ(read_file(at("kiv/settings.inf")), row.settings_after);
      // The flag is used up: the next start writes its entry.
      start();
      EXPECT_EQ(live_log(), log_file(1, {{0, BOOT_LINE}}));
    }
    // The next row expects its entry at item0 with a counter of 1, so it must begin without a live
    // log.
    remove_tree(at("www/log/status.log"));
  }
}

// A missing L and a blank L differ: the first gives the default name, the second gives anonymous.
// An L inside a section counts as missing. Blanks in front are dropped even within quotes, and a
// name of 120 characters is cut to 99.
TEST_F(StartUp, OriginatorNameDefaultsAndCuts) {
  struct Row {
    std::optional<std::string> settings;  // nullopt: no settings file
    std::string name;
  };
  const std::vector<Row> rows = {
      {std::nullopt, "SPARE-PID-KIV"},
      {"restart=0\n", "SPARE-PID-KIV"},
      {"[site]\nL=in a section\n", "SPARE-PID-KIV"},
      {"L=\n", "anonymous"},
      {"L=\"   \"\n", "anonymous"},
      {"L=\"\t \"\n", "anonymous"},
      {"L=\"  north gate\"\n", "north gate"},
      {"L =   north gate   ; comment\n", "north gate"},
      {"L=" + std::string(120, 'n') + "\n", std::string(99, 'n')},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.settings.value_or("(no file)"));
    if (row.settings)
      put("kiv/settings.inf", *row.settings);
    else
      remove_tree(at("kiv/settings.inf"));
    start();
    EXPECT_EQ(live_log(),
              log_file(1, {{0, "2021/06/04 - 10:01:00 : " + row.name + ": Device started"}}));
    remove_tree(at("www/log/status.log"));
  }
}

// Each variant leaves the boot text missing or empty, the last one by placing it outside [system].
// The live log must stay the same to the byte, its counter included.
TEST_F(StartUp, EmptyOrMissingBootMessageAddsNothing) {
  // The only entry is today's, so the pass at start leaves this log alone and any change would
  // come from the boot entry.
  const std::string live = log_file(3, {{2, "2021/06/04 - 09:00:00 : A: today"}});
  for (const std::optional<std::string> &messages :
       {std::optional<std::string>(), std::optional<std::string>("[system]\n"),
        std::optional<std::string>("[system]\nboot=\n"),
        std::optional<std::string>("[system]\nboot=\"\"\n"),
        std::optional<std::string>("[system]\nboot=   ; blanks and a comment\n"),
        std::optional<std::string>("boot=Device started\n[other]\nboot=Device started\n")}) {
    SCOPED_TRACE(messages.value_or("(no file)"));
    if (messages)
      put("kiv/messages.conf", *messages);
    else
      remove_tree(at("kiv/messages.conf"));
    put("www/log/status.log", live);
    start();
    EXPECT_EQ(live_log(), live);
  }
  // messages.conf still holds the last variant here. Without a message, a missing live log must
  // not be created either.
  remove_tree(at("www/log/status.log"));
  start();
  EXPECT_EQ(live_log(), std::nullopt);
}

// Name and message are both given longer than they are kept: 120 characters are cut to 99 and 200
// to 127.
TEST_F(StartUp, LongestLineIsStoredWhole) {
  put("kiv/settings.inf", "L=" + std::string(120, 'o') + "\n");
  put("kiv/messages.conf", "[system]\nboot=" + std::string(200, 'm') + "\n");
  start();
  const std::string line =
      "2021/06/04 - 10:01:00 : " + std::string(99, 'o') + ": " + std::string(127, 'm');
  // Checks the test's own sum: 24 for date and time, 99 for the name, 2 for the separator and 127
  // for the message make 252.
  ASSERT_EQ(line.size(), 252u);
  EXPECT_EQ(live_log(), log_file(1, {{0, line}}));
}

// The name and message are quoted in their files because they hold # and ;, which would otherwise
// begin a comment.
TEST_F(StartUp, MessageWithCommentCharactersSurvivesTheRoundTrip) {
  put("kiv/settings.inf", "L=\"#7\"\n");
  put("kiv/messages.conf", "[system]\nboot=\"Started; \\\"cold\\\" boot \"\n");
  start();
  // The line is 2021/06/04 - 10:01:00 : #7: Started; "cold" boot (with the
  // blank at the end), written in quotes.
  EXPECT_EQ(live_log(), "[status]\ntop=1\n[log]\nitem0=\"2021/06/04 - 10:01:00 : #7: "
                        "Started; \\\"cold\\\" boot \"\n");
  // Archived the next day exactly as written.
  pass(make_tm(2021, 6, 5));
  EXPECT_EQ(read_file(at("www/log/20210604.log")),
            "[status]\ntop=1\n[log]\nitem0=\"2021/06/04 - 10:01:00 : #7: "
            "Started; \\\"cold\\\" boot \"\n");
  EXPECT_EQ(live_log(), std::nullopt);
}

// Position 0 is empty on purpose, so the printed line proves that the pass ran. Had the boot entry
// come first, it would have taken item2 and kept the old live log with its counter alive.
TEST_F(StartUp, PassWithASetClockRunsBeforeTheBootEntry) {
  put("kiv/settings.inf", "L=PUMP-STATION-3\n");
  put("www/log/status.log", log_file(2, {{1, "2021/06/03 - 22:00:00 : A: yesterday"}}));
  int last_day = 0;
  EXPECT_EQ(start_up(NOW, &last_day), "Empty line at item0\n");
  EXPECT_EQ(last_day, 4);
  // The emptied live log was deleted: the boot entry starts a new one.
  EXPECT_EQ(logs(), (Tree{
                        {"status.log", log_file(1, {{0, BOOT_LINE}})},
                        {"20210603.log", log_file(1, {{0, "2021/06/03 - 22:00:00 : A: yesterday"}})},
                        {"index.log", log_file(1, {{0, "2021/06/03"}})},
                    }));
}

// While the clock is unset, start-up still writes its entry, with the date as it stands, but
// records no day. The later check therefore sees a new day and runs the pass that was left out.
TEST_F(StartUp, UnsetClockRunsNoPassUntilACheckFindsItSet) {
  put("kiv/settings.inf", "L=PUMP-STATION-3\n");
  put("www/log/status.log", log_file(1, {{0, "2021/06/03 - 22:00:00 : A: before"}}));
  // 2000 is the last year of an unset clock.
  EXPECT_EQ(start(make_tm(2000, 12, 31, 23, 59, 59)), BACKUPLOG_NO_DAY);
  const std::string unset_entry = "2000/12/31 - 23:59:59 : PUMP-STATION-3: Device started";
  EXPECT_EQ(live_log(), log_file(2, {{0, "2021/06/03 - 22:00:00 : A: before"}, {1, unset_entry}}));

  int last_day = BACKUPLOG_NO_DAY;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(backuplog_check(&NOW, &last_day), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The check records the day itself. In the index below, the counter stays at 2 although item1 is
  // gone: the sweep deletes entries but never lowers the counter.
  EXPECT_EQ(last_day, 4);
  // The entry of the unset clock went to a day log that the same pass swept.
  EXPECT_EQ(logs(), (Tree{
                        {"20210603.log", log_file(1, {{0, "2021/06/03 - 22:00:00 : A: before"}})},
                        {"index.log", log_file(2, {{0, "2021/06/03"}})},
                    }));
}

// Only the day of the month is compared, so moving from 4 June to 4 July runs nothing. Years up to
// 2000 run nothing either, whatever the day, and 2001 is the first that does.
TEST_F(StartUp, DayCheckRunsAPassOnlyWhenTheDayOfTheMonthChanged) {
  struct Row {
    const char *name;
    int last_day;
    struct tm now;
    bool runs;
  };
  const std::vector<Row> rows = {
      {"same day", 4, make_tm(2021, 6, 4, 23, 59, 30), false},
      {"first check after midnight", 4, make_tm(2021, 6, 5, 0, 0, 0), true},
      {"clock set forward to the same day of a later month", 4, make_tm(2021, 7, 4), false},
      {"clock set forward by a year, same day", 4, make_tm(2022, 6, 4), false},
      {"clock set at last, after an unset start", BACKUPLOG_NO_DAY, make_tm(2021, 6, 4), true},
      {"unset clock on another day", 4, make_tm(2000, 6, 5), false},
      {"first year of a set clock", 4, make_tm(2001, 1, 1), true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Each pass reports the empty position 0, which shows that it ran.
    put("www/log/status.log", "[status]\ntop=1\n");
    // A copy, because the check writes to it when a pass runs; the row keeps the old value for the
    // comparison below.
    int last_day = row.last_day;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(backuplog_check(&row.now, &last_day), row.runs ? 1 : 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), row.runs ? "Empty line at item0\n" : "");
    EXPECT_EQ(last_day, row.runs ? row.now.tm_mday : row.last_day);
  }
}

}  // namespace
}  // namespace svc
