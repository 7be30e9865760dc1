// Flags, fractions, section names, existence tests and the walk over a
// file, as tables of file contents and expected results.
#include <sys/stat.h>

#include <cerrno>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../ini/testutil.h"
#include "inifile.h"

namespace {

// --- ini_getbool -----------------------------------------------------------

struct BoolCase {
  const char *file;
  int want;  // with the default 7
};

class GetBool : public TempDir, public ::testing::WithParamInterface<BoolCase> {};

TEST_P(GetBool, FirstCharacterDecides) {
  std::string f = path("b.ini");
  write_file(f, GetParam().file);
  EXPECT_EQ(ini_getbool("s", "k", 7, f.c_str()), GetParam().want) << GetParam().file;
}

INSTANTIATE_TEST_SUITE_P(
    Values, GetBool,
    ::testing::Values(BoolCase{"[s]\nk=True\n", 1}, BoolCase{"[s]\nk=t\n", 1}, BoolCase{"[s]\nk=Yes\n", 1},
                      BoolCase{"[s]\nk=y\n", 1}, BoolCase{"[s]\nk=1\n", 1}, BoolCase{"[s]\nk=False\n", 0},
                      BoolCase{"[s]\nk=n\n", 0}, BoolCase{"[s]\nk=No\n", 0}, BoolCase{"[s]\nk=0\n", 0},
                      BoolCase{"[s]\nk=on\n", 7}, BoolCase{"[s]\nk=off\n", 7}, BoolCase{"[s]\nk=2\n", 7},
                      BoolCase{"[s]\nk=x\n", 7}, BoolCase{"[s]\nk=-1\n", 7}, BoolCase{"[s]\nk=\n", 7},
                      BoolCase{"[s]\nk=\"\"\n", 7}, BoolCase{"[s]\nj=1\n", 7}, BoolCase{"[t]\nk=1\n", 7},
                      // The lookup cleans the value first: quotes, blanks and comments go.
                      BoolCase{"[s]\nk=\"Yes\"\n", 1}, BoolCase{"[s]\nk =   no ; c\n", 0},
                      BoolCase{"[s]\nk=\" yes\"\n", 7}, BoolCase{"[s]\nk=;1\n", 7},
                      BoolCase{"[s]\nk=\xd9\n", 7}));

TEST_F(TempDir, GetBoolDefaultComesBackUnchanged) {
  std::string f = path("b.ini");
  write_file(f, "[s]\nk=maybe\n");
  EXPECT_EQ(ini_getbool("s", "k", -5, f.c_str()), -5);
  EXPECT_EQ(ini_getbool("s", nullptr, 3, f.c_str()), 3);
  EXPECT_EQ(ini_getbool("s", "k", 4, path("missing.ini").c_str()), 4);
}

// --- ini_getf and ini_putf -------------------------------------------------

struct FloatCase {
  const char *value;  // of key k in section s
  float want;         // with the default -99
};

class GetFloat : public TempDir, public ::testing::WithParamInterface<FloatCase> {};

TEST_P(GetFloat, ConvertsTheCleanedValue) {
  std::string f = path("f.ini");
  write_file(f, std::string("[s]\nk=") + GetParam().value + "\n");
  EXPECT_FLOAT_EQ(ini_getf("s", "k", -99.0f, f.c_str()), GetParam().want) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Values, GetFloat,
    ::testing::Values(FloatCase{"3.5", 3.5f}, FloatCase{"1e3", 1000.0f}, FloatCase{"12abc", 12.0f},
                      FloatCase{"abc", 0.0f}, FloatCase{"", -99.0f}, FloatCase{"-2.25 ; c", -2.25f},
                      FloatCase{"\"  0.5\"", 0.5f}, FloatCase{"+.25e1", 2.5f},
                      // 64 characters: the "e2" at the end is cut to "e", so 1.5; with 63, 150.
                      FloatCase{"1.500000000000000000000000000000000000000000000000000000000000e2", 1.5f},
                      FloatCase{"1.50000000000000000000000000000000000000000000000000000000000e2", 150.0f}));

TEST_F(TempDir, GetFloatDefaultWhenNothingToRead) {
  std::string f = path("f.ini");
  write_file(f, "[s]\nk=1.25\n");
  EXPECT_EQ(ini_getf("s", nullptr, 4.5f, f.c_str()), 4.5f);
  EXPECT_EQ(ini_getf("s", "j", 4.5f, f.c_str()), 4.5f);
  EXPECT_EQ(ini_getf("s", "k", 4.5f, path("missing.ini").c_str()), 4.5f);
  EXPECT_EQ(ini_getf("s", "k", 4.5f, f.c_str()), 1.25f);
}

struct PutFloatCase {
  float value;
  const char *text;
};

class PutFloat : public TempDir, public ::testing::WithParamInterface<PutFloatCase> {};

TEST_P(PutFloat, WritesSixDecimalsUnquoted) {
  std::string f = path("p.ini");
  ASSERT_EQ(ini_putf("s", "k", GetParam().value, f.c_str()), 1);
  EXPECT_EQ(read_file(f), std::string("[s]\nk=") + GetParam().text + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Values, PutFloat,
    ::testing::Values(PutFloatCase{2.25f, "2.250000"}, PutFloatCase{1.5f, "1.500000"},
                      PutFloatCase{0.1f, "0.100000"}, PutFloatCase{0.0000001f, "0.000000"},
                      PutFloatCase{-3.0f, "-3.000000"},
                      // The longest text "%f" makes of a float: 47 characters.
                      PutFloatCase{-FLT_MAX, "-340282346638528859811704183484516925440.000000"}));

TEST_F(TempDir, PutFloatReadsBackAndFailsAsPutsFails) {
  std::string f = path("p.ini");
  ASSERT_EQ(ini_putf("s", "k", -FLT_MAX, f.c_str()), 1);
  EXPECT_EQ(ini_getf("s", "k", 0.0f, f.c_str()), -FLT_MAX);
  // A name the store refuses to update: nothing is written.
  EXPECT_EQ(ini_putf("s", "k", 1.0f, path("p.in~").c_str()), 0);
  EXPECT_FALSE(exists(path("p.in~")));
  EXPECT_EQ(ini_putf("s", "k", 1.0f, path("nodir/p.ini").c_str()), 0);
}

// The files use "." whatever the caller's locale: under a locale whose
// decimal point is ",", the text written is what printf gives in the C
// locale, byte for byte, and reads back as it does there.
class CommaLocale : public TempDir {
 protected:
  // Switches LC_ALL to a locale with a decimal ",", building one for the
  // test where the system has none installed. False when neither works.
  bool enter() {
    for (int attempt = 0; attempt < 2; attempt++) {
      if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr && std::localeconv()->decimal_point[0] == ',')
        return true;
      if (attempt == 0 && !build()) return false;
    }
    return false;
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    TempDir::TearDown();
  }

 private:
  bool build() {
    std::string locales = path("locales");
    std::string cmd = "localedef -i de_DE -f UTF-8 '" + locales + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (mkdir(locales.c_str(), 0755) != 0 || std::system(cmd.c_str()) != 0) return false;
    return setenv("LOCPATH", locales.c_str(), 1) == 0;
  }
};

TEST_F(CommaLocale, FractionsUseThePointWhateverTheLocale) {
  const float values[] = {0.0f, -0.0f, 2.25f, 1.5f, -1.5f, 0.1f, 1e-7f, 5e-7f, 4.9999995e-7f, 1.0000005f,
                          999999.94f, 1234567.875f, 16777216.0f, 3e38f, FLT_MAX, -FLT_MAX, FLT_MIN,
                          -FLT_MIN, FLT_TRUE_MIN, INFINITY, -INFINITY, NAN};
  // What the C locale gives, before the switch.
  std::vector<std::string> texts;
  std::vector<float> reads;
  for (float v : values) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(v));
    texts.push_back(buf);
    reads.push_back(static_cast<float>(std::strtod(buf, nullptr)));
  }
  if (!enter()) GTEST_SKIP() << "no locale with a decimal comma (de_DE.UTF-8), and localedef cannot make one";
  char check[16];
  std::snprintf(check, sizeof check, "%.1f", 1.5);
  ASSERT_STREQ(check, "1,5") << "the locale is not in effect";

  const std::string f = path("f.ini");
  for (size_t i = 0; i < sizeof values / sizeof values[0]; i++) {
    SCOPED_TRACE(texts[i]);
    ASSERT_EQ(ini_putf("s", "k", values[i], f.c_str()), 1);
    EXPECT_EQ(read_file(f), "[s]\nk=" + texts[i] + "\n");
    float back = ini_getf("s", "k", -99.0f, f.c_str());
    EXPECT_TRUE(std::memcmp(&back, &reads[i], sizeof back) == 0 || (std::isnan(back) && std::isnan(reads[i])))
        << back;
  }
  write_file(f, "[s]\nk=1.5\nj=1,5\n");
  EXPECT_EQ(ini_getf("s", "k", 0.0f, f.c_str()), 1.5f);
  EXPECT_EQ(ini_getf("s", "j", 0.0f, f.c_str()), 1.0f);  // "," is no decimal point in a file
  // The caller's locale is as it was.
  std::snprintf(check, sizeof check, "%.1f", 1.5);
  EXPECT_STREQ(check, "1,5");
}

// --- ini_getsection --------------------------------------------------------

constexpr const char *SECTIONS_FILE =
    "top=0\n"
    "[a]\n"
    "x=1\n"
    "[gamma\n"      // no "]": not a header, not counted
    "  [ b ] ; c\n"
    "[]\n"          // empty name: counted, read as 0
    "[a]\n"
    "[long name]\n";

struct SectionCase {
  int index;
  int size;
  const char *want;
};

class GetSection : public TempDir, public ::testing::WithParamInterface<SectionCase> {};

TEST_P(GetSection, CountsHeadersInFileOrder) {
  const SectionCase &c = GetParam();
  std::string f = path("s.ini");
  write_file(f, SECTIONS_FILE);
  char buf[64] = "untouched";
  EXPECT_EQ(ini_getsection(c.index, buf, c.size, f.c_str()), (int)strlen(c.want));
  EXPECT_STREQ(buf, c.want);
}

INSTANTIATE_TEST_SUITE_P(Indexes, GetSection,
                         ::testing::Values(SectionCase{0, 64, "a"}, SectionCase{1, 64, "b"},
                                           SectionCase{2, 64, ""}, SectionCase{3, 64, "a"},
                                           SectionCase{4, 64, "long name"}, SectionCase{5, 64, ""},
                                           SectionCase{4, 5, "long"}, SectionCase{4, 1, ""}));

TEST_F(TempDir, GetSectionRefusesBeforeOpening) {
  std::string f = path("s.ini");
  write_file(f, SECTIONS_FILE);
  char buf[16] = "untouched";
  EXPECT_EQ(ini_getsection(-1, buf, sizeof buf, f.c_str()), 0);
  EXPECT_EQ(ini_getsection(0, buf, 0, f.c_str()), 0);
  EXPECT_EQ(ini_getsection(0, buf, -3, f.c_str()), 0);
  EXPECT_EQ(ini_getsection(0, nullptr, 16, f.c_str()), 0);
  EXPECT_STREQ(buf, "untouched");
  // A file that cannot be read: an emptied buffer.
  EXPECT_EQ(ini_getsection(0, buf, sizeof buf, path("missing.ini").c_str()), 0);
  EXPECT_STREQ(buf, "");
}

// --- ini_hassection and ini_haskey ------------------------------------------

struct HasCase {
  const char *file;
  const char *section;
  const char *key;  // nullptr: ini_hassection
  int want;
};

class Has : public TempDir, public ::testing::WithParamInterface<HasCase> {};

TEST_P(Has, LooksAtTheFirstSectionOfThatName) {
  const HasCase &c = GetParam();
  std::string f = path("h.ini");
  write_file(f, c.file);
  int got = c.key != nullptr ? ini_haskey(c.section, c.key, f.c_str()) : ini_hassection(c.section, f.c_str());
  EXPECT_EQ(got, c.want) << c.file << " section " << (c.section ? c.section : "(null)") << " key "
                         << (c.key ? c.key : "(none)");
}

INSTANTIATE_TEST_SUITE_P(
    Sections, Has,
    ::testing::Values(HasCase{"[a]\n[b]\nk=1\n", "a", nullptr, 0}, HasCase{"[a]\n[b]\nk=1\n", "b", nullptr, 1},
                      HasCase{"[a]\n[b]\nk=1\n", "B", nullptr, 1}, HasCase{"[a]\n", "a", nullptr, 0},
                      HasCase{"[a]\n[a]\nk=1\n", "a", nullptr, 0}, HasCase{"[a]\n=v\n", "a", nullptr, 1},
                      HasCase{"[a]\n;k=1\n\nplain\n[b]\n", "a", nullptr, 0},
                      HasCase{"[a]\nk: v\n", "a", nullptr, 1}, HasCase{"[a]\n[gamma\nk=1\n", "a", nullptr, 0},
                      HasCase{"[a ]\nk=1\n", "a ", nullptr, 0}, HasCase{"[a ]\nk=1\n", "a", nullptr, 1},
                      HasCase{"k=1\n[a]\n", nullptr, nullptr, 1}, HasCase{"k=1\n[a]\n", "", nullptr, 1},
                      HasCase{";c\n[a]\nk=1\n", "", nullptr, 0}, HasCase{"", "a", nullptr, 0}));

INSTANTIATE_TEST_SUITE_P(
    Keys, Has,
    ::testing::Values(HasCase{"[a]\nk=\n", "a", "k", 1}, HasCase{"[a]\nk=\"\"\n", "a", "K", 1},
                      HasCase{"[a]\nx=1\n[a]\nk=1\n", "a", "k", 0}, HasCase{"k=1\n[a]\nj=2\n", nullptr, "k", 1},
                      HasCase{"k=1\n[a]\nj=2\n", "", "k", 1}, HasCase{"k=1\n[a]\nj=2\n", nullptr, "j", 0},
                      HasCase{"k=1\n[a]\nj=2\n", "a", "k", 0}, HasCase{"[a]\nk=1\n", "a", "", 0},
                      HasCase{"[a]\n=1\n", "a", "", 0}, HasCase{"[a]\n  K  = 1 ; c\n", "a", "k", 1},
                      HasCase{"[a]\n;k=1\n", "a", "k", 0}, HasCase{"[a]\n[b\nk=1\n", "a", "k", 0},
                      // The value is longer than the lookup's 32-byte scratch buffer.
                      HasCase{"[a]\nk=0123456789012345678901234567890123456789\n", "a", "k", 1}));

TEST_F(TempDir, HasGivesZeroForAFileThatCannotBeRead) {
  std::string missing = path("missing.ini");
  EXPECT_EQ(ini_hassection("a", missing.c_str()), 0);
  EXPECT_EQ(ini_haskey("a", "k", missing.c_str()), 0);
  EXPECT_EQ(ini_hassection(nullptr, dir_.c_str()), 0);  // a directory reads as empty
}

TEST_F(TempDir, HasKeyWithoutKeyStopsOnlyWhenTheSectionIsReached) {
  std::string f = path("h.ini");
  write_file(f, "[a]\nk=1\n");
  EXPECT_EQ(ini_haskey("zz", nullptr, f.c_str()), 0);
  EXPECT_DEATH(ini_haskey("a", nullptr, f.c_str()), "Key != NULL \\|\\| idxKey >= 0");
}

// --- ini_browse --------------------------------------------------------------

struct Call {
  std::string section, key, value;
  bool operator==(const Call &o) const { return section == o.section && key == o.key && value == o.value; }
};
void PrintTo(const Call &c, std::ostream *os) { *os << "[" << c.section << "] " << c.key << "=" << c.value; }

struct Recorder {
  std::vector<Call> calls;
  size_t stop_after = SIZE_MAX;
  const char *base = nullptr;  // of the packed buffer, from the first call
  bool packed = true;          // every call's texts lie one behind the other
};

int record(const char *Section, const char *Key, const char *Value, void *UserData) {
  Recorder &r = *static_cast<Recorder *>(UserData);
  size_t l = strlen(Section), k = strlen(Key);
  if (r.base == nullptr) r.base = Section;
  r.packed = r.packed && Section == r.base && Key == Section + l + 1 && Value == Key + k + 1 &&
             l + k + strlen(Value) + 3 <= INI_BUFFERSIZE;
  r.calls.push_back({Section, Key, Value});
  return r.calls.size() < r.stop_after;
}

struct BrowseCase {
  const char *name;
  std::string file;
  std::vector<Call> want;
};
void PrintTo(const BrowseCase &c, std::ostream *os) { *os << c.name; }

class Browse : public TempDir, public ::testing::WithParamInterface<BrowseCase> {};

TEST_P(Browse, ReportsEveryKeyLine) {
  std::string f = path("w.ini");
  write_file(f, GetParam().file);
  Recorder r;
  EXPECT_EQ(ini_browse(record, &r, f.c_str()), 1);
  EXPECT_EQ(r.calls, GetParam().want);
  EXPECT_TRUE(r.packed);
}

const std::string S400(400, 's'), S508(508, 's'), K100(100, 'k'), V100(100, 'v');

INSTANTIATE_TEST_SUITE_P(
    Files, Browse,
    ::testing::Values(
        BrowseCase{"unnamed_comment_section", "t=1\n;c=2\n[s]\nx=1\ny=2\n",
                   {{"", "t", "1"}, {"s", "x", "1"}, {"s", "y", "2"}}},
        BrowseCase{"header_without_keys", "[e]\n\n[s]\nk=v\n[f]\n", {{"s", "k", "v"}}},
        BrowseCase{"empty_key", "=v\n", {{"", "", "v"}}},
        BrowseCase{"quoted_and_commented", "[s]\nq = \"a\\\"b ; c\" ; note\nc=v # note\n",
                   {{"s", "q", "a\"b ; c"}, {"s", "c", "v"}}},
        // "[" without "]" ends the section and names none: what follows it, up
        // to the next header, no read can find, so the walk does not report it.
        BrowseCase{"bracket_without_close", "[s]\nk=0\n[x=1\ny=2\n[t]\nz=3\n",
                   {{"s", "k", "0"}, {"t", "z", "3"}}},
        BrowseCase{"bracket_without_close_first", "[x=1\ny=2\n[t]\nz=3\n", {{"t", "z", "3"}}},
        BrowseCase{"duplicates_each_time", "[a]\nk=1\nK=2\n[A]\nk=3\n",
                   {{"a", "k", "1"}, {"a", "K", "2"}, {"A", "k", "3"}}},
        BrowseCase{"name_to_last_bracket", "  [ x ] ; see [y]  \nk=1\n[a]=b\nj=2\n",
                   {{"x ] ; see [y", "k", "1"}, {"a", "j", "2"}}},
        BrowseCase{"colon_and_crlf", "a:b\r\nk: v=w\r\n[s]\r\n  key name  =  v  \r\n",
                   {{"", "a", "b"}, {"", "k: v", "w"}, {"s", "key name", "v"}}},
        BrowseCase{"empty_name_header_later", "[a]\nk=1\n[ ]\nj=2\n", {{"a", "k", "1"}, {"", "j", "2"}}},
        BrowseCase{"no_newline_at_end", "[s]\nk=last", {{"s", "k", "last"}}},
        BrowseCase{"zero_byte_ends_text", std::string("[s]\nk=ab\0cd\nj=2\n", 16), {{"s", "k", "ab"}, {"s", "j", "2"}}},
        // The walk reads the lookup's pieces of 511 bytes, whatever room the
        // section name leaves: the rest "k2=rest" is the key ini_gets finds.
        // Only the text handed on is cut to the packed buffer.
        BrowseCase{"long_line_unnamed", "x=" + std::string(508, 'a') + "bk2=rest\n",
                   {{"", "x", std::string(508, 'a')}, {"", "k2", "rest"}}},
        // A 400-byte name leaves pieces of 110 bytes for the key line.
        BrowseCase{"pieces_shrink_with_name", "[" + S400 + "]\n" + K100 + "=" + V100 + "\n",
                   {{S400, K100, std::string(9, 'v')}}},
        // A 508-byte name leaves room for a key of one byte and no value; the
        // next header is read whole and starts its section.
        BrowseCase{"longest_name", "[" + S508 + "]\nk=1\n[b]\nj=2\n", {{S508, "k", ""}, {"b", "j", "2"}}},
        BrowseCase{"longest_name_long_key", "[" + S508 + "]\n" + K100 + "=1\n", {{S508, "k", ""}}}),
    [](const ::testing::TestParamInfo<BrowseCase> &i) { return std::string(i.param.name); });

TEST_F(TempDir, BrowseAgreesWithTheLookups) {
  std::string f = path("w.ini");
  write_file(f, "k = \"v ; 1\"\n[net]\nhost = example.org ; c\nport=80\n[x]\n=e\nq=\"a\"\"b\"\n");
  Recorder r;
  ASSERT_EQ(ini_browse(record, &r, f.c_str()), 1);
  ASSERT_EQ(r.calls.size(), 5u);
  for (const Call &c : r.calls) {
    char buf[INI_BUFFERSIZE];
    if (c.key.empty()) continue;
    ini_gets(c.section.c_str(), c.key.c_str(), "MISSING", buf, sizeof buf, f.c_str());
    EXPECT_EQ(c.value, buf) << c.key;
  }
  // The key names agree with ini_getkey, index by index.
  char key[64];
  ini_getkey("net", 1, key, sizeof key, f.c_str());
  EXPECT_EQ(r.calls[2].key, key);
}

TEST_F(TempDir, BrowseStopsWhenTheCallbackSaysSo) {
  std::string f = path("w.ini");
  write_file(f, "t=1\n[s]\nx=1\ny=2\n");
  for (size_t stop : {1, 2}) {
    Recorder r;
    r.stop_after = stop;
    EXPECT_EQ(ini_browse(record, &r, f.c_str()), 1);
    EXPECT_EQ(r.calls.size(), stop);
  }
}

TEST_F(TempDir, BrowseRefusals) {
  std::string f = path("w.ini");
  write_file(f, "k=1\n");
  EXPECT_EQ(ini_browse(nullptr, nullptr, f.c_str()), 0);
  Recorder r;
  EXPECT_EQ(ini_browse(record, &r, path("missing.ini").c_str()), 0);
  // A directory opens, but cannot be read: no walk ran.
  ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
  EXPECT_EQ(ini_browse(record, &r, path("dir").c_str()), 0);
  EXPECT_TRUE(r.calls.empty());
}

TEST_F(TempDir, BrowsePassesUserDataThrough) {
  std::string f = path("w.ini");
  write_file(f, "k=1\nj=2\n");
  struct Box {
    int magic = 0x5eed;
    int seen = 0;
  } box;
  auto cb = [](const char *, const char *, const char *, void *u) -> int {
    Box *b = static_cast<Box *>(u);
    if (b->magic == 0x5eed) b->seen++;
    return 1;
  };
  EXPECT_EQ(ini_browse(cb, &box, f.c_str()), 1);
  EXPECT_EQ(box.seen, 2);
}

// --- any file content --------------------------------------------------------

// Random files of the bytes that matter to the dialect, long lines and zero
// bytes included. Every call must return within its bounds; the sanitizer
// build checks the memory accesses.
TEST_F(TempDir, AnyContentIsReadWithinBounds) {
  const char alphabet[] = "[]=:;#\"\\ \t\r\n\nab\x01\xff";
  std::mt19937 rng(20240601);
  std::string f = path("r.ini");
  for (int round = 0; round < 300; round++) {
    std::string bytes;
    size_t n = rng() % 2000;
    for (size_t i = 0; i < n; i++)
      bytes += (rng() % 8 == 0) ? 'x' : alphabet[rng() % (sizeof alphabet)];  // sizeof: the zero byte too
    if (round % 10 == 0) bytes += "[" + std::string(rng() % 600, 'n') + "]\nk=" + std::string(rng() % 600, 'v');
    write_file(f, bytes);

    Recorder r;
    ASSERT_EQ(ini_browse(record, &r, f.c_str()), 1);
    EXPECT_TRUE(r.packed) << "round " << round;
    // Whatever the lookups find, they agree with one another: the first key
    // of a section found by index is found by name, and its section is there.
    char name[INI_BUFFERSIZE], key[INI_BUFFERSIZE];
    for (int i = 0; i < 40; i++) {
      int len = ini_getsection(i, name, sizeof name, f.c_str());
      ASSERT_EQ(len, (int)strlen(name));
      if (len == 0) continue;
      if (ini_getkey(name, 0, key, sizeof key, f.c_str()) > 0) {
        EXPECT_EQ(ini_haskey(name, key, f.c_str()), 1) << "round " << round << " key " << key;
        EXPECT_EQ(ini_hassection(name, f.c_str()), 1) << "round " << round;
      }
    }
    int b = ini_getbool("a", "b", 5, f.c_str());
    EXPECT_TRUE(b == 0 || b == 1 || b == 5);
  }
}

}  // namespace
