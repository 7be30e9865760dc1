// The real backuplog, run against a private /kiv and /www with a virtual
// clock (see examples/sandbox.c and examples/vclock.c).
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace svc {
namespace {

// Exit status of a service ended by the virtual clock.
constexpr int ENDED_BY_CLOCK = 42;
// Exit status of the sandbox when it cannot make the namespace.
constexpr int SANDBOX_CANNOT = 77;

enum class Output { Captured, ClosedPipe };
// Whether the device's web area holds the log directory before the start.
enum class LogDir { Present, Missing };

struct Outcome {
  std::string skip;  // non-empty: why the run could not be made
  int status = -1;
  std::string out, err;
  Tree files;  // "kiv/..." and "www/..." as the service left them
};

std::string why_not_possible() {
  if (geteuid() != 0) return "needs root for a private mount namespace with a tmpfs on /kiv and /www";
  return "";
}

// The virtual clock is preloaded ahead of the AddressSanitizer runtime of a
// sanitized build; the runtime accepts that once told to.
bool sanitized_with_asan() {
  return std::string(SERVICE_SANITIZE).find("address") != std::string::npos;
}

// Boots the device once: the service runs from Seed until the virtual clock
// (configured by Clock, VCLOCK_* settings) ends it.
Outcome boot(const Tree &seed, const std::vector<std::string> &clock,
         Output output = Output::Captured, LogDir log_dir = LogDir::Present) {
  Outcome run;
  run.skip = why_not_possible();
  if (!run.skip.empty()) return run;
  TempDir work;
  make_dirs(work / (log_dir == LogDir::Present ? "seed/www/log" : "seed/www"));
  write_tree(work / "seed", seed);
  std::vector<std::string> args = {SANDBOX_EXE, "-t", "60", work / "seed", work / "out",
                                   "/usr/bin/env", "-i", "TZ=UTC",
                                   std::string("LD_PRELOAD=") + VCLOCK_LIB};
  if (sanitized_with_asan()) args.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  // Under a user-mode emulator the programs started here find their
  // target's loader and libraries through this; "env -i" would drop it.
  if (const char *prefix = getenv("QEMU_LD_PREFIX"))
    args.push_back(std::string("QEMU_LD_PREFIX=") + prefix);
  args.insert(args.end(), clock.begin(), clock.end());
  args.push_back(BACKUPLOG_EXE);
  std::vector<char *> argv;
  for (std::string &arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string out_path = work / "stdout", err_path = work / "stderr";

  const pid_t child = fork();
  if (child == 0) {
    int out = -1;
    if (output == Output::ClosedPipe) {
      int ends[2];
      if (pipe(ends) != 0) _exit(126);
      close(ends[0]);
      out = ends[1];
    } else {
      out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) {
    run.status = -2;
    return run;
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_file(out_path).value_or("");
  run.err = read_file(err_path).value_or("");
  if (run.status == SANDBOX_CANNOT) run.skip = run.err;
  run.files = read_tree(work / "out");
  return run;
}

#define BOOT_OR_SKIP(run, ...)             \
  const Outcome run = boot(__VA_ARGS__);       \
  if (!run.skip.empty()) GTEST_SKIP() << run.skip

std::string at(long long t) { return std::to_string(t); }

const std::string SETTINGS = "L=PUMP-STATION-3\n";
const std::string MESSAGES = "[system]\nboot=Device started\n";
const Tree DEVICE = {{"kiv/settings.inf", SETTINGS}, {"kiv/messages.conf", MESSAGES}};

Tree with(Tree tree, const Tree &more) {
  for (const auto &[path, bytes] : more) tree[path] = bytes;
  return tree;
}

std::string boot_line(const std::string &stamp) {
  return stamp + " : PUMP-STATION-3: Device started";
}

TEST(EndToEnd, StartsAfterOneMinuteWithOneClockReadingThenChecksEvery30Seconds) {
  const long long t0 = epoch_of(2021, 6, 4, 10, 0, 0);
  const std::string yesterday = "2021/06/03 - 22:00:00 : A: yesterday";
  BOOT_OR_SKIP(run,
               with(DEVICE, {{"www/log/status.log", log_file(2, {{1, yesterday}})}}),
               {"VCLOCK_START=" + at(t0), "VCLOCK_TRACE=1", "VCLOCK_STOP_AFTER=3"});
  EXPECT_EQ(run.status, ENDED_BY_CLOCK) << run.err;
  // Start-up reads the clock once; the first check follows at once.
  EXPECT_EQ(run.err, "sleep 60 " + at(t0 + 60) + "\ntime " + at(t0 + 60) + "\ntime " +
                         at(t0 + 60) + "\nsleep 30 " + at(t0 + 90) + "\ntime " + at(t0 + 90) +
                         "\nstop " + at(t0 + 90) + "\n");
  // Printed by the pass at start, and flushed: the process ended by _exit.
  EXPECT_EQ(run.out, "Empty line at item0\n");
  EXPECT_EQ(run.files, with(DEVICE, {
                                        {"www/log/status.log",
                                         log_file(1, {{0, boot_line("2021/06/04 - 10:01:00")}})},
                                        {"www/log/20210603.log", log_file(1, {{0, yesterday}})},
                                        {"www/log/index.log", log_file(1, {{0, "2021/06/03"}})},
                                    }));
}

TEST(EndToEnd, MidnightsArchiveTheBootEntryAndMonthsLaterTheSweepRemovesIt) {
  const long long t0 = epoch_of(2021, 6, 4, 23, 58, 0);
  BOOT_OR_SKIP(first, DEVICE,
               {"VCLOCK_START=" + at(t0), "VCLOCK_STOP_AT=" + at(epoch_of(2021, 6, 6, 0, 0, 30))});
  EXPECT_EQ(first.status, ENDED_BY_CLOCK) << first.err;
  EXPECT_EQ(first.out, "");
  const std::string entry = boot_line("2021/06/04 - 23:59:00");
  EXPECT_EQ(first.files, with(DEVICE, {
                                          {"www/log/20210604.log", log_file(1, {{0, entry}})},
                                          {"www/log/index.log", log_file(1, {{0, "2021/06/04"}})},
                                      }));

  // Three months and a day later, the pass at start sweeps that day log.
  BOOT_OR_SKIP(later, first.files,
               {"VCLOCK_START=" + at(epoch_of(2021, 9, 5, 8, 0, 0)), "VCLOCK_STOP_AFTER=2"});
  EXPECT_EQ(later.status, ENDED_BY_CLOCK) << later.err;
  EXPECT_EQ(later.out, "");
  EXPECT_EQ(later.files,
            with(DEVICE, {
                             {"www/log/index.log", log_file(1, {})},
                             {"www/log/status.log",
                              log_file(1, {{0, boot_line("2021/09/05 - 08:01:00")}})},
                         }));
}

// Devices stay in the field for decades: on a 32-bit target the clock must
// go on past January 2038 (a 32-bit time_t would wrap to 1901 and read as a
// clock that is not set).
TEST(EndToEnd, ClockBeyond2038DatesTheBootEntryAndTheMidnightCheckArchivesIt) {
  BOOT_OR_SKIP(run, DEVICE,
               {"VCLOCK_START=" + at(epoch_of(2040, 6, 4, 23, 58, 0)),
                "VCLOCK_STOP_AT=" + at(epoch_of(2040, 6, 5, 0, 0, 30))});
  EXPECT_EQ(run.status, ENDED_BY_CLOCK) << run.err;
  EXPECT_EQ(run.out, "");
  const std::string entry = boot_line("2040/06/04 - 23:59:00");
  EXPECT_EQ(run.files, with(DEVICE, {
                                        {"www/log/20400604.log", log_file(1, {{0, entry}})},
                                        {"www/log/index.log", log_file(1, {{0, "2040/06/04"}})},
                                    }));
}

TEST(EndToEnd, UnsetClockDatesTheBootEntryAndTheFirstSetCheckRunsThePass) {
  const std::vector<std::string> clock = {"VCLOCK_START=0",
                                          "VCLOCK_SET=3=" + at(epoch_of(2021, 6, 4, 10, 0, 0))};
  std::vector<std::string> before_set = clock, after_set = clock;
  before_set.push_back("VCLOCK_STOP_AFTER=3");
  after_set.push_back("VCLOCK_STOP_AFTER=5");

  BOOT_OR_SKIP(unset, DEVICE, before_set);
  EXPECT_EQ(unset.status, ENDED_BY_CLOCK) << unset.err;
  EXPECT_EQ(unset.files,
            with(DEVICE, {{"www/log/status.log",
                           log_file(1, {{0, boot_line("1970/01/01 - 00:01:00")}})}}));

  // The entry goes to 19700101.log, which the same pass sweeps at once.
  BOOT_OR_SKIP(set, DEVICE, after_set);
  EXPECT_EQ(set.status, ENDED_BY_CLOCK) << set.err;
  EXPECT_EQ(set.out, "");
  EXPECT_EQ(set.files, with(DEVICE, {{"www/log/index.log", log_file(1, {})}}));
}

TEST(EndToEnd, ClockSetForwardToTheSameDayOfAnotherMonthRunsNoPass) {
  const std::vector<std::string> clock = {
      "VCLOCK_START=" + at(epoch_of(2021, 6, 4, 12, 0, 0)),
      "VCLOCK_SET=3=" + at(epoch_of(2021, 7, 4, 12, 0, 0))};
  std::vector<std::string> same_day = clock, next_day = clock;
  same_day.push_back("VCLOCK_STOP_AT=" + at(epoch_of(2021, 7, 4, 23, 59, 59)));
  next_day.push_back("VCLOCK_STOP_AT=" + at(epoch_of(2021, 7, 5, 0, 0, 0)));
  const std::string entry = boot_line("2021/06/04 - 12:01:00");

  BOOT_OR_SKIP(jumped, DEVICE, same_day);
  EXPECT_EQ(jumped.status, ENDED_BY_CLOCK) << jumped.err;
  EXPECT_EQ(jumped.files, with(DEVICE, {{"www/log/status.log", log_file(1, {{0, entry}})}}));

  BOOT_OR_SKIP(after, DEVICE, next_day);
  EXPECT_EQ(after.status, ENDED_BY_CLOCK) << after.err;
  EXPECT_EQ(after.files, with(DEVICE, {
                                          {"www/log/20210604.log", log_file(1, {{0, entry}})},
                                          {"www/log/index.log", log_file(1, {{0, "2021/06/04"}})},
                                      }));
}

TEST(EndToEnd, RestartFlagSuppressesTheBootEntryOfOneStart) {
  const std::vector<std::string> clock = {"VCLOCK_START=" + at(epoch_of(2021, 6, 4, 10, 0, 0)),
                                          "VCLOCK_STOP_AFTER=2"};
  BOOT_OR_SKIP(restart, with(DEVICE, {{"kiv/settings.inf", "restart=1\n" + SETTINGS}}), clock);
  EXPECT_EQ(restart.status, ENDED_BY_CLOCK) << restart.err;
  EXPECT_EQ(restart.files, DEVICE);

  BOOT_OR_SKIP(next, restart.files, clock);
  EXPECT_EQ(next.files, with(DEVICE, {{"www/log/status.log",
                                       log_file(1, {{0, boot_line("2021/06/04 - 10:01:00")}})}}));
}

// A counter beyond every position a counter can hand out names none: the
// boot entry takes the first free position and repairs the counter.
TEST(EndToEnd, HugeLiveLogCounterIsRepairedByTheBootEntry) {
  const Tree seed = with(DEVICE, {{"www/log/status.log", "[status]\ntop=99999999999999999999\n"}});
  BOOT_OR_SKIP(unset, seed, {"VCLOCK_START=0", "VCLOCK_STOP_AFTER=2"});
  EXPECT_EQ(unset.status, ENDED_BY_CLOCK) << unset.err;
  EXPECT_EQ(unset.files.at("www/log/status.log"),
            log_file(1, {{0, boot_line("1970/01/01 - 00:01:00")}}));

  // The 1970 entry is archived, and swept at once with its day log; the
  // emptied live log goes, and the next boot entry starts a new one.
  BOOT_OR_SKIP(set, unset.files,
               {"VCLOCK_START=0", "VCLOCK_SET=1=" + at(epoch_of(2021, 6, 4, 10, 0, 0)),
                "VCLOCK_STOP_AFTER=2"});
  EXPECT_EQ(set.status, ENDED_BY_CLOCK) << set.err;
  EXPECT_EQ(set.out, "");
  EXPECT_EQ(set.files, with(DEVICE, {{"www/log/index.log", log_file(1, {})},
                                     {"www/log/status.log",
                                      log_file(1, {{0, boot_line("2021/06/04 - 10:00:00")}})}}));
}

TEST(EndToEnd, GarbageInEveryFileNeverCrashesNorTouchesAnythingOutsideTheLogDirectory) {
  const char raw[] = "\x01\x02\xff\xfe\x00\x7f[status\x00]\n\x80top=\x9b\n";
  const std::string binary(raw, sizeof raw - 1);
  std::vector<std::pair<long, std::string>> odd_values = {
      {102, "../../kiv/settings.inf"}, {101, "/"}, {100, ".."}, {99, "a/./b."},
      {98, "../secret"},               {97, "2021/06/03/../../.."}};
  const Tree seed = {
      {"kiv/settings.inf", binary + "restart=\xff\xfe\nL=" + std::string(3000, 'q') + "\n"},
      {"kiv/messages.conf", "[system]\n" + binary + "boot=\x01\xff" "Boot\x7f\n"},
      {"www/secret.log", "outside the log directory\n"},
      {"www/log/status.log", "[status]\ntop=3xyz\n[log]\nitem0=" + binary +
                                 "item2=2021/06/03 ok\n" + std::string(1500, '[') + "\n"},
      {"www/log/index.log", log_file(133, odd_values)},
      {"www/log/a.b..log", "named by an index value\n"},
      {"www/log/20210603.log", binary + std::string(700, '=') + "\n"},
      {"www/log/00000000.log/inner", "a directory named like an old day log\n"},
  };
  BOOT_OR_SKIP(run, seed,
               {"VCLOCK_START=" + at(epoch_of(2021, 6, 4, 10, 0, 0)),
                "VCLOCK_STOP_AT=" + at(epoch_of(2021, 6, 5, 0, 0, 30))});
  EXPECT_EQ(run.status, ENDED_BY_CLOCK) << run.err;
  // item0 holds no date and is dropped; item1 is empty; item2 is archived.
  EXPECT_EQ(run.out, "Empty line at item1\n");
  for (const auto &[path, bytes] : seed)
    if (path.compare(0, 8, "www/log/") != 0) {
      EXPECT_EQ(run.files.at(path), bytes) << path;
    }
  for (const auto &[path, bytes] : run.files)
    EXPECT_TRUE(seed.count(path) || path.compare(0, 8, "www/log/") == 0) << path;
  // Named by an index value ("a/./b." without its slashes), but no day log.
  EXPECT_EQ(run.files.at("www/log/a.b..log"), seed.at("www/log/a.b..log"));
  EXPECT_EQ(run.files.at("www/log/00000000.log/inner"), seed.at("www/log/00000000.log/inner"));
  // The odd values of items 97 to 102 went with trimming; the two day logs
  // of the run were entered after them.
  EXPECT_EQ(run.files.at("www/log/index.log"),
            log_file(135, {{133, "2021/06/03"}, {134, "2021/06/04"}}));
  // The boot entry, with the name cut to 99 and the message's odd bytes,
  // is archived at midnight with the rest.
  EXPECT_EQ(run.files.count("www/log/status.log"), 0u);
  const std::string line = "2021/06/04 - 10:01:00 : " + std::string(99, 'q') + ": \xff" "Boot\x7f";
  EXPECT_EQ(run.files.at("www/log/20210604.log"), log_file(1, {{0, line}}));
}

// A device set up incompletely says so once at start, on standard error;
// standard output keeps only the pass's notes.
TEST(EndToEnd, MissingLogDirectoryOrBootMessageIsReportedOnceOnStandardError) {
  const std::string no_dir = "backuplog: /www/log/: No such file or directory\n";
  const std::string no_message = "backuplog: /kiv/messages.conf: no boot message ([system] boot)\n";
  // Position 0 is empty: both passes, at start and after midnight, print
  // their note on standard output.
  const std::string notes = "Empty line at item0\nEmpty line at item0\n";
  const Tree gap = {{"www/log/status.log", log_file(2, {{1, "2021/06/04 - 09:00:00 : A: today"}})}};
  const struct {
    const char *what;
    Tree seed;
    LogDir log_dir;
    std::string err, out;
  } cases[] = {
      {"no log directory", DEVICE, LogDir::Missing, no_dir, ""},
      {"no messages file", with(gap, {{"kiv/settings.inf", SETTINGS}}), LogDir::Present,
       no_message, notes},
      {"an empty boot message", with(DEVICE, {{"kiv/messages.conf", "[system]\nboot=\n"}}),
       LogDir::Present, no_message, ""},
      {"neither", {{"kiv/settings.inf", SETTINGS}, {"www/index.html", "x"}}, LogDir::Missing,
       no_dir + no_message, ""},
      {"a file in its place", with(DEVICE, {{"www/log", "x"}}), LogDir::Missing,
       "backuplog: /www/log/: Not a directory\n", ""},
      {"a complete device", with(DEVICE, gap), LogDir::Present, "", notes},
  };
  for (const auto &c : cases) {
    const Outcome run = boot(c.seed,
                             {"VCLOCK_START=" + at(epoch_of(2021, 6, 4, 10, 0, 0)),
                              "VCLOCK_STOP_AT=" + at(epoch_of(2021, 6, 5, 0, 0, 30))},
                             Output::Captured, c.log_dir);
    if (!run.skip.empty()) GTEST_SKIP() << run.skip;
    EXPECT_EQ(run.status, ENDED_BY_CLOCK) << c.what << ": " << run.err;
    EXPECT_EQ(run.err, c.err) << c.what;
    EXPECT_EQ(run.out, c.out) << c.what;
  }
}

TEST(EndToEnd, ClosedOutputPipeDoesNotStopTheService) {
  const std::string yesterday = "2021/06/03 - 22:00:00 : A: yesterday";
  BOOT_OR_SKIP(run, with(DEVICE, {{"www/log/status.log", log_file(2, {{1, yesterday}})}}),
               {"VCLOCK_START=" + at(epoch_of(2021, 6, 4, 10, 0, 0)), "VCLOCK_STOP_AFTER=3"},
               Output::ClosedPipe);
  EXPECT_EQ(run.status, ENDED_BY_CLOCK) << run.err;
  EXPECT_EQ(run.files.at("www/log/20210603.log"), log_file(1, {{0, yesterday}}));
}

}  // namespace
}  // namespace svc
