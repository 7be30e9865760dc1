// ini_update_fuzz.cpp - ini_puts on arbitrary file bytes, checked against
// the documented placement rules.
//
// Input: one byte of flags, then Section, Key and Value, each ended by a
// zero byte, then the file's bytes (zero bytes allowed).
//   flags bit 0: Section null   bit 1: Key null (delete the section)
//   flags bit 2: Value null (delete the key)   bit 3: no file at all
//
// After each update:
//  - the result is 1 (0 with errno EINVAL when a name or the value holds
//    "\n", or the key or section could not be found again once written, and
//    then the file is untouched);
//  - no temporary file remains, and nothing else was left in the folder;
//  - the file is exactly what the rules of inifile.h give: the old bytes
//    with one piece replaced or removed, one piece-aligned span removed, or
//    text inserted at one piece boundary. The rules work on the pieces the
//    store reads (up to a "\n", at most 511 bytes), so a model of those
//    pieces finds the one place where the old and new files may differ,
//    and every byte before and after it must be unchanged. When the value
//    is written whole (no cut), the inserted text is known exactly;
//  - a stored value that the text format can carry back (see
//    value_reads_back) is read back by ini_gets exactly as given.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "inifile.h"
#include "inifile_internal.h"

using inistore::classify_line;
using inistore::ends_section;
using inistore::is_blank;
using inistore::Line;
using inistore::LineKind;

namespace {

// Longest piece the store reads, and the longest line it writes with "\n".
const size_t PIECE_MAX = INI_BUFFERSIZE - 1;
const size_t WRITTEN_LINE_MAX = INI_BUFFERSIZE - 2;
// Cuts of the written header and key names.
const size_t SECTION_WRITTEN_MAX = INI_BUFFERSIZE - 5;
const size_t KEY_WRITTEN_MAX = INI_BUFFERSIZE - 4;

struct Piece {
  size_t start;
  size_t len;
  std::string text;  // as the store's string functions see it: up to a zero byte
};

std::vector<Piece> split_pieces(const std::string &file) {
  std::vector<Piece> pieces;
  size_t pos = 0;
  while (pos < file.size()) {
    size_t limit = std::min(file.size(), pos + PIECE_MAX);
    size_t nl = file.find('\n', pos);
    size_t end = (nl != std::string::npos && nl < limit) ? nl + 1 : limit;
    std::string raw = file.substr(pos, end - pos);
    pieces.push_back({pos, end - pos, raw.substr(0, raw.find('\0'))});
    pos = end;
  }
  return pieces;
}

bool same_name(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The pieces are classified as the store classifies them; the model adds
// where the change must go.
bool opens_bracket(const Piece &p) { return ends_section(classify_line(p.text.c_str()).kind); }

bool is_named(const Piece &p, LineKind kind, const std::string &name) {
  Line l = classify_line(p.text.c_str());
  return l.kind == kind && !name.empty() && same_name(p.text.substr(l.name, l.name_len), name);
}

bool is_header_of(const Piece &p, const std::string &section) { return is_named(p, LineKind::Header, section); }
bool is_key_line(const Piece &p, const std::string &key) { return is_named(p, LineKind::Key, key); }

bool blank_at_an_end(const std::string &s) {
  return !s.empty() && (is_blank(static_cast<unsigned char>(s.front())) || is_blank(static_cast<unsigned char>(s.back())));
}

// Names the store refuses, as inifile.h lists them: a key that would not be
// found again once written, a section whose header would be read trimmed.
bool refused_key(const std::string &key) {
  return key.empty() || key.find('=') != std::string::npos || key.front() == ';' || key.front() == '#' ||
         key.front() == '[' || blank_at_an_end(key);
}

bool needs_quotes(const std::string &v) {
  return v.find_first_of("\";#") != std::string::npos || (!v.empty() && v.back() == ' ');
}

// The value part as written, when it fits without a cut.
bool written_value(const std::string &key, const std::string &value, std::string *out) {
  std::string text = value;
  if (needs_quotes(value)) {
    text = "\"";
    for (char c : value) {
      if (c == '"') text += '\\';
      text += c;
    }
    text += '"';
  }
  if (key.size() + 1 + text.size() + 1 > WRITTEN_LINE_MAX) return false;
  *out = text;
  return true;
}

// Whether ini_gets must give back exactly the value stored: the whole line
// is written, and nothing of the read side's trimming, comment cut or name
// matching can tell it apart from what was given.
bool value_reads_back(const std::string &section, const std::string &key, const std::string &value) {
  std::string text;
  if (!written_value(key, value, &text)) return false;
  if (section.size() > SECTION_WRITTEN_MAX) return false;
  // An unquoted value loses blanks at either end.
  if (!needs_quotes(value) && !value.empty() &&
      (is_blank(static_cast<unsigned char>(value.front())) || is_blank(static_cast<unsigned char>(value.back()))))
    return false;
  return true;
}

std::string read_file(const std::string &path, bool *exists) {
  std::string out;
  FILE *f = std::fopen(path.c_str(), "rb");
  *exists = f != nullptr;
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Entries of the scratch folder other than "." and "..".
std::vector<std::string> folder_entries(const char *dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir);
  FUZZ_CHECK(d != nullptr);
  while (struct dirent *e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  closedir(d);
  return names;
}

// Where the old and the new file may differ: old bytes [from, to) give way
// to new text. `text_known` tells whether the new text is known exactly.
struct Change {
  size_t from = 0;
  size_t to = 0;
  std::string text;
  bool text_known = true;
};

// Whether the block copied last (511-byte blocks of whole pieces, counted
// from `first`) is longer than one byte and ends in "\n".
bool last_block_ends_in_newline(const std::vector<Piece> &pieces, size_t first, const std::string &file) {
  size_t size = 0;
  for (size_t i = first; i < pieces.size(); i++) {
    if (pieces[i].len + size < INI_BUFFERSIZE)
      size += pieces[i].len;
    else
      size = pieces[i].len;
  }
  if (size <= 1) return false;  // an empty file, or a block of one "\n"
  return file[pieces.back().start + pieces.back().len - 1] == '\n';
}

// The key line as written; false when the value had to be cut.
bool written_line(const std::string &key, const std::string &value, std::string *line) {
  std::string text;
  bool whole = written_value(key.substr(0, KEY_WRITTEN_MAX), value, &text);
  *line = whole ? key.substr(0, KEY_WRITTEN_MAX) + "=" + text + "\n" : "";
  return whole;
}

// The change that ini_puts must make to an existing file.
Change expected_change(const std::string &file, const std::string *section, const std::string *key,
                       const std::string *value, bool unchanged_value) {
  Change ch;
  const std::vector<Piece> pieces = split_pieces(file);
  const bool named = section != nullptr && !section->empty();
  std::string line;
  bool whole = true;
  if (key != nullptr && value != nullptr) whole = written_line(*key, *value, &line);
  ch.text_known = whole;

  // The section: its header's piece, or the start for the unnamed one.
  size_t first = 0;  // first piece of the section's keys
  size_t header = pieces.size();
  if (named) {
    for (size_t i = 0; i < pieces.size(); i++) {
      if (is_header_of(pieces[i], *section)) {
        header = i;
        break;
      }
    }
    if (header == pieces.size()) {
      ch.from = ch.to = file.size();
      if (key == nullptr || value == nullptr) return ch;  // nothing to delete
      if (!last_block_ends_in_newline(pieces, 0, file)) ch.text = "\n";
      ch.text += "[" + section->substr(0, SECTION_WRITTEN_MAX) + "]\n" + line;
      return ch;
    }
    first = header + 1;
  }

  // The end of the section, and the key's line in it.
  size_t end = first, at_key = pieces.size();
  for (; end < pieces.size(); end++) {
    if (opens_bracket(pieces[end])) break;
    if (key != nullptr && at_key == pieces.size() && is_key_line(pieces[end], *key)) at_key = end;
  }
  size_t end_pos = end < pieces.size() ? pieces[end].start : file.size();

  if (key == nullptr) {  // the section goes, its header included
    ch.from = named ? pieces[header].start : 0;
    ch.to = end_pos;
    return ch;
  }
  if (at_key != pieces.size() && at_key < end) {
    if (value != nullptr && unchanged_value) return ch;
    ch.from = pieces[at_key].start;
    ch.to = ch.from + pieces[at_key].len;
    ch.text = value != nullptr ? line : "";
    return ch;
  }
  // No such key.
  ch.from = ch.to = end_pos;
  if (value == nullptr) return ch;
  if (end == pieces.size() && !last_block_ends_in_newline(pieces, first, file)) ch.text = "\n";
  ch.text += line;
  return ch;
}

// Takes the next zero-terminated field; false when the input ends first.
bool take_field(const uint8_t *&p, const uint8_t *end, std::string *out) {
  const uint8_t *z = static_cast<const uint8_t *>(std::memchr(p, 0, static_cast<size_t>(end - p)));
  if (z == nullptr) return false;
  out->assign(reinterpret_cast<const char *>(p), static_cast<size_t>(z - p));
  p = z + 1;
  return true;
}

bool has_newline(const std::string *s) { return s != nullptr && s->find('\n') != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const uint8_t *p = data + 1, *end = data + size;
  std::string s, k, v;
  if (!take_field(p, end, &s) || !take_field(p, end, &k) || !take_field(p, end, &v)) return -1;
  const std::string old(reinterpret_cast<const char *>(p), static_cast<size_t>(end - p));
  const std::string *section = (flags & 1) ? nullptr : &s;
  const std::string *key = (flags & 2) ? nullptr : &k;
  const std::string *value = (flags & 4) ? nullptr : &v;
  const bool file_exists = (flags & 8) == 0;

  const char *dir = fuzz_scratch_dir();
  const std::string path = std::string(dir) + "/" FUZZ_FILE_NAME;
  unlink(path.c_str());
  if (file_exists) fuzz_write_file(path.c_str(), p, static_cast<size_t>(end - p));

  // What the store itself reads as the old value decides "unchanged".
  bool unchanged_value = false;
  if (file_exists && key != nullptr && value != nullptr) {
    char buf[INI_BUFFERSIZE];
    const char *sec = section ? section->c_str() : nullptr;
    unchanged_value = ini_haskey(sec, key->c_str(), path.c_str()) == 1 &&
                      ini_gets(sec, key->c_str(), "", buf, sizeof buf, path.c_str()) >= 0 && *value == buf;
  }

  errno = 0;
  int r = ini_puts(section ? section->c_str() : nullptr, key ? key->c_str() : nullptr,
                   value ? value->c_str() : nullptr, path.c_str());
  const int reason = errno;

  bool exists_now;
  const std::string now = read_file(path, &exists_now);
  const std::vector<std::string> entries = folder_entries(dir);
  for (const std::string &e : entries) FUZZ_CHECK(e == FUZZ_FILE_NAME);  // no "~" file, nothing else

  if (has_newline(section) || has_newline(key) || has_newline(value) || (key != nullptr && refused_key(*key)) ||
      (section != nullptr && blank_at_an_end(*section))) {
    FUZZ_CHECK(r == 0 && reason == EINVAL);
    FUZZ_CHECK(exists_now == file_exists && (!file_exists || now == old));
    return 0;
  }
  FUZZ_CHECK(r == 1);

  if (!file_exists) {
    if (key == nullptr || value == nullptr) {
      FUZZ_CHECK(!exists_now);  // nothing to delete, nothing created
      return 0;
    }
    FUZZ_CHECK(exists_now);
    std::string line;
    bool whole = written_line(*key, *value, &line);
    std::string expect = (section != nullptr && !section->empty())
                             ? "[" + section->substr(0, SECTION_WRITTEN_MAX) + "]\n"
                             : "";
    if (whole)
      FUZZ_CHECK(now == expect + line);
    else
      FUZZ_CHECK(now.compare(0, expect.size(), expect) == 0);
  } else {
    FUZZ_CHECK(exists_now);
    Change ch = expected_change(old, section, key, value, unchanged_value);
    // Every byte outside the change is kept.
    const size_t kept_after = old.size() - ch.to;
    FUZZ_CHECK(now.size() >= ch.from + kept_after);
    FUZZ_CHECK(now.compare(0, ch.from, old, 0, ch.from) == 0);
    FUZZ_CHECK(now.compare(now.size() - kept_after, kept_after, old, ch.to, kept_after) == 0);
    const std::string inserted = now.substr(ch.from, now.size() - kept_after - ch.from);
    if (ch.text_known) {
      FUZZ_CHECK(inserted == ch.text);
    } else {
      // A cut line still ends in "\n" and reads back as one piece.
      FUZZ_CHECK(!inserted.empty() && inserted.back() == '\n');
      size_t last_nl = inserted.find_last_of('\n', inserted.size() - 2);
      size_t last_line = last_nl == std::string::npos ? inserted.size() : inserted.size() - last_nl - 1;
      FUZZ_CHECK(last_line <= WRITTEN_LINE_MAX);
    }
  }

  if (key != nullptr && value != nullptr && value_reads_back(section ? *section : "", *key, *value)) {
    char buf[INI_BUFFERSIZE];
    const char *sec = section ? section->c_str() : nullptr;
    FUZZ_CHECK(ini_haskey(sec, key->c_str(), path.c_str()) == 1);
    int n = ini_gets(sec, key->c_str(), "", buf, sizeof buf, path.c_str());
    FUZZ_CHECK(static_cast<size_t>(n) == value->size() && *value == buf);
  }
  return 0;
}
