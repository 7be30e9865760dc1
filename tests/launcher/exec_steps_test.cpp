// Expansion and splitting, driven without starting any process, so these
// also run under AddressSanitizer. Buffers are heap blocks of exactly the
// documented sizes, so a write or read one byte past them is caught.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "command_cases.h"
#include "exec.h"
#include "exec_internal.h"

namespace {

// Runs the two steps on one pair of buffers: split() works on the text the latest expand() left in
// buf, so expand() has to come first. The argv entries are checked below to point into buf, so
// another expand() overwrites the words they refer to.
struct Steps {
  std::unique_ptr<char[]> buf{new char[EXEC_COMMAND_SIZE]};
  std::unique_ptr<char *[]> argv{new char *[EXEC_ARGV_SIZE]};
  int length = -1;
  int argc = -1;

  std::string expand(const std::string &line) {
    // The fill wipes out the previous line, so a terminator the expansion fails to write is not
    // supplied by old contents.
    memset(buf.get(), '#', EXEC_COMMAND_SIZE);
    length = exec_expand(line.c_str(), buf.get());
    return std::string(buf.get());
  }

  std::vector<std::string> split() {
    argc = exec_split(buf.get(), argv.get());
    std::vector<std::string> words;
    // Copied into strings, so the result outlives the next use of buf.
    for (int i = 0; i < argc; ++i) words.push_back(argv[i]);
    return words;
  }
};

class LauncherSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    set_case_environment();
    // Names for references met with little room left, where the name
    // itself is cut: "LT_ABXYZ" after 250 characters looks up "LT_AB".
    setenv("LT_AB", "123456789", 1);
    // With the full name unset, only a lookup of the cut name can yield the expected "12345", the
    // first 5 of its 9 characters.
    unsetenv("LT_ABXYZ");
    // After 253 characters there is room for 2 more, which cuts LAUNCHER_T_WORD to "LA"; that must
    // name nothing.
    unsetenv("LA");
  }
  Steps steps;
};

TEST_F(LauncherSteps, CommandLinesSplitIntoTheExpectedWords) {
  const std::string prefix = "/bin/prog /tmp/out ";
  for (const CommandCase &c : command_cases(prefix)) {
    SCOPED_TRACE(c.name);
    steps.expand(prefix + c.tail);
    std::vector<std::string> expected = {"/bin/prog", "/tmp/out"};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(steps.split(), expected);
    EXPECT_EQ(steps.argv[steps.argc], nullptr);
  }
}

TEST_F(LauncherSteps, ExpansionStaysWithinTheBuffer) {
  // Of the 255 characters that fit, these leave 5, 2 and 0 free.
  const std::string a250(250, 'a'), a253(253, 'a'), a255(255, 'a');
  const struct {
    const char *name;
    std::string line;
    std::string text;
  } cases[] = {
      {"line without reference copied", "plain $ text } {", "plain $ text } {"},
      {"line without reference cut", std::string(400, 'a'), a255},
      {"value cut to the room left", a250 + "${LT_AB}z", a250 + "12345"},
      {"reference on a full buffer adds nothing", a255 + "${LAUNCHER_T_WORD}", a255},
      {"name cut to the room left is looked up", a250 + "${LT_ABXYZ}", a250 + "12345"},
      {"name cut to an unset one adds nothing", a253 + "${LAUNCHER_T_WORD}z", a253 + "z"},
      {"name of a long open reference is cut", a250 + "${" + std::string(500, 'n'), a250},
      {"name ends at the first brace", "${A${LAUNCHER_T_WORD}}", "}"},
      {"opening at the very end", "x${", "x"},
      {"empty line", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // In the nested row the name is "A${LAUNCHER_T_WORD", which names nothing, so only the second
    // brace remains.
    EXPECT_EQ(steps.expand(c.line), c.text);
    EXPECT_EQ(steps.length, static_cast<int>(c.text.size()));
  }
}

TEST_F(LauncherSteps, SplittingFollowsTheBlankRules) {
  std::string sixteen;
  std::vector<std::string> fifteen;
  for (int i = 0; i < 16; ++i) {
    // The words are w0 to w15, each followed by a blank; the expected list stops at w14.
    sixteen += "w" + std::to_string(i) + " ";
    if (i < 15) fifteen.push_back("w" + std::to_string(i));
  }
  const struct {
    const char *name;
    std::string text;
    std::vector<std::string> words;
  } cases[] = {
      {"empty", "", {}},
      {"blanks only", " \t\n\r\x01 ", {}},
      {"any leading blank skipped", "\n\r\x01 a", {"a"}},
      {"any blank between words skipped", "a \x01\n b", {"a", "b"}},
      {"other blank inside a word kept", "a\x01 b\r", {"a\x01", "b\r"}},
      {"quoted words one after another", "\"a\" \"b c\"", {"\"a\"", "\"b c\""}},
      {"16 words keep the first 15", sixteen, fifteen},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // No text here holds "${", so expansion only loads it into the buffer unchanged.
    steps.expand(c.text);
    EXPECT_EQ(steps.split(), c.words);
    EXPECT_EQ(steps.argv[steps.argc], nullptr);
  }
}

// Random lines rich in the characters that matter, checked against what
// must hold for every input.
TEST_F(LauncherSteps, AnyInputKeepsTheBounds) {
  // The fixed seed gives the same lines on every run, so a failure can be repeated.
  std::mt19937 random(20240611);
  const std::string pieces[] = {"${", "}", "$", "\"", " ", "\t", "\n", "a",
                                "${LAUNCHER_T_WORD}", "${LAUNCHER_T_BLANKS}"};
  for (int round = 0; round < 3000; ++round) {
    std::string line;
    // Targets of 0 to 599 fall on both sides of the 255-character limit.
    const size_t target = random() % 600;
    while (line.size() < target) {
      if (random() % 3 == 0) {
        // Yields 1 to 255 and never 0, which would end the C string early and break the comparison
        // with the whole line.
        line.push_back(static_cast<char>(1 + random() % 255));
      } else {
        line += pieces[random() % (sizeof pieces / sizeof pieces[0])];
      }
    }
    SCOPED_TRACE(line);
    const std::string text = steps.expand(line);
    ASSERT_LE(steps.length, EXEC_COMMAND_MAX);
    ASSERT_EQ(static_cast<size_t>(steps.length), text.size());
    // Without an opening the result is a plain cut copy and can be predicted exactly; other lines
    // get only the bounds checks.
    if (line.find("${") == std::string::npos) {
      ASSERT_EQ(text, line.substr(0, EXEC_COMMAND_MAX));
    }
    steps.split();
    ASSERT_LE(steps.argc, EXEC_ARGS_MAX);
    ASSERT_EQ(steps.argv[steps.argc], nullptr);
    const char *previous_end = steps.buf.get();
    for (int i = 0; i < steps.argc; ++i) {
      const char *word = steps.argv[i];
      ASSERT_GE(word, previous_end); // in the buffer, in order, not overlapping
      ASSERT_LT(word, steps.buf.get() + steps.length);
      // Bytes from 128 up are negative where char is signed, so without the cast they would fail
      // this check.
      ASSERT_GT(static_cast<unsigned char>(word[0]), 32u);
      // The end is the word's terminator: in "a b" the first word ends at offset 1 and the next
      // starts at 2.
      previous_end = word + strlen(word);
    }
  }
}

TEST(LauncherPrecondition, NullCommandStopsTheProcess) {
  EXPECT_DEATH(execute(nullptr), "command != NULL");
}

// Run in a forked child, which may close what it likes: opens open_fds,
// closes up to last, and reports the first descriptor found in the wrong
// state, or 0.
int close_in_child(long last, int try_range, const std::vector<int> &open_fds) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The descriptor returned may itself be one of open_fds, in which case the loop leaves it as
    // it is.
    const int src = open("/dev/null", O_RDONLY);
    for (int fd : open_fds) {
      // _exit skips the exit handlers and stdio buffers copied from the test process.
      if (fd != src && dup2(src, fd) != fd) _exit(255);
    }
    exec_close_upto(last, try_range);
    // Checks every number in the range, not just those opened here. The bound uses the last
    // element, so open_fds must be in ascending order and not empty.
    for (int fd = 3; fd <= last && fd <= open_fds.back(); ++fd) {
      if (fcntl(fd, F_GETFD) != -1) _exit(fd);
    }
    for (int fd : open_fds) {
      if ((fd < 3 || fd > last) && fcntl(fd, F_GETFD) == -1) _exit(fd);
    }
    _exit(0);
  }
  int status = 0;
  // -1 lies outside the 0 to 255 of an exit status, so a failed fork or a killed child cannot pass
  // for a result.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(LauncherCloseDescriptors, ClosesThreeUpToTheLastOnly) {
  for (int try_range : {1, 0}) {
    SCOPED_TRACE(try_range ? "single call" : "one by one");
    // 69 and 70 must be closed while 71 and 72 stay open, which pins the limit as inclusive.
    EXPECT_EQ(close_in_child(70, try_range, {0, 1, 2, 3, 5, 69, 70, 71, 72}), 0);
    // A last below 3 makes the range empty, so 3 and 4 must survive.
    EXPECT_EQ(close_in_child(2, try_range, {0, 1, 2, 3, 4}), 0);
  }
}

} // namespace
