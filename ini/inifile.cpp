// inifile.cpp - reads and updates of the INI file store.
//
// The contract of each public call is in inifile.h; this file explains how.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "inifile_internal.h"
#include "inilock.h"
#include "sysio.h"

// The store's assertions guard its contract and stay on in release builds.
#undef NDEBUG
#include <cassert>

namespace inistore {

// ---------------------------------------------------------------------------
// Reader

void Reader::attach(int fd) {
  close();
  fd_ = fd;
  base_ = 0;
  head_ = tail_ = 0;
  eof_ = err_ = false;
}

void Reader::close() {
  if (fd_ >= 0) inisys::close(fd_);  // closing also drops the flock
  fd_ = -1;
}

void Reader::seek(long pos) {
  if (pos >= base_ && pos <= base_ + tail_) {
    head_ = static_cast<int>(pos - base_);
  } else {
    base_ = pos;
    head_ = tail_ = 0;
  }
  eof_ = false;
}

// Moves the unread rest to the front and reads behind it. False when
// nothing more could be read.
bool Reader::fill() {
  if (eof_ || fd_ < 0) return false;
  if (head_ > 0) {
    std::memmove(buf_, buf_ + head_, static_cast<size_t>(tail_ - head_));
    base_ += head_;
    tail_ -= head_;
    head_ = 0;
  }
  ssize_t n = inisys::pread(fd_, buf_ + tail_, sizeof buf_ - static_cast<size_t>(tail_), base_ + tail_);
  if (n <= 0) {
    eof_ = true;
    if (n < 0) err_ = true;
    return false;
  }
  tail_ += static_cast<int>(n);
  return true;
}

int Reader::next(const char **piece, int bound) {
  for (;;) {
    int avail = tail_ - head_;
    int span = avail < bound ? avail : bound;
    const char *start = buf_ + head_;
    const void *nl = span > 0 ? std::memchr(start, '\n', static_cast<size_t>(span)) : nullptr;
    int len;
    if (nl != nullptr)
      len = static_cast<int>(static_cast<const char *>(nl) - start) + 1;
    else if (avail >= bound)
      len = bound;
    else if (fill())
      continue;  // the piece may go on in the bytes just read
    else
      len = avail;  // the last line of the file, without "\n" (or nothing)
    *piece = buf_ + head_;  // fill() may have moved the bytes
    head_ += len;
    return len;
  }
}

// Start of the piece that holds `at`, a byte other than "\n": the pieces of
// a line start at the line's start and then every `bound` bytes. `from` is
// a piece start before `at`.
static const char *piece_start(const char *from, const char *at, int bound) {
  const void *nl = memrchr(from, '\n', static_cast<size_t>(at - from));
  const char *line = nl != nullptr ? static_cast<const char *>(nl) + 1 : from;
  return line + (at - line) / bound * bound;
}

// Most pieces are not headers, so they are not cut one by one: memchr finds
// each "[" and only its own piece is worked out and looked at. The pieces
// are the same as next() would hand out, so positions and results are too.
int Reader::next_header(const char **piece, int bound) {
  for (;;) {
    const char *from = buf_ + head_, *end = buf_ + tail_;
    for (const char *p = from; p < end;) {
      const char *q = static_cast<const char *>(std::memchr(p, '[', static_cast<size_t>(end - p)));
      if (q == nullptr) break;
      const char *start = piece_start(from, q, bound);
      const char *b = start;
      while (b < q && is_blank(static_cast<unsigned char>(*b))) b++;
      if (b == q) {
        head_ = static_cast<int>(start - buf_);
        return next(piece, bound);
      }
      p = q + 1;
    }
    // No header in what was read: keep only the unfinished last piece, which
    // may still turn out to be one.
    head_ = static_cast<int>(piece_start(from, end, bound) - buf_);
    if (!fill()) {
      head_ = tail_;
      return 0;
    }
  }
}

int Reader::next_line(char *line, int bound) {
  const char *piece;
  int n = next(&piece, bound);
  std::memcpy(line, piece, static_cast<size_t>(n));
  line[n] = '\0';
  return n;
}

// ---------------------------------------------------------------------------
// Text primitives

char *skipleading(const char *str) {
  assert(str != NULL);
  while (is_blank(static_cast<unsigned char>(*str))) str++;
  return const_cast<char *>(str);
}

char *skiptrailing(const char *str, const char *base) {
  assert(str != NULL);
  assert(base != NULL);
  while (str > base && is_blank(static_cast<unsigned char>(str[-1]))) str--;
  return const_cast<char *>(str);
}

char *striptrailing(char *str) {
  char *ptr = skiptrailing(std::strchr(str, '\0'), str);
  assert(ptr != NULL);
  *ptr = '\0';
  return str;
}

char *ini_strncpy(char *dest, const char *source, size_t maxlen, int option) {
  assert(maxlen>0);
  assert(source != NULL && dest != NULL);
  assert((dest < source || (dest == source && option != QUOTE_ENQUOTE)) || dest > source + strlen(source));
  if (option == QUOTE_ENQUOTE && maxlen < 3) option = QUOTE_VERBATIM;
  size_t d = 0;
  switch (option) {
    case QUOTE_VERBATIM:
      // Forward copy: safe while dest lies before source.
      while (d < maxlen - 1 && source[d] != '\0') {
        dest[d] = source[d];
        d++;
      }
      assert(d < maxlen);
      dest[d] = '\0';
      break;
    case QUOTE_ENQUOTE:
      dest[d++] = '"';
      for (size_t s = 0; source[s] != '\0' && d < maxlen - 2; s++) {
        if (source[s] == '"') {
          if (d >= maxlen - 3) break;  // the quote and its backslash must both fit
          dest[d++] = '\\';
        }
        dest[d++] = source[s];
      }
      dest[d++] = '"';
      dest[d] = '\0';
      break;
    case QUOTE_UNESCAPE: {
      size_t s = 0;
      while (source[s] != '\0' && d < maxlen - 1) {
        if ((source[s] == '"' || source[s] == '\\') && source[s + 1] == '"') s++;
        dest[d++] = source[s++];
      }
      dest[d] = '\0';
      break;
    }
    default:
      assert(0);
  }
  return dest;
}

char *cleanstring(char *string, int *quotes) {
  assert(string != NULL);
  assert(quotes != NULL);
  // Find the comment start outside quotes. "" and \" never change the state,
  // so an escaped quote cannot expose a ";" that belongs to the value.
  bool isstring = false;
  char *ep = string;
  for (;;) {
    char c = *ep;
    if (c == '\0' || ((c == ';' || c == '#') && !isstring)) break;
    if (c == '"') {
      if (ep[1] == '"') {
        ep += 2;
        continue;
      }
      isstring = !isstring;
    } else if (c == '\\' && ep[1] == '"') {
      ep += 2;
      continue;
    }
    ep++;
  }
  assert(ep != NULL && (*ep == '\0' || *ep == ';' || *ep == '#'));
  *ep = '\0';
  striptrailing(string);
  *quotes = QUOTE_VERBATIM;
  size_t len = std::strlen(string);
  if (len > 0 && string[0] == '"' && string[len - 1] == '"') {
    string[len - 1] = '\0';  // a lone '"' is both the first and the last
    *quotes = QUOTE_UNESCAPE;
    return string + 1;
  }
  return string;
}

bool name_equals(const char *name, size_t len, const char *want) {
  for (size_t i = 0; i < len; i++) {
    unsigned char a = static_cast<unsigned char>(name[i]);
    unsigned char b = static_cast<unsigned char>(want[i]);
    if (b == '\0') return false;
    if (a != b) {
      // Only A..Z fold: the store must not depend on the caller's locale.
      if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
      if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
      if (a != b) return false;
    }
  }
  return want[len] == '\0';
}

// Section name of a header piece: between the first non-blank after "[" and
// the last "]", trailing blanks stepped over. sp points at the "[".
static size_t header_name(char *sp, char *ep, char **name) {
  assert(ep != NULL && *ep == ']');
  char *np = skipleading(sp + 1);
  char *end = skiptrailing(ep, np);
  *name = np;
  return static_cast<size_t>(end - np);
}

// ---------------------------------------------------------------------------
// Lookup

int ini_openread(const char *Filename, Reader &rd) {
  int fd = inisys::open(Filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  rd.attach(fd);
  if (inisys::flock(fd, LOCK_SH) < 0) {
    int saved = errno;
    rd.close();
    errno = saved;
    return 0;
  }
  return 1;
}

int getkeystring(Reader &rd, const char *Section, const char *Key,
                 int idxSection, int idxKey, char *Buffer, int BufferSize,
                 long *keypos) {
  char LocalBuffer[INI_BUFFERSIZE];
  assert(rd.is_open());
  size_t seclen = Section != NULL ? std::strlen(Section) : 0;

  if (seclen > 0 || idxSection >= 0) {
    int idx = -1;
    for (;;) {
      const char *piece;
      int n = rd.next_header(&piece);
      if (n == 0) return 0;
      int i = 0;
      while (i < n && is_blank(static_cast<unsigned char>(piece[i]))) i++;
      if (i == n || piece[i] != '[') continue;
      std::memcpy(LocalBuffer, piece, static_cast<size_t>(n));
      LocalBuffer[n] = '\0';
      char *sp = LocalBuffer + i;
      char *ep = std::strrchr(sp, ']');
      if (ep == NULL) continue;
      char *name;
      size_t len = header_name(sp, ep, &name);
      if (idxSection < 0) {
        if (len == seclen && name_equals(name, len, Section)) break;
      } else if (++idx == idxSection) {
        ep = name + len;
        assert(ep != NULL);
        *ep = '\0';
        ini_strncpy(Buffer, name, static_cast<size_t>(BufferSize), QUOTE_VERBATIM);
        return 1;
      }
    }
  }

  assert(Key != NULL || idxKey >= 0);
  size_t keylen = Key != NULL ? std::strlen(Key) : 0;
  int idx = -1;
  for (;;) {
    if (keypos != NULL) *keypos = rd.tell();
    if (rd.next_line(LocalBuffer) == 0) return 0;
    char *sp = skipleading(LocalBuffer);
    if (*sp == '[') return 0;  // any "[" ends the section, header or not
    char *ep = std::strchr(sp, '=');
    if (ep == NULL) ep = std::strchr(sp, ':');
    if (*sp == ';' || *sp == '#' || ep == NULL) continue;
    assert(*ep == '=' || *ep == ':');
    if (idxKey < 0) {
      if (keylen == 0) continue;
      size_t len = static_cast<size_t>(skiptrailing(ep, sp) - sp);
      if (len != keylen || !name_equals(sp, len, Key)) continue;
      int quotes;
      char *value = cleanstring(skipleading(ep + 1), &quotes);
      ini_strncpy(Buffer, value, static_cast<size_t>(BufferSize), quotes);
      return 1;
    }
    if (++idx == idxKey) {
      *ep = '\0';
      striptrailing(sp);
      ini_strncpy(Buffer, sp, static_cast<size_t>(BufferSize), QUOTE_VERBATIM);
      return 1;
    }
  }
}

}  // namespace inistore

using namespace inistore;

// ---------------------------------------------------------------------------
// Public reads

extern "C" int ini_gets(const char *Section, const char *Key, const char *DefValue,
                        char *Buffer, int BufferSize, const char *Filename) {
  if (Buffer == NULL || BufferSize <= 0 || Key == NULL) return 0;
  Reader rd;
  if (Filename != NULL && ini_openread(Filename, rd) &&
      getkeystring(rd, Section, Key, -1, -1, Buffer, BufferSize, NULL))
    return static_cast<int>(std::strlen(Buffer));
  ini_strncpy(Buffer, DefValue != NULL ? DefValue : "", static_cast<size_t>(BufferSize), QUOTE_VERBATIM);
  return static_cast<int>(std::strlen(Buffer));
}

extern "C" long ini_getl(const char *Section, const char *Key, long DefValue, const char *Filename) {
  char LocalBuffer[64];
  int len = ini_gets(Section, Key, "", LocalBuffer, sizeof LocalBuffer, Filename);
  if (len == 0) return DefValue;
  int base = (len > 1 && (LocalBuffer[1] == 'x' || LocalBuffer[1] == 'X')) ? 16 : 10;
  return std::strtol(LocalBuffer, NULL, base);
}

extern "C" int ini_getkey(const char *Section, int idxKey, char *Buffer, int BufferSize,
                          const char *Filename) {
  if (Buffer == NULL || BufferSize <= 0 || idxKey < 0) return 0;
  Reader rd;
  if (Filename != NULL && ini_openread(Filename, rd) &&
      getkeystring(rd, Section, NULL, -1, idxKey, Buffer, BufferSize, NULL))
    return static_cast<int>(std::strlen(Buffer));
  Buffer[0] = '\0';
  return 0;
}
