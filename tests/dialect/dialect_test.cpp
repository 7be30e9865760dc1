// The store's reads against the table of dialect cases that the web page's
// parser is held to as well (cases.json): both readers of the log files
// must find the same value, or none, in the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "inifile.h"

namespace {

// One row of the table. The two optional fields keep JSON null apart from an empty string: a null
// section reaches ini_gets as a null pointer, and a null value means the key must not be found.
struct Case {
  std::string file;
  std::optional<std::string> section;
  std::string key;
  std::optional<std::string> value;  // nullopt: not found
};

// Just enough JSON for the table: objects, arrays, strings, numbers, null.
// Strings come out as UTF-8, as the JavaScript side encodes them.
class Json {
 public:
  explicit Json(std::string text) : s_(std::move(text)) {}

  // Each loop reads an element before it looks for the separator, so the outer object and the case
  // list must both hold at least one.
  std::vector<Case> cases() {
    std::vector<Case> out;
    expect('{');
    do {
      std::string name = string();
      expect(':');
      if (name != "cases") {
        skip_value();
        // In a do-while, continue jumps to the condition, so more('}') still consumes the comma
        // after the skipped value.
        continue;
      }
      expect('[');
      do out.push_back(one_case());
      while (more(']'));
    } while (more('}'));
    return out;
  }

 private:
  Case one_case() {
    Case c;
    expect('{');
    do {
      std::string name = string();
      expect(':');
      // The result is dereferenced unchecked, so file and key must be a string or a list in the
      // table, not null.
      if (name == "file") c.file = *text();
      else if (name == "section") c.section = text();
      else if (name == "key") c.key = *text();
      else if (name == "value") c.value = text();
      else skip_value();
    } while (more('}'));
    return c;
  }

  // A string, null, or a list of strings and {"repeat": s, "times": n}.
  std::optional<std::string> text() {
    char c = peek();
    if (c == 'n') {
      word("null");
      return std::nullopt;
    }
    if (c == '"') return string();
    std::string out;
    expect('[');
    do {
      if (peek() == '"') {
        out += string();
        continue;
      }
      std::string unit;
      long times = 0;
      expect('{');
      do {
        std::string name = string();
        expect(':');
        if (name == "repeat") unit = string();
        else if (name == "times") times = number();
        else fail("unknown field " + name);
      } while (more('}'));
      // Applied once the object is closed, so repeat and times may come in either order: "ab" with
      // times 3 appends "ababab".
      for (long i = 0; i < times; i++) out += unit;
    } while (more(']'));
    return out;
  }

  // Once inside the quotes it reads s_ directly rather than through peek, which would drop white
  // space belonging to the string.
  std::string string() {
    expect('"');
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      char e = s_.at(pos_++);
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        // pos_ stands just after the u here, so the four hex digits are read first and then
        // stepped over.
        case 'u': utf8(std::stoul(s_.substr(pos_, 4), nullptr, 16), out); pos_ += 4; break;
        default: out += e;  // \" \\ \/
      }
    }
    expect('"');
    return out;
  }

  // Encodes one code point in one to three bytes, enough for four hex digits: 0xe9 becomes c3 a9,
  // and 0x20ac becomes e2 82 ac.
  void utf8(unsigned long cp, std::string &out) {
    if (cp >= 0xd800 && cp <= 0xdfff) fail("surrogates are not supported");
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xe0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }

  long number() {
    peek();
    size_t used = 0;
    long n = std::stol(s_.substr(pos_), &used);
    pos_ += used;
    return n;
  }

  void skip_value() {
    char c = peek();
    if (c == '"') {
      string();
    } else if (c == '[' || c == '{') {
      char close = c == '[' ? ']' : '}';
      expect(c);
      // An empty container has to be caught here, because the loop below expects an element first.
      if (peek() == close) {
        pos_++;
        return;
      }
      do {
        if (c == '{') {
          string();
          expect(':');
        }
        skip_value();
      } while (more(close));
    } else if (c == 'n') {
      word("null");
    } else {
      number();
    }
  }

  // After an element: true at a ",", false at `close`.
  bool more(char close) {
    char c = peek();
    // Consumed in both cases, leaving the caller at the next element or just past the closed
    // container.
    pos_++;
    if (c == ',') return true;
    if (c != close) fail(std::string("expected , or ") + close);
    return false;
  }

  // Skips white space but does not consume the byte it returns. Running out of input aborts, so
  // callers need no end check.
  char peek() {
    while (pos_ < s_.size() && isspace(static_cast<unsigned char>(s_[pos_]))) pos_++;
    if (pos_ == s_.size()) fail("unexpected end");
    return s_[pos_];
  }
  void expect(char c) {
    if (peek() != c) fail(std::string("expected ") + c);
    pos_++;
  }
  void word(const char *w) {
    if (s_.compare(pos_, strlen(w), w) != 0) fail(std::string("expected ") + w);
    pos_ += strlen(w);
  }
  // Ends the whole test program, which is why the parsing methods return no error status.
  [[noreturn]] void fail(const std::string &why) {
    fprintf(stderr, "cases.json, byte %zu: %s\n", pos_, why.c_str());
    abort();
  }

  std::string s_;
  size_t pos_ = 0;
};

std::vector<Case> load_cases() {
  std::ifstream in(DIALECT_CASES, std::ios::binary);
  std::stringstream text;
  // If the file cannot be opened the text stays empty, and the parser aborts with "unexpected end"
  // instead of running zero cases.
  text << in.rdbuf();
  return Json(text.str()).cases();
}

std::string shown(const std::string &bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127) out += static_cast<char>(c);
    else out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
  }
  // The limit counts escaped characters, so a newline, shown as \x0a, takes four of the 120.
  return out.size() > 120 ? out.substr(0, 120) + "..." : out;
}

class Dialect : public ::testing::TestWithParam<Case> {};

TEST_P(Dialect, StoreReadsAsTheTableSays) {
  const Case &c = GetParam();
  // A writable array, since mkstemp replaces the X characters in place.
  char path[] = "/tmp/dialect.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, c.file.data(), c.file.size()), static_cast<ssize_t>(c.file.size()));
  close(fd);
  const char *section = c.section ? c.section->c_str() : nullptr;
  // Two different defaults tell a found value from a default given back.
  char a[INI_BUFFERSIZE], b[INI_BUFFERSIZE];
  int n = ini_gets(section, c.key.c_str(), "A", a, sizeof a, path);
  ini_gets(section, c.key.c_str(), "B", b, sizeof b, path);
  // Removed before the checks below, because a failing ASSERT returns from the test at once.
  unlink(path);
  // A missing key gives "A" and "B", which differ. A stored value of "A" gives "A" both times and
  // still counts as found.
  bool found = std::string(a) == b;
  SCOPED_TRACE("file: " + shown(c.file) + "  key: " + shown(c.key));
  ASSERT_EQ(found, c.value.has_value());
  if (found) {
    // Built with the returned length n, so a wrong length from ini_gets fails the case too.
    EXPECT_EQ(std::string(a, n), *c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Dialect, ::testing::ValuesIn(load_cases()));

}  // namespace
