// Several processes on one file: concurrent writers and readers, writers
// killed at random moments, and a full disk in a private tmpfs.
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "inifile.h"
#include "testutil.h"

namespace {

constexpr int WRITERS = 4;
constexpr int UPDATES = 150;
constexpr int READERS = 2;

std::string value_of(int writer, int i) {
  // Lengths vary so that updates take both the in-place and rewrite routes.
  return "w" + std::to_string(writer) + "-" + std::to_string(i) + std::string(i % 3, '.');
}

int wait_all(std::vector<pid_t> &pids) {
  int bad = 0;
  for (pid_t p : pids) {
    int st = 0;
    if (waitpid(p, &st, 0) != p || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      bad++;
      fprintf(stderr, "child %d: status %#x\n", (int)p, st);
    }
  }
  pids.clear();
  return bad;
}

TEST_F(TempDir, ConcurrentWritersLoseNoUpdate) {
  const std::string f = path("shared.ini");
  write_file(f, "[anchor]\nstable=never changes\n");
  // Shared with the children: whether each update reported success.
  auto *ok = static_cast<volatile char *>(
      mmap(nullptr, WRITERS * UPDATES, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(ok, MAP_FAILED);
  auto *stop = static_cast<volatile int *>(
      mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  *stop = 0;

  std::vector<pid_t> readers, writers;
  for (int r = 0; r < READERS; r++) {
    pid_t p = fork();
    if (p == 0) {
      // Every read sees a whole file: the anchor is always there, and each
      // writer's counter never goes back.
      int last[WRITERS];
      for (int &l : last) l = -1;
      while (!*stop) {
        char buf[64];
        ini_gets("anchor", "stable", "", buf, sizeof buf, f.c_str());
        if (strcmp(buf, "never changes") != 0) _exit(1);
        for (int w = 0; w < WRITERS; w++) {
          std::string sec = "writer" + std::to_string(w);
          long c = ini_getl(sec.c_str(), "count", -1, f.c_str());
          if (c < last[w]) _exit(2);
          last[w] = static_cast<int>(c);
        }
      }
      _exit(0);
    }
    readers.push_back(p);
  }
  for (int w = 0; w < WRITERS; w++) {
    pid_t p = fork();
    if (p == 0) {
      std::string sec = "writer" + std::to_string(w);
      for (int i = 0; i < UPDATES; i++) {
        std::string key = "k" + std::to_string(i % 10);
        bool a = ini_puts(sec.c_str(), key.c_str(), value_of(w, i).c_str(), f.c_str()) == 1;
        bool b = ini_putl(sec.c_str(), "count", i, f.c_str()) == 1;
        ok[w * UPDATES + i] = a && b;
      }
      _exit(0);
    }
    writers.push_back(p);
  }
  EXPECT_EQ(wait_all(writers), 0);
  *stop = 1;
  EXPECT_EQ(wait_all(readers), 0) << "a reader saw a missing or garbled key";

  for (int w = 0; w < WRITERS; w++) {
    std::string sec = "writer" + std::to_string(w);
    for (int i = UPDATES - 10; i < UPDATES; i++) {
      ASSERT_TRUE(ok[w * UPDATES + i]);
      char buf[64];
      std::string key = "k" + std::to_string(i % 10);
      ini_gets(sec.c_str(), key.c_str(), "", buf, sizeof buf, f.c_str());
      EXPECT_EQ(std::string(buf), value_of(w, i)) << sec << " " << key;
    }
    EXPECT_EQ(ini_getl(sec.c_str(), "count", -1, f.c_str()), UPDATES - 1);
  }
  EXPECT_FALSE(exists(path("shared.in~")));
  munmap(const_cast<char *>(ok), WRITERS * UPDATES);
  munmap(const_cast<int *>(stop), sizeof(int));
}

// The lines the killed writer's updates can produce: "[s]", "kN=vDIGITSx*",
// the filler, or an empty line (a key added under a header that ends the
// file is preceded by one).
bool whole_line(const std::string &l) {
  if (l.empty() || l == "[s]" || l == "filler=abc") return true;
  if (l.size() < 5 || l[0] != 'k' || !isdigit((unsigned char)l[1]) || l.compare(2, 2, "=v") != 0) return false;
  size_t i = 4;
  if (!isdigit((unsigned char)l[i])) return false;
  while (i < l.size() && isdigit((unsigned char)l[i])) i++;
  while (i < l.size() && l[i] == 'x') i++;
  return i == l.size();
}

TEST_F(TempDir, KilledWriterLeavesOldOrNewFile) {
  const std::string f = path("crash.ini");
  constexpr int KEYS = 8;
  auto *done = static_cast<volatile int *>(
      mmap(nullptr, KEYS * sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(done, MAP_FAILED);
  unsigned seed = 12345;
  int next = 0;  // first update number of the next child
  for (int round = 0; round < 60; round++) {
    for (int k = 0; k < KEYS; k++) done[k] = -1;
    pid_t p = fork();
    if (p == 0) {
      for (int i = next;; i++) {
        int k = i % KEYS;
        std::string v = "v" + std::to_string(i) + std::string(i % 5, 'x');
        if (ini_puts("s", ("k" + std::to_string(k)).c_str(), v.c_str(), f.c_str()) == 1) done[k] = i;
      }
    }
    seed = seed * 1103515245 + 12345;
    usleep((seed >> 16) % 3000);
    kill(p, SIGKILL);
    waitpid(p, nullptr, 0);

    // Every line is whole, and every update that reported success is there
    // (or a later one of the same key that was under way).
    std::string text = read_file(f);
    std::stringstream ss(text);
    std::string l;
    std::map<int, long> seen;
    while (std::getline(ss, l)) {
      ASSERT_TRUE(whole_line(l)) << "round " << round << ": broken line '" << l << "'";
      if (l[0] == 'k') seen[l[1] - '0'] = std::stol(l.substr(4));
    }
    ASSERT_TRUE(text.empty() || text.back() == '\n') << "truncated file";
    for (int k = 0; k < KEYS; k++) {
      if (done[k] >= 0) {
        ASSERT_TRUE(seen.count(k)) << "round " << round << ": k" << k << " lost";
        EXPECT_GE(seen[k], done[k]) << "round " << round << ": k" << k;
      }
      if (seen.count(k) && seen[k] >= next) next = static_cast<int>(seen[k]) + 1;
    }
    // The next update succeeds whatever the killed one left behind.
    ASSERT_EQ(ini_puts("s", "filler", "abc", f.c_str()), 1);
    ASSERT_EQ(ini_puts("s", "filler", nullptr, f.c_str()), 1);
  }
  munmap(const_cast<int *>(done), KEYS * sizeof(int));
}

// A tmpfs of a few pages in a mount namespace of this test process only.
class FullDisk : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs mount";
    if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace: " << strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    if (mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k") != 0)
      GTEST_SKIP() << "cannot mount tmpfs: " << strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    TempDir::TearDown();
  }
  // Fills the file system; returns the filler's name.
  std::string fill() {
    std::string filler = path("filler");
    FILE *fp = fopen(filler.c_str(), "w");
    std::string block(4096, 'f');
    while (fwrite(block.data(), 1, block.size(), fp) == block.size() && fflush(fp) == 0) {
    }
    fclose(fp);
    return filler;
  }
  bool mounted_ = false;
};

TEST_F(FullDisk, FailedUpdatesLeaveTheFileWhole) {
  const std::string f = path("log.ini");
  std::string before = "[status]\ntop=10\n[log]\n";
  for (int i = 0; i < 300; i++) before += "item" + std::to_string(i) + "=2021/03/04 - 10:00:00 : name: boot\n";
  // Comment lines fill the file's last page: an append needs a new one.
  const size_t page = 4096;
  while (before.size() % page != 0) {
    const size_t rest = page - before.size() % page;
    const size_t n = rest > 100 || rest < 2 ? 64 : rest;  // a line of n bytes
    before += ";" + std::string(n - 2, 'p') + "\n";
  }
  write_file(f, before);
  std::string filler = fill();

  EXPECT_EQ(ini_puts("log", "item300", "one more", f.c_str()), 0);  // an append
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(read_file(f), before);
  EXPECT_EQ(ini_puts("log", "item0", "a value of another length", f.c_str()), 0);  // a rewrite
  EXPECT_EQ(read_file(f), before);
  EXPECT_EQ(ini_puts("new", "k", "v", path("other.ini").c_str()), 0);
  EXPECT_FALSE(exists(path("other.ini")));
  // Overwriting a line in place needs no new space; without the in-place
  // route the change needs a copy, which does not fit.
  EXPECT_EQ(ini_putl("status", "top", 11, f.c_str()), INI_IN_PLACE ? 1 : 0);
  if (INI_IN_PLACE) before.replace(before.find("top=10"), 6, "top=11");
  EXPECT_EQ(read_file(f), before);
  std::vector<std::string> names = entries();
  EXPECT_EQ(names.size(), 2u) << "temporary file left on the full disk";

  unlink(filler.c_str());
  EXPECT_EQ(ini_puts("log", "item300", "one more", f.c_str()), 1);
  EXPECT_EQ(read_file(f), before + "item300=one more\n");
}

}  // namespace
