// Updates: exact file bytes before and after, the in-place route, the
// temporary file, permissions and the names and values that are refused.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "inifile.h"
#include "inilock.h"
#include "testutil.h"

namespace {

// Runs ini_puts and its relatives on files of known bytes and compares the whole result. Inode
// numbers show which route an update took: one written into the existing file keeps the inode,
// while a rewrite goes through a temporary file, t.in~ for t.ini, which then takes the file's
// place. Counting directory entries or looking for that name shows whether a temporary file stayed
// behind. Tests that group updates take a handle from ini_lock_updates, pass it to the _locked
// calls and give it back with ini_unlock_updates. INI_IN_PLACE tells whether the in-place routes
// are built in.
constexpr const char *MISSING = "\x01missing";  // the file does not exist

// A null value deletes the key, and a null key deletes the whole section. The name becomes part of
// the test's name, so it must be unique and hold only letters, digits and underscores.
struct PutCase {
  const char *name;
  const char *before;  // MISSING: no file
  const char *section;
  const char *key;
  const char *value;
  const char *after;  // MISSING: still no file
};

class Put : public TempDir, public ::testing::WithParamInterface<PutCase> {};

TEST_P(Put, GivesExactBytes) {
  const PutCase &c = GetParam();
  std::string f = path("t.ini");
  // Both comparisons with MISSING are of addresses, not text, so a row must use the constant
  // itself; the same characters spelled out again could be another pointer.
  if (c.before != MISSING) write_file(f, c.before);
  // Success is expected in every row, also where a deletion finds nothing to delete.
  EXPECT_EQ(ini_puts(c.section, c.key, c.value, f.c_str()), 1);
  if (c.after == MISSING) {
    EXPECT_FALSE(exists(f));
  } else {
    EXPECT_EQ(read_file(f), c.after);
  }
  EXPECT_FALSE(exists(path("t.in~"))) << "temporary file left behind";
}

// Some rows fix the bytes around the new text. A key is added directly before the next header,
// behind an empty line that stands there. A file that ends in a header line with its newline gets
// an empty line first, but [b] without a newline gets only the newline it lacks. The changed line
// ends in a plain newline even among CRLF lines. An empty file gets a leading empty line, a
// missing one does not.
INSTANTIATE_TEST_SUITE_P(
    Routes, Put,
    ::testing::Values(
        PutCase{"create_section", MISSING, "s", "k", "v", "[s]\nk=v\n"},
        PutCase{"create_unnamed", MISSING, nullptr, "k", "v", "k=v\n"},
        PutCase{"create_nothing_to_delete", MISSING, "s", "k", nullptr, MISSING},
        PutCase{"create_no_section_to_delete", MISSING, "s", nullptr, nullptr, MISSING},
        PutCase{"empty_file", "", "s", "k", "v", "\n[s]\nk=v\n"},
        PutCase{"new_section_at_end", "[a]\nx=1\n", "s", "k", "v", "[a]\nx=1\n[s]\nk=v\n"},
        PutCase{"replace_shorter", "[status]\ntop=10\n", "status", "top", "9", "[status]\ntop=9\n"},
        PutCase{"replace_spelling_of_caller", "[s]\nTop = 5\n", "s", "top", "6", "[s]\ntop=6\n"},
        PutCase{"delete_missing_key", "[a]\nx=1\n", "a", "y", nullptr, "[a]\nx=1\n"},
        PutCase{"delete_key", "[a]\nx=1\ny=2\nz=3\n", "a", "y", nullptr, "[a]\nx=1\nz=3\n"},
        PutCase{"delete_section", "[a]\nx=1\n;c\n\n[b]\ny=2\n", "a", nullptr, nullptr, "[b]\ny=2\n"},
        PutCase{"delete_middle_section", "t=0\n[a]\nx=1\n[b]\ny=2\n[c]\n", "B", nullptr, nullptr,
                "t=0\n[a]\nx=1\n[c]\n"},
        PutCase{"delete_missing_section", "[a]\nx=1", "q", nullptr, nullptr, "[a]\nx=1"},
        PutCase{"add_before_next_header", "[a]\nx=1\n\n[b]\ny=2\n", "a", "z", "3",
                "[a]\nx=1\n\nz=3\n[b]\ny=2\n"},
        PutCase{"add_after_line_without_newline", "[a]\nx=1\n[b]\ny=2", "b", "z", "3",
                "[a]\nx=1\n[b]\ny=2\nz=3\n"},
        PutCase{"add_after_header_at_end", "[a]\nx=1\n[b]", "b", "z", "3", "[a]\nx=1\n[b]\nz=3\n"},
        PutCase{"add_after_header_line_at_end", "[a]\nx=1\n[b]\n", "b", "z", "3",
                "[a]\nx=1\n[b]\n\nz=3\n"},
        PutCase{"add_after_single_empty_line", "\n", nullptr, "k", "v", "\n\nk=v\n"},
        PutCase{"add_unnamed_before_header", "t=1\n[a]\nx=1\n", nullptr, "u", "2", "t=1\nu=2\n[a]\nx=1\n"},
        PutCase{"add_unnamed_empty_name", "t=1\n[a]\nx=1\n", "", "u", "2", "t=1\nu=2\n[a]\nx=1\n"},
        PutCase{"delete_unnamed_key", "t=1\n[a]\nt=1\n", nullptr, "t", nullptr, "[a]\nt=1\n"},
        PutCase{"delete_unnamed_section", "t=1\n;c\n[a]\nx=1\n", nullptr, nullptr, nullptr, "[a]\nx=1\n"},
        PutCase{"delete_unnamed_nothing", "[a]\nx=1\n", nullptr, nullptr, nullptr, "[a]\nx=1\n"},
        PutCase{"names_ignore_case_and_blanks", "[ log ]\n  item3 = x\nitem4=y\n", "LOG", "ITEM3", nullptr,
                "[ log ]\nitem4=y\n"},
        PutCase{"quote_semicolon", MISSING, nullptr, "k", "a;b", "k=\"a;b\"\n"},
        PutCase{"quote_hash", MISSING, nullptr, "k", "a#b", "k=\"a#b\"\n"},
        PutCase{"quote_trailing_space", MISSING, nullptr, "k", "ab ", "k=\"ab \"\n"},
        PutCase{"no_quote_trailing_tab", MISSING, nullptr, "k", "ab\t", "k=ab\t\n"},
        PutCase{"quote_inner_quote", MISSING, nullptr, "k", "a\"b", "k=\"a\\\"b\"\n"},
        PutCase{"no_quote_leading_blank_and_separators", MISSING, nullptr, "k", " a=b:c", "k= a=b:c\n"},
        PutCase{"empty_value", MISSING, nullptr, "k", "", "k=\n"},
        PutCase{"crlf_lines_copied", "[a]\r\nx=1\r\ny=2\r\n", "a", "x", "10", "[a]\r\nx=10\ny=2\r\n"},
        PutCase{"first_of_duplicate_sections", "[a]\nk=1\n[a]\nk=2\n", "a", "k", "33",
                "[a]\nk=33\n[a]\nk=2\n"},
        PutCase{"comment_line_is_not_a_key_line", "[a]\n;k=1\nk=2\n", "a", "k", "33", "[a]\n;k=1\nk=33\n"},
        PutCase{"unclosed_bracket_ends_the_section", "[a]\nx=1\n[b\nk=2\n", "a", "k", "3",
                "[a]\nx=1\nk=3\n[b\nk=2\n"},
        PutCase{"delete_section_up_to_unclosed_bracket", "[a]\nx=1\n[b\nk=2\n", "a", nullptr, nullptr,
                "[b\nk=2\n"}),
    [](const ::testing::TestParamInfo<PutCase> &i) { return std::string(i.param.name); });

TEST_F(TempDir, ZeroBytesSurviveARewrite) {
  // Literal tables stop at the first zero byte; build this file by length.
  std::string f = path("z.ini");
  // 18 is the 17 bytes written here plus the literal's own terminating zero, so the file also ends
  // in a zero byte, which must be copied too. The longer value makes it 19.
  std::string before("[a]\nb=\0z\nq=1\n[c]\n", 18);
  write_file(f, before);
  ASSERT_EQ(ini_puts("a", "q", "22", f.c_str()), 1);
  EXPECT_EQ(read_file(f), std::string("[a]\nb=\0z\nq=22\n[c]\n", 19));
}

TEST_F(TempDir, UnchangedValueWritesNothing) {
  // All three values clean to v, so the spacing, quotes and comments of the line stay as they are.
  const char *files[] = {"[s]\nk=v\n", "[s]\nk = \"v\" ; c\n", "[s]\n  k=v   # c"};
  std::string f = path("same.ini");
  for (const char *before : files) {
    write_file(f, before);
    struct stat st0, st1;
    ASSERT_EQ(stat(f.c_str(), &st0), 0);
    chmod(f.c_str(), 0444);  // any write attempt would now fail
    EXPECT_EQ(ini_puts("s", "k", "v", f.c_str()), 1);
    ASSERT_EQ(stat(f.c_str(), &st1), 0);
    EXPECT_EQ(read_file(f), before);
    // Replacing a file needs rights on the directory only, so the read-only mode alone would not
    // show a rewrite; the inode does.
    EXPECT_EQ(st0.st_ino, st1.st_ino);
    EXPECT_EQ(entries().size(), 1u);
    chmod(f.c_str(), 0644);
  }
}

TEST_F(TempDir, SameLengthValueIsWrittenInPlace) {
  std::string f = path("status.log");
  write_file(f, "[status]\ntop=10\n[log]\nitem0=x\n");
  struct stat st0, st1;
  ASSERT_EQ(stat(f.c_str(), &st0), 0);
  // 10 and 11 have the same length, so the bytes after the value need not move; the change to 9
  // below shortens the line and needs a copy.
  EXPECT_EQ(ini_putl("status", "top", 11, f.c_str()), 1);
  ASSERT_EQ(stat(f.c_str(), &st1), 0);
  EXPECT_EQ(read_file(f), "[status]\ntop=11\n[log]\nitem0=x\n");
  if (INI_IN_PLACE)
    EXPECT_EQ(st0.st_ino, st1.st_ino) << "an in-place replacement keeps the file";
  else
    EXPECT_NE(st0.st_ino, st1.st_ino) << "built without the in-place route, yet the file was kept";
  EXPECT_EQ(ini_putl("status", "top", 9, f.c_str()), 1);
  EXPECT_EQ(read_file(f), "[status]\ntop=9\n[log]\nitem0=x\n");
}

TEST_F(TempDir, InPlaceUnderAReaderFallsBackToRewrite) {
  std::string f = path("busy.ini");
  write_file(f, "[s]\nk=1\n");
  int fd = open(f.c_str(), O_RDONLY);
  // flock locks belong to the open file, not to the process, so this descriptor conflicts with one
  // that ini_puts opens even though both are in one process.
  ASSERT_EQ(flock(fd, LOCK_SH), 0);  // as a running ini_browse holds it
  EXPECT_EQ(ini_puts("s", "k", "2", f.c_str()), 1);
  EXPECT_EQ(read_file(f), "[s]\nk=2\n");
  close(fd);
}

// Where a copy would put new text at the end of the file, it is appended
// in place: the same bytes, the same file. Only an end that cannot tell the
// bytes of the copy, or text that does not go at the end, is copied.
struct AppendCase {
  const char *name;
  std::string before;
  const char *section, *key, *value;
  std::string after;
  bool in_place;  // where the store is built with its in-place routes
};

TEST_F(TempDir, NewTextAtTheEndIsAppendedInPlace) {
  const std::string long_line = "x=" + std::string(509, 'a') + "\n";  // pieces of 511 and 1
  // The two rows that end in a lone newline piece show why a copy is needed: after an empty line
  // the key follows directly, after the long line an empty line comes first. The last piece is the
  // same in both, so the end alone cannot decide between them.
  const std::vector<AppendCase> rows = {
      {"key_of_the_last_section", "[a]\nx=1\n[b]\ny=2\n", "b", "z", "3", "[a]\nx=1\n[b]\ny=2\nz=3\n", true},
      {"new_section", "[a]\nx=1\n", "b", "z", "3", "[a]\nx=1\n[b]\nz=3\n", true},
      {"after_a_last_line_without_newline", "[b]\ny=2", "b", "z", "3", "[b]\ny=2\nz=3\n", true},
      {"after_the_sections_header", "[a]\nx=1\n[b]\n", "b", "z", "3", "[a]\nx=1\n[b]\n\nz=3\n", true},
      {"after_a_header_without_newline", "[b]", "b", "z", "3", "[b]\nz=3\n", true},
      {"after_a_comment", "[b]\ny=2\n; end\n", "b", "z", "3", "[b]\ny=2\n; end\nz=3\n", true},
      {"unnamed_in_a_file_without_headers", "a=1\n", nullptr, "b", "2", "a=1\nb=2\n", true},
      {"empty_file", "", "b", "z", "3", "\n[b]\nz=3\n", true},
      {"after_an_empty_line", "[b]\ny=2\n\n", "b", "z", "3", "[b]\ny=2\n\nz=3\n", false},
      {"after_a_line_whose_last_piece_is_its_newline", "[b]\n" + long_line, "b", "z", "3",
       "[b]\n" + long_line + "\nz=3\n", false},
      {"key_of_an_earlier_section", "[a]\nx=1\n[b]\ny=2\n", "a", "z", "3", "[a]\nx=1\nz=3\n[b]\ny=2\n", false},
      {"unnamed_before_a_header", "a=1\n[b]\n", nullptr, "c", "3", "a=1\nc=3\n[b]\n", false},
  };
  const std::string f = path("a.ini");
  for (const AppendCase &row : rows) {
    SCOPED_TRACE(row.name);
    write_file(f, row.before);
    struct stat st0, st1;
    ASSERT_EQ(stat(f.c_str(), &st0), 0);
    ASSERT_EQ(ini_puts(row.section, row.key, row.value, f.c_str()), 1);
    ASSERT_EQ(stat(f.c_str(), &st1), 0);
    EXPECT_EQ(read_file(f), row.after);
    // The inode is compared in both directions: a row marked false must really be copied, not just
    // give the right bytes.
    EXPECT_EQ(st0.st_ino == st1.st_ino, INI_IN_PLACE && row.in_place) << "in place or copied";
    EXPECT_EQ(entries().size(), 1u) << "temporary file left";
  }
}

TEST_F(TempDir, AppendUnderAReaderFallsBackToRewrite) {
  std::string f = path("busy.ini");
  write_file(f, "[s]\nk=1\n");
  int fd = open(f.c_str(), O_RDONLY);
  ASSERT_EQ(flock(fd, LOCK_SH), 0);  // as a running ini_browse holds it
  EXPECT_EQ(ini_puts("s", "j", "2", f.c_str()), 1);
  EXPECT_EQ(read_file(f), "[s]\nk=1\nj=2\n");
  struct stat held, now;
  ASSERT_EQ(fstat(fd, &held), 0);
  // The open descriptor keeps the old file alive, so its inode number cannot be reused for the new
  // one and make the two look the same.
  ASSERT_EQ(stat(f.c_str(), &now), 0);
  EXPECT_NE(held.st_ino, now.st_ino) << "written under the reader's lock";
  close(fd);
}

TEST_F(TempDir, AppendTakesAwayALeftoverTemporaryFile) {
  std::string f = path("t.ini");
  write_file(f, "[s]\nk=1\n");
  write_file(path("t.in~"), "[s]\nk=");  // what a crash during a rewrite leaves
  // An append needs no temporary file of its own, yet the leftover must go.
  EXPECT_EQ(ini_puts("s", "j", "2", f.c_str()), 1);
  EXPECT_EQ(read_file(f), "[s]\nk=1\nj=2\n");
  EXPECT_FALSE(exists(path("t.in~")));
}

// Updates under a lock the caller holds, and their flags.
TEST_F(TempDir, LockedPuts) {
  const std::string f = path("status.log"), other = path("other/x.ini");
  ASSERT_EQ(mkdir(path("other").c_str(), 0755), 0);
  write_file(f, "[status]\ntop=2\n[log]\nitem0=a\nitem1=b\n");
  const int lock = ini_lock_updates(f.c_str());
  ASSERT_GE(lock, 0);
  // Several updates under one hold of the lock.
  EXPECT_EQ(ini_putl_locked(lock, "status", "top", 3, 0, f.c_str()), 1);
  // INI_PUT_NEW succeeds because item2 is not there yet. The INI_PUT_APPEND below states that
  // item3 is new and belongs at the end, which holds because log is the last section.
  EXPECT_EQ(ini_puts_locked(lock, "log", "item2", "c", INI_PUT_NEW, f.c_str()), 1);
  EXPECT_EQ(ini_puts_locked(lock, "log", "item3", "d", INI_PUT_APPEND, f.c_str()), 1);
  const std::string stored = "[status]\ntop=3\n[log]\nitem0=a\nitem1=b\nitem2=c\nitem3=d\n";
  EXPECT_EQ(read_file(f), stored);

  struct Refusal {
    const char *name;
    int handle;
    const char *key, *value;
    int flags;
    const std::string &file;
    int error;
  };
  // Taken while the first lock is held: the two directories have separate locks, so this does not
  // block.
  const int other_lock = ini_lock_updates(other.c_str());
  ASSERT_GE(other_lock, 0);
  // ITEM1 clashes with item1 because key names ignore case. A null value means a deletion, which
  // cannot go with INI_PUT_NEW.
  const std::vector<Refusal> refusals = {
      {"key_there_already", lock, "ITEM1", "x", INI_PUT_NEW, f, EEXIST},
      {"no_lock", -1, "item9", "x", 0, f, EBADF},
      {"lock_of_another_directory", other_lock, "item9", "x", 0, f, EINVAL},
      {"unknown_flag", lock, "item9", "x", 8, f, EINVAL},
      {"new_without_a_value", lock, "item9", nullptr, INI_PUT_NEW, f, EINVAL},
  };
  for (const Refusal &r : refusals) {
    SCOPED_TRACE(r.name);
    // Cleared so that an error left by an earlier call cannot pass for the expected one.
    errno = 0;
    EXPECT_EQ(ini_puts_locked(r.handle, "log", r.key, r.value, r.flags, r.file.c_str()), 0);
    EXPECT_EQ(errno, r.error) << strerror(errno);
    EXPECT_EQ(read_file(f), stored);
  }
  ini_unlock_updates(other_lock);
  ini_unlock_updates(lock);
}

// An append vouched for needs no lookup, but the end of the file still
// decides the bytes; where it shows the statement to be false, or cannot
// tell, the update is made as ever.
TEST_F(TempDir, VouchedAppendGivesTheBytesOfAnUpdate) {
  struct Row {
    const char *name;
    std::string before, after;
  };
  // The caller vouches that item1 is absent, true in every row, and that the end of the file
  // belongs to log. With [x] last that second part is false, and the key goes before [x] instead.
  // A torn last line first gets its newline, so that item0=a and the new entry do not run
  // together.
  const std::vector<Row> rows = {
      {"after_an_entry", "[log]\nitem0=a\n", "[log]\nitem0=a\nitem1=n\n"},
      {"after_a_torn_line", "[log]\nitem0=a", "[log]\nitem0=a\nitem1=n\n"},
      {"after_the_header", "[log]\n", "[log]\n\nitem1=n\n"},
      {"another_sections_header_last", "[log]\nitem0=a\n[x]\n", "[log]\nitem0=a\nitem1=n\n[x]\n"},
      {"unclosed_header_last", "[log]\nitem0=a\n[x\n", "[log]\nitem0=a\nitem1=n\n[x\n"},
      {"after_an_empty_line", "[log]\nitem0=a\n\n", "[log]\nitem0=a\n\nitem1=n\n"},
      {"empty_file", "", "\n[log]\nitem1=n\n"},
  };
  const std::string f = path("log.ini");
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    write_file(f, row.before);
    const int lock = ini_lock_updates(f.c_str());
    EXPECT_EQ(ini_puts_locked(lock, "log", "item1", "n", INI_PUT_APPEND, f.c_str()), 1);
    ini_unlock_updates(lock);
    EXPECT_EQ(read_file(f), row.after);
  }
}

TEST_F(TempDir, PutlDecimalText) {
  std::string f = path("n.ini");
  struct {
    long v;
    // nullptr for the limits of long, whose digits depend on the platform; the loop then compares
    // with what snprintf prints.
    const char *text;
  } cases[] = {{0, "0"}, {-45, "-45"}, {7, "7"}, {LONG_MAX, nullptr}, {LONG_MIN, nullptr}};
  for (auto &c : cases) {
    ASSERT_EQ(ini_putl("n", "v", c.v, f.c_str()), 1);
    char buf[32], want[32];
    snprintf(want, sizeof want, "%ld", c.v);
    ini_gets("n", "v", "", buf, sizeof buf, f.c_str());
    EXPECT_STREQ(buf, c.text ? c.text : want);
    EXPECT_EQ(ini_getl("n", "v", 1, f.c_str()), c.v);
  }
}

TEST_F(TempDir, LongNamesAreCutToTheLine) {
  std::string f = path("long.ini");
  std::string key(600, 'k');
  ASSERT_EQ(ini_puts(nullptr, key.c_str(), "value", f.c_str()), 1);
  // 508 letters, the equals sign and the newline make 510 bytes. The name alone fills the line, so
  // nothing of the value is stored.
  EXPECT_EQ(read_file(f), std::string(508, 'k') + "=\n");
  std::string sec(600, 's');
  ASSERT_EQ(ini_puts(sec.c_str(), "k", "v", f.c_str()), 1);
  // For a header the two brackets and the newline leave 507 bytes for the name.
  EXPECT_EQ(read_file(f), std::string(508, 'k') + "=\n[" + std::string(507, 's') + "]\nk=v\n");
  // Each written line is at most 510 bytes, so it reads back as one piece.
  std::string value(600, 'v');
  ASSERT_EQ(ini_puts(nullptr, "k", value.c_str(), path("v.ini").c_str()), 1);
  EXPECT_EQ(read_file(path("v.ini")), "k=" + std::string(507, 'v') + "\n");
}

TEST_F(TempDir, LongLinesAreHandledPieceByPiece) {
  std::string f = path("pieces.ini");
  // 2 + 509 = 511 bytes, one full piece, so k2=rest behind it counts as a line of its own and can
  // be replaced or deleted without touching the head.
  std::string head = "x=" + std::string(509, 'p');
  write_file(f, head + "k2=rest\nother=1\n");
  ASSERT_EQ(ini_puts(nullptr, "other", "22", f.c_str()), 1);
  EXPECT_EQ(read_file(f), head + "k2=rest\nother=22\n");
  ASSERT_EQ(ini_puts(nullptr, "k2", "new", f.c_str()), 1);
  EXPECT_EQ(read_file(f), head + "k2=new\nother=22\n");
  // Deleting the piece takes its newline along, so other=22 now follows the head on the same line,
  // where it again starts a piece.
  ASSERT_EQ(ini_puts(nullptr, "k2", nullptr, f.c_str()), 1);
  EXPECT_EQ(read_file(f), head + "other=22\n");
}

TEST_F(TempDir, BigFileIsCopiedByteForByte) {
  // Lines of every length up to 511 bytes, so that lines of each size fall
  // on the 511-byte block boundaries; one key changes in the middle.
  std::string before, after;
  unsigned seed = 7;
  for (int i = 0; i < 4000; i++) {
    seed = seed * 1103515245 + 12345;
    // 0 to 519: below 2 the line stays empty unless it becomes a header, above 510 it is cut.
    int len = (seed >> 16) % 520;
    std::string line;
    if (i == 2000) {
      before += "[mid]\nkey=old\n";
      after += "[mid]\nkey=new value\n";
      continue;
    }
    if (i % 97 == 0) line = "[s" + std::to_string(i) + "]";
    else if (len >= 2) line = "k" + std::to_string(i) + "=" + std::string(len > 510 ? 510 : len, 'a' + i % 26);
    line = line.substr(0, 510);
    // A carriage return after 510 bytes makes 511, so the newline falls into a piece of its own.
    if (i % 13 == 0) line += "\r";
    before += line + "\n";
    after += line + "\n";
  }
  std::string f = path("big.ini");
  write_file(f, before);
  ASSERT_EQ(ini_puts("mid", "key", "new value", f.c_str()), 1);
  EXPECT_TRUE(read_file(f) == after);
}

TEST_F(TempDir, RewriteKeepsPermissionBits) {
  std::string f = path("secret.inf");
  write_file(f, "[a]\nk=1\n");
  ASSERT_EQ(chmod(f.c_str(), 0600), 0);
  // A longer value forces a copy, which is a new file: the mode has to be carried over to it, or
  // the file's restricted access would be lost.
  ASSERT_EQ(ini_puts("a", "k", "longer", f.c_str()), 1);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(chmod(f.c_str(), 0640), 0);
  ASSERT_EQ(ini_puts("a", "j", "2", f.c_str()), 1);
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(TempDir, RewriteKeepsOwnerWhenRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own a file as another user";
  std::string f = path("owned.inf");
  write_file(f, "[a]\nk=1\n");
  ASSERT_EQ(chown(f.c_str(), 1234, 5678), 0);
  // Going from 1 to 22 changes the length and so needs a copy, which would belong to root unless
  // its owner is set.
  ASSERT_EQ(ini_puts("a", "k", "22", f.c_str()), 1);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 1234u);
  EXPECT_EQ(st.st_gid, 5678u);
}

TEST_F(TempDir, PlantedTemporaryFileCannotRedirectTheWrite) {
  std::string f = path("t.ini");
  std::string victim = path("victim");
  const std::string precious = "precious\n";
  struct Plant {
    const char *what;
    int (*make)(const char *target, const char *tmp);
  } plants[] = {
      {"symlink", [](const char *t, const char *p) { return symlink(t, p); }},
      {"hard link", [](const char *t, const char *p) { return link(t, p); }},
      {"fifo", [](const char *, const char *p) { return mkfifo(p, 0644); }},
  };
  for (auto &pl : plants) {
    write_file(victim, precious);
    write_file(f, "[a]\nk=1\n");
    unlink(path("t.in~").c_str());
    ASSERT_EQ(pl.make(victim.c_str(), path("t.in~").c_str()), 0) << pl.what;
    // The new value has another length, so the temporary file is needed. Writing through a link
    // found at its name would change victim, and opening a fifo for writing would wait for a
    // reader, so whatever holds the name must be removed, not opened.
    EXPECT_EQ(ini_puts("a", "k", "changed", f.c_str()), 1) << pl.what;
    EXPECT_EQ(read_file(victim), precious) << pl.what;
    EXPECT_EQ(read_file(f), "[a]\nk=changed\n") << pl.what;
    EXPECT_FALSE(exists(path("t.in~"))) << pl.what;
  }
  // A leftover temporary file of a crashed update is simply replaced.
  write_file(path("t.in~"), "half a fi");
  EXPECT_EQ(ini_puts("a", "n", "1", f.c_str()), 1);
  EXPECT_EQ(read_file(f), "[a]\nk=changed\nn=1\n");
}

// Every refusal gives 0 with errno saying why, and writes nothing.
TEST_F(TempDir, RefusedUpdatesWriteNothing) {
  std::string f = path("r.ini");
  // The lines ;k=1, #k=2 and [k=3 are what the refused names ;k, #k and [k would run into if they
  // were let through.
  const std::string before = "[a]\n;k=1\n#k=2\n[k=3\nk =4\n";
  write_file(f, before);
  std::string longname = dir_ + "/" + std::string(520, 'n');
  // A name ending in ~ is refused because the temporary name has ~ in place of the last character,
  // so the two would be the same file. A name ending in a slash has no file part.
  struct {
    const char *section, *key, *value;
    std::string file;
    int err;
  } cases[] = {
      {"a", "k", "x\ny=2", f, EINVAL},
      {"a", "k\nz", "2", f, EINVAL},
      {"a\n[b]", "k", "2", f, EINVAL},
      {"a", "k", "2", f + "~", EINVAL},
      {"a", "k", "2", "", EINVAL},
      {"a", "k", "2", dir_ + "/", EINVAL},
      {"a", "k", "2", longname, ENAMETOOLONG},
      {"a", "k", "2", path("nodir/x.ini"), ENOENT},
      // Keys and sections that no read could find again once written: they
      // would overwrite a comment, end the section, or be added anew at
      // every update. Deleting them is refused as well.
      {"a", ";k", "v", f, EINVAL},
      {"a", "#k", "v", f, EINVAL},
      {"a", "[k", "v", f, EINVAL},
      {"a", "", "v", f, EINVAL},
      {"a", "k=x", "v", f, EINVAL},
      {"a", "k ", "v", f, EINVAL},
      {"a", " k", "v", f, EINVAL},
      {"a", "k\t", "v", f, EINVAL},
      {"a", ";k", nullptr, f, EINVAL},
      {"a ", "k", "v", f, EINVAL},
      {"\ta", "k", "v", f, EINVAL},
      {" a", nullptr, nullptr, f, EINVAL},
  };
  for (auto &c : cases) {
    errno = 0;
    EXPECT_EQ(ini_puts(c.section, c.key, c.value, c.file.c_str()), 0) << c.file << " [" << c.section << "] "
                                                                        << (c.key ? c.key : "(null)");
    EXPECT_EQ(errno, c.err) << c.file << " [" << c.section << "] " << (c.key ? c.key : "(null)");
  }
  EXPECT_EQ(read_file(f), before);
  EXPECT_EQ(entries().size(), 1u);
}

// Nothing to do writes nothing at all: the file keeps its inode and its
// times, and no temporary file is made.
TEST_F(TempDir, NothingToDoWritesNothing) {
  struct {
    const char *file, *section, *key, *value;
  } cases[] = {
      {"[a]\nx=1", "q", nullptr, nullptr},                 // no such section
      {"[a]\nx=1\n", nullptr, nullptr, nullptr},           // no unnamed section
      {"", nullptr, nullptr, nullptr},                      // nor in an empty file
      {"[a]\nx=1\n", "a", "y", nullptr},                   // no such key
      {"[a]\nx=1\n", "b", "x", nullptr},                   // nor such a section
      {"[a]\n;y=1\n[y=2\ny=3\n", "a", "y", nullptr},       // comments and other sections do not count
      {"[s]\nk = \"v\" ; c\n", "s", "k", "v"},               // the value already stored
      {"[s]\n  k=v   # c", "s", "k", "v"},
  };
  std::string f = path("same.ini");
  for (auto &c : cases) {
    SCOPED_TRACE(c.file);
    write_file(f, c.file);
    struct stat st0, st1;
    ASSERT_EQ(stat(f.c_str(), &st0), 0);
    usleep(2000);  // so that a write would show in the times
    // Having nothing to do still counts as success.
    EXPECT_EQ(ini_puts(c.section, c.key, c.value, f.c_str()), 1);
    ASSERT_EQ(stat(f.c_str(), &st1), 0);
    EXPECT_EQ(read_file(f), c.file);
    EXPECT_EQ(st0.st_ino, st1.st_ino);
    EXPECT_EQ(st0.st_mtim.tv_nsec, st1.st_mtim.tv_nsec);
    // The change time also moves when only the mode, owner or link count changes, which the
    // modification time would miss.
    EXPECT_EQ(st0.st_ctim.tv_nsec, st1.st_ctim.tv_nsec);
    EXPECT_EQ(entries().size(), 1u);
  }
}

TEST_F(TempDir, UnreadableFileIsLeftAlone) {
  // Root reads every file: test as an unprivileged user in a child.
  std::string f = path("locked.ini");
  write_file(f, "[a]\nk=1\n");
  // With the directory open to all, the child could create and rename files here, so a refusal has
  // to come from the unreadable file itself.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  ASSERT_EQ(chmod(f.c_str(), 0200), 0);  // writable but not readable
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first: after setuid the process may no longer change it. Status 3 tells a
    // failed drop from a wrong result, which gives 1.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    // An unreadable file must not be taken for a missing one, or the first call would put a new
    // file with only k=22 in its place. _exit ends the child without running the rest of the test
    // program in it.
    _exit(ini_puts("a", "k", "22", f.c_str()) == 0 && ini_puts("a", "j", nullptr, f.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(f), "[a]\nk=1\n");
  EXPECT_EQ(entries().size(), 1u);
}

TEST_F(TempDir, DirectoryAtTheFileNameFails) {
  std::string f = path("d.ini");
  ASSERT_EQ(mkdir(f.c_str(), 0755), 0);
  EXPECT_EQ(ini_puts("a", "k", "2", f.c_str()), 0);
  EXPECT_FALSE(exists(path("d.in~")));
}

TEST_F(TempDir, NoDescriptorLeaks) {
  std::string f = path("fd.ini");
  int before = open_fds();
  // Results are not checked here; the calls are chosen to take different routes: creation,
  // in-place change, copy, deletion, a read and an update whose directory does not exist.
  ini_puts("a", "k", "1", f.c_str());  // create
  ini_puts("a", "k", "2", f.c_str());  // in place
  ini_puts("a", "k", "333", f.c_str());  // rewrite
  ini_puts("a", "k", nullptr, f.c_str());
  char buf[8];
  ini_gets("a", "k", "", buf, sizeof buf, f.c_str());
  ini_puts("a", "k", "2", path("nodir/x").c_str());
  EXPECT_EQ(open_fds(), before);
}

// Whether process `pid` waits for a flock, as /proc/locks shows a waiter:
// "N: -> FLOCK  ADVISORY  WRITE <pid> ...".
bool waits_for_flock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  // The spaces keep pid 12 from matching 123.
  const std::string who = " " + std::to_string(pid) + " ";
  while (std::getline(locks, line))
    if (line.find("-> FLOCK") != std::string::npos && line.find(who) != std::string::npos) return true;
  return false;
}

TEST_F(TempDir, UpdateLockExcludesUpdates) {
  std::string f = path("lk.ini");
  write_file(f, "[a]\nk=1\n");
  int h = ini_lock_updates(f.c_str());
  ASSERT_GE(h, 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(h);  // the inherited descriptor shares the parent's lock
    _exit(ini_puts("a", "k", "2", f.c_str()) == 1 ? 0 : 1);
  }
  // The child must come to wait for the lock, and change nothing meanwhile.
  bool waiting = false;
  // At most 10000 rounds of a millisecond or more, so a child that never waits fails the test
  // after some ten seconds instead of hanging it.
  for (int i = 0; i < 10000 && !waiting; i++) {
    waiting = waits_for_flock(pid);
    if (!waiting) usleep(1000);
  }
  EXPECT_TRUE(waiting) << "the update never waited for the lock";
  EXPECT_EQ(read_file(f), "[a]\nk=1\n");
  ini_unlock_updates(h);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(f), "[a]\nk=2\n");
  // The lock needs the directory to exist; without it the result is -1, which is why callers test
  // for a handle of 0 or more.
  EXPECT_EQ(ini_lock_updates(path("nodir/x").c_str()), -1);
}

}  // namespace

namespace {

// Carries data into the callback through the untyped UserData pointer. file is borrowed from the
// test's string, which outlives the walk; results adds up what ini_puts returns, so 3 means that
// each of the three updates succeeded.
struct BrowseCtx {
  const char *file;
  int calls = 0;
  int results = 0;
};

TEST_F(TempDir, UpdateFromInsideABrowseCallback) {
  std::string f = path("walk.ini");
  write_file(f, "[a]\nx=1\ny=2\n[b]\nz=3\n");
  BrowseCtx ctx{f.c_str()};
  // Same-length (would be in place) and other-length values while the walk
  // holds its shared lock on the file.
  auto cb = [](const char *Section, const char *Key, const char *Value, void *UserData) -> int {
    auto *c = static_cast<BrowseCtx *>(UserData);
    c->calls++;
    // y gets a zero appended, so 2 becomes 20, while x becomes 9. z gets its own value back, an
    // update with nothing to write.
    std::string v = std::string(Value) + (Key[0] == 'y' ? "0" : "");
    c->results += ini_puts(Section, Key, Key[0] == 'x' ? "9" : v.c_str(), c->file);
    return 1;
  };
  EXPECT_EQ(ini_browse(cb, &ctx, f.c_str()), 1);
  EXPECT_EQ(ctx.calls, 3);  // the walk goes on over the contents it opened
  EXPECT_EQ(ctx.results, 3);
  EXPECT_EQ(read_file(f), "[a]\nx=9\ny=20\n[b]\nz=3\n");
}

}  // namespace
