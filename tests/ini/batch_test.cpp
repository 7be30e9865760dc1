// Batched updates: exact bytes for the rules a batch shares with ini_puts,
// the same file as ini_puts applied change by change (for a table and for
// generated files and changes), refusals, nothing written when nothing
// changes, the batch made change by change, and the locked form.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>

#include "inifile.h"
#include "inilock.h"
#include "testutil.h"

namespace {

using Version = std::optional<std::string>;  // the file's bytes; none: no file

struct Change {
  const char *section, *key, *value;
};

std::vector<INI_CHANGE> as_changes(const std::vector<Change> &changes) {
  std::vector<INI_CHANGE> out;
  for (const Change &c : changes) out.push_back(INI_CHANGE{c.section, c.key, c.value});
  return out;
}

class Batch : public TempDir {
 protected:
  static Version read_version(const std::string &f) {
    struct stat st;
    if (stat(f.c_str(), &st) != 0) return std::nullopt;
    return read_file(f);
  }
  static void put_version(const std::string &f, const Version &v) {
    unlink(f.c_str());
    if (v) write_file(f, *v);
  }
  // What ini_puts gives, change by change, on a copy of `before`.
  Version in_turn(const Version &before, const std::vector<Change> &changes) {
    const std::string f = path("turn.ini");
    put_version(f, before);
    for (const Change &c : changes) EXPECT_EQ(ini_puts(c.section, c.key, c.value, f.c_str()), 1);
    return read_version(f);
  }
  // What one batch gives.
  Version batched(const Version &before, const std::vector<Change> &changes) {
    const std::string f = path("batch.ini");
    put_version(f, before);
    const std::vector<INI_CHANGE> list = as_changes(changes);
    EXPECT_EQ(ini_putbatch(list.data(), static_cast<int>(list.size()), f.c_str()), 1);
    EXPECT_FALSE(exists(path("batch.in~"))) << "temporary file left behind";
    return read_version(f);
  }
};

struct Golden {
  const char *name;
  Version before;
  std::vector<Change> changes;
  Version after;
};

const Version NONE;

// Rules a batch keeps, with the bytes they give.
std::vector<Golden> golden() {
  return {
      {"creates a file", NONE, {{"s", "k", "v"}, {"s", "j", "w"}, {nullptr, "u", "1"}}, "u=1\n[s]\nk=v\nj=w\n"},
      {"unnamed section first in a new file", NONE, {{nullptr, "u", "1"}, {"s", "k", "v"}}, "u=1\n[s]\nk=v\n"},
      {"deletes leave a missing file missing", NONE, {{"s", "k", nullptr}, {"s", nullptr, nullptr}}, NONE},
      {"a file made and emptied stays, empty", NONE, {{"s", "k", "v"}, {"s", nullptr, nullptr}}, ""},
      {"an empty file gets a blank first line", "", {{"s", "k", "v"}}, "\n[s]\nk=v\n"},
      {"counter and entries of a log",
       "[status]\ntop=2\n[log]\nitem0=a\nitem1=b\n",
       {{"status", "top", "4"}, {"log", "item2", "c"}, {"log", "item3", "d"}},
       "[status]\ntop=4\n[log]\nitem0=a\nitem1=b\nitem2=c\nitem3=d\n"},
      {"keys deleted in file order", "[log]\nitem0=a\nitem1=b\nitem2=c\nitem3=d\n",
       {{"log", "item0", nullptr}, {"log", "item2", nullptr}, {"log", "item3", nullptr}}, "[log]\nitem1=b\n"},
      {"keys deleted in reverse order", "[log]\nitem0=a\nitem1=b\nitem2=c\n",
       {{"log", "item2", nullptr}, {"log", "item0", nullptr}}, "[log]\nitem1=b\n"},
      {"a new key goes before the next header, after blank lines", "[a]\nx=1\n\n[b]\ny=2\n",
       {{"a", "z", "3"}, {"b", "w", "4"}}, "[a]\nx=1\n\nz=3\n[b]\ny=2\nw=4\n"},
      {"a last line without newline gets one", "[a]\nx=1", {{"a", "y", "2"}, {"b", "z", "3"}},
       "[a]\nx=1\ny=2\n[b]\nz=3\n"},
      {"a header as the last line gets a blank line", "[a]\nx=1\n[b]\n", {{"b", "z", "3"}}, "[a]\nx=1\n[b]\n\nz=3\n"},
      {"a key set twice keeps the last value", "[a]\nx=1\n", {{"a", "y", "2"}, {"a", "y", "3"}, {"a", "x", "9"}},
       "[a]\nx=9\ny=3\n"},
      {"a stored value set again is left as written", "[a]\nX = 1 ; note\n", {{"a", "x", "1"}}, "[a]\nX = 1 ; note\n"},
      {"delete then set puts the key at the end", "[a]\nx=1\ny=2\n", {{"a", "x", nullptr}, {"a", "x", "3"}},
       "[a]\ny=2\nx=3\n"},
      {"the first of two keys", "[a]\nx=1\nx=2\n", {{"a", "x", nullptr}, {"a", "x", "5"}}, "[a]\nx=5\n"},
      {"the second of two sections once the first is gone", "[a]\nx=1\n[b]\n[a]\nx=2\n",
       {{"a", nullptr, nullptr}, {"a", "x", "3"}}, "[b]\n[a]\nx=3\n"},
      {"unnamed section deleted, then a key in it", "t=1\n;c\n[a]\nx=1\n",
       {{nullptr, nullptr, nullptr}, {"", "u", "2"}}, "u=2\n[a]\nx=1\n"},
      {"sections in any order", "[a]\nx=1\n[b]\ny=2\n[c]\nz=3\n",
       {{"c", "z", "30"}, {"a", "x", "10"}, {"b", nullptr, nullptr}}, "[a]\nx=10\n[c]\nz=30\n"},
      {"names match regardless of case and blanks", "[ Log ]\n  ITEM3 = x\n", {{"LOG", "item3", "y"}},
       "[ Log ]\nitem3=y\n"},
      {"values that need quotes", NONE, {{"s", "a", "x;y"}, {"s", "b", "say \"hi\""}, {"s", "c", "end "}},
       "[s]\na=\"x;y\"\nb=\"say \\\"hi\\\"\"\nc=\"end \"\n"},
      {"CR LF lines copied as they are", "[a]\r\nx=1\r\ny=2\r\n", {{"a", "x", "5"}, {"a", "z", "6"}},
       "[a]\r\nx=5\ny=2\r\nz=6\n"},
      {"keys after a \"[\" line without \"]\" belong to no section", "[a]\nx=1\n[oops\nx=2\n",
       {{"a", "x", nullptr}, {"a", "y", "3"}}, "[a]\ny=3\n[oops\nx=2\n"},
      // The rewrite's 511-byte blocks: a last empty line that starts a block
      // of its own is a block of one byte, so a second empty line is added.
      {"an empty last line alone in its block", "[a]\n;" + std::string(505, 'c') + "\n\n",
       {{"b", "k", "v"}}, "[a]\n;" + std::string(505, 'c') + "\n\n\n[b]\nk=v\n"},
      {"an empty last line within its block", "[a]\n;" + std::string(504, 'c') + "\n\n", {{"b", "k", "v"}},
       "[a]\n;" + std::string(504, 'c') + "\n\n[b]\nk=v\n"},
      {"nothing to do", "[a]\nx=1\n", {{"a", "x", "1"}, {"a", "y", nullptr}, {"q", nullptr, nullptr}}, "[a]\nx=1\n"},
  };
}

TEST_F(Batch, GivesTheExactBytesOfEachRule) {
  for (const Golden &g : golden()) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(batched(g.before, g.changes), g.after);
    EXPECT_EQ(in_turn(g.before, g.changes), g.after);
  }
}

// Files and changes drawn at random (fixed seed): sections and keys that
// repeat, differ in case, lie in any order, lines of every kind and length
// (pieces of 511 bytes, last lines without "\n", CR LF), changes of every
// kind on names that are there and names that are not.
class Draw {
 public:
  explicit Draw(unsigned seed) : rng_(seed) {}

  Version file() {
    if (pick(0, 12) == 0) return NONE;
    std::string text;
    const int lines = pick(0, 25);
    for (int i = 0; i < lines; ++i) text += line();
    if (!text.empty() && pick(0, 4) == 0) text.pop_back();  // no "\n" at the end
    return text;
  }

  std::vector<Change> changes() {
    std::vector<Change> out;
    const int n = pick(1, 8);
    for (int i = 0; i < n; ++i) {
      const char *section = one_of(SECTIONS);
      const int kind = pick(0, 9);
      if (kind == 0) {
        out.push_back({section, nullptr, nullptr});
      } else {
        out.push_back({section, one_of(KEYS), kind <= 2 ? nullptr : one_of(VALUES)});
      }
    }
    return out;
  }

 private:
  static constexpr const char *SECTIONS[] = {nullptr, "", "a", "A", "b", "log", "new"};
  static constexpr const char *KEYS[] = {"k", "K", "j", "item0", "item1", "item2", "ITEM3", "fresh"};
  static constexpr const char *VALUES[] = {"1", "22", "v", "a;b", "q\"t", "end ", "", " lead", "item"};

  template <size_t N>
  const char *one_of(const char *const (&list)[N]) {
    return list[static_cast<size_t>(pick(0, static_cast<int>(N) - 1))];
  }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::string line() {
    const std::string eol = pick(0, 9) == 0 ? "\r\n" : "\n";
    switch (pick(0, 22)) {
      case 0: return "[a]" + eol;
      case 1: return "[ A ]" + eol;
      case 2: return "[b]" + eol;
      case 3: return "[log]" + eol;
      case 4: return "[]" + eol;
      case 5: return "[oops" + eol;
      case 6: return eol;
      case 7: return ";k=comment" + eol;
      case 8: return "no separator" + eol;
      case 9: return "j:colon" + eol;
      case 10: return " K = spaced ; c" + eol;
      // A key line of more than one piece: the rest is read as a piece of
      // its own, which may look like a key line too.
      case 11: return "z=" + std::string(static_cast<size_t>(pick(505, 512)), 'z') + "k=tail" + eol;
      case 12: return ";" + std::string(static_cast<size_t>(pick(40, 200)), 'c') + eol;
      case 13: return "item" + std::to_string(pick(0, 3)) + "=e" + std::to_string(pick(0, 9)) + eol;
      default: return std::string(pick(0, 1) ? "k" : "j") + "=" + std::to_string(pick(0, 99)) + eol;
    }
  }

  std::mt19937 rng_;
};

TEST_F(Batch, GivesWhatUpdatesInTurnGiveForGeneratedFilesAndChanges) {
  // On tmpfs, where a sync costs nothing, when there is one: thousands of
  // single updates are made here.
  std::string base = dir_;
  char shm[] = "/dev/shm/inibatch.XXXXXX";
  if (mkdtemp(shm) != nullptr) dir_ = shm;
  Draw draw(20210604);
  for (int i = 0; i < 3000 && !HasFailure(); ++i) {
    const Version before = draw.file();
    const std::vector<Change> changes = draw.changes();
    std::ostringstream what;
    what << "case " << i << ", file " << (before ? "\"" + *before + "\"" : "missing") << ", changes:";
    for (const Change &c : changes)
      what << " (" << (c.section ? c.section : "null") << ", " << (c.key ? c.key : "null") << ", "
           << (c.value ? c.value : "null") << ")";
    SCOPED_TRACE(what.str());
    EXPECT_EQ(batched(before, changes), in_turn(before, changes));
  }
  if (dir_ != base) {
    (void)std::system(("rm -rf '" + dir_ + "'").c_str());
    dir_ = base;
  }
}

// Text added at the end of the file gets a "\n" first unless the 511-byte
// block the rewrite copied last ends in one and is longer than one byte:
// files of long and empty lines, so that blocks end everywhere, and changes
// that shift the blocks before adding at the end.
TEST_F(Batch, AddsAtTheEndAsTheRewriteCountsItsBlocks) {
  char shm[] = "/dev/shm/inibatch.XXXXXX";
  const std::string base = dir_;
  if (mkdtemp(shm) != nullptr) dir_ = shm;
  std::mt19937 rng(511);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int i = 0; i < 2000 && !HasFailure(); ++i) {
    std::string text = pick(0, 1) ? "[a]\n" : "";
    const int lines = pick(1, 12);
    for (int l = 0; l < lines; ++l) {
      switch (pick(0, 5)) {
        case 0: text += "\n"; break;
        case 1: text += ";" + std::string(static_cast<size_t>(pick(490, 515)), 'c') + "\n"; break;
        case 2: text += "k" + std::to_string(l) + "=" + std::string(static_cast<size_t>(pick(0, 40)), 'v') + "\n"; break;
        case 3: text += "[b]\n"; break;
        default: text += ";" + std::string(static_cast<size_t>(pick(0, 60)), 'c') + "\n"; break;
      }
    }
    if (pick(0, 3) == 0) text.pop_back();
    static const char *const KEYS[] = {"k0", "k1", "k2", "k3", "new"};
    static const char *const VALUES[] = {"", "1", "a rather longer value than before"};
    std::vector<Change> changes;
    for (int c = pick(1, 4); c > 0; --c) {
      const char *section = pick(0, 1) ? "b" : pick(0, 1) ? "a" : "z";
      const char *key = KEYS[pick(0, 4)];
      changes.push_back({section, key, pick(0, 3) == 0 ? nullptr : VALUES[pick(0, 2)]});
    }
    SCOPED_TRACE("case " + std::to_string(i) + ": \"" + text + "\"");
    EXPECT_EQ(batched(text, changes), in_turn(text, changes));
  }
  if (dir_ != base) {
    (void)std::system(("rm -rf '" + dir_ + "'").c_str());
    dir_ = base;
  }
}

TEST_F(Batch, RefusesBeforeTouchingTheFile) {
  const std::string f = path("t.ini");
  write_file(f, "[a]\nx=1\n");
  struct Row {
    const char *why;
    std::vector<INI_CHANGE> changes;
  };
  const std::vector<Row> rows = {
      {"a newline in a value", {{"a", "y", "2"}, {"a", "z", "3\n[b]"}}},
      {"a key that is never found", {{"a", "y", "2"}, {"a", "", "3"}}},
      {"a key that makes a comment", {{"a", ";y", "2"}}},
      {"a section with blanks at its end", {{"a ", "y", "2"}}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.why);
    errno = 0;
    EXPECT_EQ(ini_putbatch(r.changes.data(), static_cast<int>(r.changes.size()), f.c_str()), 0);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(read_file(f), "[a]\nx=1\n");
    EXPECT_EQ(entries(), std::vector<std::string>{"t.ini"});
  }
  const INI_CHANGE one = {"a", "y", "2"};
  EXPECT_EQ(ini_putbatch(&one, -1, f.c_str()), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ini_putbatch(nullptr, 1, f.c_str()), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ini_putbatch(nullptr, 0, f.c_str()), 1);
  EXPECT_EQ(read_file(f), "[a]\nx=1\n");
}

TEST_F(Batch, WritesNothingWhenNothingChanges) {
  const std::string f = path("t.ini");
  write_file(f, "[a]\nx=1\ny = \"2\"\n");
  struct stat before, after;
  ASSERT_EQ(stat(f.c_str(), &before), 0);
  const INI_CHANGE same[] = {{"a", "x", "1"}, {"A", "Y", "2"}, {"a", "z", nullptr}, {"b", nullptr, nullptr}};
  EXPECT_EQ(ini_putbatch(same, 4, f.c_str()), 1);
  ASSERT_EQ(stat(f.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
  EXPECT_EQ(read_file(f), "[a]\nx=1\ny = \"2\"\n");
  // A read-only file with nothing to change is no failure either, as for
  // ini_puts; a change to it is refused.
  ASSERT_EQ(chmod(f.c_str(), 0444), 0);
  EXPECT_EQ(in_child([&] { return ini_putbatch(same, 4, f.c_str()); }, true), 1);
  const INI_CHANGE change = {"a", "x", "2"};
  EXPECT_EQ(in_child([&] { return ini_putbatch(&change, 1, f.c_str()) == 0 && errno == EACCES ? 7 : 0; }, true),
            7);
  EXPECT_EQ(read_file(f), "[a]\nx=1\ny = \"2\"\n");
}

TEST_F(Batch, KeepsTheFilesModeAsARewriteDoes) {
  const std::string f = path("t.ini");
  write_file(f, "[a]\nx=1\n");
  ASSERT_EQ(chmod(f.c_str(), 0640), 0);
  const INI_CHANGE change = {"a", "x", "2"};
  ASSERT_EQ(ini_putbatch(&change, 1, f.c_str()), 1);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(Batch, MadeChangeByChange) {
  const std::string f = path("t.ini"), g = path("u.ini");
  write_file(f, "[status]\ntop=1\n[log]\nitem0=a\n");
  // Two batches at once, the changes of one read from the other's file.
  const int lock = ini_lock_updates(f.c_str());
  ASSERT_GE(lock, 0);
  INI_BATCH from, to;
  ASSERT_EQ(ini_batch_begin(&from, lock, f.c_str()), 1);
  ASSERT_EQ(ini_batch_begin(&to, lock, g.c_str()), 1);
  char value[INI_BUFFERSIZE];
  ASSERT_GT(ini_gets("log", "item0", "", value, sizeof value, f.c_str()), 0);
  EXPECT_EQ(ini_batch_put(&to, "status", "top", "1"), 1);
  EXPECT_EQ(ini_batch_put(&to, "log", "item0", value), 1);
  value[0] = '\0';  // the texts are used during the call only
  EXPECT_EQ(ini_batch_put(&from, "log", "item0", nullptr), 1);
  EXPECT_EQ(ini_batch_put(&from, "status", "top", "0"), 1);
  EXPECT_EQ(read_file(f), "[status]\ntop=1\n[log]\nitem0=a\n") << "changed before the commit";
  EXPECT_FALSE(exists(g));
  EXPECT_EQ(ini_batch_commit(&to), 1);
  EXPECT_EQ(ini_batch_commit(&from), 1);
  ini_unlock_updates(lock);
  EXPECT_EQ(read_file(g), "[status]\ntop=1\n[log]\nitem0=a\n");
  EXPECT_EQ(read_file(f), "[status]\ntop=0\n[log]\n");
  // Ended: nothing more goes in.
  errno = 0;
  EXPECT_EQ(ini_batch_put(&from, "log", "x", "1"), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ini_batch_commit(&from), 0);
  ini_batch_cancel(&from);
}

TEST_F(Batch, CancelledOrRefusedChangesNothing) {
  const std::string f = path("t.ini");
  write_file(f, "[a]\nx=1\n");
  INI_BATCH b;
  ASSERT_EQ(ini_batch_begin(&b, -1, f.c_str()), 1);
  EXPECT_EQ(ini_batch_put(&b, "a", "x", "2"), 1);
  EXPECT_EQ(ini_batch_put(&b, "b", "y", "3"), 1);
  ini_batch_cancel(&b);
  EXPECT_EQ(read_file(f), "[a]\nx=1\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"t.ini"});

  ASSERT_EQ(ini_batch_begin(&b, -1, f.c_str()), 1);
  EXPECT_EQ(ini_batch_put(&b, "a", "x", "2"), 1);
  EXPECT_EQ(ini_batch_put(&b, "a", "y", "bad\n"), 0);
  EXPECT_EQ(ini_batch_put(&b, "a", "z", "4"), 0) << "a batch goes on after a refusal";
  errno = 0;
  EXPECT_EQ(ini_batch_commit(&b), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(read_file(f), "[a]\nx=1\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"t.ini"});
  // The update lock the batch took is free again.
  EXPECT_EQ(ini_puts("a", "x", "5", f.c_str()), 1);
}

TEST_F(Batch, LockedFormNeedsTheFilesOwnLock) {
  ASSERT_EQ(mkdir(path("other").c_str(), 0755), 0);
  const std::string f = path("t.ini");
  write_file(f, "[a]\nx=1\n");
  const INI_CHANGE change = {"a", "x", "2"};
  const int elsewhere = ini_lock_updates(path("other/u.ini").c_str());
  ASSERT_GE(elsewhere, 0);
  errno = 0;
  EXPECT_EQ(ini_putbatch_locked(elsewhere, &change, 1, f.c_str()), 0);
  EXPECT_EQ(errno, EINVAL);
  ini_unlock_updates(elsewhere);
  errno = 0;
  EXPECT_EQ(ini_putbatch_locked(-1, &change, 1, f.c_str()), 0);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(read_file(f), "[a]\nx=1\n");

  const int lock = ini_lock_updates(f.c_str());
  ASSERT_GE(lock, 0);
  // Another process's update waits for the lock held here.
  EXPECT_EQ(ini_putbatch_locked(lock, &change, 1, f.c_str()), 1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(lock);  // the lock is the open directory's, which the child shares
    _exit(ini_puts("a", "x", "3", f.c_str()) == 1 ? 0 : 1);
  }
  usleep(100 * 1000);
  EXPECT_EQ(read_file(f), "[a]\nx=2\n");
  ini_unlock_updates(lock);
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(read_file(f), "[a]\nx=3\n");
}

TEST_F(Batch, RemovesAFileUnderTheLock) {
  ASSERT_EQ(mkdir(path("other").c_str(), 0755), 0);
  const std::string f = path("t.ini");
  write_file(f, "[a]\nx=1\n");
  const int elsewhere = ini_lock_updates(path("other/u.ini").c_str());
  errno = 0;
  EXPECT_EQ(ini_remove_locked(elsewhere, f.c_str()), 0);
  EXPECT_EQ(errno, EINVAL);
  ini_unlock_updates(elsewhere);
  EXPECT_TRUE(exists(f));
  const int lock = ini_lock_updates(f.c_str());
  EXPECT_EQ(ini_remove_locked(lock, f.c_str()), 1);
  EXPECT_FALSE(exists(f));
  EXPECT_EQ(ini_remove_locked(lock, f.c_str()), 1) << "nothing to remove is no failure";
  errno = 0;
  EXPECT_EQ(ini_remove_locked(lock, path("t.in~").c_str()), 0) << "a temporary name";
  EXPECT_EQ(errno, EINVAL);
  ini_unlock_updates(lock);
}

}  // namespace
