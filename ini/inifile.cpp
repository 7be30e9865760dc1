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

void LineReader::attach(int fd) {
  close();
  fd_ = fd;
  base_ = 0;
  head_ = tail_ = 0;
  eof_ = false;
  err_ = 0;
}

int LineReader::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void LineReader::close() {
  if (fd_ < 0) return;
  int saved = errno;
  inisys::close(fd_);  // closing also drops the flock
  errno = saved;
  fd_ = -1;
}

void LineReader::seek(off_t pos) {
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
bool LineReader::fill() {
  if (eof_ || fd_ < 0) return false;
  if (head_ > 0) {
    std::memmove(buf_, buf_ + head_, static_cast<size_t>(tail_ - head_));
    base_ += head_;
    tail_ -= head_;
    head_ = 0;
  }
  ssize_t n = inisys::pread(fd_, buf_ + tail_, static_cast<size_t>(cap_ - tail_), base_ + tail_);
  if (n <= 0) {
    eof_ = true;
    if (n < 0) err_ = errno != 0 ? errno : EIO;
    return false;
  }
  tail_ += static_cast<int>(n);
  return true;
}

int LineReader::next(const char **piece, int bound) {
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
int LineReader::next_header(const char **piece, int bound) {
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

int LineReader::next_line(char *line, int bound) {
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
  *skiptrailing(std::strchr(str, '\0'), str) = '\0';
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

// ---------------------------------------------------------------------------
// The dialect

Line classify_line(const char *piece) {
  Line l;
  const char *sp = skipleading(piece);
  switch (*sp) {
    case '\0':
      l.kind = LineKind::Blank;
      return l;
    case ';':
    case '#':
      l.kind = LineKind::Comment;
      return l;
    case '[': {
      // The name runs to the LAST "]", so "[x] ; see [y]" names "x] ; see [y".
      const char *ep = std::strrchr(sp, ']');
      if (ep == NULL) {
        l.kind = LineKind::Unclosed;
        return l;
      }
      const char *np = skipleading(sp + 1);
      l.kind = LineKind::Header;
      l.name = static_cast<size_t>(np - piece);
      l.name_len = static_cast<size_t>(skiptrailing(ep, np) - np);
      return l;
    }
    default:
      break;
  }
  // The first "=" separates; only a piece without one is split at ":".
  const char *ep = std::strchr(sp, '=');
  if (ep == NULL) ep = std::strchr(sp, ':');
  if (ep == NULL) {
    l.kind = LineKind::Other;
    return l;
  }
  l.kind = LineKind::Key;
  l.name = static_cast<size_t>(sp - piece);
  l.name_len = static_cast<size_t>(skiptrailing(ep, sp) - sp);
  l.sep = static_cast<size_t>(ep - piece);
  l.value = static_cast<size_t>(skipleading(ep + 1) - piece);
  return l;
}

// ---------------------------------------------------------------------------
// Lookup

int ini_openread(const char *Filename, LineReader &rd) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
  // writer, for ever, and an update holds its directory's lock meanwhile.
  // It changes nothing for a regular file.
  int fd = inisys::open(Filename, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  rd.attach(fd);
  struct stat st;
  if (inisys::fstat(fd, &st) < 0) {
    rd.close();
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    rd.close();
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return 0;
  }
  if (inisys::flock(fd, LOCK_SH) < 0) {
    rd.close();
    return 0;
  }
  return 1;
}

namespace {

// Copies a piece into `line` (INI_BUFFERSIZE bytes) as a C string.
char *as_string(char *line, const char *piece, int n) {
  std::memcpy(line, piece, static_cast<size_t>(n));
  line[n] = '\0';
  return line;
}

}  // namespace

int find_section(LineReader &rd, const char *Section) {
  char LocalBuffer[INI_BUFFERSIZE];
  const size_t seclen = std::strlen(Section);
  const char *piece;
  while (int n = rd.next_header(&piece)) {
    const char *line = as_string(LocalBuffer, piece, n);
    Line l = classify_line(line);
    if (l.kind == LineKind::Header && l.name_len == seclen && name_equals(line + l.name, l.name_len, Section))
      return 1;
  }
  return 0;
}

int section_at(LineReader &rd, int idxSection, char *Buffer, int BufferSize) {
  char LocalBuffer[INI_BUFFERSIZE];
  int idx = -1;
  const char *piece;
  while (int n = rd.next_header(&piece)) {
    char *line = as_string(LocalBuffer, piece, n);
    Line l = classify_line(line);
    if (l.kind != LineKind::Header || ++idx != idxSection) continue;
    line[l.name + l.name_len] = '\0';
    ini_strncpy(Buffer, line + l.name, static_cast<size_t>(BufferSize), QUOTE_VERBATIM);
    return 1;
  }
  return 0;
}

int find_key(LineReader &rd, const char *Key, char *Buffer, int BufferSize, off_t *keypos) {
  char LocalBuffer[INI_BUFFERSIZE];
  const size_t keylen = std::strlen(Key);
  for (;;) {
    if (keypos != NULL) *keypos = rd.tell();
    if (rd.next_line(LocalBuffer) == 0) return 0;
    Line l = classify_line(LocalBuffer);
    if (ends_section(l.kind)) return 0;
    // An empty Key never matches: the search runs to the section's end.
    if (l.kind != LineKind::Key || keylen == 0 || l.name_len != keylen ||
        !name_equals(LocalBuffer + l.name, l.name_len, Key))
      continue;
    int quotes;
    char *value = cleanstring(LocalBuffer + l.value, &quotes);
    ini_strncpy(Buffer, value, static_cast<size_t>(BufferSize), quotes);
    return 1;
  }
}

int key_at(LineReader &rd, int idxKey, char *Buffer, int BufferSize) {
  char LocalBuffer[INI_BUFFERSIZE];
  int idx = -1;
  for (;;) {
    if (rd.next_line(LocalBuffer) == 0) return 0;
    Line l = classify_line(LocalBuffer);
    if (ends_section(l.kind)) return 0;
    if (l.kind != LineKind::Key || ++idx != idxKey) continue;
    LocalBuffer[l.name + l.name_len] = '\0';
    ini_strncpy(Buffer, LocalBuffer + l.name, static_cast<size_t>(BufferSize), QUOTE_VERBATIM);
    return 1;
  }
}

int getkeystring(LineReader &rd, const char *Section, const char *Key, int idxSection, int idxKey,
                 char *Buffer, int BufferSize, off_t *keypos) {
  assert(rd.is_open());
  if (Section != NULL && Section[0] != '\0') {
    if (!find_section(rd, Section)) return 0;
  } else if (idxSection >= 0) {
    return section_at(rd, idxSection, Buffer, BufferSize);
  }
  assert(Key != NULL || idxKey >= 0);
  return Key != NULL ? find_key(rd, Key, Buffer, BufferSize, keypos) : key_at(rd, idxKey, Buffer, BufferSize);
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

namespace {

// Bytes of a value read as a number; the rest is ignored.
constexpr int NUMBER_SIZE = 64;

// A value as a long: base 16 when its second character is x or X.
long number_of(const char *text, int len) {
  int base = (len > 1 && (text[1] == 'x' || text[1] == 'X')) ? 16 : 10;
  return std::strtol(text, NULL, base);
}

}  // namespace

extern "C" long ini_getl(const char *Section, const char *Key, long DefValue, const char *Filename) {
  char LocalBuffer[NUMBER_SIZE];
  int len = ini_gets(Section, Key, "", LocalBuffer, sizeof LocalBuffer, Filename);
  if (len == 0) return DefValue;
  return number_of(LocalBuffer, len);
}

extern "C" int ini_findl(const char *Section, const char *Key, long *Value, const char *Filename) {
  char LocalBuffer[NUMBER_SIZE];
  if (Value == NULL) {
    errno = EINVAL;
    return -1;
  }
  int r = ini_find(Section, Key, LocalBuffer, sizeof LocalBuffer, Filename);
  if (r != 1) return r;
  int len = static_cast<int>(std::strlen(LocalBuffer));
  if (len == 0) return 0;  // an empty value, as ini_getl reads it
  *Value = number_of(LocalBuffer, len);
  return 1;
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

extern "C" int ini_find(const char *Section, const char *Key, char *Buffer, int BufferSize,
                        const char *Filename) {
  if (Buffer == NULL || BufferSize <= 0 || Key == NULL || Filename == NULL) {
    errno = EINVAL;
    return -1;
  }
  Buffer[0] = '\0';
  Reader rd;
  if (!ini_openread(Filename, rd)) return errno == ENOENT ? 0 : -1;
  int found = getkeystring(rd, Section, Key, -1, -1, Buffer, BufferSize, NULL);
  if (rd.failed()) {
    // What was found before the error may not be the first match.
    Buffer[0] = '\0';
    errno = rd.error();
    return -1;
  }
  return found;
}
