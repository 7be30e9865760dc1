// The ini tool, run as a program: tables of invocations with the expected
// standard output, exit status, message and file contents.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../ini/testutil.h"
#include "inifile.h"
#include "inilock.h"

namespace {

// What finish() collects from one run. Besides the tool's own exit statuses, status can be 125,
// 126 or 127 when the child gives up in start() before the tool runs. out stays empty when
// Options::stdout_path sent the output elsewhere.
struct Result {
  int status = -1;  // exit status, or -1 when the program did not exit
  std::string out, err;
};

// How start() sets up the child. finish() reads stdout_path again to decide whether there is a
// capture file, so both calls need the same options; run() sees to that. stdout_path and piped are
// borrowed pointers, and what they point to must live until start() returns.
struct Options {
  const char *stdout_path = nullptr;  // instead of a capture file
  bool as_nobody = false;             // drop root's rights, so that modes count
  // Handed to execv() as it stands and also used as argv[0]. There is no search in PATH, so a
  // program other than the tool needs its path, as "/bin/sh" in shell().
  std::string program = INI_TOOL;     // the tool's executable
  std::string stdin_path = "/dev/null";  // standard input, unless piped
  // Applied with lseek() on descriptor 0, so it needs an input that can seek; on a pipe the child
  // would exit with 126.
  off_t stdin_offset = 0;                // where standard input starts reading
  // nullptr means no pipe at all, while a pointer to an empty string gives a pipe that is at its
  // end at once, which is how the merge table gets an empty standard input.
  const std::string *piped = nullptr;    // bytes written to standard input through a pipe
  // Entered after the input and capture files are opened, so a relative stdin_path or stdout_path
  // still counts from the test's own directory, while a relative program counts from this one.
  std::string cwd;                       // working directory, if not the test's own
  // Added to the environment inherited from the test, replacing variables of the same name.
  std::vector<std::pair<std::string, std::string>> env;  // variables set for the program
  bool without_fd_names = false;         // /proc/self/fd empty, as where /proc is not mounted
};

// Drops root's rights for those of "nobody"; false when that fails.
bool become_nobody() {
  // Without an entry for the user, 65534 serves as both ids.
  struct passwd *pw = getpwnam("nobody");
  uid_t uid = pw ? pw->pw_uid : 65534;
  gid_t gid = pw ? pw->pw_gid : 65534;
  // The order matters: once setuid() has given up root, the process may no longer change its
  // groups. The supplementary groups go first, since setgid() leaves them alone and they could
  // still open files to the tool.
  return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

// In a child: a mount namespace of its own in which the process's
// /proc/PID/fd (its /proc/self/fd, after the exec too) is an empty
// directory. The rest of /proc stays, for a sanitizer's needs.
bool hide_fd_names() {
  // The process id is written out because the mount has to cover this process's directory, and
  // execv() keeps both the id and the mount namespace.
  std::string fds = "/proc/" + std::to_string(getpid()) + "/fd";
  // Making every mount private comes before the new one: where "/" is shared between namespaces,
  // the empty tmpfs would otherwise spread back to the parent's namespace. Both steps need
  // privileges, so an ordinary user gets false here.
  return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount("none", fds.c_str(), "tmpfs", 0, "size=4k") == 0;
}

// Whether "nobody" may run Program: every folder above it must let that
// user in, which a build tree below /root or a mktemp -d folder does not.
bool nobody_can_run(const std::string &program) {
  // Giving up root cannot be undone, so the question is put to a child and the test process keeps
  // its rights.
  pid_t pid = fork();
  // setuid() called by root changes the real user id too, and that is the one access() checks.
  // _exit() leaves without running the exit handlers and buffered output that the child inherited
  // from the test program.
  if (pid == 0) _exit(become_nobody() && access(program.c_str(), X_OK) == 0 ? 0 : 1);
  int st = 0;
  // A child that was killed, or one that could not be started, counts as a no.
  return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The fixture behind the tests here: it runs the tool in a child process with its output captured
// in ".out" and ".err" in the test's directory. Arguments pass through expand(), start() launches
// the child and finish() waits and gathers a Result; run() does both. Since the capture files have
// fixed names, a second run overwrites the first one's, so finish one process before starting the
// next.
class Tool : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    // This only names the file. A test that writes nothing to it runs the tool on a file that does
    // not exist, which the update tables rely on.
    file_ = path("f.ini");
  }

  // "@" as an argument stands for the test's file, "@/" before a name for
  // the test's directory.
  std::vector<std::string> expand(const std::vector<std::string> &args) const {
    std::vector<std::string> v;
    // rfind(..., 0) == 0 tests for a prefix, and substr(1) drops the "@" but keeps the slash:
    // "@/sub" becomes the directory followed by "/sub". A word such as "@x" passes through
    // unchanged.
    for (const std::string &a : args)
      v.push_back(a == "@" ? file_ : a.rfind("@/", 0) == 0 ? dir_ + a.substr(1) : a);
    return v;
  }

  // Launches the tool and returns its process id without waiting for it to end, which lets the
  // lock tests look at a tool that is still blocked. With piped input it returns after feeding the
  // bytes, so the tool has to read them or end.
  pid_t start(const std::vector<std::string> &args, const Options &opt = {}) {
    std::vector<std::string> v = expand(args);
    // argv holds pointers into v and opt.program, so neither may change before execv(). The cast
    // is needed because execv() takes pointers to non-const characters; it does not write through
    // them.
    std::vector<char *> argv{const_cast<char *>(opt.program.c_str())};
    for (std::string &a : v) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::string out = opt.stdout_path ? opt.stdout_path : path(".out"), err = path(".err");
    int pipe_fds[2] = {-1, -1};
    // The close-on-exec flag matters most for the writing end. If the tool kept a copy of it, its
    // standard input would never reach the end and it would wait for itself. dup2() clears the
    // flag on descriptor 0, so the reading end survives there.
    if (opt.piped != nullptr && pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
      int in = opt.piped != nullptr ? pipe_fds[0] : open(opt.stdin_path.c_str(), O_RDONLY);
      // O_TRUNC clears what an earlier run in the same test left, so a Result holds the output of
      // its own run only.
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // 126 stands for a failed preparation. The tests expect 0, 1 or 2 from the tool, so a child
      // that never got as far as running it shows up as a wrong status instead of passing for a
      // result.
      if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
      // The offset belongs to the open file, not to the process image, so it is still in place
      // when the tool starts reading after execv().
      if (opt.stdin_offset != 0 && lseek(0, opt.stdin_offset, SEEK_SET) != opt.stdin_offset) _exit(126);
      if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) _exit(126);
      for (const auto &kv : opt.env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
      // This comes before the change of user, as mounting needs root's rights. It has a status of
      // its own, 125, so that a test can tell "not possible here" from a failure and skip.
      if (opt.without_fd_names && !hide_fd_names()) _exit(125);
      // A test program that is not root is already subject to file modes, and could not change its
      // user anyway.
      if (opt.as_nobody && geteuid() == 0 && !become_nobody()) _exit(126);
      execv(opt.program.c_str(), argv.data());
      // Reached only when execv() fails, for instance because the program does not exist.
      _exit(127);
    }
    if (opt.piped != nullptr) {
      // With the parent's copy of the reading end closed, a tool that exits early makes write()
      // fail. Left open, the pipe would just fill up and the write below would block for good.
      close(pipe_fds[0]);
      // The tool may stop reading early; its status tells, not a SIGPIPE here.
      signal(SIGPIPE, SIG_IGN);
      // write() may take fewer bytes than offered, so the loop goes on from where the last call
      // stopped. An error ends the feeding quietly, and the test judges by the status and output.
      for (size_t done = 0; done < opt.piped->size();) {
        ssize_t n = write(pipe_fds[1], opt.piped->data() + done, opt.piped->size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      // This gives the tool its end of input. It has to happen before finish(), or the tool would
      // wait for more bytes while the test waits for the tool.
      close(pipe_fds[1]);
    }
    return pid;
  }

  // Waits for the child first and reads the capture files afterwards, when nothing more can be
  // added to them. It reaps the process, so it can be called once for each start().
  Result finish(pid_t pid, const Options &opt = {}) {
    Result r;
    int st = 0;
    // A tool killed by a signal has no exit status, and the Result keeps its -1, which matches no
    // expected status.
    if (waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.status = WEXITSTATUS(st);
    if (opt.stdout_path == nullptr) r.out = read_file(path(".out"));
    r.err = read_file(path(".err"));
    return r;
  }

  Result run(const std::vector<std::string> &args, const Options &opt = {}) {
    return finish(start(args, opt), opt);
  }

  // Whether the process is still running after `ms` milliseconds.
  static bool still_running(pid_t pid, int ms) {
    // poll() without descriptors is simply a sleep of ms milliseconds.
    poll(nullptr, 0, ms);
    int st;
    // With WNOHANG, 0 means the child exists and has not ended. If it has ended, this call reaps
    // it, and a later finish() can no longer learn its status and reports -1.
    return waitpid(pid, &st, WNOHANG) == 0;
  }

  // The value of [s] k in a file of INI text.
  std::string stored_value(const std::string &text) {
    // The text goes to a file of its own, leaving the file under test alone. That extra file would
    // upset the count in expect_update(), so the two do not go together in one test.
    std::string copy = path("copy.ini");
    write_file(copy, text);
    char buf[INI_BUFFERSIZE];
    // The default tells a key that is not there from one with an empty value: the first gives
    // "MISSING", the second "".
    ini_gets("s", "k", "MISSING", buf, sizeof buf, copy.c_str());
    return buf;
  }

  // Runs a shell script with the words after it as $1...; in the test's
  // directory, so that a command it ran by mistake leaves its traces there.
  Result shell(const std::string &script, const std::vector<std::string> &words = {}) {
    // The script runs through run(), so it overwrites ".out" and ".err" like the tool does, and a
    // word that is exactly "@" would be expanded to the file's name.
    Options sh;
    sh.program = "/bin/sh";
    sh.cwd = dir_;
    // After -c and the script, the shell takes the next word as $0. The "sh" fills that place so
    // that the first of words becomes $1.
    std::vector<std::string> args{"-c", script, "sh"};
    args.insert(args.end(), words.begin(), words.end());
    return run(args, sh);
  }

  // What the tool prints of [s] k holding `value` in the test's file reads
  // back as that value: dump and the whole section through the store, the
  // sh form through eval.
  void expect_printed_forms_read_back(const std::string &value) {
    // The value is expected to be in the test's file already, under [s] k. The three forms are
    // checked in turn, and a run that fails ends the check, as its output would mean nothing.
    Result dump = run({"dump", "@"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(stored_value(dump.out), value) << dump.out;
    Result section = run({"get", "@", "s"});
    ASSERT_EQ(section.status, 0) << section.err;
    // get with a section but no key prints the key lines without their header, so the header is
    // put back before the store reads them.
    EXPECT_EQ(stored_value("[s]\n" + section.out), value) << section.out;
    Result sh = run({"get", "@", "s", "--format=sh"});
    ASSERT_EQ(sh.status, 0) << sh.err;
    // The printed line travels as $1 instead of being pasted into the script, so the shell
    // interprets it once, in eval. printf %s adds no newline, which lets the output be compared
    // byte for byte, trailing blanks included.
    Result eval = shell("eval \"$1\" && printf %s \"$k\"", {sh.out});
    EXPECT_EQ(eval.status, 0) << eval.err;
    EXPECT_EQ(eval.out, value) << sh.out;
    // Some values hold commands such as "$(touch ran)". The script runs in the test's directory,
    // so a value that was executed instead of quoted would leave this file behind.
    EXPECT_FALSE(exists(path("ran"))) << sh.out;
  }

  // An update's outcome: the status, nothing on standard output, `err` on
  // standard error ("@" standing for the file's name), the file holding
  // `after` (nullptr: no file), and no temporary file left.
  void expect_update(const Result &r, int status, std::string err, const char *after) {
    // err is a copy and can be altered. Only the first "@" is replaced, so an expected message can
    // name the file once.
    if (err.find('@') != std::string::npos) err.replace(err.find('@'), 1, file_);
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
    if (after == nullptr)
      EXPECT_FALSE(exists(file_));
    else
      EXPECT_EQ(read_file(file_), after);
    // The count covers the whole directory: the two capture files, plus the file itself if it
    // should exist. After a set that is 1 + 2 = 3 and after a del on no file 0 + 2 = 2. A test
    // using this must not create other files there.
    EXPECT_EQ(entries().size(), (size_t)(after != nullptr) + 2) << "temporary file left";  // .out and .err
  }

  // The path that "@" stands for in arguments and, through expect_update(), in expected messages.
  std::string file_;
};

// --- reads ---------------------------------------------------------------------

constexpr const char *READ_FILE =
    "top = 1\n"
    "; settings of the device\n"
    "[net]\n"
    "host = example.org ; the server\n"
    "port=8080\n"
    "empty=\n"
    "=nameless\n"
    "[Log]\n"
    "item1=\"quoted ; text\"\n"
    "[idle]\n"
    "[]\n"
    "late=1\n"
    "[net]\n"
    "host=second\n"
    "only2=x\n";

// One row of the table of reads. The arguments go through expand(), and out has to match standard
// output exactly, final newline included.
struct ReadCase {
  const char *name;
  std::vector<std::string> args;
  const char *out;
  int status;
};
// GoogleTest finds this overload by the argument's type and prints the case's name in its
// messages; without it, it would dump the bytes of the struct. The other case types have one for
// the same purpose.
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

// Joining the fixture with the parameter interface gives the table tests the same helpers as the
// plain TEST_F(Tool, ...) ones.
class Reads : public Tool, public ::testing::WithParamInterface<ReadCase> {};

// Runs one row against a fresh copy of READ_FILE. A read says nothing on standard error, not even
// for a file that does not exist, and leaves the file's bytes as they were.
TEST_P(Reads, PrintAndExit) {
  write_file(file_, READ_FILE);
  Result r = run(GetParam().args);
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(file_), READ_FILE);
}

// READ_FILE has two [net] sections. Lookups stop at the first, so host gives "example.org" and
// only2 gives status 1, while sections and dump show both. The line "=nameless" appears in keys as
// an empty line. dump leaves out comments and the header of [idle], which has no keys; keys on
// [idle] still gives 0, where an unknown section gives 1. With --format=lines, get prints the
// section as it was asked for, [NET], and dump as it is written in the file.
INSTANTIATE_TEST_SUITE_P(
    Table, Reads,
    ::testing::Values(
        ReadCase{"get", {"get", "@", "net", "host"}, "example.org\n", 0},
        ReadCase{"get_any_case", {"get", "@", "NET", "HOST"}, "example.org\n", 0},
        ReadCase{"get_first_section_only", {"get", "@", "net", "only2"}, "", 1},
        ReadCase{"get_quoted", {"get", "@", "Log", "item1"}, "quoted ; text\n", 0},
        ReadCase{"get_unnamed", {"get", "@", "", "top"}, "1\n", 0},
        ReadCase{"get_unnamed_not_in_section", {"get", "@", "net", "top"}, "", 1},
        ReadCase{"get_missing_key", {"get", "@", "net", "nope"}, "", 1},
        ReadCase{"get_missing_section", {"get", "@", "nope", "host"}, "", 1},
        ReadCase{"get_default", {"get", "@", "net", "nope", "fallback value"}, "fallback value\n", 0},
        ReadCase{"get_empty_default", {"get", "@", "net", "nope", ""}, "\n", 0},
        ReadCase{"get_empty_value_is_found", {"get", "@", "net", "empty"}, "\n", 0},
        ReadCase{"get_empty_value_not_default", {"get", "@", "net", "empty", "d"}, "\n", 0},
        ReadCase{"get_empty_key", {"get", "@", "net", ""}, "", 1},
        ReadCase{"get_missing_file", {"get", "/nonexistent/x.ini", "net", "host"}, "", 1},
        ReadCase{"get_missing_file_default", {"get", "/nonexistent/x.ini", "net", "host", "d"}, "d\n", 0},
        ReadCase{"sections", {"sections", "@"}, "net\nLog\nidle\n\nnet\n", 0},
        ReadCase{"sections_missing_file", {"sections", "/nonexistent/x.ini"}, "", 0},
        ReadCase{"keys", {"keys", "@", "net"}, "host\nport\nempty\n\n", 0},
        ReadCase{"keys_unnamed", {"keys", "@", ""}, "top\n", 0},
        ReadCase{"keys_empty_section", {"keys", "@", "idle"}, "", 0},
        ReadCase{"keys_missing_section", {"keys", "@", "nope"}, "", 1},
        ReadCase{"keys_missing_file", {"keys", "/nonexistent/x.ini", "net"}, "", 1},
        ReadCase{"dump", {"dump", "@"},
                 "top=1\n[net]\nhost=example.org\nport=8080\nempty=\n=nameless\n[Log]\nitem1=\"quoted ; text\"\n"
                 "[]\nlate=1\n[net]\nhost=second\nonly2=x\n",
                 0},
        ReadCase{"dump_missing_file", {"dump", "/nonexistent/x.ini"}, "", 0},
        ReadCase{"dump_lines", {"dump", "--format=lines", "@"},
                 "[] top = 1\n[net] host = example.org\n[net] port = 8080\n[net] empty = \n[net]  = nameless\n"
                 "[Log] item1 = \"quoted ; text\"\n[] late = 1\n[net] host = second\n[net] only2 = x\n",
                 0},
        ReadCase{"dump_ini_named", {"dump", "@", "--format", "ini"},
                 "top=1\n[net]\nhost=example.org\nport=8080\nempty=\n=nameless\n[Log]\nitem1=\"quoted ; text\"\n"
                 "[]\nlate=1\n[net]\nhost=second\nonly2=x\n",
                 0},
        // A whole section: its key lines as the store reads them back.
        ReadCase{"get_section", {"get", "@", "net"}, "host=example.org\nport=8080\nempty=\n=nameless\n", 0},
        ReadCase{"get_section_quoted", {"get", "@", "log"}, "item1=\"quoted ; text\"\n", 0},
        ReadCase{"get_section_unnamed", {"get", "@", ""}, "top=1\n", 0},
        ReadCase{"get_section_empty", {"get", "@", "idle"}, "", 0},
        ReadCase{"get_section_missing", {"get", "@", "nope"}, "", 1},
        ReadCase{"get_section_missing_file", {"get", "/nonexistent/x.ini", "net"}, "", 1},
        ReadCase{"get_section_lines", {"get", "@", "NET", "--format=lines"},
                 "[NET] host = example.org\n[NET] port = 8080\n[NET] empty = \n[NET]  = nameless\n", 0},
        ReadCase{"get_section_sh", {"get", "--format=sh", "@", "log"}, "item1='quoted ; text'\n", 0},
        ReadCase{"get_ini", {"get", "@", "log", "item1", "--format=ini"}, "item1=\"quoted ; text\"\n", 0},
        ReadCase{"get_sh", {"get", "@", "net", "port", "--format=sh"}, "port='8080'\n", 0},
        ReadCase{"get_sh_default", {"get", "@", "net", "nope", "it's", "--format=sh"}, "nope='it'\\''s'\n", 0},
        ReadCase{"get_lines", {"get", "@", "net", "port", "--format=lines"}, "[net] port = 8080\n", 0},
        ReadCase{"get_lines_missing", {"get", "@", "net", "nope", "--format=lines"}, "", 1},
        // Options anywhere, "--" ends them, "-" and negative numbers are words.
        ReadCase{"options_end", {"get", "--", "@", "net", "host"}, "example.org\n", 0},
        ReadCase{"options_first", {"--existing", "get", "@", "net", "host"}, "example.org\n", 0},
        ReadCase{"options_between", {"get", "@", "--existing", "net", "--format=ini", "port"}, "port=8080\n", 0},
        ReadCase{"options_after", {"get", "@", "net", "host", "--existing"}, "example.org\n", 0},
        ReadCase{"option_after_end_is_a_word", {"get", "@", "net", "--", "--existing"}, "", 1},
        ReadCase{"negative_default", {"get", "@", "net", "nope", "-5"}, "-5\n", 0},
        ReadCase{"dash_default", {"get", "@", "net", "nope", "-"}, "-\n", 0},
        ReadCase{"keys_existing", {"keys", "--existing", "@", "Log"}, "item1\n", 0},
        ReadCase{"sections_existing", {"sections", "@", "--existing"}, "net\nLog\nidle\n\nnet\n", 0}),
    [](const ::testing::TestParamInfo<ReadCase> &i) { return std::string(i.param.name); });

TEST_F(Tool, ExistingReportsAMissingFile) {
  const std::string missing = path("mistyped.ini");
  // The first command line carries a default on purpose: with --existing the absent file is
  // reported and the default is not printed.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"get", missing, "net", "host", "default"}, {"get", missing, "net"},
        {"sections", missing}, {"keys", missing, ""}, {"dump", missing}}) {
    // The elements of an initializer list are const, so the option is added to a copy.
    std::vector<std::string> with = args;
    with.push_back("--existing");
    Result r = run(with);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, "ini: " + missing + ": No such file or directory\n") << args[0];
  }
}

TEST_F(Tool, FileNamesBeginningWithADash) {
  write_file(path("-a.ini"), "[s]\nk=v\n");
  Options here;
  // The tool runs inside the directory so that the bare name can be given. A full path would begin
  // with a slash and not test the dash.
  here.cwd = dir_;
  Result r = run({"get", "--", "-a.ini", "s", "k"}, here);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "v\n");
  r = run({"get", "-a.ini", "s", "k"}, here);
  // Without "--" the same name is taken for an option, and the tool stops with status 2 instead of
  // looking for a file.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ini: unknown option '-a.ini' (see ini --help)\n");
  // A file called "-" is named as ./- (a bare "-" is standard input).
  r = run({"set", "./-", "s", "k", "w"}, here);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(path("-")), "[s]\nk=w\n");
}

// --- key lines for the shell -----------------------------------------------------

TEST_F(Tool, ShellFormGivesEachNameTheValueGetGives) {
  // The first line of a name wins in the store, whatever the case of its
  // letters; the shell tells names by case.
  write_file(file_, "[s]\nPort=1\nx-y=2\nport=3\n_ok9=4\n9lives=5\nPORT=6\nhost=h\n[t]\nt=7\n");
  // Port, port and PORT are one key to the store, so each is printed with the first line's value,
  // 1, although the later lines hold 3 and 6. Variables in a shell are told apart by case, hence
  // three assignments. x-y and 9lives cannot be variable names: they are reported and dropped, and
  // the status stays 0.
  Result r = run({"get", "@", "s", "--format", "sh"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Port='1'\nport='1'\n_ok9='4'\nPORT='1'\nhost='h'\n");
  EXPECT_EQ(r.err, "ini: " + file_ + ": key 'x-y' is not a shell name, left out\n" + "ini: " + file_ +
                       ": key '9lives' is not a shell name, left out\n");
  EXPECT_EQ(run({"get", "@", "s", "port"}).out, "1\n");
  // The eval proves that the output is usable as it is: $port is 1, as get gives it, and not the 3
  // written on its own line.
  EXPECT_EQ(shell("eval \"$1\" && echo \"$port $host\"", {r.out}).out, "1 h\n");
}

// --- standard input ---------------------------------------------------------------

// How standard input reaches the tool.
enum class Input { Pipe, File, FileFromOffset };

// The result becomes part of a test name, which may hold only letters, digits and underscores. The
// switch has no default, so compilers that check enum switches can point out an enumerator without
// a name.
const char *input_name(Input how) {
  switch (how) {
    case Input::Pipe: return "pipe";
    case Input::File: return "file";
    case Input::FileFromOffset: return "file_from_offset";
  }
  return "?";
}

// Like ReadCase, with "-" in place of the file. Each row has to give the same result whichever way
// standard input arrives.
struct StdinCase {
  const char *name;
  std::vector<std::string> args;
  const char *out;
  int status;
};
void PrintTo(const StdinCase &c, std::ostream *os) { *os << c.name; }

using StdinParam = std::tuple<StdinCase, Input>;

// Takes a command and a way of feeding it as one parameter, so the table can pair every command
// with every kind of input.
class Stdin : public Tool, public ::testing::WithParamInterface<StdinParam> {};

// The tool gets READ_FILE as a pipe, as a regular file, or as a regular file that is already read
// up to some point. In the last form it has to start at the current offset: if it went back to the
// beginning, "get - net host" would print "before the offset".
TEST_P(Stdin, ReadsAsTheFile) {
  const StdinCase &c = std::get<0>(GetParam());
  Input how = std::get<1>(GetParam());
  // Before the offset, a section that a read from the file's start would find.
  const std::string skipped = "[net]\nhost=before the offset\n";
  // Lives until the end of the test, as opt.piped may point to it while the tool is being fed.
  const std::string text = READ_FILE;
  std::string input = path("input.ini");
  write_file(input, how == Input::FileFromOffset ? skipped + text : text);
  // A TMPDIR used by this run alone. rmdir() removes only empty directories, so its success at the
  // end shows that no copy of the input was left there.
  mkdir(path("tmp").c_str(), 0700);
  Options opt;
  opt.env = {{"TMPDIR", path("tmp")}};
  if (how == Input::Pipe) opt.piped = &text;
  // Set for the pipe as well, where start() ignores it because piped takes precedence.
  opt.stdin_path = input;
  // The skipped text is 6 + 23 = 29 bytes long, so the tool starts at byte 29, the first byte of
  // READ_FILE.
  if (how == Input::FileFromOffset) opt.stdin_offset = static_cast<off_t>(skipped.size());
  Result r = run(c.args, opt);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(rmdir(path("tmp").c_str()), 0) << "copy of standard input left in TMPDIR";
}

// Combine makes the product of both lists: seven commands times three kinds of input, 21 tests,
// with names such as "get_pipe" and "keys_file_from_offset".
INSTANTIATE_TEST_SUITE_P(
    Table, Stdin,
    ::testing::Combine(
        ::testing::Values(StdinCase{"get", {"get", "-", "net", "host"}, "example.org\n", 0},
                          StdinCase{"get_missing", {"get", "-", "nope", "host"}, "", 1},
                          StdinCase{"get_existing", {"get", "--existing", "-", "net", "port"}, "8080\n", 0},
                          StdinCase{"get_section", {"get", "-", "log"}, "item1=\"quoted ; text\"\n", 0},
                          StdinCase{"sections", {"sections", "-"}, "net\nLog\nidle\n\nnet\n", 0},
                          StdinCase{"keys", {"keys", "-", "net"}, "host\nport\nempty\n\n", 0},
                          StdinCase{"dump_lines", {"dump", "--format=lines", "-"},
                                    "[] top = 1\n[net] host = example.org\n[net] port = 8080\n[net] empty = \n"
                                    "[net]  = nameless\n[Log] item1 = \"quoted ; text\"\n[] late = 1\n"
                                    "[net] host = second\n[net] only2 = x\n",
                                    0}),
        ::testing::Values(Input::Pipe, Input::File, Input::FileFromOffset)),
    [](const ::testing::TestParamInfo<StdinParam> &i) {
      return std::string(std::get<0>(i.param).name) + "_" + input_name(std::get<1>(i.param));
    });

TEST_F(Tool, LongStandardInputIsReadWhole) {
  // Many copy chunks, the key at the very end.
  std::string text = "[s]\n";
  // Adds lines until the text holds at least 300000 bytes, more than a pipe holds by default, so
  // start() has to go on writing while the tool reads.
  for (int i = 0; text.size() < 300000; i++) text += "filler" + std::to_string(i) + "=some value\n";
  // The wanted key stands in the last section, so an input cut off anywhere before it would give
  // status 1 instead of the value.
  text += "[last]\nk=found\n";
  Options opt;
  opt.piped = &text;
  Result r = run({"get", "-", "last", "k"}, opt);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "found\n");
}

TEST_F(Tool, StandardInputWithoutATemporaryDirectory) {
  const std::string text = "[s]\nk=v\n";
  Options opt;
  opt.piped = &text;
  // The directory is never created, so making the copy that piped input needs has to fail, and the
  // tool says so with status 2.
  opt.env = {{"TMPDIR", path("none")}};
  Result r = run({"get", "-", "s", "k"}, opt);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ini: -: cannot copy standard input to a temporary file: No such file or directory\n");
  // A regular file at its start needs no copy.
  write_file(path("input.ini"), text);
  // piped has to be cleared, or start() would go on using the pipe and ignore stdin_path. TMPDIR
  // still names a directory that does not exist, so success here shows that no copy was attempted.
  opt.piped = nullptr;
  opt.stdin_path = path("input.ini");
  r = run({"get", "-", "s", "k"}, opt);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "v\n");
}

TEST_F(Tool, StandardInputWithoutDescriptorNames) {
  // The copy then keeps its name until the read ends, and no longer.
  const std::string text = "[s]\nk=v\n";
  mkdir(path("tmp").c_str(), 0700);
  Options opt;
  opt.piped = &text;
  opt.env = {{"TMPDIR", path("tmp")}};
  // start() then hides the descriptor names from the tool before running it, which takes the right
  // to mount.
  opt.without_fd_names = true;
  Result r = run({"get", "-", "s", "k"}, opt);
  // 125 comes from start() itself, when the namespace could not be set up. The tool has not run
  // then, and there is nothing to judge.
  if (r.status == 125) GTEST_SKIP() << "no mount namespace can be made here to hide /proc/self/fd";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "v\n");
  EXPECT_EQ(rmdir(path("tmp").c_str()), 0) << "copy of standard input left in TMPDIR";
}

TEST_F(Tool, DevStdinOnAPipeIsNotARegularFile) {
  const std::string text = "[s]\nk=v\n";
  Options opt;
  opt.piped = &text;
  // Named this way, standard input is treated like any other file name, and a pipe is refused. The
  // same bytes given as "-" are read in the tests above.
  Result r = run({"get", "/dev/stdin", "s", "k"}, opt);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ini: /dev/stdin: cannot read: not a regular file (\"-\" reads standard input)\n");
}

// --- set, then get: exact round trips --------------------------------------------

struct ValueCase {
  const char *name;
  std::string value;
};
void PrintTo(const ValueCase &c, std::ostream *os) { *os << c.name; }

class RoundTrip : public Tool, public ::testing::WithParamInterface<ValueCase> {};

// The value replaces an old one next to a second key, and is then read back four ways: by get, by
// the library directly, and by the store and the shell from the tool's printed forms.
TEST_P(RoundTrip, SetThenGetGivesTheValueBack) {
  const std::string &v = GetParam().value;
  write_file(file_, "[s]\nk=old\nother=1\n");
  // The "--" makes the tool take everything after it as words; without it the value "--existing"
  // would be read as an option.
  Result set = run({"set", "--", "@", "s", "k", v});
  ASSERT_EQ(set.status, 0) << set.err;
  Result get = run({"get", "@", "s", "k"});
  EXPECT_EQ(get.status, 0);
  EXPECT_EQ(get.out, v + "\n");
  // The service reads it the same way.
  char buf[INI_BUFFERSIZE];
  ini_gets("s", "k", "MISSING", buf, sizeof buf, file_.c_str());
  EXPECT_EQ(std::string(buf), v);
  // The neighbouring key has to survive the rewrite of the file.
  EXPECT_EQ(ini_getl("s", "other", 0, file_.c_str()), 1);
  expect_printed_forms_read_back(v);
}

// The three longest values all fill the 510 bytes. Plain: 2 + 507 + 1. With a leading ";" the
// value has 505 bytes and needs two enclosing quotes: 2 + 507 + 1. The 252 quotes are each written
// as a backslash and a quote, 504 bytes, and with the "a" and the enclosing quotes that is 507
// again.
INSTANTIATE_TEST_SUITE_P(
    Values, RoundTrip,
    ::testing::Values(ValueCase{"plain", "v"}, ValueCase{"empty", ""},
                      ValueCase{"inner_blanks", "a  b\tc"}, ValueCase{"double_quotes", "say \"hi\""},
                      ValueCase{"lone_quote", "\""}, ValueCase{"two_quotes", "\"\""},
                      ValueCase{"quoted_whole", "\"x\""}, ValueCase{"semicolon", "a;b"},
                      ValueCase{"hash", "#x"}, ValueCase{"ends_in_space", "end "},
                      ValueCase{"only_spaces", "   "}, ValueCase{"lead_blank_quoted", "  lead;"},
                      ValueCase{"trailing_tab_quoted", "tab\t#"}, ValueCase{"backslash", "a\\b"},
                      ValueCase{"ends_in_backslash", "a\\"}, ValueCase{"escaped_quote", "a\\\"b"},
                      ValueCase{"backslash_before_comment", "x\\;y"}, ValueCase{"quote_ends_in_backslash", "\";\\"},
                      ValueCase{"equals_and_colon", "=k:v="}, ValueCase{"brackets", "[s]"},
                      ValueCase{"control_inside", "a\x01\x7f\rb"}, ValueCase{"high_bytes", "\xc3\xa9\xff"},
                      ValueCase{"leading_dash", "-5"}, ValueCase{"option_like", "--existing"},
                      // For the shell: nothing in a value may run or expand.
                      ValueCase{"apostrophe", "it's"}, ValueCase{"lone_apostrophe", "'"},
                      ValueCase{"escaped_apostrophe", "'\\''"}, ValueCase{"command", "$(touch ran)"},
                      ValueCase{"backquotes", "`touch ran`"}, ValueCase{"variables", "$HOME ${k:?x} $1"},
                      ValueCase{"shell_words", "a && touch ran | b > c"}, ValueCase{"tab_cr_inside", "a\tb\rc"},
                      // The longest values a key "k" leaves room for: "k=", the
                      // value and "\n" make 510 bytes.
                      ValueCase{"longest_plain", std::string(507, 'a')},
                      ValueCase{"longest_quoted", ";" + std::string(504, 'a')},
                      ValueCase{"longest_quotes", std::string(252, '"') + "a"}),
    [](const ::testing::TestParamInfo<ValueCase> &i) { return std::string(i.param.name); });

// Values as written by hand, quoted or not, some of which the store would
// not write itself: the printed key lines give them back.
struct LineCase {
  const char *name;
  const char *line;   // the key line of [s] k in the file
  const char *value;  // as the store reads it
  const char *ini;    // as dump prints it
};
void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

class ReadBack : public Tool, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReadBack, PrintedKeyLinesGiveTheValue) {
  const LineCase &c = GetParam();
  write_file(file_, std::string("[s]\n") + c.line + "\n");
  // Checks the row itself first: if the store does not read the line as the table says, comparing
  // the tool's output would mislead, so the test stops.
  ASSERT_EQ(stored_value(read_file(file_)), c.value);
  Result dump = run({"dump", "@"});
  EXPECT_EQ(dump.out, std::string("[s]\n") + c.ini + "\n");
  expect_printed_forms_read_back(c.value);
}

// dump writes its own spelling, not the line's: the value a"b, written with a doubled quote inside
// quotes, comes out with a backslash before the quote. Only quotes are escaped this way; a
// backslash is copied as it is. The unquoted value a\"b therefore prints as "a\\"b", where the
// first backslash is the value's own and the second escapes the quote.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadBack,
    ::testing::Values(
        LineCase{"plain", "k = v ; note", "v", "k=v"},
        LineCase{"leading_blanks", "k=\"  lead\"", "  lead", "k=\"  lead\""},
        LineCase{"trailing_tab", "k=\"tab\t\"", "tab\t", "k=\"tab\t\""},
        LineCase{"trailing_cr", "k=\"cr\r\"", "cr\r", "k=\"cr\r\""},
        LineCase{"only_a_tab", "k=\"\t\"", "\t", "k=\"\t\""},
        LineCase{"blanks_around_quotes", "k=  \" both \"  # c", " both ", "k=\" both \""},
        LineCase{"doubled_quotes", "k=\"a\"\"b\"", "a\"b", "k=\"a\\\"b\""},
        LineCase{"only_doubled_quotes", "k=\"\"\"\"", "\"", "k=\"\\\"\""},
        LineCase{"unquoted_escape", "k=a\\\"b", "a\\\"b", "k=\"a\\\\\"b\""},
        LineCase{"unquoted_quote_inside", "k=say \"hi\" now", "say \"hi\" now", "k=\"say \\\"hi\\\" now\""},
        LineCase{"quoted_comment_marks", "k=\"a;b#c\"", "a;b#c", "k=\"a;b#c\""},
        LineCase{"backslash_at_end_of_quotes", "k=\" a\\\"", " a\\", "k=\" a\\\""},
        LineCase{"apostrophes", "k='single'", "'single'", "k='single'"},
        LineCase{"empty_quotes", "k=\"\"", "", "k="},
        LineCase{"colon_separator", "k: v", "v", "k=v"}),
    [](const ::testing::TestParamInfo<LineCase> &i) { return std::string(i.param.name); });

// The limit applies to the whole line, so key and value share it. Key, "=", value and newline make
// 100 + 1 + 408 + 1 = 510 bytes, and one more byte of value is refused.
TEST_F(Tool, LongestValueForALongKey) {
  std::string key(100, 'k');
  ASSERT_EQ(run({"set", "@", "s", key, std::string(408, 'v')}).status, 0);
  EXPECT_EQ(run({"get", "@", "s", key}).out, std::string(408, 'v') + "\n");
  EXPECT_EQ(run({"set", "@", "s", key, std::string(409, 'v')}).status, 2);
  // With an empty value the key can take 508 bytes: 508 + 1 + 0 + 1 = 510. A value of one byte
  // then fits a key of 507 but no longer one of 508, which would make 511.
  std::string longest_key(508, 'k');
  ASSERT_EQ(run({"set", "@", "s", longest_key, ""}).status, 0);
  EXPECT_EQ(run({"get", "@", "s", longest_key}).out, "\n");
  EXPECT_EQ(run({"set", "@", "s", std::string(507, 'k'), "v"}).status, 0);
  EXPECT_EQ(run({"set", "@", "s", longest_key, "v"}).status, 2);
}

// --- set refusals ----------------------------------------------------------------

struct RefusalCase {
  const char *name;
  std::string section, key, value;
  const char *reason;  // part of the message
};
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class Refusal : public Tool, public ::testing::WithParamInterface<RefusalCase> {};

// A refusal has status 2, one line on standard error that begins with the file's name, and a file
// that is byte for byte what it was.
TEST_P(Refusal, SaysWhyAndLeavesTheFile) {
  const RefusalCase &c = GetParam();
  const std::string before = "[s]\nk=old\n";
  write_file(file_, before);
  Result r = run({"set", "@", c.section, c.key, c.value});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // rfind() with position 0 matches at the start of the message only, so this checks its beginning
  // and leaves the reason to the next line.
  EXPECT_EQ(r.err.rfind("ini: " + file_ + ": cannot store: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(read_file(file_), before);
}

// The lengths are the first ones past 510 bytes. Plain: 2 + 508 + 1 = 511. 253 quotes: 506 bytes
// escaped, 508 with the enclosing quotes, 511 in all. A section of 508 needs brackets and a
// newline, also 511. Whitespace at an end is refused where the value would stand unquoted: " lead"
// fails here, while "  lead;" is stored by the round trips, since its semicolon has it quoted.
INSTANTIATE_TEST_SUITE_P(
    Values, Refusal,
    ::testing::Values(
        RefusalCase{"leading_space", "s", "k", " lead", "begins with whitespace"},
        RefusalCase{"leading_tab", "s", "k", "\tlead", "begins with whitespace"},
        RefusalCase{"trailing_tab", "s", "k", "trail\t", "ends in whitespace"},
        RefusalCase{"trailing_cr", "s", "k", "trail\r", "ends in whitespace"},
        RefusalCase{"line_break", "s", "k", "a\nb", "line break"},
        RefusalCase{"too_long_plain", "s", "k", std::string(508, 'a'), "longer than 510"},
        RefusalCase{"too_long_quoted", "s", "k", ";" + std::string(505, 'a'), "quoted"},
        RefusalCase{"too_many_quotes", "s", "k", std::string(253, '"'), "quoted"},
        RefusalCase{"empty_key", "s", "", "v", "empty"},
        RefusalCase{"key_with_equals", "s", "a=b", "v", "'='"},
        RefusalCase{"key_blank_end", "s", "k ", "v", "whitespace"},
        RefusalCase{"key_blank_start", "s", "\tk", "v", "whitespace"},
        RefusalCase{"key_comment", "s", ";k", "v", "comment"},
        RefusalCase{"key_hash", "s", "#k", "v", "comment"},
        RefusalCase{"key_bracket", "s", "[k", "v", "section"},
        RefusalCase{"key_too_long", "s", std::string(509, 'k'), "", "508"},
        RefusalCase{"key_line_break", "s", "a\nb", "v", "line break"},
        RefusalCase{"section_blank", " s", "k", "v", "whitespace"},
        RefusalCase{"section_too_long", std::string(508, 's'), "k", "v", "507"},
        RefusalCase{"section_line_break", "a\nb", "k", "v", "line break"}),
    [](const ::testing::TestParamInfo<RefusalCase> &i) { return std::string(i.param.name); });

// --- updates -------------------------------------------------------------------

struct UpdateCase {
  const char *name;
  const char *before;  // nullptr: no file
  std::vector<std::string> args;
  int status;
  const char *after;  // nullptr: no file
  const char *err = "";  // standard error; "@" is the file
};
void PrintTo(const UpdateCase &c, std::ostream *os) { *os << c.name; }

class Updates : public Tool, public ::testing::WithParamInterface<UpdateCase> {};

// Compares the whole file, so a change to comments, blanks or the order of lines outside the
// update would fail the test too.
TEST_P(Updates, ChangeTheFileExactly) {
  const UpdateCase &c = GetParam();
  if (c.before != nullptr) write_file(file_, c.before);
  Result r = run(c.args);
  expect_update(r, c.status, c.err, c.after);
}

// set_replaces shows that the key takes the spelling given, K, while the header keeps its own,
// [s]. set_same_value leaves the line and its note alone, as the value is already there. In
// set_several the triples are applied in turn: x becomes 10 in place, z is added at the end of
// [b], and u, having no section, goes to the top. Where one triple is refused or its key is absent
// under --existing, the earlier ones are not stored either.
INSTANTIATE_TEST_SUITE_P(
    Table, Updates,
    ::testing::Values(
        UpdateCase{"set_creates", nullptr, {"set", "@", "s", "k", "v"}, 0, "[s]\nk=v\n"},
        UpdateCase{"set_creates_unnamed", nullptr, {"set", "@", "", "k", "v"}, 0, "k=v\n"},
        UpdateCase{"set_replaces", "[s]\nk=1\nj=2\n", {"set", "@", "S", "K", "22"}, 0, "[s]\nK=22\nj=2\n"},
        UpdateCase{"set_adds_to_section", "[a]\nx=1\n[b]\n", {"set", "@", "a", "k", "v"}, 0, "[a]\nx=1\nk=v\n[b]\n"},
        UpdateCase{"set_unnamed_before_header", "t=1\n[a]\n", {"set", "@", "", "u", "2"}, 0, "t=1\nu=2\n[a]\n"},
        UpdateCase{"set_quotes", "", {"set", "@", "s", "k", "a \"b\"; c"}, 0, "\n[s]\nk=\"a \\\"b\\\"; c\"\n"},
        UpdateCase{"set_same_value", "[s]\nk = v ; note\n", {"set", "@", "s", "k", "v"}, 0, "[s]\nk = v ; note\n"},
        UpdateCase{"del_key", "[s]\nk=1\nj=2\n", {"del", "@", "s", "k"}, 0, "[s]\nj=2\n"},
        // What is not there is as good as deleted; --existing says it was not.
        UpdateCase{"del_missing_key", "[s]\nk=1\n", {"del", "@", "s", "x"}, 0, "[s]\nk=1\n"},
        UpdateCase{"del_missing_key_existing", "[s]\nk=1\n", {"del", "@", "s", "x", "--existing"}, 1, "[s]\nk=1\n"},
        UpdateCase{"del_key_missing_section", "[s]\nk=1\n", {"del", "@", "t", "k"}, 0, "[s]\nk=1\n"},
        UpdateCase{"del_key_missing_section_existing", "[s]\nk=1\n", {"del", "--existing", "@", "t", "k"}, 1,
                   "[s]\nk=1\n"},
        UpdateCase{"del_unnamed_key", "k=1\n[s]\nk=2\n", {"del", "@", "", "k"}, 0, "[s]\nk=2\n"},
        UpdateCase{"del_section", "[a]\nx=1\n;c\n\n[b]\ny=2\n", {"del", "@", "A"}, 0, "[b]\ny=2\n"},
        UpdateCase{"del_section_existing", "[a]\nx=1\n[b]\ny=2\n", {"del", "@", "b", "--existing"}, 0, "[a]\nx=1\n"},
        UpdateCase{"del_empty_section", "[a]\n[b]\ny=2\n", {"del", "@", "a"}, 0, "[b]\ny=2\n"},
        UpdateCase{"del_section_after_empty_name", "[]\n[a]\nx=1\n", {"del", "@", "a"}, 0, "[]\n"},
        UpdateCase{"del_missing_section", "[a]\nx=1\n", {"del", "@", "b"}, 0, "[a]\nx=1\n"},
        UpdateCase{"del_missing_section_existing", "[a]\nx=1\n", {"del", "@", "b", "--existing"}, 1, "[a]\nx=1\n"},
        UpdateCase{"del_unnamed_section", "t=1\n;c\n[a]\nx=1\n", {"del", "@", ""}, 0, "[a]\nx=1\n"},
        UpdateCase{"del_unnamed_without_keys", ";c\n[a]\nx=1\n", {"del", "@", ""}, 0, ";c\n[a]\nx=1\n"},
        UpdateCase{"del_unnamed_without_keys_existing", ";c\n[a]\nx=1\n", {"del", "@", "", "--existing"}, 1,
                   ";c\n[a]\nx=1\n"},
        UpdateCase{"del_missing_file", nullptr, {"del", "@", "s", "k"}, 0, nullptr},
        UpdateCase{"del_section_missing_file", nullptr, {"del", "@", "s"}, 0, nullptr},
        UpdateCase{"del_missing_file_existing", nullptr, {"del", "@", "s", "k", "--existing"}, 1, nullptr,
                   "ini: @: No such file or directory\n"},
        UpdateCase{"del_in_missing_directory", nullptr, {"del", "@/none/f.ini", "s"}, 0, nullptr},
        // set --existing only replaces a key that is there.
        UpdateCase{"set_existing_replaces", "[s]\nk=1\n", {"set", "--existing", "@", "S", "k", "2"}, 0, "[s]\nk=2\n"},
        UpdateCase{"set_existing_missing_key", "[s]\nk=1\n", {"set", "@", "s", "j", "2", "--existing"}, 1,
                   "[s]\nk=1\n"},
        UpdateCase{"set_existing_missing_section", "[s]\nk=1\n", {"set", "@", "t", "k", "2", "--existing"}, 1,
                   "[s]\nk=1\n"},
        UpdateCase{"set_existing_missing_file", nullptr, {"set", "@", "s", "k", "2", "--existing"}, 1, nullptr,
                   "ini: @: No such file or directory\n"},
        UpdateCase{"set_after_options_end", "[s]\nk=1\n", {"set", "@", "s", "--", "k", "--existing"}, 0,
                   "[s]\nk=--existing\n"},
        UpdateCase{"set_negative", "[s]\nk=1\n", {"set", "@", "s", "k", "-12"}, 0, "[s]\nk=-12\n"},
        // Several triples: one update, in turn, all or none.
        UpdateCase{"set_several", "[b]\ny=2\n[a]\nx=1\n", {"set", "@", "a", "x", "10", "b", "z", "3", "", "u", "0"}, 0,
                   "u=0\n[b]\ny=2\nz=3\n[a]\nx=10\n"},
        UpdateCase{"set_several_same_key", nullptr, {"set", "@", "s", "k", "1", "s", "k", "2"}, 0, "[s]\nk=2\n"},
        UpdateCase{"set_several_one_refused", "[s]\nk=1\n", {"set", "@", "s", "k", "2", "s", "j", " lead"}, 2,
                   "[s]\nk=1\n",
                   "ini: @: cannot store [s] j: the value begins with whitespace, which an unquoted value loses\n"},
        UpdateCase{"set_several_existing", "[s]\nk=1\nj=1\n", {"set", "--existing", "@", "s", "k", "2", "s", "j", "3"},
                   0, "[s]\nk=2\nj=3\n"},
        UpdateCase{"set_several_existing_one_missing", "[s]\nk=1\n",
                   {"set", "--existing", "@", "s", "k", "2", "s", "j", "3"}, 1, "[s]\nk=1\n"}),
    [](const ::testing::TestParamInfo<UpdateCase> &i) { return std::string(i.param.name); });

// --- merge ---------------------------------------------------------------------

struct MergeCase {
  const char *name;
  const char *before;  // nullptr: no file
  std::string input;   // standard input, through a pipe
  int status;
  const char *after;  // nullptr: no file
  const char *err = "";  // standard error; "@" is the file
};
void PrintTo(const MergeCase &c, std::ostream *os) { *os << c.name; }

class Merge : public Tool, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(Merge, StoresTheKeyLinesOfStandardInputAllOrNone) {
  const MergeCase &c = GetParam();
  if (c.before != nullptr) write_file(file_, c.before);
  Options opt;
  // start() reads the bytes through this pointer; the parameter outlives the test, so no copy is
  // needed.
  opt.piped = &c.input;
  Result r = run({"merge", "@"}, opt);
  expect_update(r, c.status, c.err, c.after);
}

// In sections_in_another_order the file's order wins over the input's: x is replaced where it
// stands, z is added behind it in [a], and y changes in [b], found through the input's [B]. Empty
// input creates no file. One key line that cannot be stored makes the whole merge fail, even when
// the lines before it were good.
INSTANTIATE_TEST_SUITE_P(
    Table, Merge,
    ::testing::Values(
        MergeCase{"into_a_new_file", nullptr, "top=1\n[net]\nhost = example.org ; the server\nport=80\n", 0,
                  "top=1\n[net]\nhost=example.org\nport=80\n"},
        MergeCase{"sections_in_another_order", "[a]\nx=1\n[b]\ny=2\n", "; from elsewhere\n[B]\ny=20\n[a]\nz=3\nx=10\n", 0,
                  "[a]\nx=10\nz=3\n[b]\ny=20\n"},
        MergeCase{"a key twice keeps the last", "[s]\nk=1\n", "[s]\nk=2\nk=3\n", 0, "[s]\nk=3\n"},
        MergeCase{"quoted values stay quoted", nullptr, "[s]\nk=\"a;b\"\nj=\"end \"\n", 0,
                  "[s]\nk=\"a;b\"\nj=\"end \"\n"},
        MergeCase{"sections without keys add nothing", "[a]\nx=1\n", "[b]\n[c]\n; nothing\n", 0, "[a]\nx=1\n"},
        MergeCase{"nothing on standard input", nullptr, "", 0, nullptr},
        MergeCase{"a value that would not read back", "[s]\nk=1\n", "[s]\nk=2\nj=\" lead\"\n", 2, "[s]\nk=1\n",
                  "ini: @: cannot store [s] j from standard input: the value begins with whitespace, which an "
                  "unquoted value loses\n"},
        MergeCase{"keys under an empty header", "[s]\nk=1\n", "[s]\nk=2\n[]\nj=3\n", 2, "[s]\nk=1\n",
                  "ini: @: cannot store [] j from standard input: it stands under \"[]\", a header that no update "
                  "can write\n"}),
    [](const ::testing::TestParamInfo<MergeCase> &i) {
      std::string n;
      // These case names hold spaces, which a test name may not, so each character that is neither
      // letter nor digit becomes "_": "a key twice keeps the last" gives
      // "a_key_twice_keeps_the_last". The cast keeps isalnum() within its domain, as a negative
      // char would be undefined behaviour.
      for (const char *c = i.param.name; *c != '\0'; ++c) n += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return n;
    });

// --- usage and files that cannot be used --------------------------------------------

struct TroubleCase {
  const char *name;
  std::vector<std::string> args;
  const char *message;  // the whole line on standard error; "@" is the file
};
void PrintTo(const TroubleCase &c, std::ostream *os) { *os << c.name; }

class Trouble : public Tool, public ::testing::WithParamInterface<TroubleCase> {};

// Wrong usage and files that cannot be used end alike: status 2, nothing on standard output and a
// single line on standard error.
TEST_P(Trouble, StatusTwoAndOneLine) {
  // Two things for the rows to stumble over: a directory where a file is wanted, "@/sub", and an
  // empty regular file, "@/plain", which also serves as a parent that is not a directory in
  // "@/plain/x".
  mkdir(path("sub").c_str(), 0755);
  write_file(path("plain"), "");
  Result r = run(GetParam().args);
  std::string want = GetParam().message;
  // Each "@" becomes the test's directory here, unlike in expect_update(), where it becomes the
  // file. "@/sub" in a message thus reads the same as "@/sub" in the arguments.
  for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, dir_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, want + "\n");
}

// A default does not hide trouble: get_directory passes "d" and still gets status 2, while a file
// that does not exist yields the default with status 0 in the table of reads. The rows that name a
// plain "f" fail on the command line itself, so no such file is needed.
INSTANTIATE_TEST_SUITE_P(
    Table, Trouble,
    ::testing::Values(
        TroubleCase{"no_command", {}, "ini: no command given (see ini --help)"},
        TroubleCase{"unknown_command", {"put", "f", "s", "k", "v"}, "ini: unknown command 'put' (see ini --help)"},
        TroubleCase{"help_of_unknown_command", {"put", "--help"}, "ini: unknown command 'put' (see ini --help)"},
        TroubleCase{"get_too_few", {"get", "f"}, "ini: get takes FILE SECTION [KEY [DEFAULT]] (see ini get --help)"},
        TroubleCase{"get_too_many", {"get", "f", "s", "k", "d", "x"},
                    "ini: get takes FILE SECTION [KEY [DEFAULT]] (see ini get --help)"},
        TroubleCase{"set_too_few", {"set", "f", "s", "k"},
                    "ini: set takes FILE SECTION KEY VALUE [SECTION KEY VALUE ...] (see ini set --help)"},
        TroubleCase{"del_too_few", {"del", "f"}, "ini: del takes FILE SECTION [KEY] (see ini del --help)"},
        TroubleCase{"sections_extra", {"sections", "f", "x"}, "ini: sections takes FILE (see ini sections --help)"},
        TroubleCase{"keys_too_few", {"keys", "f"}, "ini: keys takes FILE SECTION (see ini keys --help)"},
        TroubleCase{"dump_too_few", {"dump"}, "ini: dump takes FILE (see ini dump --help)"},
        TroubleCase{"unknown_option", {"get", "f", "s", "k", "--exist"}, "ini: unknown option '--exist' (see ini --help)"},
        TroubleCase{"unknown_short_option", {"get", "-f", "s", "k"}, "ini: unknown option '-f' (see ini --help)"},
        TroubleCase{"option_without_command", {"--existing"}, "ini: no command given (see ini --help)"},
        TroubleCase{"format_without_name", {"dump", "f", "--format"}, "ini: --format needs ini, sh or lines (see ini --help)"},
        TroubleCase{"unknown_format", {"dump", "f", "--format=json"},
                    "ini: unknown format 'json': ini, sh or lines (see ini --help)"},
        TroubleCase{"sections_no_format", {"sections", "f", "--format=ini"},
                    "ini: sections takes no --format (see ini sections --help)"},
        TroubleCase{"set_no_format", {"set", "--format=sh", "f", "s", "k", "v"},
                    "ini: set takes no --format (see ini set --help)"},
        TroubleCase{"dump_no_sh", {"dump", "f", "--format=sh"},
                    "ini: dump prints no --format=sh: one section does, with ini get FILE SECTION (see ini dump --help)"},
        TroubleCase{"sh_key_not_a_name", {"get", "@/plain", "s", "a-b", "--format=sh"},
                    "ini: get --format=sh needs a KEY that is a shell name (see ini get --help)"},
        TroubleCase{"set_triple_short", {"set", "@/f.ini", "s", "k", "v", "t", "j"},
                    "ini: set takes FILE and then SECTION KEY VALUE, once or more (see ini set --help)"},
        TroubleCase{"merge_stdin", {"merge", "-"},
                    "ini: merge cannot update standard input: name the file (./- for one called -)"},
        TroubleCase{"set_stdin", {"set", "-", "s", "k", "v"},
                    "ini: set cannot update standard input: name the file (./- for one called -)"},
        TroubleCase{"del_stdin", {"del", "--", "-", "s"},
                    "ini: del cannot update standard input: name the file (./- for one called -)"},
        TroubleCase{"get_directory", {"get", "@/sub", "s", "k", "d"}, "ini: @/sub: cannot read: Is a directory"},
        TroubleCase{"dump_directory", {"dump", "@/sub"}, "ini: @/sub: cannot read: Is a directory"},
        TroubleCase{"sections_not_a_directory", {"sections", "@/plain/x"}, "ini: @/plain/x: cannot read: Not a directory"},
        TroubleCase{"set_directory", {"set", "@/sub", "s", "k", "v"}, "ini: @/sub: cannot update: Is a directory"},
        TroubleCase{"set_missing_directory", {"set", "@/none/f.ini", "s", "k", "v"},
                    "ini: @/none/f.ini: cannot update: No such file or directory"},
        TroubleCase{"set_temporary_name", {"set", "@/f.in~", "s", "k", "v"},
                    "ini: @/f.in~: cannot update: names ending in '~' are the store's temporary files"},
        TroubleCase{"del_name_ends_in_slash", {"del", "@/sub/", "s"}, "ini: @/sub/: cannot update: the file name ends in '/'"},
        TroubleCase{"set_empty_name", {"set", "", "s", "k", "v"}, "ini: : cannot update: the file name is empty"}),
    [](const ::testing::TestParamInfo<TroubleCase> &i) { return std::string(i.param.name); });

TEST_F(Tool, FileWithoutRightsIsStatusTwoWithTheReason) {
  // Root ignores modes, so the tool then runs as nobody.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  write_file(file_, "[s]\nk=v\n");
  ASSERT_EQ(chmod(file_.c_str(), 0), 0);
  Options nobody;
  nobody.as_nobody = true;
  // Without root, start() changes no user and the modes already count for the test's own user, so
  // the tool can run from where it was built.
  if (geteuid() == 0) {
    // A copy in the test's directory, which any user may enter.
    nobody.program = path(".ini-tool");
    write_file(nobody.program, read_file(INI_TOOL));
    ASSERT_EQ(chmod(nobody.program.c_str(), 0755), 0);
    // Tried out beforehand, as a failed execv() would give 127 and look like a wrong answer from
    // the tool.
    if (!nobody_can_run(nobody.program))
      GTEST_SKIP() << "nobody cannot run " << nobody.program << " (a folder above it is closed)";
  }
  // The default must not be printed: the file is there but cannot be read, which is trouble and
  // not an absent key.
  Result get = run({"get", "@", "s", "k", "default"}, nobody);
  EXPECT_EQ(get.status, 2);
  EXPECT_EQ(get.out, "");
  EXPECT_EQ(get.err, "ini: " + file_ + ": cannot read: Permission denied\n");
  // Now the file can be read but not written, so the refusal of set is about the update alone.
  ASSERT_EQ(chmod(file_.c_str(), 0444), 0);
  Result set = run({"set", "@", "s", "k", "w"}, nobody);
  EXPECT_EQ(set.status, 2);
  EXPECT_EQ(set.err, "ini: " + file_ + ": cannot update: Permission denied\n");
  EXPECT_EQ(read_file(file_), "[s]\nk=v\n");
}

TEST_F(Tool, OutputThatCannotBeWrittenIsStatusTwo) {
  write_file(file_, "[s]\nk=v\n");
  Options full;
  // On Linux a write to this device fails with "No space left on device". The output is lost, so
  // the tool must not report success; finish() leaves Result::out empty because no capture file
  // was used.
  full.stdout_path = "/dev/full";
  Result r = run({"dump", "@"}, full);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "ini: standard output: No space left on device\n");
}

// A way of asking for help, with the exact first line and some parts that have to appear or stay
// out. Parts with a leading newline are tied to the start of a line.
struct HelpCase {
  const char *name;
  std::vector<std::string> args;
  const char *first_line;
  std::vector<std::string> shown, not_shown;  // parts of the text
};
void PrintTo(const HelpCase &c, std::ostream *os) { *os << c.name; }

class Help : public Tool, public ::testing::WithParamInterface<HelpCase> {};

// Asking for help is a success: it goes to standard output and the status is 0.
TEST_P(Help, PrintsTheHelpAsked) {
  const HelpCase &c = GetParam();
  Result r = run(c.args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // If there were no newline at all, find() would give npos, and npos + 1 wraps to 0. The
  // substring is then empty and the comparison fails, as it should.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), std::string(c.first_line) + "\n");
  for (const std::string &part : c.shown) EXPECT_NE(r.out.find(part), std::string::npos) << part;
  for (const std::string &part : c.not_shown) EXPECT_EQ(r.out.find(part), std::string::npos) << part;
  // With "get @ s k -h" the file's name is on the command line, and asking for help must not bring
  // the file into being.
  EXPECT_FALSE(exists(file_));
}

// The common beginning of the line about exit statuses. It stops in the middle of the sentence, so
// what follows can vary.
const std::string EXIT_LINE = "Exit status: 0 done or found; 1 the key or section is not there (with";

// Help for one command leaves out the others: that of get must not mention "ini set". The position
// of the option does not matter, before the command, after it or behind all its words, and --help
// wins over --version when both are given.
INSTANTIATE_TEST_SUITE_P(
    Table, Help,
    ::testing::Values(
        HelpCase{"whole", {"--help"}, "usage: ini get FILE SECTION [KEY [DEFAULT]]",
                 {"\n       ini set FILE SECTION KEY VALUE [SECTION KEY VALUE ...]\n", "\n       ini dump FILE\n",
                  "\n       ini merge FILE\n", "\n  --existing ",
                  "\n  --format=FMT ", "set refuses", EXIT_LINE},
                 {}},
        HelpCase{"short", {"-h"}, "usage: ini get FILE SECTION [KEY [DEFAULT]]", {"\n       ini keys FILE SECTION\n"}, {}},
        HelpCase{"get", {"get", "--help"}, "usage: ini get FILE SECTION [KEY [DEFAULT]]",
                 {"\n  get       print the value", "\n  --format=FMT ", "\n  --existing ", EXIT_LINE},
                 {"ini set", "\n  set ", "set refuses"}},
        HelpCase{"before_the_command", {"--help", "get"}, "usage: ini get FILE SECTION [KEY [DEFAULT]]", {}, {"ini set"}},
        HelpCase{"after_the_words", {"get", "@", "s", "k", "-h"}, "usage: ini get FILE SECTION [KEY [DEFAULT]]", {},
                 {"ini set"}},
        HelpCase{"set", {"set", "--help"}, "usage: ini set FILE SECTION KEY VALUE [SECTION KEY VALUE ...]",
                 {"set refuses", "\n  --existing "},
                 {"ini get", "--format=FMT"}},
        HelpCase{"sections", {"sections", "--help"}, "usage: ini sections FILE", {"\n  --existing ", EXIT_LINE},
                 {"--format=FMT", "set refuses"}},
        HelpCase{"help_before_version", {"--version", "dump", "--help"}, "usage: ini dump FILE", {"--format=FMT"}, {}}),
    [](const ::testing::TestParamInfo<HelpCase> &i) { return std::string(i.param.name); });

TEST_F(Tool, Version) {
  // The second command line shows that --version takes precedence over a command: no file has been
  // written, and still the version is printed with status 0.
  for (const std::vector<std::string> &args : {std::vector<std::string>{"--version"}, {"get", "--version", "@", "s"}}) {
    Result version = run(args);
    EXPECT_EQ(version.status, 0) << args[0];
    // The macro has to be a string literal, as it is joined with its neighbours when the program
    // is compiled.
    EXPECT_EQ(version.out, "ini " INI_TOOL_VERSION_EXPECTED "\n") << args[0];
    EXPECT_EQ(version.err, "") << args[0];
  }
}

// --- locks -----------------------------------------------------------------------

TEST_F(Tool, ReadsWaitForAWritersLockOnTheFile) {
  write_file(file_, "[s]\nk=v\n");
  // flock() does not need a descriptor open for writing. The close-on-exec flag is essential: the
  // forked child inherits the descriptor, and the lock is held until the last copy is closed. If
  // the tool kept one, close() below would not release the lock and the tool would wait forever.
  int fd = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  // start() and not run(), which would wait for a tool that cannot end while this test holds the
  // lock.
  pid_t pid = start({"get", "@", "s", "k"});
  // A tool that ignored the lock would normally be done well within 300 milliseconds.
  EXPECT_TRUE(still_running(pid, 300));
  // Closing the last descriptor releases the lock, and the waiting read goes on.
  close(fd);
  Result r = finish(pid);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "v\n");
}

TEST_F(Tool, UpdatesWaitForTheStoresUpdateLock) {
  write_file(file_, "[s]\nk=v\n");
  // The lock comes from the library itself, so the test holds what the tool's own update has to
  // take. A negative result means there is no lock, and the test stops.
  int lock = ini_lock_updates(file_.c_str());
  ASSERT_GE(lock, 0);
  pid_t pid = start({"set", "@", "s", "k", "changed value"});
  EXPECT_TRUE(still_running(pid, 300));
  // The tool waits before it changes anything, so the old contents are still in place.
  EXPECT_EQ(read_file(file_), "[s]\nk=v\n");
  // Released before finish(), which would otherwise wait for a tool that waits for this lock.
  ini_unlock_updates(lock);
  EXPECT_EQ(finish(pid).status, 0);
  EXPECT_EQ(read_file(file_), "[s]\nk=changed value\n");
}

}  // namespace
