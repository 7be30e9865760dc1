// ini_read_fuzz.cpp - every read of the store on arbitrary file bytes.
//
// The input is the file. Sections and keys come from the file itself (the
// names between "[" and "]", the text before "=" or ":") and from a fixed
// list. Every output buffer is allocated at its exact size, so a write past
// it is a fault ASan reports; the results are checked against the contract
// of inifile.h where it pins them down, and the walk against the lookups:
// every key the walk reports in the first section of its name is the one
// ini_gets finds, with the same value.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "inifile.h"

namespace {

// Names looked up per run, beyond the fixed ones.
const size_t MAX_NAMES_FROM_FILE = 6;
// Section and key indexes tried.
const int MAX_INDEX = 12;
// Buffer sizes tried: the smallest, odd small ones and the line buffer.
const int BUFFER_SIZES[] = {1, 7, INI_BUFFERSIZE};

std::string file_path() { return std::string(fuzz_scratch_dir()) + "/" FUZZ_FILE_NAME; }

// Names that occur in the file, cut at the first zero byte as the store
// sees them, plus a few that are likely absent.
void collect_names(const uint8_t *data, size_t size, std::vector<std::string> &sections,
                   std::vector<std::string> &keys) {
  std::string text(reinterpret_cast<const char *>(data), size);
  size_t pos = 0;
  while (pos < text.size() && (sections.size() < MAX_NAMES_FROM_FILE || keys.size() < MAX_NAMES_FROM_FILE)) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    line = line.substr(0, line.find('\0'));
    size_t open = line.find('['), close = line.rfind(']');
    if (open != std::string::npos && close != std::string::npos && close > open &&
        sections.size() < MAX_NAMES_FROM_FILE)
      sections.push_back(line.substr(open + 1, close - open - 1));
    size_t sep = line.find_first_of("=:");
    if (sep != std::string::npos && keys.size() < MAX_NAMES_FROM_FILE) keys.push_back(line.substr(0, sep));
  }
  for (const char *s : {"", "a", "k"}) {
    sections.push_back(s);
    keys.push_back(s);
  }
}

// Reads Key of Section with every buffer size and checks the bounds.
void check_gets(const char *Section, const char *Key, const char *path) {
  for (int size : BUFFER_SIZES) {
    std::unique_ptr<char[]> buf(new char[static_cast<size_t>(size)]);
    int n = ini_gets(Section, Key, "default", buf.get(), size, path);
    FUZZ_CHECK(n >= 0 && n < size);
    FUZZ_CHECK(std::strlen(buf.get()) == static_cast<size_t>(n));
  }

  // ini_haskey against ini_gets: a value read back can be at most 509 bytes
  // (a piece holds 511 with the key and its "="), so a default of 511 bytes
  // shows whether the key was found.
  const std::string absent(INI_BUFFERSIZE - 1, 'D');
  std::unique_ptr<char[]> buf(new char[INI_BUFFERSIZE]);
  int n = ini_gets(Section, Key, absent.c_str(), buf.get(), INI_BUFFERSIZE, path);
  bool found = !(n == INI_BUFFERSIZE - 1 && absent == buf.get());
  FUZZ_CHECK(ini_haskey(Section, Key, path) == (found ? 1 : 0));
  std::unique_ptr<char[]> checked(new char[INI_BUFFERSIZE]);
  FUZZ_CHECK(ini_find(Section, Key, checked.get(), INI_BUFFERSIZE, path) == (found ? 1 : 0));
  FUZZ_CHECK(std::strcmp(checked.get(), found ? buf.get() : "") == 0);

  // The numeric reads are ini_gets plus a conversion (inifile.h).
  char num[64];
  int len = ini_gets(Section, Key, "", num, sizeof num, path);
  long expect_l = -77;
  if (len > 0) expect_l = std::strtol(num, nullptr, (len > 1 && (num[1] == 'x' || num[1] == 'X')) ? 16 : 10);
  FUZZ_CHECK(ini_getl(Section, Key, -77, path) == expect_l);
  float f = ini_getf(Section, Key, -7.5f, path);
  float expect_f = len > 0 ? static_cast<float>(std::strtod(num, nullptr)) : -7.5f;
  FUZZ_CHECK((std::isnan(f) && std::isnan(expect_f)) || std::memcmp(&f, &expect_f, sizeof f) == 0);
  int b = ini_getbool(Section, Key, 5, path);
  int c = len > 0 ? num[0] : 0;
  int expect_b = 5;
  if (std::strchr("YyTt1", c) != nullptr && c != 0) expect_b = 1;
  if (std::strchr("NnFf0", c) != nullptr && c != 0) expect_b = 0;
  FUZZ_CHECK(b == expect_b);
}

// Enumerates the keys of Section and checks ini_hassection against it.
void check_section(const char *Section, const char *path) {
  int first_len = -1;
  for (int idx = 0; idx < MAX_INDEX; idx++) {
    for (int size : BUFFER_SIZES) {
      std::unique_ptr<char[]> buf(new char[static_cast<size_t>(size)]);
      int n = ini_getkey(Section, idx, buf.get(), size, path);
      FUZZ_CHECK(n >= 0 && n < size);
      FUZZ_CHECK(std::strlen(buf.get()) == static_cast<size_t>(n));
      if (idx == 0 && size == INI_BUFFERSIZE) first_len = n;
    }
  }
  // A first key with a name makes the section present (the converse fails
  // only for a key line with an empty name).
  int has = ini_hassection(Section, path);
  FUZZ_CHECK(has == 0 || has == 1);
  if (first_len > 0) FUZZ_CHECK(has == 1);
}

struct BrowseState {
  int calls = 0;
  int stop_after = 0;  // 0: never stop
};

int browse_callback(const char *Section, const char *Key, const char *Value, void *UserData) {
  BrowseState *st = static_cast<BrowseState *>(UserData);
  FUZZ_CHECK(Section != nullptr && Key != nullptr && Value != nullptr);
  // The three share one line buffer, each with its terminator.
  FUZZ_CHECK(std::strlen(Section) + std::strlen(Key) + std::strlen(Value) + 3 <= INI_BUFFERSIZE);
  st->calls++;
  return st->stop_after == 0 || st->calls < st->stop_after;
}

// ASCII case folding, as names are matched.
std::string folded(const char *s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Follows ini_walk and looks up each key line that is the first of its name
// in the first section of its name.
struct Agreement {
  const char *path;
  std::vector<std::string> sections;  // folded names of the headers so far
  std::vector<std::string> keys;      // folded names of the current section's keys
  bool before_header = true;
  bool first_of_name = true;  // the current section is the one a lookup finds
  std::vector<std::string> key_lines;  // "section\nkey\nvalue" of every key call
};

int agree(const char *Section, const char *Key, const char *Value, void *UserData) {
  Agreement &a = *static_cast<Agreement *>(UserData);
  if (Key == nullptr) {
    FUZZ_CHECK(Value == nullptr);
    std::string name = folded(Section);
    a.before_header = false;
    // A "[]" header is never found by name: "" means the unnamed section.
    a.first_of_name = !name.empty() && std::find(a.sections.begin(), a.sections.end(), name) == a.sections.end();
    a.sections.push_back(name);
    a.keys.clear();
    return 1;
  }
  a.key_lines.push_back(std::string(Section) + "\n" + Key + "\n" + Value);
  std::string key = folded(Key);
  if (!a.first_of_name || key.empty() || std::find(a.keys.begin(), a.keys.end(), key) != a.keys.end()) return 1;
  a.keys.push_back(key);
  // Texts that may have been cut to the packed buffer prove nothing.
  if (std::strlen(Section) + std::strlen(Key) + std::strlen(Value) + 3 >= INI_BUFFERSIZE - 2) return 1;
  std::unique_ptr<char[]> buf(new char[INI_BUFFERSIZE]);
  FUZZ_CHECK(ini_find(a.before_header ? nullptr : Section, Key, buf.get(), INI_BUFFERSIZE, a.path) == 1);
  FUZZ_CHECK(std::strcmp(buf.get(), Value) == 0);
  return 1;
}

int record_key_line(const char *Section, const char *Key, const char *Value, void *UserData) {
  static_cast<std::vector<std::string> *>(UserData)->push_back(std::string(Section) + "\n" + Key + "\n" + Value);
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = file_path();
  fuzz_write_file(path.c_str(), data, size);

  std::vector<std::string> sections, keys;
  collect_names(data, size, sections, keys);
  for (const std::string &s : sections) {
    check_section(s.c_str(), path.c_str());
    for (const std::string &k : keys) check_gets(s.c_str(), k.c_str(), path.c_str());
  }
  check_section(nullptr, path.c_str());
  for (const std::string &k : keys) check_gets(nullptr, k.c_str(), path.c_str());

  for (int idx = 0; idx < MAX_INDEX; idx++) {
    for (int bsize : BUFFER_SIZES) {
      std::unique_ptr<char[]> buf(new char[static_cast<size_t>(bsize)]);
      int n = ini_getsection(idx, buf.get(), bsize, path.c_str());
      FUZZ_CHECK(n >= 0 && n < bsize);
      FUZZ_CHECK(std::strlen(buf.get()) == static_cast<size_t>(n));
    }
  }

  BrowseState all;
  FUZZ_CHECK(ini_browse(browse_callback, &all, path.c_str()) == 1);

  // The walk agrees with the lookups, and reports the key lines the browse
  // reports.
  Agreement agreement;
  agreement.path = path.c_str();
  FUZZ_CHECK(ini_walk(agree, &agreement, path.c_str()) == 1);
  std::vector<std::string> browsed;
  FUZZ_CHECK(ini_browse(record_key_line, &browsed, path.c_str()) == 1);
  FUZZ_CHECK(browsed == agreement.key_lines);
  if (all.calls > 1) {
    // A callback that returns 0 ends the walk at once.
    BrowseState some;
    some.stop_after = all.calls / 2;
    FUZZ_CHECK(ini_browse(browse_callback, &some, path.c_str()) == 1);
    FUZZ_CHECK(some.calls == some.stop_after);
  }
  return 0;
}
