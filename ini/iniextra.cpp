// iniextra.cpp - flags, fractions, existence tests and the walk over a file.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "inifile_internal.h"

using namespace inistore;

namespace {

// The C locale for the calling thread while it lives: numbers in the files
// use "." whatever locale the caller's process runs in. newlocale keeps the
// "C" locale in static storage, so this allocates nothing. Should it fail,
// the caller's locale stays, which is the C locale in most programs.
class CLocale {
 public:
  CLocale() : c_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
    if (c_ != static_cast<locale_t>(0)) old_ = uselocale(c_);
  }
  ~CLocale() {
    if (old_ != static_cast<locale_t>(0)) uselocale(old_);
    if (c_ != static_cast<locale_t>(0)) freelocale(c_);
  }
  CLocale(const CLocale &) = delete;
  CLocale &operator=(const CLocale &) = delete;

 private:
  locale_t c_;
  locale_t old_ = static_cast<locale_t>(0);
};

}  // namespace

extern "C" int ini_getbool(const char *Section, const char *Key, int DefValue, const char *Filename) {
  char LocalBuffer[2] = {'\0', '\0'};
  ini_gets(Section, Key, "", LocalBuffer, sizeof LocalBuffer, Filename);
  switch (std::toupper(static_cast<unsigned char>(LocalBuffer[0]))) {
    case 'Y':
    case 'T':
    case '1':
      return 1;
    case 'N':
    case 'F':
    case '0':
      return 0;
    default:
      return DefValue;
  }
}

extern "C" float ini_getf(const char *Section, const char *Key, float DefValue, const char *Filename) {
  char LocalBuffer[64];
  if (ini_gets(Section, Key, "", LocalBuffer, sizeof LocalBuffer, Filename) == 0) return DefValue;
  CLocale c;
  return static_cast<float>(std::strtod(LocalBuffer, NULL));
}

extern "C" int ini_putf(const char *Section, const char *Key, float Value, const char *Filename) {
  // "%f" of the largest float is 47 characters.
  char LocalBuffer[64];
  {
    CLocale c;
    std::snprintf(LocalBuffer, sizeof LocalBuffer, "%f", static_cast<double>(Value));
  }
  return ini_puts(Section, Key, LocalBuffer, Filename);
}

extern "C" int ini_getsection(int idxSection, char *Buffer, int BufferSize, const char *Filename) {
  if (Buffer == NULL || BufferSize <= 0 || idxSection < 0) return 0;
  Reader rd;
  if (Filename != NULL && ini_openread(Filename, rd) &&
      getkeystring(rd, NULL, NULL, idxSection, -1, Buffer, BufferSize, NULL))
    return static_cast<int>(std::strlen(Buffer));
  Buffer[0] = '\0';
  return 0;
}

extern "C" int ini_hassection(const char *Section, const char *Filename) {
  char LocalBuffer[32];
  Reader rd;
  if (Filename == NULL || !ini_openread(Filename, rd)) return 0;
  return getkeystring(rd, Section, NULL, -1, 0, LocalBuffer, sizeof LocalBuffer, NULL);
}

extern "C" int ini_haskey(const char *Section, const char *Key, const char *Filename) {
  char LocalBuffer[32];
  Reader rd;
  if (Filename == NULL || !ini_openread(Filename, rd)) return 0;
  return getkeystring(rd, Section, Key, -1, -1, LocalBuffer, sizeof LocalBuffer, NULL);
}

// ---------------------------------------------------------------------------
// Walks

namespace {

// Section name, key and value of the current line, packed one behind the
// other in one INI_BUFFERSIZE buffer and cut to fit: the name to 509 bytes,
// so that the key and the value always have room for their terminators.
constexpr size_t WALK_SECTION_BOUND = INI_BUFFERSIZE - 2;

// Walks from the reader's position. Pieces are the lookup's own (not cut to
// the room the packed buffer leaves), so each is classified as every other
// reader classifies it; only the texts handed on are cut. `packed` holds
// the current section name. With `one_section` the walk ends at the first
// "[" piece. Returns 1, or 0 with errno on a read error.
int walk_lines(LineReader &rd, char *packed, INI_CALLBACK Callback, void *UserData, bool headers,
               bool one_section) {
  char line[INI_BUFFERSIZE];
  bool reachable = true;  // false after a "[" without "]", up to the next header
  while (rd.next_line(line) > 0) {
    Line l = classify_line(line);
    if (one_section && ends_section(l.kind)) return 1;
    if (l.kind == LineKind::Unclosed) reachable = false;
    if (l.kind == LineKind::Header) {
      line[l.name + l.name_len] = '\0';
      ini_strncpy(packed, line + l.name, WALK_SECTION_BOUND, QUOTE_VERBATIM);
      reachable = true;
      if (headers && !Callback(packed, NULL, NULL, UserData)) return 1;
    }
    if (l.kind != LineKind::Key || !reachable) continue;
    const size_t seclen = std::strlen(packed);
    char *key = packed + seclen + 1;
    line[l.name + l.name_len] = '\0';
    ini_strncpy(key, line + l.name, WALK_SECTION_BOUND - seclen, QUOTE_VERBATIM);
    const size_t keylen = std::strlen(key);
    int quotes;
    char *value = cleanstring(line + l.value, &quotes);
    char *dest = key + keylen + 1;
    ini_strncpy(dest, value, WALK_SECTION_BOUND - seclen - keylen, quotes);
    if (!Callback(packed, key, dest, UserData)) return 1;
  }
  if (!rd.failed()) return 1;
  errno = rd.error();
  return 0;
}

// Opens Filename for a walk that tells a missing file apart: 1 open, 0
// missing, -1 otherwise (errno set).
int open_checked(INI_CALLBACK Callback, const char *Filename, LineReader &rd) {
  if (Callback == NULL || Filename == NULL) {
    errno = EINVAL;
    return -1;
  }
  if (ini_openread(Filename, rd)) return 1;
  return errno == ENOENT ? 0 : -1;
}

}  // namespace

extern "C" int ini_browse(INI_CALLBACK Callback, void *UserData, const char *Filename) {
  char LocalBuffer[INI_BUFFERSIZE];
  Reader rd;
  if (open_checked(Callback, Filename, rd) <= 0) return 0;
  LocalBuffer[0] = '\0';
  return walk_lines(rd, LocalBuffer, Callback, UserData, false, false);
}

extern "C" int ini_walk(INI_CALLBACK Callback, void *UserData, const char *Filename) {
  char LocalBuffer[INI_BUFFERSIZE];
  Reader rd;
  int r = open_checked(Callback, Filename, rd);
  if (r <= 0) return r == 0 ? 1 : -1;
  LocalBuffer[0] = '\0';
  return walk_lines(rd, LocalBuffer, Callback, UserData, true, false) ? 1 : -1;
}

extern "C" int ini_walksection(const char *Section, INI_CALLBACK Callback, void *UserData,
                               const char *Filename) {
  char LocalBuffer[INI_BUFFERSIZE];
  Reader rd;
  int r = open_checked(Callback, Filename, rd);
  if (r <= 0) return r;
  const bool named = Section != NULL && Section[0] != '\0';
  if (named && !find_section(rd, Section)) {
    if (!rd.failed()) return 0;
    errno = rd.error();
    return -1;
  }
  ini_strncpy(LocalBuffer, named ? Section : "", WALK_SECTION_BOUND, QUOTE_VERBATIM);
  return walk_lines(rd, LocalBuffer, Callback, UserData, false, true) ? 1 : -1;
}
