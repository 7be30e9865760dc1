// inifile_internal.h - pieces shared by the store's source files, its tests
// and its fuzz harnesses. Not installed; callers use inifile.h.
#ifndef INIFILE_INTERNAL_H
#define INIFILE_INTERNAL_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "inifile.h"

// Positions in a file are off_t throughout. A build with a 32-bit off_t
// would fail on a file past 2 GiB, or silently find the wrong line there.
static_assert(sizeof(off_t) == 8, "the store needs a 64-bit off_t: build with -D_FILE_OFFSET_BITS=64");

// Bytes read from a file per system call. A line piece never exceeds
// INI_BUFFERSIZE - 1 bytes, so the chunk must hold one whole piece.
#ifndef INI_READ_CHUNK
#define INI_READ_CHUNK 8192
#endif
static_assert(INI_READ_CHUNK >= INI_BUFFERSIZE, "a chunk must hold a line piece");

namespace inistore {

constexpr int LINE_MAX_READ = INI_BUFFERSIZE - 1;  // bytes of one line piece

// Whitespace of the store (every byte from 1 to 32), as inifile.h states it.
inline bool is_blank(unsigned char c) { return ini_isblank(c) != 0; }

// ---------------------------------------------------------------------------
// The dialect: what one line piece is. Every reader of the format (the
// lookups, the rewrite, the walk, the fuzz models) asks this one function,
// so that what a walk reports is what a lookup finds and what a rewrite
// replaces.

enum class LineKind {
  Blank,     // nothing but whitespace
  Comment,   // first byte ";" or "#"
  Header,    // "[" ... "]": a section header, with its name
  Unclosed,  // "[" without "]": names no section, but ends the current one
  Key,       // a name, then "=" (or ":" when the piece has no "="), a value
  Other,     // anything else: ignored
};

// Offsets into the classified text. For a Header, [name, name + name_len)
// is the section name (between the "[" and the last "]", trimmed). For a
// Key, it is the key name (up to the separator, trimmed), `sep` is the
// separator and `value` the first byte after it that is not whitespace.
struct Line {
  LineKind kind;
  size_t name = 0;
  size_t name_len = 0;
  size_t sep = 0;
  size_t value = 0;
};

// Classifies a line piece held as a C string: a zero byte ends it, as it
// ends the piece for every reader.
Line classify_line(const char *piece);

// Whether a Header or an Unclosed piece: either ends a section's keys.
constexpr bool ends_section(LineKind k) { return k == LineKind::Header || k == LineKind::Unclosed; }

// ---------------------------------------------------------------------------
// Buffered reader over a descriptor, its buffer a chunk of the caller's
// (see ChunkReader). It hands out line pieces as the store defines them (up
// to and including "\n", at most a given bound) and counts their true byte
// length, zero bytes included, so that a rewrite can copy the file byte for
// byte. It reads with pread, so its file position is its own and never moves
// the descriptor's.
class LineReader {
 public:
  ~LineReader() { close(); }
  LineReader(const LineReader &) = delete;
  LineReader &operator=(const LineReader &) = delete;

  // Takes over an open descriptor (closing any previous one).
  void attach(int fd);
  // Closes the descriptor; errno is kept.
  void close();
  // Gives the descriptor back without closing it, and returns it.
  int release();
  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }

  // File position of the next piece.
  off_t tell() const { return base_ + head_; }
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
  void seek(off_t pos);
  // Whether a read failed (as opposed to the end of the file), and its errno.
  bool failed() const { return err_ != 0; }
  int error() const { return err_; }
  // The chunk as scratch memory of capacity() bytes; the reader re-reads
  // from tell() afterwards.
  char *scratch() {
    base_ += head_;
    head_ = tail_ = 0;
    return buf_;
  }
  int capacity() const { return cap_; }

 protected:
  LineReader(char *chunk, int capacity) : buf_(chunk), cap_(capacity) {}

 private:
  bool fill();

  char *buf_;
  int cap_;
  int fd_ = -1;
  off_t base_ = 0;  // file position of buf_[0]
  int head_ = 0;    // next unread byte
  int tail_ = 0;    // end of valid bytes
  bool eof_ = false;
  int err_ = 0;     // errno of a failed read, 0 if none
};

// A reader with a chunk of N bytes of its own, on the stack or in the
// object that holds it.
template <int N>
class ChunkReader : public LineReader {
  static_assert(N >= INI_BUFFERSIZE, "a chunk must hold a line piece");

 public:
  ChunkReader() : LineReader(chunk_, N) {}

 private:
  char chunk_[N];
};

// The reader of every single read and update.
using Reader = ChunkReader<INI_READ_CHUNK>;

// Opens a regular file for reading under a shared lock. 1 when open; 0 with
// errno when the open or the lock failed or the file is not a regular file
// (EISDIR for a directory, EINVAL for anything else). Never blocks on the
// open itself: a FIFO at the name must not hang the caller.
int ini_openread(const char *Filename, LineReader &rd);

char *ini_strncpy(char *dest, const char *source, size_t maxlen, int option);
char *skipleading(const char *str);
char *skiptrailing(const char *str, const char *base);
char *striptrailing(char *str);
char *cleanstring(char *string, int *quotes);
// Exact-length, ASCII-only case-insensitive comparison of a name of `len`
// bytes against the C string `want`.
bool name_equals(const char *name, size_t len, const char *want);

// ---------------------------------------------------------------------------
// The searches. Each reads pieces from the reader's position on; each
// returns 1 found, 0 not found (the caller tells a read error from the end
// of the file by rd.failed()).

// Moves the reader just past the first header named Section (non-empty).
int find_section(LineReader &rd, const char *Section);
// Copies the name of header number idxSection (from 0, counted from the
// reader's position) into Buffer, cut to BufferSize - 1 bytes.
int section_at(LineReader &rd, int idxSection, char *Buffer, int BufferSize);
// In the section that starts at the reader's position: copies the cleaned
// value of the first key line named Key into Buffer. When keypos is given it
// receives the position of the key line found, or of the piece that ended
// the search (the end of the file included); the reader then stands just
// after that piece.
int find_key(LineReader &rd, const char *Key, char *Buffer, int BufferSize, off_t *keypos);
// In the section that starts at the reader's position: copies the name of
// key line number idxKey (from 0) into Buffer.
int key_at(LineReader &rd, int idxKey, char *Buffer, int BufferSize);

// The one search of the reads: section by name (Section non-empty) or by
// index (idxSection >= 0; the result is the section's name), then key by
// name (Key non-null) or by index (idxKey >= 0). A null or empty Section
// with idxSection < 0 searches the unnamed section from the reader's
// position. Needs Key or idxKey once the key stage is reached.
int getkeystring(LineReader &rd, const char *Section, const char *Key, int idxSection, int idxKey,
                 char *Buffer, int BufferSize, off_t *keypos);

// ---------------------------------------------------------------------------
// Update machinery, shared by the single update (iniupdate.cpp) and the
// batched one (inibatch.cpp). Functions that fail return 0 or false with
// errno set.

// Owns a descriptor; closing it drops any flock taken through it. Closing
// keeps errno, which by then holds the reason an update gives up.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_;
};

// Removes the temporary file when an update gives up. The name is built
// again in the caller's line buffer, which is free by then.
class TempFile {
 public:
  TempFile(const char *target, char *namebuf) : target_(target), namebuf_(namebuf) {}
  ~TempFile() { remove(); }
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  // Closes and unlinks the temporary file if this update made it.
  void remove();
  Fd fd;
  bool created = false;

 private:
  const char *target_;
  char *namebuf_;
};

bool write_all(int fd, const char *p, size_t n);
// Names an update can handle (EINVAL, ENAMETOOLONG otherwise).
bool updatable_name(const char *Filename);
// A change whose lines can be written and read back (EINVAL otherwise).
bool valid_change(const char *Section, const char *Key, const char *Value);
// The directory part of `path` into `dir` (at least strlen(path) + 2 bytes).
void dir_of(const char *path, char *dir);
// Opens and locks the directory of Filename: the update lock. -1 on failure.
int open_dir_lock(const char *Filename, char *buffer);
// Filename with its symbolic links followed, into `target`.
bool update_target(const char *Filename, char *target, char *scratch);
// Copies [from, to) of the reader's file to wfd (to < 0: to its end).
bool copy_range(LineReader &rd, int wfd, off_t from, off_t to);
// Whether the classified line is a Header or a Key line named `name`.
bool named(const char *line, const Line &l, LineKind kind, const char *name, size_t len);
// Compose a header or key line into LocalBuffer (INI_BUFFERSIZE bytes) and
// write it to fd unless fd < 0.
int writesection(char *LocalBuffer, const char *Section, int fd);
int writekey(char *LocalBuffer, const char *Key, const char *Value, int fd);
// The temporary name of `source` into dest (INI_BUFFERSIZE bytes).
void ini_tempname(char *dest, const char *source);
// Creates the temporary file Filename afresh, read-write, locked.
int ini_openwrite(const char *Filename, TempFile &tmp, mode_t mode);
// The store's 511-byte blocks: adds `length` to *size when the block has
// room, else returns 0.
int cache_accum(int length, int *size);
// Syncs the temporary file and renames it over Filename, then syncs the
// directory dirfd; keeps orig's mode and owner when orig is given.
int close_rename(LineReader &rd, TempFile &tmp, const char *Filename, char *LocalBuffer, int dirfd,
                 const struct stat *orig);

}  // namespace inistore

#endif
