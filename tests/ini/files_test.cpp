// What stands at the file name: FIFOs, directories and devices, files the
// caller may not write, symbolic and hard links, and files past 2 GiB.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "inifile.h"
#include "inilock.h"
#include "testutil.h"

namespace {

// --- not a regular file ---------------------------------------------------------

struct OddFile {
  const char *name;
  int (*make)(const std::string &path);
  int err;  // errno of a refused update
};

class NotRegular : public TempDir, public ::testing::WithParamInterface<OddFile> {};

// Every read gives its "cannot open" result and every update 0, at once:
// nothing may wait on the file, and the directory's other files stay
// updatable.
TEST_P(NotRegular, ReadsAndUpdatesRefuseWithoutBlocking) {
  const OddFile &odd = GetParam();
  const std::string f = path("odd.ini"), other = path("other.ini");
  ASSERT_EQ(odd.make(f), 0) << strerror(errno);
  int status = in_child([&] {
    char buf[16];
    if (ini_gets("s", "k", "dflt", buf, sizeof buf, f.c_str()) != 4 || strcmp(buf, "dflt") != 0) return 1;
    if (ini_getl("s", "k", -3, f.c_str()) != -3) return 2;
    if (ini_browse([](const char *, const char *, const char *, void *) { return 1; }, nullptr, f.c_str()) != 0)
      return 3;
    for (const char *value : {"v", "longer value", static_cast<const char *>(nullptr)}) {
      errno = 0;
      if (ini_puts("s", "k", value, f.c_str()) != 0 || errno != odd.err) return 4;
    }
    return ini_puts("s", "k", "v", other.c_str()) == 1 ? 0 : 5;
  });
  EXPECT_EQ(status, 0) << "1..3: a read, 4: an update, 5: the other file; 142: blocked";
  EXPECT_FALSE(exists(path("odd.in~")));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotRegular,
    ::testing::Values(OddFile{"fifo", [](const std::string &p) { return mkfifo(p.c_str(), 0666); }, EINVAL},
                      OddFile{"directory", [](const std::string &p) { return mkdir(p.c_str(), 0755); }, EISDIR},
                      // A device that never ends: a read that took it for a
                      // file would scan zero bytes for ever.
                      OddFile{"link_to_device", [](const std::string &p) { return symlink("/dev/zero", p.c_str()); },
                              EINVAL}),
    [](const ::testing::TestParamInfo<OddFile> &i) { return std::string(i.param.name); });

// --- the right to write the file --------------------------------------------------

struct RightsCase {
  const char *section, *key, *value;
  int result;  // 1: nothing to do, 0: refused with EACCES
};

// Whether the file may be changed is decided before the route: the length
// of the new line makes no difference.
TEST_F(TempDir, FileWithoutWriteRightIsRefusedOnEveryRoute) {
  const std::string f = path("ro.ini");
  const std::string before = "[a]\nk=10\nj=1\n";
  write_file(f, before);
  ASSERT_EQ(chmod(f.c_str(), 0444), 0);
  const RightsCase cases[] = {
      {"a", "k", "11", 0},          // same length: in place
      {"a", "k", "9", 0},           // other length: rewrite
      {"a", "n", "1", 0},           // new key
      {"b", "n", "1", 0},           // new section
      {"a", "j", nullptr, 0},       // delete a key
      {"a", nullptr, nullptr, 0},   // delete the section
      {"a", "k", "10", 1},          // unchanged
      {"a", "x", nullptr, 1},       // no such key
      {"q", nullptr, nullptr, 1},   // no such section
  };
  int status = in_child(
      [&] {
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
          const RightsCase &c = cases[i];
          errno = 0;
          int r = ini_puts(c.section, c.key, c.value, f.c_str());
          if (r != c.result || (r == 0 && errno != EACCES)) return static_cast<int>(i) + 1;
        }
        return 0;
      },
      true);
  EXPECT_EQ(status, 0) << "case " << status << " (1-based) gave another result";
  EXPECT_EQ(read_file(f), before);
  EXPECT_EQ(entries().size(), 1u) << "temporary file left";
}

// --- symbolic links ---------------------------------------------------------------

struct LinkCase {
  const char *name;
  const char *link;  // where the link stands, in the test's directory
  const char *to;    // its text; "@" stands for the test's directory
  const char *file;  // the file it leads to
  const char *hop;   // nullptr, or the text of a second link etc/hop
};

class Links : public TempDir, public ::testing::WithParamInterface<LinkCase> {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    ASSERT_EQ(mkdir(path("data").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("etc").c_str(), 0755), 0);
  }
  void make_link(const char *at, const char *to) {
    std::string text = to;
    if (text[0] == '@') text = dir_ + text.substr(1);
    ASSERT_EQ(symlink(text.c_str(), path(at).c_str()), 0) << strerror(errno);
  }
  bool is_link(const char *at) {
    struct stat st;
    return lstat(path(at).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  // No temporary file anywhere.
  bool clean() {
    for (const char *name : {"etc/t.in~", "data/t.in~", "data/real.in~"})
      if (exists(path(name))) return false;
    return true;
  }
};

// An update through a link changes the file it leads to and keeps the link,
// whichever route it takes; reads through the link see the change.
TEST_P(Links, UpdatesGoToTheFileAndKeepTheLink) {
  const LinkCase &c = GetParam();
  make_link(c.link, c.to);
  if (c.hop != nullptr) make_link("etc/hop", c.hop);
  const std::string link = path(c.link), file = path(c.file);
  write_file(file, "[a]\nk=10\n");
  ASSERT_EQ(ini_puts("a", "k", "11", link.c_str()), 1);  // in place
  EXPECT_EQ(read_file(file), "[a]\nk=11\n");
  ASSERT_EQ(ini_puts("a", "k", "9", link.c_str()), 1);  // rewrite
  EXPECT_EQ(read_file(file), "[a]\nk=9\n");
  ASSERT_EQ(ini_puts("a", "n", "1", link.c_str()), 1);
  EXPECT_EQ(ini_getl("a", "n", 0, link.c_str()), 1);
  EXPECT_EQ(read_file(file), "[a]\nk=9\nn=1\n");
  EXPECT_TRUE(is_link(c.link));
  EXPECT_TRUE(clean());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Links,
    ::testing::Values(LinkCase{"relative", "etc/t.ini", "../data/real.ini", "data/real.ini", nullptr},
                      LinkCase{"same_directory", "data/t.ini", "real.ini", "data/real.ini", nullptr},
                      LinkCase{"absolute", "etc/t.ini", "@/data/real.ini", "data/real.ini", nullptr},
                      LinkCase{"chain", "etc/t.ini", "hop", "data/real.ini", "../data/real.ini"}),
    [](const ::testing::TestParamInfo<LinkCase> &i) { return std::string(i.param.name); });

TEST_F(Links, DanglingLinkCreatesTheFileItLeadsTo) {
  make_link("etc/t.ini", "../data/real.ini");
  ASSERT_EQ(ini_puts("a", "k", "v", path("etc/t.ini").c_str()), 1);
  EXPECT_EQ(read_file(path("data/real.ini")), "[a]\nk=v\n");
  EXPECT_TRUE(is_link("etc/t.ini"));
  EXPECT_TRUE(clean());
}

// The update lock of a link is that of the directory its file is in, the
// one ini_puts takes for it.
TEST_F(Links, UpdateLockOfALinkIsTheFilesDirectory) {
  make_link("etc/t.ini", "../data/real.ini");
  int h = ini_lock_updates(path("etc/t.ini").c_str());
  ASSERT_GE(h, 0);
  int data = open(path("data").c_str(), O_RDONLY | O_DIRECTORY), etc = open(path("etc").c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(flock(data, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(flock(etc, LOCK_EX | LOCK_NB), 0);
  close(data);
  close(etc);
  ini_unlock_updates(h);
}

TEST_F(Links, LoopIsRefused) {
  make_link("etc/t.ini", "u.ini");
  make_link("etc/u.ini", "t.ini");
  errno = 0;
  EXPECT_EQ(ini_puts("a", "k", "v", path("etc/t.ini").c_str()), 0);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_TRUE(is_link("etc/t.ini") && is_link("etc/u.ini"));
}

// In a sticky world-writable directory a link is followed only when it
// belongs to the caller or to the directory's owner, as the kernel rules for
// opening it: a link planted there by another user cannot make an update
// (of root's, say) rewrite the file it names.
TEST_F(TempDir, LinkInAStickyDirectoryIsFollowedAsTheKernelWould) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own links and directories as other users";
  struct {
    mode_t dir_mode;
    uid_t dir_owner, link_owner;
    bool followed;
  } cases[] = {
      {01777, 0, 1234, false}, {01777, 1234, 1234, true}, {01777, 1234, 0, true},
      {01777, 0, 0, true},     {0777, 0, 1234, true},      {01775, 0, 1234, true},
  };
  const std::string shared = path("shared"), victim = path("victim.ini"), link = shared + "/t.ini";
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.dir_mode << std::dec << " dir " << c.dir_owner << " link "
                                    << c.link_owner);
    (void)std::system(("rm -rf '" + shared + "'").c_str());
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chown(shared.c_str(), c.dir_owner, 0), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.dir_mode), 0);
    write_file(victim, "[a]\nk=1\n");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), c.link_owner, 0), 0);
    errno = 0;
    int r = ini_puts("a", "k", "22", link.c_str());
    if (c.followed) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(read_file(victim), "[a]\nk=22\n");
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(errno, EACCES);
      EXPECT_EQ(read_file(victim), "[a]\nk=1\n");
    }
    struct stat st;
    EXPECT_TRUE(lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
  }
}

// --- hard links -------------------------------------------------------------------

// As inifile.h says: an in-place replacement writes the shared file, a
// rewrite gives the name a file of its own.
TEST_F(TempDir, RewriteBreaksAHardLink) {
  const std::string f = path("f.ini"), g = path("g.ini");
  write_file(f, "[a]\nk=10\n");
  ASSERT_EQ(link(f.c_str(), g.c_str()), 0);
  ASSERT_EQ(ini_puts("a", "k", "11", f.c_str()), 1);
  // Built without the in-place route, this change is a rewrite too.
  if (!INI_IN_PLACE) {
    EXPECT_EQ(read_file(g), "[a]\nk=10\n");
    return;
  }
  EXPECT_EQ(read_file(g), "[a]\nk=11\n");
  ASSERT_EQ(ini_puts("a", "k", "9", f.c_str()), 1);
  EXPECT_EQ(read_file(f), "[a]\nk=9\n");
  EXPECT_EQ(read_file(g), "[a]\nk=11\n");
}

// --- large files ------------------------------------------------------------------

// Positions past 2 GiB: found and written at the right place, also where a
// long has 32 bits. The hole reads as zero bytes, which end every piece's
// text, so it is a long run of blank pieces.
TEST_F(TempDir, KeyPastTwoGibibytes) {
  const std::string f = path("big.ini");
  const off_t far = (off_t{1} << 31) + 4096;
  const std::string tail = "\n[far]\nk=10\n";
  write_file(f, "[a]\nk=1\n");
  int fd = open(f.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  if (pwrite(fd, tail.data(), tail.size(), far) != static_cast<ssize_t>(tail.size())) {
    int e = errno;
    close(fd);
    GTEST_SKIP() << "cannot write past 2 GiB here: " << strerror(e);
  }
  close(fd);
  EXPECT_EQ(ini_getl("a", "k", 0, f.c_str()), 1);
  EXPECT_EQ(ini_getl("far", "k", 0, f.c_str()), 10);
  ASSERT_EQ(ini_putl("far", "k", 42, f.c_str()), 1);  // same length: in place
  EXPECT_EQ(ini_getl("far", "k", 0, f.c_str()), 42);
  char line[8] = "";
  fd = open(f.c_str(), O_RDONLY);
  ASSERT_EQ(pread(fd, line, 5, far + 7), 5);
  close(fd);
  EXPECT_STREQ(line, "k=42\n");
}

}  // namespace
