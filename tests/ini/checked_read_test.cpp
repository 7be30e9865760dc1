// The reads that tell why they found nothing (ini_find, ini_findl, ini_walk,
// ini_walksection): a missing file against one that cannot be read, and
// empty names against the end of the names.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "inifile.h"
#include "testutil.h"

namespace {

// Collects the callbacks' reports in call order, so that one string comparison checks names,
// values, order and count together.
struct Seen {
  std::string lines;  // "[name]" for a header, "name=value" for a key line
};

// A null key marks a header, and a header is expected to come with a null value; otherwise
// "!value" gets into the log and the comparison fails. UserData must point to a Seen, since it is
// used without a check.
int note(const char *Section, const char *Key, const char *Value, void *UserData) {
  std::string &s = static_cast<Seen *>(UserData)->lines;
  if (Key == nullptr)
    s += "[" + std::string(Section) + "]" + (Value == nullptr ? "" : "!value") + "\n";
  else
    s += std::string(Section) + ":" + Key + "=" + Value + "\n";
  return 1;
}

// Each odd line tests one rule: a key with an empty name, an empty section name, a header without
// its closing bracket, a section without keys, and a second [NET] that differs from [net] only in
// case.
constexpr const char *FILE_TEXT =
    "top=1\n"
    "=unnamed\n"
    "[net]\n"
    "host = h ; c\n"
    "=v\n"
    "[]\n"
    "late=1\n"
    "[gone\n"
    "lost=1\n"
    "[idle]\n"
    "[NET]\n"
    "host=second\n";

TEST_F(TempDir, WalkReportsHeadersAndTheKeysAReadCanReach) {
  const std::string f = path("w.ini");
  write_file(f, FILE_TEXT);
  Seen seen;
  EXPECT_EQ(ini_walk(note, &seen, f.c_str()), 1);
  // "late=1" is reported under the empty name because "[]" comes before it. "lost=1" is absent, as
  // it follows the broken header "[gone". The second [NET] is still reported, with its key,
  // although a lookup by name stops at [net].
  EXPECT_EQ(seen.lines,
            ":top=1\n:=unnamed\n[net]\nnet:host=h\nnet:=v\n[]\n:late=1\n[idle]\n[NET]\nNET:host=second\n");
}

struct SectionCase {
  const char *section;
  int result;
  const char *lines;
};

// Names match without regard to case, and the callback gets the section as the caller spelled it:
// asking for "Net" logs "Net:host=h". Null and "" both mean the keys before the first header, so
// "late=1" under "[]" is not among them.
TEST_F(TempDir, WalkSectionGivesTheFirstSectionOfThatName) {
  const std::string f = path("w.ini");
  write_file(f, FILE_TEXT);
  const SectionCase cases[] = {
      {"net", 1, "net:host=h\nnet:=v\n"},  // the empty name is a key, not the end
      {"Net", 1, "Net:host=h\nNet:=v\n"},
      {"idle", 1, ""},
      {nullptr, 1, ":top=1\n:=unnamed\n"},
      {"", 1, ":top=1\n:=unnamed\n"},
      {"gone", 0, ""},  // "[" without "]" names no section
      {"nope", 0, ""},
  };
  for (const SectionCase &c : cases) {
    Seen seen;
    EXPECT_EQ(ini_walksection(c.section, note, &seen, f.c_str()), c.result) << (c.section ? c.section : "null");
    EXPECT_EQ(seen.lines, c.lines) << (c.section ? c.section : "null");
  }
}

TEST_F(TempDir, FindTellsAMissingKeyFromAnEmptyValue) {
  const std::string f = path("w.ini");
  write_file(f, "[s]\nempty=\nk = v ; c\n");
  char buf[8] = "x";
  EXPECT_EQ(ini_find("s", "k", buf, sizeof buf, f.c_str()), 1);
  EXPECT_STREQ(buf, "v");
  EXPECT_EQ(ini_find("s", "empty", buf, sizeof buf, f.c_str()), 1);
  EXPECT_STREQ(buf, "");
  // The buffer is already empty from the read before, so it is filled again; only then does the
  // next check prove that a missing key clears it.
  strcpy(buf, "x");
  EXPECT_EQ(ini_find("s", "none", buf, sizeof buf, f.c_str()), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ini_find("t", "k", buf, sizeof buf, f.c_str()), 0);
}

// ini_findl reads numbers as ini_getl does, but a missing key or empty
// value is 0 and an unreadable file -1, never a number.
TEST_F(TempDir, FindlTellsAMissingNumberFromAnUnreadableFile) {
  const std::string f = path("n.ini");
  write_file(f, "[s]\ntop=41 items\nhex=0x1F\nempty=\nneg=-7\n");
  struct Row {
    const char *key;
    int result;
    long value;  // when found; -99 is the value left untouched
  };
  // A number ends where its digits end, so "41 items" gives 41, and the prefix 0x selects
  // hexadecimal, so 0x1F gives 31. An empty value counts as not found.
  for (const Row &r : {Row{"top", 1, 41}, Row{"hex", 1, 31}, Row{"neg", 1, -7}, Row{"empty", 0, -99},
                       Row{"none", 0, -99}}) {
    SCOPED_TRACE(r.key);
    // The same -99 is the start value here and the default given to ini_getl below, so both must
    // end at -99 when there is no number.
    long v = -99;
    EXPECT_EQ(ini_findl("s", r.key, &v, f.c_str()), r.result);
    EXPECT_EQ(v, r.value);
    EXPECT_EQ(v, ini_getl("s", r.key, -99, f.c_str())) << "reads unlike ini_getl";
  }
  long v = -99;
  EXPECT_EQ(ini_findl("s", "top", &v, path("none.ini").c_str()), 0);
  // The directory itself stands in for a file that exists but cannot be read as one.
  EXPECT_EQ(ini_findl("s", "top", &v, path(".").c_str()), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(ini_findl("s", "top", nullptr, f.c_str()), -1);
  EXPECT_EQ(errno, EINVAL);
  // None of the three calls above, whether it returned 0 or -1, may have touched the variable.
  EXPECT_EQ(v, -99);
}

// A missing file reads as an empty one; any other failure is -1 with the
// reason in errno.
struct FileCase {
  const char *name;
  const char *file;  // relative to the test's directory
  int find, walk, walksection;
  int err;  // errno for -1
};

class CheckedFiles : public TempDir, public ::testing::WithParamInterface<FileCase> {
 protected:
  // The base set-up comes first because the entries are made inside its directory. "plain" is a
  // regular file, so that "plain/x.ini" fails with ENOTDIR and not as a missing file.
  void SetUp() override {
    TempDir::SetUp();
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0666), 0);
    write_file(path("plain"), "k=1\n");
  }
};

TEST_P(CheckedFiles, MissingIsEmptyAndTheRestIsAnError) {
  const FileCase &c = GetParam();
  const std::string f = path(c.file);
  char buf[8] = "x";
  Seen seen;
  // The calls run in a child because opening a FIFO can block. The checks stand inside the lambda,
  // as its return code is what the test gets back.
  int status = in_child([&] {
    // Cleared before each call, so that an errno left by an earlier one cannot pass for this
    // call's reason.
    errno = 0;
    if (ini_find(nullptr, "k", buf, sizeof buf, f.c_str()) != c.find || (c.find < 0 && errno != c.err)) return 1;
    // The buffer started as "x", so the read must have emptied it in every case, failures
    // included.
    if (buf[0] != '\0') return 2;
    errno = 0;
    if (ini_walk(note, &seen, f.c_str()) != c.walk || (c.walk < 0 && errno != c.err)) return 3;
    errno = 0;
    int r = ini_walksection("s", note, &seen, f.c_str());
    if (r != c.walksection || (r < 0 && errno != c.err)) return 4;
    return seen.lines.empty() ? 0 : 5;
  });
  EXPECT_EQ(status, 0) << "1, 2: ini_find; 3: ini_walk; 4: ini_walksection; 5: a callback; 142: blocked";
}

// For a missing file the walk succeeds with nothing to report (1), while a key or a section in it
// is simply not found (0).
INSTANTIATE_TEST_SUITE_P(Files, CheckedFiles,
                         ::testing::Values(FileCase{"missing", "none.ini", 0, 1, 0, 0},
                                           FileCase{"missing_directory", "nodir/x.ini", 0, 1, 0, 0},
                                           FileCase{"directory", "dir", -1, -1, -1, EISDIR},
                                           FileCase{"fifo", "fifo", -1, -1, -1, EINVAL},
                                           FileCase{"below_a_file", "plain/x.ini", -1, -1, -1, ENOTDIR}),
                         [](const ::testing::TestParamInfo<FileCase> &i) { return std::string(i.param.name); });

TEST_F(TempDir, UnreadableFileIsAnError) {
  const std::string f = path("secret.ini");
  write_file(f, "k=1\n");
  // Mode 0200 lets the owner write but not read, so a read must fail with EACCES.
  ASSERT_EQ(chmod(f.c_str(), 0200), 0);
  int status = in_child(
      [&] {
        char buf[8];
        errno = 0;
        if (ini_find(nullptr, "k", buf, sizeof buf, f.c_str()) != -1 || errno != EACCES) return 1;
        errno = 0;
        // Null user data is enough here: the walk has to fail before its first callback, and note
        // would dereference it.
        if (ini_walk(note, nullptr, f.c_str()) != -1 || errno != EACCES) return 2;
        return 0;
      },
      true);
  EXPECT_EQ(status, 0);
}

TEST_F(TempDir, CheckedReadsRefuseMissingArguments) {
  const std::string f = path("a.ini");
  write_file(f, "k=1\n");
  char buf[8];
  // The calls run while the array is built, each with one required argument left out, and only
  // their results are kept. That is why errno is checked with a separate call after the loop.
  struct {
    int r;
    const char *what;
  } calls[] = {
      {ini_find(nullptr, nullptr, buf, sizeof buf, f.c_str()), "find, no key"},
      {ini_find(nullptr, "k", nullptr, 8, f.c_str()), "find, no buffer"},
      {ini_find(nullptr, "k", buf, 0, f.c_str()), "find, size 0"},
      {ini_find(nullptr, "k", buf, sizeof buf, nullptr), "find, no file"},
      {ini_walk(nullptr, nullptr, f.c_str()), "walk, no callback"},
      {ini_walksection(nullptr, nullptr, nullptr, f.c_str()), "walksection, no callback"},
  };
  for (auto &c : calls) EXPECT_EQ(c.r, -1) << c.what;
  errno = 0;
  ini_walk(nullptr, nullptr, f.c_str());
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
