// The eventlog command, run as a program with a virtual clock (so that the
// stamps are known): tables of invocations with the expected status,
// messages and live log, and runs against a private /kiv and /www for the
// defaults.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support.h"

namespace svc {
namespace {

// The tests build an argument list, have run() start it as a child process with its standard
// streams tied to files, and compare the exit status, the captured text and the log files left
// behind. Command puts a temporary log directory in place of "@", while OnTheDevice seeds a
// directory tree and goes through the sandbox program, which is why its tests are skipped without
// root. NOW and STAMP are the same second, once as epoch seconds for the child's clock and once as
// UTC text in the expected entries, so they must change together.
const long long NOW = epoch_of(2021, 6, 4, 10, 1, 2);
const std::string STAMP = "2021/06/04 - 10:01:02 : ";
// Exit status of a sandboxed run that turns the test into a skip; any other nonzero status fails
// it.
constexpr int SANDBOX_CANNOT = 77;

struct Result {
  // Stays -1 when the child could not be started or waited for, a value no exit status or signal
  // can give.
  int status = -1;
  std::string out, err;
};

// The environment of a run: the virtual clock, and what a sanitized or
// emulated build needs to start at all.
std::vector<std::string> clock_environment() {
  std::vector<std::string> env = {"TZ=UTC", std::string("LD_PRELOAD=") + VCLOCK_LIB,
                                  "VCLOCK_START=" + std::to_string(NOW)};
  // The preloaded clock library comes ahead of the AddressSanitizer runtime, which by default
  // refuses to start unless it is loaded first.
  if (std::string(EVENTLOG_SANITIZE).find("address") != std::string::npos)
    env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  // "env -i" drops inherited variables, so this one has to be handed on by name.
  if (const char *prefix = getenv("QEMU_LD_PREFIX"))
    env.push_back(std::string("QEMU_LD_PREFIX=") + prefix);
  return env;
}

// Runs Program with Args under "env -i" and the clock; Input is standard
// input (a file of these bytes), or the path Input_path when given.
Result run(const std::string &work, const std::vector<std::string> &program,
           const std::string &input, const char *input_path = nullptr) {
  const std::string in_path = work + "/.in", out_path = work + "/.out", err_path = work + "/.err";
  write_file(in_path, input);
  std::vector<std::string> args = {"/usr/bin/env", "-i"};
  for (const std::string &e : clock_environment()) args.push_back(e);
  args.insert(args.end(), program.begin(), program.end());
  // These pointers lead into the strings of args, which must not change between here and execv().
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(input_path != nullptr ? input_path : in_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit() leaves the test program's buffered output and exit handlers, copied by fork(),
    // alone.
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Result r;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return r;
  // A death by signal becomes 128 plus its number, as in a shell: signal 11 gives 139, which no
  // row expects.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read after waitpid(), when the child has finished writing; a file that was never created
  // counts as empty text.
  r.out = read_file(out_path).value_or("");
  r.err = read_file(err_path).value_or("");
  return r;
}

// "@" may also stand in err, but live is compared as written. An absent live log differs from an
// empty one.
struct Case {
  const char *name;
  std::vector<std::string> args;  // after the program; "@" is the log directory
  std::string input;
  int status;
  std::string err;
  std::optional<std::string> live;  // none: no live log
};

// In the long line's row the stamp takes 24 bytes and "p: " 3, so 172 of the 5000 are kept, 199 in
// all, and the rest of that line must not turn into a second entry. Blank input lines add nothing,
// yet an empty message word does add an entry, quoted because its value ends in a blank. With a
// missing directory, three input lines give one error message, as the first failure ends the run.
std::vector<Case> cases() {
  const std::string missing = "@/missing";
  return {
      {"words_joined_by_spaces", {"add", "-d", "@", "-s", "pump7", "Pressure", "low"}, "", 0, "",
       log_file(1, {{0, STAMP + "pump7: Pressure low"}})},
      {"options_attached", {"add", "-d@", "-spump7", "x"}, "", 0, "", log_file(1, {{0, STAMP + "pump7: x"}})},
      {"words_after_a_double_dash", {"add", "-d", "@", "-s", "p", "--", "-5", "degrees"}, "", 0, "",
       log_file(1, {{0, STAMP + "p: -5 degrees"}})},
      {"a_dash_is_a_word", {"add", "-d", "@", "-s", "p", "-"}, "", 0, "",
       log_file(1, {{0, STAMP + "p: -"}})},
      {"control_characters_become_spaces", {"add", "-d", "@", "-s", "p", "a\tb", "c\rd"}, "", 0, "",
       log_file(1, {{0, STAMP + "p: a b c d"}})},
      {"empty_message_word", {"add", "-d", "@", "-s", "p", ""}, "", 0, "",
       "[status]\ntop=1\n[log]\nitem0=\"" + STAMP + "p: \"\n"},
      {"one_entry_per_line_of_input", {"add", "-d", "@", "-s", "p"}, "first\nsecond\r\n\n \t \nthird",
       0, "",
       log_file(3, {{0, STAMP + "p: first"}, {1, STAMP + "p: second"}, {2, STAMP + "p: third"}})},
      {"long_input_line_is_one_entry_cut", {"add", "-d", "@", "-s", "p"},
       std::string(5000, 'x') + "\nnext\n", 0, "",
       log_file(2, {{0, STAMP + "p: " + std::string(172, 'x')}, {1, STAMP + "p: next"}})},
      {"no_input", {"add", "-d", "@", "-s", "p"}, "", 0, "", std::nullopt},
      {"missing_directory", {"add", "-d", missing, "-s", "p", "m"}, "", 2,
       "eventlog: @/missing/status.log: cannot add the entry: No such file or directory\n",
       std::nullopt},
      {"missing_directory_stops_the_input", {"add", "-d", missing, "-s", "p"}, "a\nb\nc\n", 2,
       "eventlog: @/missing/status.log: cannot add the entry: No such file or directory\n",
       std::nullopt},
      {"directory_too_long", {"add", "-d", "@/" + std::string(600, 'd'), "-s", "p", "m"}, "", 2,
       "eventlog: @/" + std::string(600, 'd') + ": cannot add the entry: File name too long\n",
       std::nullopt},
      {"unknown_option", {"add", "-x", "m"}, "", 2,
       "eventlog: add: unknown option -x (see eventlog add --help)\n", std::nullopt},
      {"directory_option_without_value", {"add", "-d"}, "", 2,
       "eventlog: add: missing argument of -d (see eventlog add --help)\n", std::nullopt},
      {"empty_directory", {"add", "-d", "", "m"}, "", 2,
       "eventlog: add: the directory is empty (see eventlog add --help)\n", std::nullopt},
      {"source_option_without_value", {"add", "-d", "@", "-s"}, "", 2,
       "eventlog: add: missing argument of -s (see eventlog add --help)\n", std::nullopt},
      {"long_options", {"add", "--dir", "@", "--source=pump7", "x"}, "", 0, "",
       log_file(1, {{0, STAMP + "pump7: x"}})},
  };
}

class Command : public ::testing::Test {
 protected:
  std::string expand(const std::string &s) const {
    std::string out = s;
    // The search goes on behind the inserted path, so an "@" within the path itself is not
    // replaced again, which would never end.
    for (size_t at = out.find('@'); at != std::string::npos; at = out.find('@', at + dir_.path().size()))
      out.replace(at, 1, dir_.path());
    return out;
  }
  Result command(const std::vector<std::string> &args, const std::string &input,
                 const char *input_path = nullptr) {
    std::vector<std::string> program = {EVENTLOG_TOOL};
    for (const std::string &a : args) program.push_back(expand(a));
    return run(work_.path(), program, input, input_path);
  }
  // The stream files live in work_, apart from the logs in dir_.
  TempDir dir_, work_;
};

TEST_F(Command, Invocations) {
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.name);
    // The rows share one directory: without this, a row would add to the log of the row before and
    // its counter would not start at 1.
    remove_tree(dir_ / "status.log");
    const Result r = command(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, expand(c.err));
    // Both sides are optional, so a row without a live log passes only if the file does not exist.
    EXPECT_EQ(read_file(dir_ / "status.log"), c.live);
  }
}

TEST_F(Command, UnreadableInput) {
  // A directory can be opened for reading but not read, so run() gets past its own open() and the
  // error comes up in the command.
  const Result r = command({"add", "-d", "@", "-s", "p"}, "", "/");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "eventlog: standard input: Is a directory\n");
  EXPECT_FALSE(exists(dir_ / "status.log"));
}

TEST_F(Command, HelpAndVersion) {
  Result r = command({"add", "--help"}, "");
  EXPECT_EQ(r.status, 0);
  // rfind() from position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(r.out.rfind("usage: eventlog add [-d DIR] [-s SOURCE] [MESSAGE...]\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Exit status: 0"), std::string::npos);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(exists(dir_ / "status.log"));
  r = command({"--help"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\n  add    "), std::string::npos) << r.out;
  r = command({"--version"}, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "eventlog " EVENTLOG_VERSION_EXPECTED "\n");
}

// The device's own directory and name: a private /kiv and /www.
class OnTheDevice : public ::testing::Test {
 protected:
  // Runs Program in the sandbox seeded with Seed; returns its status and
  // leaves the files in out_.
  Result boot(const Tree &seed, const std::vector<std::string> &program) {
    // Made even for an empty seed, since the runs expect the default log directory to be there
    // already.
    make_dirs(seed_ / "www/log");
    write_tree(seed_.path(), seed);
    std::vector<std::string> args = {SANDBOX_EXE, "-t", "60", seed_.path(), out_.path()};
    args.insert(args.end(), program.begin(), program.end());
    return run(work_.path(), args, "");
  }
  TempDir seed_, out_, work_;
};

// A macro because GTEST_SKIP() returns from the function it stands in; inside a helper, the test
// would carry on.
#define SKIP_UNLESS_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace with /kiv and /www"

TEST_F(OnTheDevice, DefaultDirectoryAndTheDevicesName) {
  SKIP_UNLESS_ROOT();
  const std::string settings = "L=PUMP-STATION-3\n";
  // Neither -d nor -s is given, so the directory is the default one and the source comes from the
  // L key of the settings.
  const Result r = boot({{"kiv/settings.inf", settings}}, {EVENTLOG_TOOL, "add", "hello", "world"});
  if (r.status == SANDBOX_CANNOT) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole tree is compared, so a changed settings file or a stray extra file fails too.
  EXPECT_EQ(read_tree(out_.path()),
            (Tree{{"kiv/settings.inf", settings},
                  {"www/log/status.log", log_file(1, {{0, STAMP + "PUMP-STATION-3: hello world"}})}}));
}

TEST_F(OnTheDevice, WithoutSettingsTheDefaultName) {
  SKIP_UNLESS_ROOT();
  const Result r = boot({}, {EVENTLOG_TOOL, "add", "hello"});
  if (r.status == SANDBOX_CANNOT) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_tree(out_.path()),
            (Tree{{"www/log/status.log", log_file(1, {{0, STAMP + "SPARE-PID-KIV: hello"}})}}));
}

// The calls for the default directory, from a program of its own.
TEST_F(OnTheDevice, CallsForTheDefaultDirectory) {
  SKIP_UNLESS_ROOT();
  // The probe exits 1 or 2 according to the call that failed. Its "%05.1f" turns 3.14159 into
  // 003.1: one decimal, padded with zeros to five characters.
  const Result r = boot({}, {CALLS_PROBE});
  if (r.status == SANDBOX_CANNOT) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_tree(out_.path()),
            (Tree{{"www/log/status.log",
                   log_file(2, {{0, STAMP + "probe: plain"}, {1, STAMP + "probe: x 42 003.1 y"}})}}));
}

}  // namespace
}  // namespace svc
