// iniupdate.cpp - updates of the INI file store: creation, in-place
// replacement, append at the end and rewrite through the temporary file.
//
// Safety rules that every path below keeps:
//  - A whole update, from the lookup to the rename, runs under an exclusive
//    flock on the file's directory. A lock on the file itself would not do:
//    its identity changes at every rename, so a writer queued on the old
//    inode would go on with a file that is no longer the file.
//  - The file itself is only ever written in two ways, each under an
//    exclusive lock on the file and synced: an in-place replacement, one
//    line of unchanged length whose changed bytes lie in one 512-byte
//    sector; and an append, in one write behind the file's old end, which a
//    power cut keeps whole or not at all (the file system extends the size
//    only once the data is written). Every other change, creation included,
//    is written to the temporary file, synced and renamed over the file, so
//    a crash leaves the old or the new file and readers never see a partial
//    one.
//  - On any failure the temporary file is removed and the result is 0, with
//    errno kept from the call that failed (cleanup restores it).

#include <cerrno>
#include <climits>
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

// Built with INI_IN_PLACE=0, every change goes through the temporary file:
// for devices that may tear a sector when the power fails. An append
// rewrites the sector that holds the file's old end, so it goes too.
#ifndef INI_IN_PLACE
#define INI_IN_PLACE 1
#endif

namespace inistore {

// The bytes a device writes whole or not at all when the power fails. A
// file system places a file in whole blocks, so file offsets that are
// multiples of it fall on its boundaries.
constexpr off_t SECTOR_SIZE = 512;

namespace {

// Copy state of a rewrite. The bytes [mark, end) of the file are still to
// be copied unchanged. `size` and `nl` follow the store's 511-byte blocks:
// the bytes of the current block and whether its last line ends in "\n",
// which decides whether text added at the end of the file needs a "\n"
// first. Block boundaries are only counted; the bytes themselves are copied
// in one go when a change or the end of the file is reached.
struct CopyState {
  off_t mark = 0;
  off_t end = 0;
  int size = 0;
  bool nl = false;
};

bool has_newline(const char *s) { return s != NULL && std::strchr(s, '\n') != NULL; }

}  // namespace

bool write_all(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = inisys::write(fd, p, n);
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Names an update can handle: the temporary name must differ from the name
// and lie in the same directory, and both must fit the line buffer. Sets
// errno when not.
bool updatable_name(const char *Filename) {
  size_t len = std::strlen(Filename);
  if (len >= INI_BUFFERSIZE) {
    errno = ENAMETOOLONG;
    return false;
  }
  if (len == 0 || Filename[len - 1] == '~' || Filename[len - 1] == '/') {
    errno = EINVAL;
    return false;
  }
  return true;
}

namespace {

// Whether a key written under this name is found again by the lookup: it
// must be a key line's whole name as the classifier cuts it. A key that
// begins with ";" or "#" would make a comment, one with "[" would end the
// section, an "=" would end the name early and blanks at the ends would be
// trimmed; an empty name is never matched.
bool findable_key(const char *Key) {
  size_t len = std::strlen(Key);
  if (len == 0 || std::strchr(Key, '=') != NULL) return false;
  if (Key[0] == ';' || Key[0] == '#' || Key[0] == '[') return false;
  return !is_blank(static_cast<unsigned char>(Key[0])) && !is_blank(static_cast<unsigned char>(Key[len - 1]));
}

// A header's name is trimmed on reading, so a section with blanks at its
// ends would be written again at every update and never found.
bool findable_section(const char *Section) {
  size_t len = Section != NULL ? std::strlen(Section) : 0;
  return len == 0 ||
         (!is_blank(static_cast<unsigned char>(Section[0])) && !is_blank(static_cast<unsigned char>(Section[len - 1])));
}

}  // namespace

bool valid_change(const char *Section, const char *Key, const char *Value) {
  // A "\n" would split the line written and plant other lines in the file.
  if (has_newline(Section) || has_newline(Key) || has_newline(Value) || (Key != NULL && !findable_key(Key)) ||
      !findable_section(Section)) {
    errno = EINVAL;
    return false;
  }
  return true;
}

namespace {

// The arguments of an update that can be written and read back; sets errno
// when they cannot.
bool valid_update(const char *Section, const char *Key, const char *Value, const char *Filename) {
  return updatable_name(Filename) && valid_change(Section, Key, Value);
}

}  // namespace

// The directory part of `path` into `dir` (at least strlen(path) + 2 bytes).
void dir_of(const char *path, char *dir) {
  const char *slash = std::strrchr(path, '/');
  if (slash == NULL) {
    std::strcpy(dir, ".");
  } else if (slash == path) {
    std::strcpy(dir, "/");
  } else {
    size_t n = static_cast<size_t>(slash - path);
    std::memcpy(dir, path, n);
    dir[n] = '\0';
  }
}

// Opens and locks the directory of Filename; -1 with errno on failure.
// `buffer` holds at least strlen(Filename) + 2 bytes and is used for the
// directory name.
int open_dir_lock(const char *Filename, char *buffer) {
  dir_of(Filename, buffer);
  Fd fd(inisys::open(buffer, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0 || inisys::flock(fd.get(), LOCK_EX) < 0) return -1;
  return fd.release();
}

namespace {

// The kernel's rule for links in sticky world-writable directories: such a
// link is followed only when it belongs to the follower or to the
// directory's owner. Elsewhere every link is followed. Sets errno (EACCES
// when the rule refuses) and returns false when the link is not to be
// followed. `dir` is scratch of INI_BUFFERSIZE bytes.
bool may_follow(const char *link, const struct stat &ls, char *dir) {
  if (ls.st_uid == geteuid()) return true;
  dir_of(link, dir);
  struct stat ds;
  if (inisys::stat(dir, &ds) < 0) return false;
  if ((ds.st_mode & S_ISVTX) == 0 || (ds.st_mode & S_IWOTH) == 0 || ds.st_uid == ls.st_uid) return true;
  errno = EACCES;
  return false;
}

}  // namespace

// The file an update of Filename changes: Filename itself, or the end of its
// chain of symbolic links, into `target` (INI_BUFFERSIZE bytes). A rename
// over a link would replace the link and leave the file it points to stale,
// so the update works beside the file itself. `scratch` is INI_BUFFERSIZE
// bytes. Returns false with errno when the update must not go on.
bool update_target(const char *Filename, char *target, char *scratch) {
  std::strcpy(target, Filename);  // updatable_name() bounded it
  for (int links = 0;; links++) {
    struct stat st;
    if (inisys::lstat(target, &st) < 0) return errno == ENOENT;  // missing: created there
    if (!S_ISLNK(st.st_mode)) return true;
    if (links == INI_MAX_LINKS) {
      errno = ELOOP;
      return false;
    }
    if (!may_follow(target, st, scratch)) return false;
    ssize_t n = inisys::readlink(target, scratch, INI_BUFFERSIZE);
    if (n < 0) return false;
    // A relative link is relative to the link's own directory.
    const char *slash = std::strrchr(target, '/');
    size_t keep = scratch[0] == '/' || slash == NULL ? 0 : static_cast<size_t>(slash - target) + 1;
    if (n >= INI_BUFFERSIZE || keep + static_cast<size_t>(n) >= INI_BUFFERSIZE) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(target + keep, scratch, static_cast<size_t>(n));
    target[keep + static_cast<size_t>(n)] = '\0';
    if (!updatable_name(target)) return false;
  }
}

// Copies the bytes [from, to) of the reader's file to wfd, or up to the end
// of the file when `to` is negative. The kernel copies without a user-space
// buffer where it can; otherwise the reader's chunk serves as the buffer.
bool copy_range(LineReader &rd, int wfd, off_t from, off_t to) {
  off_t off = from;
  bool kernel_copy = true;
  while (to < 0 || off < to) {
    size_t want = to < 0 ? static_cast<size_t>(INT_MAX) : static_cast<size_t>(to - off);
    if (kernel_copy) {
      ssize_t n = inisys::copy_file_range(rd.fd(), &off, wfd, want);
      if (n > 0) continue;
      if (n == 0) break;  // end of the file
      if (errno != ENOSYS && errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP &&
          errno != EBADF)
        return false;
      kernel_copy = false;
    }
    if (want > static_cast<size_t>(rd.capacity())) want = static_cast<size_t>(rd.capacity());
    char *buf = rd.scratch();
    ssize_t n = inisys::pread(rd.fd(), buf, want, off);
    if (n < 0) return false;
    if (n == 0) break;
    if (!write_all(wfd, buf, static_cast<size_t>(n))) return false;
    off += n;
  }
  if (to < 0 || off == to) return true;
  errno = EIO;  // a file that shrank under us
  return false;
}

namespace {

// Appends the piece [start, start + len) to the bytes still to be copied.
void add_pending(CopyState &cp, off_t start, int len, char last) {
  assert(start == cp.end);
  if (!cache_accum(len, &cp.size)) {
    // The block is full: a new one begins with this line.
    cp.size = 0;
    cache_accum(len, &cp.size);
  }
  cp.end = start + len;
  cp.nl = last == '\n';
}

// Drops the piece [start, start + len): it is not copied.
void drop_piece(CopyState &cp, off_t start, int len) {
  assert(cp.mark == cp.end && start == cp.end);
  cp.mark = cp.end = start + len;
}

}  // namespace

// Whether the classified line is a Header or a Key line named `name`.
bool named(const char *line, const Line &l, LineKind kind, const char *name, size_t len) {
  return l.kind == kind && len > 0 && l.name_len == len && name_equals(line + l.name, len, name);
}

void Fd::reset(int fd) {
  if (fd_ >= 0) {
    int saved = errno;
    inisys::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

void TempFile::remove() {
  if (!created) return;
  int saved = errno;
  fd.reset();
  ini_tempname(namebuf_, target_);
  inisys::unlink(namebuf_);
  created = false;
  errno = saved;
}
// ---------------------------------------------------------------------------
// Line composition

namespace {

int check_enquote(const char *Value) {
  assert(Value != NULL);
  if (std::strpbrk(Value, "\";#") != NULL) return QUOTE_ENQUOTE;
  size_t len = std::strlen(Value);
  return (len > 0 && Value[len - 1] == ' ') ? QUOTE_ENQUOTE : QUOTE_VERBATIM;
}

}  // namespace

int writesection(char *LocalBuffer, const char *Section, int fd) {
  if (Section == NULL || Section[0] == '\0') return 1;
  LocalBuffer[0] = '[';
  ini_strncpy(LocalBuffer + 1, Section, INI_BUFFERSIZE - 4, QUOTE_VERBATIM);
  char *p = std::strchr(LocalBuffer, '\0');
  *p++ = ']';
  *p++ = '\n';
  *p = '\0';
  return fd < 0 || write_all(fd, LocalBuffer, static_cast<size_t>(p - LocalBuffer));
}

int writekey(char *LocalBuffer, const char *Key, const char *Value, int fd) {
  int option = check_enquote(Value);
  ini_strncpy(LocalBuffer, Key, INI_BUFFERSIZE - 3, QUOTE_VERBATIM);
  char *p = std::strchr(LocalBuffer, '\0');
  size_t keylen = static_cast<size_t>(p - LocalBuffer);
  *p++ = '=';
  ini_strncpy(p, Value, INI_BUFFERSIZE - 3 - keylen, option);
  p = std::strchr(p, '\0');
  *p++ = '\n';
  *p = '\0';
  return fd < 0 || write_all(fd, LocalBuffer, static_cast<size_t>(p - LocalBuffer));
}

// ---------------------------------------------------------------------------
// Temporary file and block copy

void ini_tempname(char *dest, const char *source) {
  ini_strncpy(dest, source, INI_BUFFERSIZE, QUOTE_VERBATIM);
  *(std::strchr(dest, '\0') - 1) = '~';
}

// Creates the temporary file afresh. Under the update lock no other update
// uses the name, so whatever stands there is a leftover of a crash or a
// neighbour's plant: the name is removed (never what a link points to) and
// the file created exclusively, without following links. A planted link or
// hard link can therefore never make an update write into another file.
int ini_openwrite(const char *Filename, TempFile &tmp, mode_t mode) {
  if (inisys::unlink(Filename) < 0 && errno != ENOENT) return 0;
  int fd = inisys::open(Filename, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return 0;
  tmp.fd.reset(fd);
  tmp.created = true;
  // The file is new and empty, so it needs no truncation once locked.
  return inisys::flock(fd, LOCK_EX) == 0;
}

int cache_accum(int length, int *size) {
  if (length + *size < INI_BUFFERSIZE) {
    *size += length;
    return 1;
  }
  return 0;
}

namespace {

// Copies the pending bytes and leaves the reader at their end. Returns
// whether the current block is longer than one byte and ends in "\n"
// (-1 on a copy error).
int cache_flush(int *size, LineReader &rd, int wfd, off_t *mark, off_t end, bool nl) {
  assert(size != NULL);
  assert(*size >= 0 && *size < INI_BUFFERSIZE);  // only cache_accum adds to it
  int ends_in_newline = *size > 1 && nl;
  if (end > *mark && !copy_range(rd, wfd, *mark, end)) return -1;
  *mark = end;
  *size = 0;
  rd.seek(end);
  return ends_in_newline;
}

int flush(CopyState &cp, LineReader &rd, int wfd) {
  return cache_flush(&cp.size, rd, wfd, &cp.mark, cp.end, cp.nl);
}

}  // namespace

// Publishes the temporary file: data on disk first, then the rename, then
// the directory entry on disk, so a power cut leaves the old or the new file.
int close_rename(LineReader &rd, TempFile &tmp, const char *Filename, char *LocalBuffer, int dirfd,
                 const struct stat *orig) {
  rd.close();
  int fd = tmp.fd.get();
  if (orig != NULL) {
    // Keep the file's owner and mode. Failures are ignored: file systems
    // without permissions refuse both, and the temporary file was made
    // 0600, so a refusal can only narrow access, never widen it.
    if (geteuid() == 0) (void)inisys::fchown(fd, orig->st_uid, orig->st_gid);
    (void)inisys::fchmod(fd, orig->st_mode & 07777);
  }
  if (inisys::fsync(fd) < 0) return 0;
  if (inisys::close(tmp.fd.release()) < 0) return 0;
  ini_tempname(LocalBuffer, Filename);
  if (inisys::rename(LocalBuffer, Filename) < 0) return 0;
  tmp.created = false;
  // Readers see the new contents from here on; but an update that might not
  // survive a power cut must not report success.
  return inisys::fsync(dirfd) == 0;
}

namespace {

// The key is missing: write the file with the header and key lines only.
// `unused` is the caller's reader, closed: a reader of its own would put a
// second chunk on the stack only to hand it over closed.
int create_file(const char *Section, const char *Key, const char *Value, const char *Filename,
                char *LocalBuffer, int dirfd, LineReader &unused) {
  ini_tempname(LocalBuffer, Filename);
  TempFile tmp(Filename, LocalBuffer);
  if (!ini_openwrite(LocalBuffer, tmp, 0666)) return 0;
  if (!writesection(LocalBuffer, Section, tmp.fd.get()) ||
      !writekey(LocalBuffer, Key, Value, tmp.fd.get()))
    return 0;
  return close_rename(unused, tmp, Filename, LocalBuffer, dirfd, NULL);
}

// Overwrites the key's line, of unchanged length, inside the file: only the
// bytes that differ from the old line, and only when they lie in one sector,
// so that a power cut leaves the old line or the new one, never a line new
// up to a sector boundary and old after it. Returns 1 or 0 as ini_puts does,
// or -1 when readers hold the file or the change spans two sectors: the
// caller then rewrites instead, and `rd` reads the file again under a
// shared lock.
int write_in_place(LineReader &rd, const char *Filename, const char *line, off_t len, off_t keypos,
                   bool sync) {
  struct stat seen, now;
  if (inisys::fstat(rd.fd(), &seen) < 0) return 0;
  Fd w(inisys::open(Filename, O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (w.get() < 0 || inisys::fstat(w.get(), &now) < 0) return 0;
  // Replaced by a program that does not take the update lock: the position
  // found belongs to another file.
  if (seen.st_dev != now.st_dev || seen.st_ino != now.st_ino) {
    errno = EAGAIN;
    return 0;
  }
  rd.close();  // our own shared lock would keep the exclusive one out
  auto rewrite_instead = [&]() {
    if (inisys::flock(w.get(), LOCK_SH) < 0) return 0;
    rd.attach(w.release());
    return -1;
  };
  if (inisys::flock(w.get(), LOCK_EX | LOCK_NB) < 0) {
    if (errno != EWOULDBLOCK) return 0;
    // Waiting here, with the update lock held, could wait for ever: the
    // reader may be an ini_browse whose callback waits for that lock. A
    // rewrite needs only a shared lock on the file and gives the same bytes.
    return rewrite_instead();
  }
  char *old = rd.scratch();  // the closed reader's chunk is free for the old line
  ssize_t n = inisys::pread(w.get(), old, static_cast<size_t>(len), keypos);
  if (n != len) {
    if (n >= 0) errno = EIO;  // the line is not there any more
    return 0;
  }
  off_t first = 0, end = len;
  while (first < end && old[first] == line[first]) first++;
  while (end > first && old[end - 1] == line[end - 1]) end--;
  if (first == end) return inisys::close(w.release()) == 0;  // already the new line
  if ((keypos + first) / SECTOR_SIZE != (keypos + end - 1) / SECTOR_SIZE) return rewrite_instead();
  n = inisys::pwrite(w.get(), line + first, static_cast<size_t>(end - first), keypos + first);
  if (n != end - first) {
    if (n >= 0) errno = EIO;  // a short write sets no errno
    return 0;
  }
  if (sync && inisys::fdatasync(w.get()) < 0) return 0;
  return inisys::close(w.release()) == 0;
}

// After an update that did not go through the temporary file: a temporary
// file left by a crash goes, as a rewrite would replace it, so that no
// update leaves one beside the file. Under the update lock nothing else
// uses the name. Returns true.
bool remove_leftover(const char *Filename) {
  char name[INI_BUFFERSIZE];
  ini_tempname(name, Filename);
  const int saved = errno;
  (void)inisys::unlink(name);
  errno = saved;
  return true;
}

// Appends [bytes, bytes + len) to the file, whose size was `size` when the
// caller read it, in one write behind its end. Returns 1 or 0 as ini_puts
// does, or -1 when readers hold the file: the caller then rewrites
// instead, and `rd` reads the file again under a shared lock. A failed
// write or sync cuts the file back to its old size.
int append_in_place(Reader &rd, const char *Filename, const char *bytes, size_t len, off_t size) {
  struct stat seen, now;
  if (inisys::fstat(rd.fd(), &seen) < 0) return 0;
  Fd w(inisys::open(Filename, O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (w.get() < 0 || inisys::fstat(w.get(), &now) < 0) return 0;
  // Replaced or grown by a program that does not take the update lock.
  if (seen.st_dev != now.st_dev || seen.st_ino != now.st_ino || now.st_size != size) {
    errno = EAGAIN;
    return 0;
  }
  rd.close();  // our own shared lock would keep the exclusive one out
  if (inisys::flock(w.get(), LOCK_EX | LOCK_NB) < 0) {
    if (errno != EWOULDBLOCK) return 0;
    // As for an in-place replacement: no waiting under the update lock.
    if (inisys::flock(w.get(), LOCK_SH) < 0) return 0;
    rd.attach(w.release());
    return -1;
  }
  ssize_t n = inisys::pwrite(w.get(), bytes, len, size);
  if (n == static_cast<ssize_t>(len) && inisys::fdatasync(w.get()) == 0) {
    // Synced: the line is in the file for good, whatever close says, and
    // a failure reported now would leave it there all the same.
    (void)inisys::close(w.release());
    return remove_leftover(Filename);
  }
  if (n >= 0 && n != static_cast<ssize_t>(len)) errno = EIO;  // a short write sets no errno
  const int saved = errno;
  if (n > 0) (void)inisys::ftruncate(w.get(), size);
  errno = saved;
  return 0;
}

// How text added at the end of the file must begin, for its bytes to be
// those of the rewrite: the rewrite writes "\n" first unless the block it
// copied last is longer than one byte and ends in "\n". That block holds
// the file's last piece, except when that piece is the header of the
// section the key goes to (`body`, the offset just after that header, is
// then the file's size): the header is copied on its own, and the block is
// empty. `chunk` (INI_READ_CHUNK bytes) receives the file's end.
// Returns 1 for a "\n", 0 for none, -1 when the file's end cannot tell: a
// last piece that is a lone "\n" (its block may be longer, depending on
// the lines before), or a last line longer than one read here.
int end_needs_newline(int fd, off_t size, off_t body, char *chunk) {
  if (size == 0 || size == body) return 1;
  const off_t want = size < INI_BUFFERSIZE ? size : INI_BUFFERSIZE;
  if (inisys::pread(fd, chunk, static_cast<size_t>(want), size - want) != want) return -1;
  if (chunk[want - 1] != '\n') return 1;
  const void *nl = memrchr(chunk, '\n', static_cast<size_t>(want - 1));
  if (nl == NULL && want < size) return -1;
  const off_t line = want - (nl != NULL ? static_cast<const char *>(nl) - chunk + 1 : 0);
  // A line is read in pieces of LINE_MAX_READ bytes; the last holds the rest.
  const off_t last_piece = (line - 1) % LINE_MAX_READ + 1;
  return last_piece > 1 ? 0 : -1;
}

// The bytes to append: "\n" when needed, the header when the section is
// new, then the key line, gathered in the reader's chunk (which the append
// no longer reads through). Returns their length.
size_t compose_append(char *chunk, bool newline, const char *Section, const char *Key,
                      const char *Value, char *LocalBuffer) {
  size_t len = 0;
  if (newline) chunk[len++] = '\n';
  if (Section != NULL) {
    writesection(LocalBuffer, Section, -1);
    const size_t n = std::strlen(LocalBuffer);
    std::memcpy(chunk + len, LocalBuffer, n);
    len += n;
  }
  writekey(LocalBuffer, Key, Value, -1);
  const size_t n = std::strlen(LocalBuffer);
  std::memcpy(chunk + len, LocalBuffer, n);
  return len + n;
}

// The append a caller vouched for (INI_PUT_APPEND): no lookup, only a look
// at the file's last line. Returns 1 or 0 as ini_puts does, or -1 when the
// update must be made the usual way: the last line is a header, or cannot
// tell the bytes, or readers hold the file (`rd` is then open again).
int append_vouched(Reader &rd, const char *Key, const char *Value, const char *Filename,
                   char *LocalBuffer) {
  struct stat st;
  if (inisys::fstat(rd.fd(), &st) < 0) return 0;
  if (st.st_size == 0) return -1;
  char *chunk = rd.scratch();
  const int newline = end_needs_newline(rd.fd(), st.st_size, -1, chunk);
  if (newline < 0) return -1;
  // The last line, which end_needs_newline has read: a header there would
  // end the section before the new line.
  const off_t want = st.st_size < INI_BUFFERSIZE ? st.st_size : INI_BUFFERSIZE;
  const off_t end = chunk[want - 1] == '\n' ? want - 1 : want;
  const void *nl = memrchr(chunk, '\n', static_cast<size_t>(end));
  if (nl == NULL && want < st.st_size) return -1;
  const char *line = nl != NULL ? static_cast<const char *>(nl) + 1 : chunk;
  const size_t n = static_cast<size_t>(chunk + end - line);
  if (n > static_cast<size_t>(LINE_MAX_READ)) return -1;
  std::memcpy(LocalBuffer, line, n);
  LocalBuffer[n] = '\0';
  if (ends_section(classify_line(LocalBuffer).kind)) return -1;
  if (inisys::access_effective(Filename, W_OK) < 0) return 0;
  const size_t len = compose_append(chunk, newline == 1, NULL, Key, Value, LocalBuffer);
  return append_in_place(rd, Filename, chunk, len, st.st_size);
}

// Copies the file through the temporary file with the change made on the
// way. `rd` holds the file open under a shared lock. When the lookup has
// found the key's line, [keypos, keyend) of the file, the walk below would
// copy every byte before it unchanged, so the copy goes straight there.
int rewrite(LineReader &rd, const char *Section, const char *Key, const char *Value,
            const char *Filename, char *LocalBuffer, int dirfd, off_t keypos, off_t keyend) {
  struct stat st;
  if (inisys::fstat(rd.fd(), &st) < 0) return 0;
  ini_tempname(LocalBuffer, Filename);
  TempFile tmp(Filename, LocalBuffer);
  if (!ini_openwrite(LocalBuffer, tmp, 0600)) return 0;
  const int wfd = tmp.fd.get();
  const bool store = Key != NULL && Value != NULL;
  const size_t seclen = Section != NULL ? std::strlen(Section) : 0;
  if (keyend >= 0) {
    if (!copy_range(rd, wfd, 0, keypos)) return 0;
    if (store && !writekey(LocalBuffer, Key, Value, wfd)) return 0;
    if (!copy_range(rd, wfd, keyend, -1)) return 0;
    return close_rename(rd, tmp, Filename, LocalBuffer, dirfd, &st);
  }
  CopyState cp;
  rd.seek(0);

  // The end of the file came first: what is added goes at the end, after a
  // "\n" unless the last block copied ends in one.
  auto finish_at_end = [&](bool with_header) -> int {
    if (rd.failed()) {
      errno = rd.error();
      return 0;
    }
    int nl = flush(cp, rd, wfd);
    if (nl < 0) return 0;
    if (store) {
      if (nl == 0 && !write_all(wfd, "\n", 1)) return 0;
      if (with_header && !writesection(LocalBuffer, Section, wfd)) return 0;
      if (!writekey(LocalBuffer, Key, Value, wfd)) return 0;
    }
    return close_rename(rd, tmp, Filename, LocalBuffer, dirfd, &st);
  };

  // 1. Find the section's header (the unnamed section starts at once).
  if (seclen > 0) {
    for (;;) {
      off_t start = rd.tell();
      int n = rd.next_line(LocalBuffer);
      if (n == 0) return finish_at_end(true);
      bool header = named(LocalBuffer, classify_line(LocalBuffer), LineKind::Header, Section, seclen);
      if (header && Key == NULL) break;  // deleted with its section
      add_pending(cp, start, n, LocalBuffer[n - 1]);
      if (header) break;
    }
  }

  // 2. Copy up to the section's keys; drop a header being deleted.
  if (flush(cp, rd, wfd) < 0) return 0;
  if (Key == NULL && seclen > 0) {
    off_t start = rd.tell();
    drop_piece(cp, start, rd.next_line(LocalBuffer));
  }

  // 3. Find the key's line or the end of the section.
  const size_t keylen = Key != NULL ? std::strlen(Key) : 0;
  bool at_key;
  for (;;) {
    off_t start = rd.tell();
    int n = rd.next_line(LocalBuffer);
    if (n == 0) return finish_at_end(false);
    Line l = classify_line(LocalBuffer);
    at_key = named(LocalBuffer, l, LineKind::Key, Key, keylen);
    if (at_key || ends_section(l.kind)) break;
    if (Key == NULL)
      drop_piece(cp, start, n);
    else
      add_pending(cp, start, n, LocalBuffer[n - 1]);
  }

  // 4. The change: the new key line goes before the line found, which is
  // dropped when it is the old key line.
  if (flush(cp, rd, wfd) < 0) return 0;
  if (store && !writekey(LocalBuffer, Key, Value, wfd)) return 0;
  off_t start = rd.tell();
  int n = rd.next_line(LocalBuffer);
  if (at_key)
    drop_piece(cp, start, n);
  else
    add_pending(cp, start, n, LocalBuffer[n - 1]);

  // 5. The rest of the file is copied unchanged, without looking at it.
  if (!copy_range(rd, wfd, cp.mark, -1)) return 0;
  return close_rename(rd, tmp, Filename, LocalBuffer, dirfd, &st);
}

// Whether deleting Section (Key null) removes anything: a header of that
// name, or for the unnamed section any piece before the first "[" piece.
// Nothing to remove must write nothing. `line` is INI_BUFFERSIZE bytes.
bool section_to_delete(LineReader &rd, const char *Section, char *line) {
  if (Section != NULL && Section[0] != '\0') return find_section(rd, Section) == 1;
  return rd.next_line(line) > 0 && !ends_section(classify_line(line).kind);
}

// What the lookup of a key found, and where it stopped when it did not.
struct Lookup {
  bool found = false;  // the key's line is [keypos, keyend)
  off_t keypos = 0, keyend = -1;
  bool at_end = false;       // not found: the search ran into the end of the file,
  bool new_section = false;  // there being no header of the section at all
  off_t body = -1;           // just after the section's header, when there is one
};

// The lookup of Key in Section, as the reads make it; the cleaned value of
// a key found is left in LocalBuffer.
void look_up(Reader &rd, const char *Section, const char *Key, char *LocalBuffer, Lookup &lk) {
  if (Section != NULL && Section[0] != '\0') {
    if (!find_section(rd, Section)) {
      lk.new_section = lk.at_end = true;
      return;
    }
    lk.body = rd.tell();
  }
  lk.found = find_key(rd, Key, LocalBuffer, INI_BUFFERSIZE, &lk.keypos) == 1;
  if (lk.found)
    lk.keyend = rd.tell();
  else
    lk.at_end = rd.tell() == lk.keypos;  // nothing read after the position: the end
}

// A new key (and its header, for a new section) that the rewrite would put
// at the end of the file, appended in place instead. Returns 1 or 0 as
// ini_puts does, or -1 when the rewrite must be made after all: the end of
// the file cannot tell the bytes, or readers hold the file.
int append_at_end(Reader &rd, const char *Section, const char *Key, const char *Value,
                  const char *Filename, char *LocalBuffer, const Lookup &lk) {
  struct stat st;
  if (inisys::fstat(rd.fd(), &st) < 0) return 0;
  char *chunk = rd.scratch();
  const int newline = end_needs_newline(rd.fd(), st.st_size, lk.body, chunk);
  if (newline < 0) return -1;
  const size_t len =
      compose_append(chunk, newline == 1, lk.new_section ? Section : NULL, Key, Value, LocalBuffer);
  return append_in_place(rd, Filename, chunk, len, st.st_size);
}

// Everything of an update after the update lock `dirfd` is held, for the
// file Target: the lookup, then the route.
int put_under_lock(int dirfd, const char *Section, const char *Key, const char *Value, int Flags,
                   const char *Target, char *LocalBuffer) {
  Reader rd;
  if (!ini_openread(Target, rd)) {
    if (errno != ENOENT) return 0;  // there, but unreadable: leave it alone
    if (Key == NULL || Value == NULL) return 1;  // nothing to delete
    return create_file(Section, Key, Value, Target, LocalBuffer, dirfd, rd);
  }
  const bool store = Key != NULL && Value != NULL;

  // 0. An append the caller vouched for needs no lookup.
  if (INI_IN_PLACE && (Flags & INI_PUT_APPEND) != 0) {
    const int r = append_vouched(rd, Key, Value, Target, LocalBuffer);
    if (r >= 0) return r;
    rd.seek(0);
  }

  // 1. The lookup: is there anything to do, and where?
  Lookup lk;
  if (Key == NULL)
    lk.found = section_to_delete(rd, Section, LocalBuffer);
  else
    look_up(rd, Section, Key, LocalBuffer, lk);
  if (rd.failed()) {
    errno = rd.error();
    return 0;
  }
  if (!lk.found && !store) return 1;  // nothing to delete
  if (lk.found && store) {
    if ((Flags & (INI_PUT_NEW | INI_PUT_APPEND)) != 0) {
      errno = EEXIST;
      return 0;
    }
    if (std::strcmp(LocalBuffer, Value) == 0) return 1;  // unchanged
  }

  // 2. A change: the same answer for every route, whether or not the new
  // line has the old one's length.
  if (inisys::access_effective(Target, W_OK) < 0) return 0;

  // 3. In place when the key's line keeps its length; at the end of the
  // file when that is where the rewrite would put a new key; else the
  // rewrite.
  if (INI_IN_PLACE && store && lk.found) {
    off_t oldlen = lk.keyend - lk.keypos;
    writekey(LocalBuffer, Key, Value, -1);
    if (static_cast<off_t>(std::strlen(LocalBuffer)) == oldlen) {
      int r = write_in_place(rd, Target, LocalBuffer, oldlen, lk.keypos, (Flags & INI_PUT_NOSYNC) == 0);
      if (r >= 0) return r;
    }
  }
  if (INI_IN_PLACE && store && !lk.found && lk.at_end) {
    int r = append_at_end(rd, Section, Key, Value, Target, LocalBuffer, lk);
    if (r >= 0) return r;
  }
  return rewrite(rd, Section, Key, Value, Target, LocalBuffer, dirfd, lk.keypos, lk.keyend);
}

// Whether Handle is the update lock of the directory that holds Target;
// errno when not. `buffer` is INI_BUFFERSIZE bytes.
bool holds_lock_of(int Handle, const char *Target, char *buffer) {
  if (Handle < 0) {
    errno = EBADF;
    return false;
  }
  struct stat held, dir;
  dir_of(Target, buffer);
  if (inisys::fstat(Handle, &held) < 0 || inisys::stat(buffer, &dir) < 0) return false;
  if (held.st_dev != dir.st_dev || held.st_ino != dir.st_ino) {
    errno = EINVAL;
    return false;
  }
  return true;
}

bool valid_flags(int Flags, const char *Key, const char *Value) {
  if ((Flags & ~(INI_PUT_NEW | INI_PUT_APPEND | INI_PUT_NOSYNC)) != 0 ||
      ((Flags & (INI_PUT_NEW | INI_PUT_APPEND)) != 0 && (Key == NULL || Value == NULL))) {
    errno = EINVAL;
    return false;
  }
  return true;
}

// The decimal text of Value: digits from the remainders, so the most
// negative long needs no negation.
void long_text(long Value, char (&text)[3 * sizeof(long) + 2]) {
  int n = 0;
  long v = Value;
  do {
    long q = v / 10;
    int r = static_cast<int>(v - q * 10);
    text[n++] = static_cast<char>('0' + (r < 0 ? -r : r));
    v = q;
  } while (v != 0);
  if (Value < 0) text[n++] = '-';
  text[n] = '\0';
  for (int i = 0, j = n - 1; i < j; i++, j--) {
    char c = text[i];
    text[i] = text[j];
    text[j] = c;
  }
}

}  // namespace
}  // namespace inistore

using namespace inistore;

extern "C" int ini_puts(const char *Section, const char *Key, const char *Value,
                        const char *Filename) {
  assert(Filename != NULL);
  if (!valid_update(Section, Key, Value, Filename)) return 0;
  char Target[INI_BUFFERSIZE];
  char LocalBuffer[INI_BUFFERSIZE];
  if (!update_target(Filename, Target, LocalBuffer)) return 0;
  Fd dirlock(open_dir_lock(Target, LocalBuffer));
  if (dirlock.get() < 0) return 0;
  return put_under_lock(dirlock.get(), Section, Key, Value, 0, Target, LocalBuffer);
}

extern "C" int ini_puts_locked(int Handle, const char *Section, const char *Key, const char *Value,
                               int Flags, const char *Filename) {
  assert(Filename != NULL);
  if (!valid_update(Section, Key, Value, Filename) || !valid_flags(Flags, Key, Value)) return 0;
  char Target[INI_BUFFERSIZE];
  char LocalBuffer[INI_BUFFERSIZE];
  if (!update_target(Filename, Target, LocalBuffer) || !holds_lock_of(Handle, Target, LocalBuffer))
    return 0;
  return put_under_lock(Handle, Section, Key, Value, Flags, Target, LocalBuffer);
}

extern "C" int ini_putl(const char *Section, const char *Key, long Value, const char *Filename) {
  char text[3 * sizeof(long) + 2];
  long_text(Value, text);
  return ini_puts(Section, Key, text, Filename);
}

extern "C" int ini_putl_locked(int Handle, const char *Section, const char *Key, long Value,
                               int Flags, const char *Filename) {
  char text[3 * sizeof(long) + 2];
  long_text(Value, text);
  return ini_puts_locked(Handle, Section, Key, text, Flags, Filename);
}

extern "C" int ini_lock_updates(const char *Filename) {
  if (Filename == NULL || std::strlen(Filename) >= INI_BUFFERSIZE) {
    errno = Filename == NULL ? EINVAL : ENAMETOOLONG;
    return -1;
  }
  char Target[INI_BUFFERSIZE];
  char LocalBuffer[INI_BUFFERSIZE];
  if (!update_target(Filename, Target, LocalBuffer)) return -1;
  return open_dir_lock(Target, LocalBuffer);
}

extern "C" void ini_unlock_updates(int Handle) {
  if (Handle >= 0) inisys::close(Handle);
}
