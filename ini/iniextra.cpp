// iniextra.cpp - flags, fractions, existence tests and the walk over a file.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "inifile_internal.h"

// The store's assertions guard its contract and stay on in release builds.
#undef NDEBUG
#include <cassert>

using namespace inistore;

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
  return static_cast<float>(std::strtod(LocalBuffer, NULL));
}

extern "C" int ini_putf(const char *Section, const char *Key, float Value, const char *Filename) {
  // "%f" of the largest float is 47 characters.
  char LocalBuffer[64];
  std::snprintf(LocalBuffer, sizeof LocalBuffer, "%f", static_cast<double>(Value));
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

// The section name, the key and the value share one buffer, packed one
// behind the other; every copy moves text towards the start of the buffer,
// so a forward byte copy is safe where source and destination overlap.
extern "C" int ini_browse(INI_CALLBACK Callback, void *UserData, const char *Filename) {
  char LocalBuffer[INI_BUFFERSIZE];
  if (Callback == NULL) return 0;
  Reader rd;
  if (Filename == NULL || !ini_openread(Filename, rd)) return 0;
  LocalBuffer[0] = '\0';
  for (;;) {
    size_t seclen = std::strlen(LocalBuffer);
    char *line = LocalBuffer + seclen + 1;
    // A piece takes at most 510 - L bytes, so its terminator fits too.
    if (rd.next_line(line, static_cast<int>(INI_BUFFERSIZE - 2 - seclen)) == 0) break;
    char *sp = skipleading(line);
    if (*sp == '\0' || *sp == ';' || *sp == '#') continue;
    char *ep = std::strrchr(sp, ']');
    if (*sp == '[' && ep != NULL) {
      sp = skipleading(sp + 1);
      *skiptrailing(ep, sp) = '\0';
      ini_strncpy(LocalBuffer, sp, INI_BUFFERSIZE, QUOTE_VERBATIM);
      continue;
    }
    ep = std::strchr(sp, '=');
    if (ep == NULL) ep = std::strchr(sp, ':');
    if (ep == NULL) continue;
    *ep++ = '\0';
    striptrailing(sp);
    char *key = LocalBuffer + seclen + 1;
    ini_strncpy(key, sp, INI_BUFFERSIZE - 1 - seclen, QUOTE_VERBATIM);
    size_t keylen = std::strlen(key);
    int quotes;
    char *value = cleanstring(skipleading(ep), &quotes);
    char *dest = key + keylen + 1;
    ini_strncpy(dest, value, INI_BUFFERSIZE - 2 - seclen - keylen, quotes);
    if (!Callback(LocalBuffer, key, dest, UserData)) break;
  }
  return 1;
}
