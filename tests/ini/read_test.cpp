// Reads: the dialect, value cleaning, name matching, line pieces and the
// bounded copies, as tables of file contents and expected results.
#include <climits>
#include <cstring>

#include "inifile.h"
#include "inifile_internal.h"
#include "testutil.h"

using namespace inistore;

namespace {

// Feeds files of known bytes to the read functions and compares the text they copy out, the length
// they return and, for the lower layers, the positions they stop at. File-based tests write into
// their own TempDir directory, call a reader on the path and check the result. Some tables run as
// one test per row, others as loops inside a single test. The second half calls Reader,
// getkeystring, classify_line and the string helpers directly. Lengths around 511 bytes recur
// because a longer line is read in pieces of 511 bytes, each treated as a line.
struct ValueCase {
  const char *line;  // the whole file: key k in the unnamed section
  const char *want;
};

class ValueRead : public TempDir, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueRead, CleansValue) {
  const ValueCase &c = GetParam();
  std::string f = path("v.ini");
  write_file(f, c.line);
  // The filler makes a call that writes nothing fail even in the rows that expect an empty value.
  char buf[INI_BUFFERSIZE] = "untouched";
  int n = ini_gets(nullptr, "k", "DEFAULT", buf, sizeof buf, f.c_str());
  EXPECT_EQ(std::string(buf), c.want) << "line: " << c.line;
  EXPECT_EQ(n, (int)strlen(c.want));
}

// Quotes decide where a comment starts. In k=a"b;c the lone quote protects the semicolon, so it
// stays in the value. In k=a\"b;c the backslash keeps the quote from doing so and the value ends
// before the semicolon; the backslash stays because the value is not enclosed in quotes. In the
// last row the two high bytes belong to the first key name, so only the second line matches k.
INSTANTIATE_TEST_SUITE_P(
    Dialect, ValueRead,
    ::testing::Values(ValueCase{"k = v ; comment\n", "v"}, ValueCase{"k=x#y\n", "x"},
                      ValueCase{"k=a=b\n", "a=b"}, ValueCase{"k=\"quoted ; x\" \n", "quoted ; x"},
                      ValueCase{"k=\"a\" ; c\n", "a"}, ValueCase{"k=a\"b;c\n", "a\"b;c"},
                      ValueCase{"k=\"a\" b\"\n", "a\" b"}, ValueCase{"k=abc\"\n", "abc\""},
                      ValueCase{"k=\"\"\n", ""}, ValueCase{"k=\"\n", ""},
                      ValueCase{"k=\"a\"\"b\"\n", "a\"b"}, ValueCase{"k=\"a\\\"b\"\n", "a\"b"},
                      ValueCase{"k=a\\\"b;c\n", "a\\\"b"}, ValueCase{"k=\"\"x\"\"\n", "\"x\""},
                      ValueCase{"k=\"x\"\";y\"\n", "x\";y"}, ValueCase{"k=a\\b\n", "a\\b"},
                      ValueCase{"k=\"a\\b\"\n", "a\\b"}, ValueCase{"k=\"a\\\\\"b\"\n", "a\\\"b"},
                      ValueCase{"k=   \n", ""}, ValueCase{"k= \"  padded  \" \n", "  padded  "},
                      ValueCase{"k=v\r\n", "v"}, ValueCase{"Name : colon value ; c\nk=1", "1"},
                      ValueCase{"k=v:w\n", "v:w"}, ValueCase{"k=last line without newline", "last line without newline"},
                      ValueCase{"\xff\xfek=1\nk=\x80\x81 \t\n", "\x80\x81"}));

TEST_F(TempDir, ZeroByteEndsTheValue) {
  std::string f = path("z.ini");
  // The length must be given, since a plain literal would stop at the zero byte: 8 bytes for the
  // first line and 4 for the second make 12.
  write_file(f, std::string("k=ab\0cd\nj=2\n", 12));
  char buf[32];
  EXPECT_EQ(ini_gets(nullptr, "k", "", buf, sizeof buf, f.c_str()), 2);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(ini_getl(nullptr, "j", 0, f.c_str()), 2);
}

struct LookupCase {
  const char *file;
  const char *section;
  const char *key;
  const char *want;  // nullptr: not found (the default "DEF" is returned)
};

class Lookup : public TempDir, public ::testing::WithParamInterface<LookupCase> {};

// No row stores the text DEF, so getting it back proves that the lookup failed and did not just
// find an odd value.
TEST_P(Lookup, FindsFirstMatch) {
  const LookupCase &c = GetParam();
  std::string f = path("l.ini");
  write_file(f, c.file);
  char buf[64];
  ini_gets(c.section, c.key, "DEF", buf, sizeof buf, f.c_str());
  EXPECT_STREQ(buf, c.want ? c.want : "DEF") << c.file;
}

// An equals sign is preferred to an earlier colon, so k: v=w has the key "k: v". A header's name
// runs to the last closing bracket, hence "x] ; see [y". A header without one still ends the
// section before it, but its keys cannot be reached by name. Of two sections with one name only
// the first is searched. The bytes c4 and e4 differ by 32, as A and a do, yet must not match.
INSTANTIATE_TEST_SUITE_P(
    Names, Lookup,
    ::testing::Values(
        LookupCase{"Name : colon value ; c\n", nullptr, "name", "colon value"},
        LookupCase{"k: v=w\n", nullptr, "k", nullptr}, LookupCase{"k: v=w\n", nullptr, "k: v", "w"},
        LookupCase{"a:k=v\n", nullptr, "a:k", "v"}, LookupCase{"k#=1\n", nullptr, "k#", "1"},
        LookupCase{"a;b=1\n", nullptr, "a;b", "1"}, LookupCase{"a[1]=x\n", nullptr, "a[1]", "x"},
        LookupCase{"Key Name = v\n", nullptr, "key name", "v"},
        LookupCase{"  [ x y ]  ; c\nk=1\n", "X Y", "k", "1"},
        LookupCase{"[x] ; see [y]\nk=1\n", "x", "k", nullptr},
        LookupCase{"[x] ; see [y]\nk=1\n", "x] ; see [y", "k", "1"},
        LookupCase{"[a]=b\nk=1\n", "a", "k", "1"},
        LookupCase{"[gamma\nk=1\n", "gamma", "k", nullptr},
        LookupCase{"[a]\nx=1\n[gamma\nk=1\n", "a", "k", nullptr},
        LookupCase{"[a]\nk=1\n[a]\nk2=2\n", "a", "k2", nullptr},
        LookupCase{"[a]\nk=1\nK=2\n", "a", "k", "1"},
        LookupCase{"t=1\n[a]\nx=1\n", nullptr, "t", "1"}, LookupCase{"t=1\n[a]\nx=1\n", "", "t", "1"},
        LookupCase{"t=1\n[a]\nx=1\n", "a", "t", nullptr},
        LookupCase{"[a]\nk=1\n", "a ", "k", nullptr}, LookupCase{"[a]\nk=1\n", "a", "", nullptr},
        LookupCase{"[a]\n;k=1\n#k=2\nk\nk=3\n", "a", "k", "3"},
        LookupCase{"[\xc4]\nk=1\n", "\xe4", "k", nullptr},  // only A..Z fold
        LookupCase{"[a]\nk=1\n", "A", "K", "1"}));

TEST_F(TempDir, GetsDefaultsAndRefusals) {
  std::string f = path("d.ini");
  write_file(f, "k=\n");
  char buf[8] = "keep";
  EXPECT_EQ(ini_gets(nullptr, nullptr, "x", buf, sizeof buf, f.c_str()), 0);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(ini_gets(nullptr, "k", "x", nullptr, 8, f.c_str()), 0);
  EXPECT_EQ(ini_gets(nullptr, "k", "x", buf, 0, f.c_str()), 0);
  EXPECT_STREQ(buf, "keep");
  // Present but empty: found, the default is not used.
  EXPECT_EQ(ini_gets(nullptr, "k", "x", buf, sizeof buf, f.c_str()), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ini_gets(nullptr, "missing", nullptr, buf, sizeof buf, f.c_str()), 0);
  EXPECT_STREQ(buf, "");
  // Size 5 leaves room for 4 characters and the terminator. The default is copied as it stands:
  // the quote stays and the semicolon does not start a comment.
  EXPECT_EQ(ini_gets(nullptr, "missing", "a\"b;\\c", buf, 5, f.c_str()), 4);
  EXPECT_STREQ(buf, "a\"b;");
  EXPECT_EQ(ini_gets("s", "k", "dflt", buf, sizeof buf, path("nofile").c_str()), 4);
  EXPECT_STREQ(buf, "dflt");
}

TEST_F(TempDir, GetsCutsToBufferSize) {
  std::string f = path("c.ini");
  write_file(f, "k=abcdef\nq=\"abcdef\"\ne=\"a\\\"bcdef\"\n");
  char buf[8];
  EXPECT_EQ(ini_gets(nullptr, "k", "", buf, 4, f.c_str()), 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(ini_gets(nullptr, "q", "", buf, 4, f.c_str()), 3);
  EXPECT_STREQ(buf, "abc");
  // The limit counts characters after unescaping: a, backslash and quote are three bytes in the
  // file but fill only two places before the terminator.
  EXPECT_EQ(ini_gets(nullptr, "e", "", buf, 3, f.c_str()), 2);
  EXPECT_STREQ(buf, "a\"");
}

TEST_F(TempDir, GetlConversions) {
  // Hexadecimal needs 0x at the very start: -0x10 is read as decimal, stops at the x and gives 0,
  // just as 9x5 gives 9. Text without digits gives 0, not the default, and values out of range are
  // clamped to the limits of long.
  struct {
    const char *value;
    long want;
  } cases[] = {{"0x1A", 26}, {"0X1f", 31}, {"-0x10", 0}, {"12abc", 12}, {"abc", 0},
               {"9x5", 9},   {" -45", -45}, {"99999999999999999999999", LONG_MAX},
               {"-99999999999999999999999", LONG_MIN}};
  std::string f = path("n.ini");
  for (auto &c : cases) {
    write_file(f, std::string("[n]\nv=") + c.value + "\n");
    EXPECT_EQ(ini_getl("n", "v", -7, f.c_str()), c.want) << c.value;
  }
  write_file(f, "[n]\nv=\n");
  EXPECT_EQ(ini_getl("n", "v", -7, f.c_str()), -7);
  EXPECT_EQ(ini_getl("n", "none", -7, f.c_str()), -7);
  EXPECT_EQ(ini_getl("n", "v", -7, path("missing").c_str()), -7);
  EXPECT_EQ(ini_getl("n", nullptr, -7, f.c_str()), -7);
}

TEST_F(TempDir, GetkeyEnumeratesKeyLines) {
  std::string f = path("k.ini");
  // Only key lines are counted, so the comment and noise take no index. The line =v has an empty
  // name but still counts, at index 2.
  write_file(f, "u=0\n[a]\n;c\nk1=1\nnoise\n  K 2 : 2\n=v\nk3=3\n[b]\n[c]\nz=1\n");
  char buf[16];
  const char *want[] = {"k1", "K 2", "", "k3"};
  for (int i = 0; i < 4; i++) {
    strcpy(buf, "x");
    EXPECT_EQ(ini_getkey("a", i, buf, sizeof buf, f.c_str()), (int)strlen(want[i])) << i;
    EXPECT_STREQ(buf, want[i]);
  }
  // Past the last key the result is 0 with an empty buffer, the same as for the nameless key at
  // index 2, so a caller that stops at 0 would miss k3.
  EXPECT_EQ(ini_getkey("a", 4, buf, sizeof buf, f.c_str()), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ini_getkey("b", 0, buf, sizeof buf, f.c_str()), 0);  // [b] is directly followed by [c]
  EXPECT_EQ(ini_getkey(nullptr, 0, buf, sizeof buf, f.c_str()), 1);
  EXPECT_STREQ(buf, "u");
  EXPECT_EQ(ini_getkey("a", 0, buf, 2, f.c_str()), 1);
  EXPECT_STREQ(buf, "k");
  strcpy(buf, "keep");
  // A negative index or a zero size is refused and leaves the buffer as it is, while a missing
  // file, below, clears it.
  EXPECT_EQ(ini_getkey("a", -1, buf, sizeof buf, f.c_str()), 0);
  EXPECT_EQ(ini_getkey("a", 0, buf, 0, f.c_str()), 0);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(ini_getkey("a", 0, buf, sizeof buf, path("missing").c_str()), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(TempDir, LinePieces) {
  std::string f = path("p.ini");
  // 511 bytes with the newline: one piece.
  std::string v509(509, 'v');
  write_file(f, "k=" + std::string(508, 'v') + "\nn=1\n");
  char buf[INI_BUFFERSIZE];
  EXPECT_EQ(ini_gets(nullptr, "k", "", buf, sizeof buf, f.c_str()), 508);
  // k= and 509 bytes: a piece of 511, then the newline alone, ignored.
  write_file(f, "k=" + v509 + "\nn=1\n");
  EXPECT_EQ(ini_gets(nullptr, "k", "", buf, sizeof buf, f.c_str()), 509);
  EXPECT_EQ(ini_getl(nullptr, "n", 0, f.c_str()), 1);
  // The rest of a long line is a line of its own.
  write_file(f, "x=" + v509 + "k2=rest\n");
  EXPECT_EQ(ini_gets(nullptr, "k2", "", buf, sizeof buf, f.c_str()), 4);
  EXPECT_STREQ(buf, "rest");
  write_file(f, "x=" + v509 + "[sec]\nk=1\n");
  // The first 511 bytes fill one piece, so [sec] starts the next and opens a section: k belongs to
  // sec and no longer to the unnamed section.
  EXPECT_EQ(ini_getl("sec", "k", 0, f.c_str()), 1);
  EXPECT_EQ(ini_getl(nullptr, "k", 0, f.c_str()), 0);
}

// The header search steps over pieces without cutting them one by one; it
// must stop at exactly the pieces, and leave the reader at exactly the
// positions, that cutting every piece gives: "[" after blanks at a piece
// boundary of a long line, "[" inside a piece, and pieces across the chunk
// boundaries.
std::vector<off_t> header_ends_piece_by_piece(const std::string &f) {
  Reader rd;
  EXPECT_EQ(ini_openread(f.c_str(), rd), 1);
  std::vector<off_t> ends;
  const char *piece;
  while (int n = rd.next(&piece)) {
    int i = 0;
    while (i < n && is_blank(static_cast<unsigned char>(piece[i]))) i++;
    // tell gives the offset just after the piece. Unclosed brackets count as well, since only the
    // first byte after the blanks is looked at.
    if (i < n && piece[i] == '[') ends.push_back(rd.tell());
  }
  return ends;
}

std::vector<off_t> header_ends_found(const std::string &f) {
  Reader rd;
  EXPECT_EQ(ini_openread(f.c_str(), rd), 1);
  std::vector<off_t> ends;
  const char *piece;
  while (rd.next_header(&piece) > 0) ends.push_back(rd.tell());
  return ends;
}

TEST_F(TempDir, HeaderSearchKeepsThePieces) {
  std::string f = path("h.ini");
  std::vector<std::string> files;
  // A bracket counts only at the start of a piece, so 0, 511 and 1022 (2 * 511) give a header and
  // their neighbours do not. The [s] behind the long line must be found in each file.
  for (int at : {0, 1, 509, 510, 511, 512, 1021, 1022, 1023})
    files.push_back(std::string(at, 'x') + "[" + std::string(1500 - at, 'y') + "\n[s]\n");
  files.push_back(std::string(511, 'x') + "  \t[s]\n" + std::string(1022, 'z') + " [t]");
  // The pad moves the header line's start from 599 bytes before the chunk size to 8 bytes after
  // it, one byte at a time.
  for (int pad = INI_READ_CHUNK - 600; pad < INI_READ_CHUNK + 8; pad++)
    files.push_back(std::string(pad, 'a') + "\n [s]\nk=1\n");
  // Seeded random bytes: long and short lines, blanks, brackets, zero bytes.
  unsigned seed = 12345;
  const char alphabet[] = "[[ \t\r]ab\n";
  for (int n = 0; n < 60; n++) {
    std::string bytes;
    const int newline_odds = 1 + n % 7 * 300;  // lines of a few to ~2000 bytes
    for (int i = 0; i < 3 * INI_READ_CHUNK; i++) {
      seed = seed * 1103515245u + 12345u;
      // The array size is 10 with its terminator, so r from 0 to 8 picks a character, 9 gives a
      // zero byte and anything higher a q. With odds of 1 a newline comes about once in 11 bytes,
      // with 1801 about once in 1811.
      unsigned r = (seed >> 16) % (unsigned)(newline_odds + sizeof alphabet);
      bytes += r < sizeof alphabet - 1 ? alphabet[r] : r == sizeof alphabet - 1 ? '\0' : 'q';
    }
    files.push_back(bytes);
  }
  for (const std::string &bytes : files) {
    write_file(f, bytes);
    std::vector<off_t> want = header_ends_piece_by_piece(f);
    EXPECT_EQ(header_ends_found(f), want) << "file of " << bytes.size() << " bytes";
  }
}

TEST_F(TempDir, KeyposMarksTheMatchingLine) {
  std::string f = path("pos.ini");
  write_file(f, "[a]\nx=1\nk=2\n");
  Reader rd;
  ASSERT_EQ(ini_openread(f.c_str(), rd), 1);
  off_t keypos = -1;
  char buf[16];
  ASSERT_EQ(getkeystring(rd, "a", "k", -1, -1, buf, sizeof buf, &keypos), 1);
  // Each line is 4 bytes long, so k=2 starts at 8 and ends at 12. keypos and tell together bound
  // the bytes of the matching line.
  EXPECT_EQ(keypos, 8);
  EXPECT_EQ(rd.tell(), 12);
}

// The one classifier of the dialect, which every reader asks.
TEST(ClassifyLine, Table) {
  struct {
    const char *piece;
    LineKind kind;
    const char *name;   // Header: section name; Key: key name
    const char *value;  // Key: the text after the separator and its blanks
  } cases[] = {
      {"", LineKind::Blank, "", ""},
      {" \t\r\n", LineKind::Blank, "", ""},
      {"; k=1", LineKind::Comment, "", ""},
      {"  #k=1\n", LineKind::Comment, "", ""},
      {"[a]", LineKind::Header, "a", ""},
      {"  [ x y ]  ; c\n", LineKind::Header, "x y", ""},
      {"[x] ; see [y]", LineKind::Header, "x] ; see [y", ""},
      {"[a]=b", LineKind::Header, "a", ""},
      {"[ ]", LineKind::Header, "", ""},
      {"[x=1\n", LineKind::Unclosed, "", ""},
      {" [", LineKind::Unclosed, "", ""},
      {"k=v\n", LineKind::Key, "k", "v\n"},
      {"  Key Name  =  v ; c", LineKind::Key, "Key Name", "v ; c"},
      {"a:b=c", LineKind::Key, "a:b", "c"},
      {"k: v=w", LineKind::Key, "k: v", "w"},
      {"Name : colon", LineKind::Key, "Name", "colon"},
      {"=v", LineKind::Key, "", "v"},
      {"k#=1", LineKind::Key, "k#", "1"},
      {"a[1]=x", LineKind::Key, "a[1]", "x"},
      {"noise\n", LineKind::Other, "", ""},
      {"\x01\x7f", LineKind::Other, "", ""},
  };
  for (auto &c : cases) {
    Line l = classify_line(c.piece);
    EXPECT_EQ(static_cast<int>(l.kind), static_cast<int>(c.kind)) << c.piece;
    if (l.kind == LineKind::Header || l.kind == LineKind::Key) {
      EXPECT_EQ(std::string(c.piece + l.name, l.name_len), c.name) << c.piece;
    }
    if (l.kind == LineKind::Key) {
      EXPECT_TRUE(c.piece[l.sep] == '=' || c.piece[l.sep] == ':') << c.piece;
      EXPECT_STREQ(c.piece + l.value, c.value);
    }
  }
  // A zero byte ends the piece for the classifier as for every reader.
  const char zero[] = "\0[a]";
  EXPECT_EQ(static_cast<int>(classify_line(zero).kind), static_cast<int>(LineKind::Blank));
}

TEST(Strncpy, Table) {
  // maxlen counts the terminator, and enquoting leaves no half escape and no open quote. With 5
  // places a"c becomes "a": the escaped quote would bring the total to 6, closing quote and
  // terminator included, so it is dropped whole. With 2 there is no room for a pair of quotes, and
  // the text is copied bare.
  struct {
    int option;
    size_t maxlen;
    const char *source;
    const char *want;
  } cases[] = {
      {QUOTE_VERBATIM, 4, "abcdef", "abc"}, {QUOTE_VERBATIM, 1, "abc", ""},
      {QUOTE_ENQUOTE, 20, "a\"b", "\"a\\\"b\""}, {QUOTE_ENQUOTE, 20, "a\\b", "\"a\\b\""},
      {QUOTE_ENQUOTE, 6, "a\"b\"c", "\"a\\\"\""}, {QUOTE_ENQUOTE, 5, "ab\"c", "\"ab\""},
      {QUOTE_ENQUOTE, 5, "a\"c", "\"a\""}, {QUOTE_ENQUOTE, 3, "abc", "\"\""},
      {QUOTE_ENQUOTE, 2, "abc", "a"}, {QUOTE_UNESCAPE, 20, "a\\\"b", "a\"b"},
      {QUOTE_UNESCAPE, 20, "a\"\"b", "a\"b"}, {QUOTE_UNESCAPE, 20, "\"\"\"", "\"\""},
      {QUOTE_UNESCAPE, 20, "\\\\\"", "\\\""}, {QUOTE_UNESCAPE, 4, "abcdef", "abc"},
      {QUOTE_UNESCAPE, 2, "\\\"\\\"", "\""},
  };
  for (auto &c : cases) {
    char dest[32];
    memset(dest, 'Z', sizeof dest);
    EXPECT_EQ(ini_strncpy(dest, c.source, c.maxlen, c.option), dest);
    EXPECT_STREQ(dest, c.want) << c.source << " maxlen " << c.maxlen << " option " << c.option;
    EXPECT_LT(strlen(dest), c.maxlen);
    // The byte just past the limit must keep its filler; maxlen is at most 20 here, so the index
    // stays inside the 32 bytes.
    EXPECT_EQ(dest[c.maxlen], 'Z') << "wrote past maxlen";
  }
}

TEST(Whitespace, PrimitivesUseBytes1To32) {
  char s[] = "\x01\x20\x7f x \t\r\n";
  EXPECT_EQ(skipleading(s), s + 2);  // 127 is not whitespace
  // 0x80 is negative where char is signed, so comparing it unconverted with 32 would strip it as a
  // blank.
  char t[] = " a\x80 \x1f";
  EXPECT_STREQ(striptrailing(t), " a\x80");
  char u[] = "  ";
  EXPECT_STREQ(striptrailing(u), "");
  EXPECT_EQ(skiptrailing(u, u), u);
}

using AssertDeath = TempDir;

// EXPECT_DEATH runs each call in a child process and matches its error output. The assertions must
// be compiled in: with NDEBUG these calls would not stop there.
TEST_F(AssertDeath, ContractAssertionsStopTheProcess) {
  char buf[8];
  EXPECT_DEATH(ini_strncpy(buf, "x", 0, QUOTE_VERBATIM), "maxlen>0");
  EXPECT_DEATH(ini_strncpy(buf, nullptr, 4, QUOTE_VERBATIM), "source != NULL && dest != NULL");
  char same[] = "abc";
  // Copying a string onto itself works only where the result cannot grow; enquoting adds quotes
  // and would overwrite bytes not yet read.
  EXPECT_DEATH(ini_strncpy(same, same, 4, QUOTE_ENQUOTE), "dest == source && option != QUOTE_ENQUOTE");
  EXPECT_DEATH(skipleading(nullptr), "str != NULL");
  EXPECT_DEATH(cleanstring(nullptr, nullptr), "string != NULL");
  std::string f = path("a.ini");
  write_file(f, "k=1\n");
  EXPECT_DEATH(ini_haskey(nullptr, nullptr, f.c_str()), "Key != NULL \\|\\| idxKey >= 0");
  EXPECT_DEATH(ini_puts("s", "k", "v", nullptr), "Filename != NULL");
}

TEST_F(AssertDeath, UnknownQuotingOptionStopsTheProcess) {
#ifdef __GLIBC__
  // The condition is "0", which only glibc's wording sets apart.
  char buf[8];
  EXPECT_DEATH(ini_strncpy(buf, "x", 4, 7), "Assertion `0' failed");
#else
  GTEST_SKIP() << "matches glibc's assertion wording, \"Assertion `0' failed\"";
#endif
}

}  // namespace
