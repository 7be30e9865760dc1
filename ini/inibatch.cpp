// inibatch.cpp - several changes to one file in one update: ini_putbatch,
// ini_putbatch_locked and the batch made change by change; and the removal
// of a file under the update lock.
//
// The file is read once, front to back, and copied through the temporary
// file; each change is made when the copy reaches the line it replaces or
// deletes, the end of its section (a new key) or the end of the file (a new
// section). That works as long as each change lies at or after the place
// the copy has reached. A change that lies before it (its section, or its
// key within the section, was already copied) starts a new run: the rest of
// the file is copied as it is, that copy becomes the file read, and the
// change is made in a second pass from its start. The copy of a run that is
// not the last is unlinked as soon as the next run starts reading it, and is
// never synced; only the last run's copy takes the file's name.
//
// Whether a name lies in the part already copied is answered by a fixed
// summary of the names copied: runs of numbered keys (item0, item1, ...)
// and bit sets of name hashes for the rest. "No" is certain; "maybe" is
// settled by reading the part copied again.
//
// Nothing is written before the first change that has an effect: up to
// there the copy is the file itself, and the temporary file is made then,
// with that much of the file copied by the kernel.
//
// The result is byte for byte what ini_puts would leave after each change
// in turn, its 511-byte blocks included: text added at the end of the file
// gets a "\n" first unless the block the rewrite would have copied last is
// longer than one byte and ends in one. The blocks are counted here as the
// rewrite counts them, from the start of the file (a new section) or of
// the section (a new key), over the file as the changes before have left
// it.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "inifile_internal.h"
#include "inilock.h"
#include "sysio.h"

// The store's assertions guard its contract and stay on in release builds.
#undef NDEBUG
#include <cassert>

namespace inistore {
namespace {

constexpr int BATCH_READ_CHUNK = 2048;   // the chunk of the file read
constexpr int BATCH_WRITE_CHUNK = 1024;  // written bytes gathered for one write()
constexpr int RESCAN_CHUNK = 1024;       // the chunk of a second look at the copy

// The hash of a name as names compare: A..Z folded.
uint64_t name_hash(const char *name, size_t len, uint64_t seed = 14695981039346656037ull) {
  uint64_t h = seed;
  for (size_t i = 0; i < len; i++) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    h = (h ^ c) * 1099511628211ull;
  }
  // FNV spreads its low bits poorly: mix before the bits are taken.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  return h ^ (h >> 33);
}

// A set of name hashes in Bits bits: "no" is certain, "yes" means maybe.
template <int Bits>
class HashSet {
 public:
  void clear() { std::memset(bits_, 0, sizeof bits_); }
  void add(uint64_t h) {
    set(static_cast<unsigned>(h % Bits));
    set(static_cast<unsigned>((h >> 32) % Bits));
  }
  bool may_hold(uint64_t h) const {
    return test(static_cast<unsigned>(h % Bits)) && test(static_cast<unsigned>((h >> 32) % Bits));
  }

 private:
  void set(unsigned b) { bits_[b / 8] = static_cast<unsigned char>(bits_[b / 8] | (1u << (b % 8))); }
  bool test(unsigned b) const { return (bits_[b / 8] >> (b % 8)) & 1u; }
  unsigned char bits_[Bits / 8] = {};
};

// The key names of a section copied so far. A name that ends in a number
// written as names are numbered (no leading zero, at most 18 digits) joins
// a run lo..hi of the same beginning, so that any number of keys item0,
// item1, ... take one run; other names, and numbers that fit no run, go
// to the hash set.
class KeyNames {
 public:
  void clear() {
    runs_ = 0;
    others_.clear();
  }
  void add(const char *name, size_t len) {
    uint64_t prefix;
    unsigned long long n;
    if (numbered(name, len, &prefix, &n)) {
      for (int i = 0; i < runs_; i++) {
        Run &r = run_[i];
        if (r.prefix != prefix) continue;
        if (n >= r.lo && n <= r.hi) return;
        if (n == r.hi + 1) {
          r.hi = n;
          return;
        }
        if (n + 1 == r.lo) {
          r.lo = n;
          return;
        }
      }
      if (runs_ < RUNS) {
        run_[runs_++] = Run{prefix, n, n};
        return;
      }
    }
    others_.add(name_hash(name, len));
  }
  bool may_hold(const char *name, size_t len) const {
    uint64_t prefix;
    unsigned long long n;
    if (numbered(name, len, &prefix, &n))
      for (int i = 0; i < runs_; i++)
        if (run_[i].prefix == prefix && n >= run_[i].lo && n <= run_[i].hi) return true;
    return others_.may_hold(name_hash(name, len));
  }

 private:
  static constexpr int RUNS = 8;
  static constexpr size_t MAX_DIGITS = 18;  // below 2^63 whatever they are
  struct Run {
    uint64_t prefix;
    unsigned long long lo, hi;
  };
  static bool numbered(const char *name, size_t len, uint64_t *prefix, unsigned long long *n) {
    size_t d = len;
    while (d > 0 && name[d - 1] >= '0' && name[d - 1] <= '9') d--;
    const size_t digits = len - d;
    if (digits == 0 || digits > MAX_DIGITS || (digits > 1 && name[d] == '0')) return false;
    *n = 0;
    for (size_t i = d; i < len; i++) *n = *n * 10 + static_cast<unsigned>(name[i] - '0');
    *prefix = name_hash(name, d, 0x9e3779b97f4a7c15ull);
    return true;
  }
  Run run_[RUNS];
  int runs_ = 0;
  HashSet<2048> others_;
};

// The rewrite's 511-byte blocks over a stretch of the copy: the size of the
// block being filled and whether its last piece ends in "\n". A "\n"
// written before added text counts as a piece of its own even when it ends
// a last line that lacked one: the next decision comes only after a written
// line, which settles it whatever the blocks before.
struct Blocks {
  int size = 0;
  bool nl = false;

  void reset() { *this = Blocks(); }
  void add(int len, bool ends_in_newline) {
    if (!cache_accum(len, &size)) size = len;  // a full block: the piece starts the next
    nl = ends_in_newline;
  }
  // The rewrite's test for text added at the end: no "\n" needed first.
  bool ends_in_newline() const { return size > 1 && nl; }
};

// Whether `handle` is the update lock of the directory of `path`: the
// caller's lock must be that one, or the update would not be serialised
// against those of other processes. `dir` is INI_BUFFERSIZE bytes.
bool lock_of_dir(int handle, const char *path, char *dir) {
  struct stat held, st;
  dir_of(path, dir);
  if (inisys::fstat(handle, &held) < 0 || inisys::stat(dir, &st) < 0) return false;
  if (!S_ISDIR(held.st_mode) || held.st_dev != st.st_dev || held.st_ino != st.st_ino) {
    errno = EINVAL;
    return false;
  }
  return true;
}

enum class Zone : unsigned char {
  Unnamed,  // before the first "[" piece: the keys of the unnamed section
  Section,  // after a header
  Nowhere,  // after a "[" piece without "]": keys no read reaches
};

enum Step : int { FAILED = 0, DONE = 1, BEHIND = 2, IN_SECTION = 3, MISSING = 4 };

class Batch {
 public:
  Batch() : tmp_(target_, scratch_) {}
  int begin(int handle, const char *filename);
  int put(const char *section, const char *key, const char *value);
  int commit();
  void end();

 private:
  // input
  int peek();
  // output
  bool materialize();
  bool emit(const char *p, int len);
  bool flush_out();
  void count(int len, bool ends_in_newline);
  bool copy_piece();
  bool pass_piece();
  bool drop_piece();
  bool write_line(const char *line);
  bool newline_before_append();
  bool mark_change();
  void enter_section(const char *name, size_t len, bool first);
  void reset_cursor();
  bool new_run();
  bool finish_copy();
  // what lies behind
  int copy_holds(LineKind kind, const char *name, off_t from, bool *found);
  int header_seen(const char *name);
  int key_seen(const char *name);
  // the changes
  int to_section(const char *section);
  int put_key(const char *section, const char *key, const char *value);
  int change_line(const char *key, const char *value);
  int append_key(const char *key, const char *value, bool at_end);
  int append_section(const char *section, const char *key, const char *value);
  int delete_section(const char *section);
  int fail(int e) {
    failed_ = true;
    err_ = e != 0 ? e : EIO;
    errno = err_;
    return FAILED;
  }

  char target_[INI_BUFFERSIZE];   // the file updated (links followed)
  char scratch_[INI_BUFFERSIZE];  // composed lines, cleaned values, names
  char piece_[INI_BUFFERSIZE];    // the piece peeked, as a C string
  char cursect_[INI_BUFFERSIZE];  // the current section's name
  char outbuf_[BATCH_WRITE_CHUNK];
  ChunkReader<BATCH_READ_CHUNK> in_;
  TempFile tmp_;
  struct stat orig_ {};
  int dirfd_ = -1;
  bool own_lock_ = false;
  bool had_file_ = false;   // the file was there at the start
  bool missing_ = false;    // the file read is missing (first run of a new file)
  bool materialized_ = false;
  bool changed_ = false;
  bool failed_ = false;
  int err_ = 0;
  int outfill_ = 0;
  off_t out_len_ = 0;       // bytes of the copy (before materialize: of the file)
  // the piece peeked
  bool have_ = false;
  int piece_len_ = 0;
  Line line_{};
  // where the copy stands
  Zone zone_ = Zone::Unnamed;
  bool cur_first_ = false;  // the current section is the first of its name
  off_t body_out_ = 0;      // where the current section's lines begin in the copy
  Blocks whole_, body_;     // blocks from the copy's start, from the section's
  HashSet<1024> headers_;   // the section names copied
  KeyNames keys_;           // the key names of the current section copied
};

// ---------------------------------------------------------------------------
// Input

// Reads the next piece into piece_ unless one is there: 1, 0 at the end of
// the file, FAILED (as -1) on a read error.
int Batch::peek() {
  if (have_) return 1;
  if (missing_) return 0;
  const char *p;
  const int n = in_.next(&p);
  if (n == 0) return in_.failed() ? (fail(in_.error()), -1) : 0;
  std::memcpy(piece_, p, static_cast<size_t>(n));
  piece_[n] = '\0';
  piece_len_ = n;
  line_ = classify_line(piece_);
  have_ = true;
  return 1;
}

// ---------------------------------------------------------------------------
// Output

// The first change: from here on the copy differs from the file, so it is
// made, with the part so far copied by the kernel.
bool Batch::materialize() {
  if (materialized_) return true;
  ini_tempname(scratch_, target_);
  if (!ini_openwrite(scratch_, tmp_, had_file_ ? 0600 : 0666)) return fail(errno);
  if (out_len_ > 0 && !copy_range(in_, tmp_.fd.get(), 0, out_len_)) return fail(errno);
  materialized_ = true;
  return true;
}

bool Batch::flush_out() {
  if (outfill_ == 0) return true;
  if (!write_all(tmp_.fd.get(), outbuf_, static_cast<size_t>(outfill_))) return fail(errno);
  outfill_ = 0;
  return true;
}

bool Batch::emit(const char *p, int len) {
  if (!materialized_) {
    out_len_ += len;  // still the file itself
    return true;
  }
  while (len > 0) {
    if (outfill_ == BATCH_WRITE_CHUNK && !flush_out()) return false;
    int n = BATCH_WRITE_CHUNK - outfill_;
    if (n > len) n = len;
    std::memcpy(outbuf_ + outfill_, p, static_cast<size_t>(n));
    outfill_ += n;
    out_len_ += n;
    p += n;
    len -= n;
  }
  return true;
}

// A piece of the copy, for the blocks.
void Batch::count(int len, bool ends_in_newline) {
  whole_.add(len, ends_in_newline);
  body_.add(len, ends_in_newline);
}

// The piece peeked goes into the copy as it is.
bool Batch::copy_piece() {
  count(piece_len_, piece_[piece_len_ - 1] == '\n');
  have_ = false;
  return emit(piece_, piece_len_);
}

// The piece peeked goes into the copy as it is, and the copy's place in the
// file's sections follows it.
bool Batch::pass_piece() {
  switch (line_.kind) {
    case LineKind::Header: {
      std::memcpy(cursect_, piece_ + line_.name, line_.name_len);
      cursect_[line_.name_len] = '\0';
      const int seen = header_seen(cursect_);
      if (seen < 0) return false;
      if (!copy_piece()) return false;
      enter_section(cursect_, line_.name_len, seen == 0);
      return true;
    }
    case LineKind::Unclosed:
      if (!copy_piece()) return false;
      zone_ = Zone::Nowhere;
      body_.reset();
      keys_.clear();
      return true;
    case LineKind::Key:
      if (zone_ != Zone::Nowhere) keys_.add(piece_ + line_.name, line_.name_len);
      return copy_piece();
    default:
      return copy_piece();
  }
}

bool Batch::drop_piece() {
  assert(have_ && materialized_);
  have_ = false;
  return true;
}

// A line the change composed (header or key, or the lone "\n").
bool Batch::write_line(const char *line) {
  const int len = static_cast<int>(std::strlen(line));
  count(len, true);
  return emit(line, len);
}

// The "\n" ini_puts writes before text added at the end of the file: it
// ends the last line when that lacks one, else it is an empty line.
bool Batch::newline_before_append() { return write_line("\n"); }

// Before the first change that has an effect: the caller must be allowed to
// write the file (ini_puts asks the same, whatever route it takes), and the
// copy is made.
bool Batch::mark_change() {
  if (!changed_) {
    if (had_file_ && inisys::access_effective(target_, W_OK) < 0) return fail(errno);
    changed_ = true;
  }
  return materialize();
}

void Batch::enter_section(const char *name, size_t len, bool first) {
  if (name != cursect_) {
    std::memcpy(cursect_, name, len);
    cursect_[len] = '\0';
  }
  zone_ = Zone::Section;
  cur_first_ = first;
  body_out_ = out_len_;
  body_.reset();
  keys_.clear();
  headers_.add(name_hash(name, len));
}

void Batch::reset_cursor() {
  have_ = false;
  zone_ = Zone::Unnamed;
  cur_first_ = false;
  out_len_ = 0;
  body_out_ = 0;
  whole_.reset();
  body_.reset();
  headers_.clear();
  keys_.clear();
}

// Copies what is left of the file read, unchanged.
bool Batch::finish_copy() {
  if (have_ && !copy_piece()) return false;
  if (!flush_out()) return false;
  if (!missing_ && !copy_range(in_, tmp_.fd.get(), in_.tell(), -1)) return fail(errno);
  return true;
}

// The next change lies in the part already copied: finish this copy and
// read it from its start. Until a change had an effect the copy is the file
// itself, which is simply read again.
bool Batch::new_run() {
  if (materialized_) {
    if (!finish_copy()) return false;
    // The copy's name is dropped now (under the update lock nobody else uses
    // it); its descriptor keeps it readable, and the next copy takes the name.
    ini_tempname(scratch_, target_);
    if (inisys::unlink(scratch_) < 0) return fail(errno);
    tmp_.created = false;
    in_.attach(tmp_.fd.release());
    missing_ = false;
    materialized_ = false;
  }
  in_.seek(0);
  reset_cursor();
  return true;
}

// ---------------------------------------------------------------------------
// What lies behind

// Reads the copy from `from` to its end for a piece of `kind` named `name`:
// 1 read (*found says), 0 failed.
int Batch::copy_holds(LineKind kind, const char *name, off_t from, bool *found) {
  *found = false;
  if (!flush_out()) return 0;
  ChunkReader<RESCAN_CHUNK> rd;
  rd.attach(materialized_ ? tmp_.fd.get() : in_.fd());
  rd.seek(from);
  const size_t len = std::strlen(name);
  char line[INI_BUFFERSIZE];
  while (rd.tell() < out_len_ && rd.next_line(line) > 0)
    if (named(line, classify_line(line), kind, name, len)) {
      *found = true;
      break;
    }
  const int e = rd.error();
  rd.release();  // the descriptor stays with its owner
  if (e != 0) return fail(e);
  return 1;
}

// Whether a header named `name` is in the copy: 1, 0, or -1 on a read error.
int Batch::header_seen(const char *name) {
  if (!headers_.may_hold(name_hash(name, std::strlen(name)))) return 0;
  bool found;
  if (!copy_holds(LineKind::Header, name, 0, &found)) return -1;
  return found ? 1 : 0;
}

// Whether a key named `name` is among the current section's lines copied.
int Batch::key_seen(const char *name) {
  if (!keys_.may_hold(name, std::strlen(name))) return 0;
  bool found;
  if (!copy_holds(LineKind::Key, name, body_out_, &found)) return -1;
  return found ? 1 : 0;
}

// ---------------------------------------------------------------------------
// The changes

// Brings the copy into the first section named `section`: IN_SECTION,
// MISSING (the copy stands at the end of the file), BEHIND or FAILED.
int Batch::to_section(const char *section) {
  if (section[0] == '\0') return zone_ == Zone::Unnamed ? IN_SECTION : BEHIND;
  const size_t len = std::strlen(section);
  if (zone_ == Zone::Section && cur_first_ && name_equals(cursect_, std::strlen(cursect_), section))
    return IN_SECTION;
  const int seen = header_seen(section);
  if (seen != 0) return seen < 0 ? FAILED : BEHIND;
  for (;;) {
    const int p = peek();
    if (p <= 0) return p < 0 ? FAILED : MISSING;
    if (named(piece_, line_, LineKind::Header, section, len)) {
      // None of that name copied before: this is the first.
      if (!copy_piece()) return FAILED;
      enter_section(piece_ + line_.name, line_.name_len, true);
      return IN_SECTION;
    }
    if (!pass_piece()) return FAILED;
  }
}

int Batch::put_key(const char *section, const char *key, const char *value) {
  const int where = to_section(section);
  if (where == MISSING) return value == NULL ? DONE : append_section(section, key, value);
  if (where != IN_SECTION) return where;
  const int seen = key_seen(key);
  if (seen != 0) return seen < 0 ? FAILED : BEHIND;
  const size_t len = std::strlen(key);
  for (;;) {
    const int p = peek();
    if (p < 0) return FAILED;
    if (p == 0 || ends_section(line_.kind)) return value == NULL ? DONE : append_key(key, value, p == 0);
    if (named(piece_, line_, LineKind::Key, key, len)) return change_line(key, value);
    if (!pass_piece()) return FAILED;
  }
}

// The piece peeked is the key's line: delete it, keep it (the value is the
// one stored) or replace it.
int Batch::change_line(const char *key, const char *value) {
  if (value == NULL) return mark_change() && drop_piece() ? DONE : FAILED;
  std::memcpy(scratch_, piece_, static_cast<size_t>(piece_len_) + 1);
  int quotes;
  char *stored = cleanstring(scratch_ + line_.value, &quotes);
  ini_strncpy(scratch_, stored, INI_BUFFERSIZE, quotes);
  if (std::strcmp(scratch_, value) != 0) {
    writekey(scratch_, key, value, -1);
    // A new line of the old bytes is no change (ini_puts writes nothing).
    if (std::strcmp(scratch_, piece_) != 0 || static_cast<int>(std::strlen(piece_)) != piece_len_) {
      if (!mark_change() || !drop_piece()) return FAILED;
      writekey(scratch_, key, value, -1);  // making the copy used the buffer
      if (!write_line(scratch_)) return FAILED;
      keys_.add(scratch_, static_cast<size_t>(std::strchr(scratch_, '=') - scratch_));
      return DONE;
    }
  }
  return pass_piece() ? DONE : FAILED;
}

// A new key at the end of the current section: before the "[" piece
// peeked, or at the end of the file.
int Batch::append_key(const char *key, const char *value, bool at_end) {
  if (!mark_change()) return FAILED;
  const bool creating = missing_ && out_len_ == 0;  // ini_puts makes the file: no "\n"
  if (at_end && !creating && !body_.ends_in_newline() && !newline_before_append()) return FAILED;
  writekey(scratch_, key, value, -1);
  if (!write_line(scratch_)) return FAILED;
  keys_.add(scratch_, static_cast<size_t>(std::strchr(scratch_, '=') - scratch_));
  return DONE;
}

// A new section with its key, at the end of the file.
int Batch::append_section(const char *section, const char *key, const char *value) {
  if (!mark_change()) return FAILED;
  const bool creating = missing_ && out_len_ == 0;
  if (!creating && !whole_.ends_in_newline() && !newline_before_append()) return FAILED;
  writesection(scratch_, section, -1);
  if (!write_line(scratch_)) return FAILED;
  // The name as written: cut as writesection cuts it, between "[" and "]".
  enter_section(scratch_ + 1, std::strlen(scratch_) - 3, true);
  writekey(scratch_, key, value, -1);
  if (!write_line(scratch_)) return FAILED;
  keys_.add(scratch_, static_cast<size_t>(std::strchr(scratch_, '=') - scratch_));
  return DONE;
}

int Batch::delete_section(const char *section) {
  if (section[0] == '\0') {
    // Every piece before the first "[" piece: none may be in the copy yet.
    if (zone_ != Zone::Unnamed || out_len_ > 0) return BEHIND;
  } else {
    if (zone_ == Zone::Section && cur_first_ && name_equals(cursect_, std::strlen(cursect_), section))
      return BEHIND;
    const int seen = header_seen(section);
    if (seen != 0) return seen < 0 ? FAILED : BEHIND;
    const size_t len = std::strlen(section);
    for (;;) {
      const int p = peek();
      if (p <= 0) return p < 0 ? FAILED : DONE;  // no such section: nothing to delete
      if (named(piece_, line_, LineKind::Header, section, len)) break;
      if (!pass_piece()) return FAILED;
    }
    if (!mark_change() || !drop_piece()) return FAILED;
  }
  // Its lines up to the next "[" piece. The section before goes on after
  // them, so the copy's place stays in it.
  for (;;) {
    const int p = peek();
    if (p <= 0) return p < 0 ? FAILED : DONE;
    if (ends_section(line_.kind)) return DONE;
    if (!mark_change() || !drop_piece()) return FAILED;
  }
}

// ---------------------------------------------------------------------------
// The batch

int Batch::begin(int handle, const char *filename) {
  if (!updatable_name(filename) || !update_target(filename, target_, scratch_)) return 0;
  if (handle < 0) {
    dirfd_ = open_dir_lock(target_, scratch_);
    if (dirfd_ < 0) return 0;
    own_lock_ = true;
  } else {
    if (!lock_of_dir(handle, target_, scratch_)) return 0;
    dirfd_ = handle;
  }
  if (ini_openread(target_, in_)) {
    had_file_ = true;
    if (inisys::fstat(in_.fd(), &orig_) < 0) return 0;
  } else if (errno == ENOENT) {
    missing_ = true;
  } else {
    return 0;
  }
  return 1;
}

int Batch::put(const char *section, const char *key, const char *value) {
  if (failed_) {
    errno = err_;
    return 0;
  }
  if (!valid_change(section, key, value)) return fail(errno);
  if (section == NULL) section = "";
  for (int attempt = 0;; attempt++) {
    const int r = key != NULL ? put_key(section, key, value) : delete_section(section);
    if (r != BEHIND) return r == FAILED ? 0 : 1;
    // A run starts with nothing copied, so nothing can lie behind it.
    assert(attempt == 0);
    if (!new_run()) return 0;
  }
}

int Batch::commit() {
  if (failed_) {
    errno = err_;
    return 0;
  }
  if (!changed_) return 1;  // nothing to write
  // A last run without a change of its own still gives the file a new copy.
  if (!materialize() || !finish_copy()) return 0;
  if (!close_rename(in_, tmp_, target_, scratch_, dirfd_, had_file_ ? &orig_ : NULL)) return fail(errno);
  return 1;
}

// Closes what the batch holds (the temporary file, unless renamed, goes).
void Batch::end() {
  const int saved = errno;
  tmp_.remove();
  in_.close();
  if (own_lock_) inisys::close(dirfd_);
  errno = saved;
}

static_assert(sizeof(Batch) <= INI_BATCH_SIZE, "INI_BATCH_SIZE must hold a batch");
static_assert(alignof(Batch) <= alignof(INI_BATCH), "INI_BATCH must be aligned for a batch");

// The batch in the caller's storage, or null when none is open there: the
// storage's last byte, beyond the batch, says whether one is.
Batch *open_batch(INI_BATCH *b) {
  if (b == NULL || b->Opaque.Bytes[INI_BATCH_SIZE - 1] != 1) return NULL;
  return reinterpret_cast<Batch *>(b->Opaque.Bytes);
}

void close_batch(INI_BATCH *b, Batch *batch) {
  batch->end();
  batch->~Batch();
  b->Opaque.Bytes[INI_BATCH_SIZE - 1] = 0;
}

static_assert(sizeof(Batch) < INI_BATCH_SIZE, "the last byte of INI_BATCH marks an open batch");

int run_batch(int handle, const INI_CHANGE *Changes, int Count, const char *Filename) {
  assert(Filename != NULL);
  if (Count < 0 || (Count > 0 && Changes == NULL)) {
    errno = EINVAL;
    return 0;
  }
  // Every change is checked before the file is touched.
  for (int i = 0; i < Count; i++)
    if (!valid_change(Changes[i].Section, Changes[i].Key, Changes[i].Value)) return 0;
  INI_BATCH b;
  if (!ini_batch_begin(&b, handle, Filename)) return 0;
  for (int i = 0; i < Count; i++)
    if (!ini_batch_put(&b, Changes[i].Section, Changes[i].Key, Changes[i].Value)) {
      ini_batch_cancel(&b);
      return 0;
    }
  return ini_batch_commit(&b);
}

}  // namespace
}  // namespace inistore

using namespace inistore;

extern "C" int ini_batch_begin(INI_BATCH *Batch, int Handle, const char *Filename) {
  assert(Filename != NULL);
  if (Batch == NULL) {
    errno = EINVAL;
    return 0;
  }
  inistore::Batch *b = new (Batch->Opaque.Bytes) inistore::Batch();
  Batch->Opaque.Bytes[INI_BATCH_SIZE - 1] = 1;
  if (b->begin(Handle, Filename)) return 1;
  close_batch(Batch, b);
  return 0;
}

extern "C" int ini_batch_put(INI_BATCH *Batch, const char *Section, const char *Key, const char *Value) {
  inistore::Batch *b = open_batch(Batch);
  if (b == NULL) {
    errno = EINVAL;
    return 0;
  }
  return b->put(Section, Key, Value);
}

extern "C" int ini_batch_commit(INI_BATCH *Batch) {
  inistore::Batch *b = open_batch(Batch);
  if (b == NULL) {
    errno = EINVAL;
    return 0;
  }
  const int r = b->commit();
  close_batch(Batch, b);
  return r;
}

extern "C" void ini_batch_cancel(INI_BATCH *Batch) {
  if (inistore::Batch *b = open_batch(Batch)) close_batch(Batch, b);
}

extern "C" int ini_putbatch(const INI_CHANGE *Changes, int Count, const char *Filename) {
  return run_batch(-1, Changes, Count, Filename);
}

extern "C" int ini_remove_locked(int Handle, const char *Filename) {
  assert(Filename != NULL);
  char LocalBuffer[INI_BUFFERSIZE];
  if (!updatable_name(Filename)) return 0;
  if (Handle < 0) {
    errno = EINVAL;
    return 0;
  }
  if (!lock_of_dir(Handle, Filename, LocalBuffer)) return 0;
  if (inisys::unlink(Filename) < 0) return errno == ENOENT;  // nothing to remove
  return inisys::fsync(Handle) == 0;
}

extern "C" int ini_putbatch_locked(int Handle, const INI_CHANGE *Changes, int Count, const char *Filename) {
  if (Handle < 0) {
    errno = EINVAL;
    return 0;
  }
  return run_batch(Handle, Changes, Count, Filename);
}
