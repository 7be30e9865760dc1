// inifile_internal.h - pieces shared by the store's source files and its
// tests. Not installed; callers use inifile.h.
#ifndef INIFILE_INTERNAL_H
#define INIFILE_INTERNAL_H

#include <cstddef>

#include "inifile.h"

// Bytes read from a file per system call. A line piece never exceeds
// INI_BUFFERSIZE - 1 bytes, so the chunk must hold one whole piece.
#ifndef INI_READ_CHUNK
#define INI_READ_CHUNK 8192
#endif
static_assert(INI_READ_CHUNK >= INI_BUFFERSIZE, "a chunk must hold a line piece");

namespace inistore {

constexpr int LINE_MAX_READ = INI_BUFFERSIZE - 1;  // bytes of one line piece

// Whitespace of the store: every byte from 1 to 32.
constexpr bool is_blank(unsigned char c) { return c >= 1 && c <= 32; }

// Buffered reader over a descriptor with its buffer on the stack. It hands
// out line pieces as the store defines them (up to and including "\n", at
// most a given bound) and counts their true byte length, zero bytes
// included, so that a rewrite can copy the file byte for byte. It reads with
// pread, so its file position is its own and never moves the descriptor's.
class Reader {
 public:
  Reader() = default;
  ~Reader() { close(); }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;

  // Takes over an open descriptor (closing any previous one).
  void attach(int fd);
  void close();
  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

  // File position of the next piece.
  long tell() const { return base_ + head_; }
  // Next piece of at most `bound` bytes. Returns its length in bytes (0 at
  // the end of the file or on a read error) and points *piece at it; the
  // piece stays valid until the next call.
  int next(const char **piece, int bound = LINE_MAX_READ);
  // Next piece whose first non-blank byte is "[", the pieces before it
  // stepped over; returns its length like next(), 0 when there is none.
  int next_header(const char **piece, int bound = LINE_MAX_READ);
  // Next piece copied into `line` (of INI_BUFFERSIZE bytes) as a C string;
  // returns its byte length like next().
  int next_line(char *line, int bound = LINE_MAX_READ);
  void seek(long pos);
  // Whether a read failed (as opposed to the end of the file).
  bool failed() const { return err_; }
  // The chunk as scratch memory; the reader re-reads from tell() afterwards.
  char *scratch() {
    base_ += head_;
    head_ = tail_ = 0;
    return buf_;
  }

 private:
  bool fill();

  int fd_ = -1;
  long base_ = 0;  // file position of buf_[0]
  int head_ = 0;   // next unread byte
  int tail_ = 0;   // end of valid bytes
  bool eof_ = false;
  bool err_ = false;
  char buf_[INI_READ_CHUNK];
};

int ini_openread(const char *Filename, Reader &rd);
char *ini_strncpy(char *dest, const char *source, size_t maxlen, int option);
char *skipleading(const char *str);
char *skiptrailing(const char *str, const char *base);
char *striptrailing(char *str);
char *cleanstring(char *string, int *quotes);
int getkeystring(Reader &rd, const char *Section, const char *Key,
                 int idxSection, int idxKey, char *Buffer, int BufferSize,
                 long *keypos);
// Exact-length, ASCII-only case-insensitive comparison of a name of `len`
// bytes against the C string `want`.
bool name_equals(const char *name, size_t len, const char *want);

}  // namespace inistore

#endif
