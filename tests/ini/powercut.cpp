// powercut.cpp - the recorder of powercut.h.
#include "powercut.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace powercut {

namespace {

// The trace hook is a plain function without a user argument, so observe finds its recorder here.
// This is what limits recording to one recorder at a time.
Recorder *active = nullptr;

const char *op_name(inisys::TraceOp op) {
  switch (op) {
    case inisys::TraceOp::open: return "open";
    case inisys::TraceOp::close: return "close";
    case inisys::TraceOp::write: return "write";
    case inisys::TraceOp::pwrite: return "pwrite";
    case inisys::TraceOp::copy_file_range: return "copy_file_range";
    case inisys::TraceOp::ftruncate: return "ftruncate";
    case inisys::TraceOp::fsync: return "fsync";
    case inisys::TraceOp::fdatasync: return "fdatasync";
    case inisys::TraceOp::rename: return "rename";
    case inisys::TraceOp::unlink: return "unlink";
  }
  return "?";
}

}  // namespace

// Files already in the directory count as fully on disk: current and durable bytes are equal and
// nothing is pending. An inode's number is its index in inodes_, so it is taken before the push.
Recorder::Recorder(const std::string &dir) : dir_(dir) {
  for (const auto &f : read_dir(dir)) {
    names_[f.first] = static_cast<int>(inodes_.size());
    inodes_.push_back(Inode{f.second, {}, f.second});
  }
  durable_names_ = names_;
}

Recorder::~Recorder() { stop(); }

// The pointer is set before the hook is installed, as observe dereferences it without a check.
void Recorder::start() {
  EXPECT_EQ(active, nullptr) << "one recorder at a time";
  active = this;
  inisys::trace_to(observe);
}

// A recorder that is not the active one leaves the hook alone, so destroying it does not end
// another's recording. The hook goes first, then the pointer it needs.
void Recorder::stop() {
  if (active != this) return;
  inisys::trace_to(nullptr);
  active = nullptr;
}

void Recorder::observe(const inisys::TraceEvent &e) { active->record(e); }

std::vector<CrashPoint> Recorder::take_points() { return std::move(points_); }
std::vector<Change> Recorder::take_changes() { return std::move(changes_); }

// Updates the model from one finished system call, then stores every state a power cut at that
// moment could leave. Failed calls change no contents or names in the model but still add a crash
// point.
void Recorder::record(const inisys::TraceEvent &e) {
  using inisys::TraceOp;
  std::string name, to;
  std::ostringstream what;
  what << op_name(e.op) << " -> " << e.result;
  switch (e.op) {
    case TraceOp::open: on_open(e); break;
    case TraceOp::close:
      fds_.erase(e.fd);  // gone whatever close returned
      break;
    case TraceOp::write:
    case TraceOp::pwrite:
    case TraceOp::copy_file_range: on_write(e); break;
    case TraceOp::ftruncate: on_truncate(e); break;
    case TraceOp::fsync:
    case TraceOp::fdatasync:
      // A failed sync promises nothing, so the pending writes or names stay pending.
      if (e.result != 0) break;
      on_sync(e.fd);
      changes_.push_back(
          Change{e.op, fds_.count(e.fd) && fds_[e.fd] != DIRECTORY ? name_of(fds_[e.fd]) : "."});
      break;
    case TraceOp::rename:
      if (e.result != 0) break;
      if (!name_in_dir(e.path, &name) || !name_in_dir(e.to, &to)) break;
      if (names_.count(name) == 0) {
        ADD_FAILURE() << "rename of " << name << ", which the model does not know";
        break;
      }
      // A file that stood at the target keeps its entry in inodes_, because durable_names_ may
      // still lead to it until the directory is synced.
      names_[to] = names_[name];
      names_.erase(name);
      pending_names_.push_back(NameChange{NameOp::rename, name, to, names_[to]});
      changes_.push_back(Change{e.op, name, 0, 0, to});
      break;
    case TraceOp::unlink:
      if (e.result != 0 || !name_in_dir(e.path, &name)) break;
      names_.erase(name);
      pending_names_.push_back(NameChange{NameOp::unlink, name, "", -1});
      changes_.push_back(Change{e.op, name});
      break;
  }
  if (e.path != nullptr) what << " " << e.path;
  if (e.to != nullptr) what << " " << e.to;
  points_.push_back(CrashPoint{what.str(), crash_states()});
}

void Recorder::on_open(const inisys::TraceEvent &e) {
  if (e.result < 0) return;
  const int fd = static_cast<int>(e.result);
  struct stat st, dst;
  // Device and inode number are compared, not the path, so another spelling of the same directory
  // is accepted.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (::stat(dir_.c_str(), &dst) != 0 || dst.st_ino != st.st_ino || dst.st_dev != st.st_dev)
      ADD_FAILURE() << "open of a directory other than " << dir_ << ": " << e.path;
    // Marks the descriptor so that a later sync on it makes names durable instead of file
    // contents.
    fds_[fd] = DIRECTORY;
    return;
  }
  std::string name;
  if (!name_in_dir(e.path, &name)) return;
  if (e.flags & O_TRUNC) ADD_FAILURE() << "open with O_TRUNC is not modelled: " << e.path;
  auto it = names_.find(name);
  if (it != names_.end()) {
    fds_[fd] = it->second;
    return;
  }
  if (!(e.flags & O_CREAT)) {
    ADD_FAILURE() << "open of " << name << ", which the model does not know";
    return;
  }
  // The name was unknown and O_CREAT was given, so the open created the file. It starts empty, and
  // its name is only a pending directory change until the directory is synced.
  const int inode = static_cast<int>(inodes_.size());
  inodes_.push_back(Inode{});
  names_[name] = inode;
  fds_[fd] = inode;
  pending_names_.push_back(NameChange{NameOp::create, name, "", inode});
  changes_.push_back(Change{e.op, name});
}

// Only the bytes the call reports as written are recorded, so short writes are modelled as they
// happened. For calls that move the position, the start is worked back from it: at position 30
// after 10 bytes, the write began at 20.
void Recorder::on_write(const inisys::TraceEvent &e) {
  if (e.result <= 0) return;
  auto it = fds_.find(e.fd);
  if (it == fds_.end() || it->second == DIRECTORY) {
    ADD_FAILURE() << op_name(e.op) << " on descriptor " << e.fd
                  << ", which the model does not know";
    return;
  }
  const size_t n = static_cast<size_t>(e.result);
  std::string bytes(n, '\0');
  // This call passes no data buffer, and its offset belongs to the source, so the copied bytes are
  // read again from there.
  if (e.op == inisys::TraceOp::copy_file_range) {
    if (::pread(e.from_fd, &bytes[0], n, static_cast<off_t>(e.off)) != static_cast<ssize_t>(n))
      ADD_FAILURE() << "cannot read back what copy_file_range copied";
  } else {
    bytes.assign(static_cast<const char *>(e.data), n);
  }
  // write and copy_file_range advance the descriptor's position.
  long long off =
      e.op == inisys::TraceOp::pwrite
          ? e.off
          : static_cast<long long>(::lseek(e.fd, 0, SEEK_CUR)) - static_cast<long long>(n);
  Inode &ino = inodes_[static_cast<size_t>(it->second)];
  // The size must be noted before the write is applied, since versions uses it to tell overwritten
  // bytes from appended ones.
  ino.pending.push_back(Write{off, bytes, static_cast<long long>(ino.now.size())});
  apply(ino.now, off, bytes);
  changes_.push_back(Change{e.op, name_of(it->second), off, static_cast<long long>(n)});
}

// A truncation is kept in order with the writes, whole or not at all.
void Recorder::on_truncate(const inisys::TraceEvent &e) {
  if (e.result != 0) return;
  auto it = fds_.find(e.fd);
  if (it == fds_.end() || it->second == DIRECTORY) {
    ADD_FAILURE() << "ftruncate on descriptor " << e.fd << ", which the model does not know";
    return;
  }
  Inode &ino = inodes_[static_cast<size_t>(it->second)];
  const Write w{e.off, "", static_cast<long long>(ino.now.size()), true};
  ino.pending.push_back(w);
  apply(ino.now, w);
  changes_.push_back(Change{e.op, name_of(it->second), e.off, 0});
}

// Syncing a file makes its contents durable but not its name: a new file that was synced can still
// be absent after a cut until the directory is synced too.
void Recorder::on_sync(int fd) {
  auto it = fds_.find(fd);
  if (it == fds_.end()) {
    ADD_FAILURE() << "sync of descriptor " << fd << ", which the model does not know";
  } else if (it->second == DIRECTORY) {
    durable_names_ = names_;
    pending_names_.clear();
  } else {
    Inode &ino = inodes_[static_cast<size_t>(it->second)];
    ino.durable = ino.now;
    ino.pending.clear();
  }
}

// The last slash must come right after dir_: with "/t/d", the path "/t/d/f.ini" gives "f.ini",
// while "/t/d/e/f.ini" is a test failure.
bool Recorder::name_in_dir(const char *path, std::string *name) const {
  std::string p = path;
  size_t slash = p.rfind('/');
  if (slash == std::string::npos || p.compare(0, slash, dir_) != 0 || slash != dir_.size()) {
    ADD_FAILURE() << path << " lies outside the recorded directory " << dir_;
    return false;
  }
  *name = p.substr(slash + 1);
  return true;
}

// Looks among the current names, so a renamed file is reported under its new one, and a deleted or
// replaced one as unlinked.
std::string Recorder::name_of(int inode) const {
  for (const auto &n : names_)
    if (n.second == inode) return n.first;
  return "(unlinked)";
}

void Recorder::apply(std::string &bytes, const Write &w) {
  if (w.truncate)
    bytes.resize(static_cast<size_t>(w.off), '\0');
  else
    apply(bytes, w.off, w.bytes);
}

void Recorder::apply(std::string &bytes, long long off, const std::string &data) {
  const size_t at = static_cast<size_t>(off);
  // A write past the end leaves zero bytes in the gap: 2 bytes at offset 8 of a 5-byte file make
  // it 10 long. Growing first also keeps replace from throwing on a position beyond the end.
  if (bytes.size() < at + data.size()) bytes.resize(at + data.size(), '\0');
  bytes.replace(at, data.size(), data);
}

// What a power cut may leave of one file: its synced bytes with any prefix
// of its later writes, the last one of them possibly cut at a sector
// boundary that lies inside the file as it was then.
std::vector<std::pair<std::string, std::string>> Recorder::versions(const Inode &ino) const {
  std::vector<std::pair<std::string, std::string>> out;
  const size_t m = ino.pending.size();
  std::string bytes = ino.durable;
  auto kept = [m](size_t p) {
    std::ostringstream s;
    s << p << " of " << m << " writes kept";
    return s.str();
  };
  out.emplace_back(bytes, m == 0 ? "synced" : kept(0));
  for (size_t p = 0; p < m; p++) {
    const Write &w = ino.pending[p];
    // Were SECTOR 512, a write of 1000 bytes at offset 100 into a 2000-byte file would end at 1100
    // and could tear at 512 and 1024. Had the file held 600 bytes, only the cut at 512 would
    // remain. A pure append starts at the old size and a truncation carries no bytes, so neither
    // is torn.
    const long long end = std::min(w.off + static_cast<long long>(w.bytes.size()), w.size_before);
    for (long long cut = (w.off / SECTOR + 1) * SECTOR; cut < end; cut += SECTOR) {
      // Torn on a copy, because the next prefix has to build on the whole write.
      std::string torn = bytes;
      apply(torn, w.off, w.bytes.substr(0, static_cast<size_t>(cut - w.off)));
      std::ostringstream s;
      s << kept(p) << ", the next torn at byte " << cut;
      out.emplace_back(torn, s.str());
    }
    apply(bytes, w);
    out.emplace_back(bytes, kept(p + 1));
  }
  return out;
}

// Directory changes survive as a prefix in their order, independently of file writes. For each
// prefix, every file then present is combined with each of its possible contents.
std::vector<CrashState> Recorder::crash_states() const {
  std::vector<CrashState> out;
  std::set<Files> seen;
  std::map<std::string, int> names = durable_names_;
  for (size_t d = 0;; d++) {
    // The names after the first d directory changes, and the files they hold.
    std::vector<std::pair<std::string, int>> entries(names.begin(), names.end());
    std::vector<std::vector<std::pair<std::string, std::string>>> options;
    for (const auto &e : entries)
      options.push_back(versions(inodes_[static_cast<size_t>(e.second)]));
    // Every combination of the files' versions (a name per file: no store
    // call links a second name to a file).
    std::vector<size_t> pick(entries.size(), 0);
    for (;;) {
      CrashState st;
      std::ostringstream how;
      how << d << " of " << pending_names_.size() << " directory changes kept";
      for (size_t i = 0; i < entries.size(); i++) {
        st.files[entries[i].first] = options[i][pick[i]].first;
        how << "; " << entries[i].first << ": " << options[i][pick[i]].second;
      }
      st.how = how.str();
      // Different losses can leave the same files; only the first is kept, with its description.
      if (seen.insert(st.files).second) out.push_back(st);
      // Counts through the picks like an odometer, the first file fastest: files with 2 and 3
      // versions give 6 states. A carry past the last file ends the loop, which for an empty
      // directory happens after its single state.
      size_t i = 0;
      while (i < pick.size() && ++pick[i] == options[i].size()) pick[i++] = 0;
      if (i == pick.size()) break;
    }
    // Tested after the states are built, so the case where all directory changes survived is
    // covered as well.
    if (d == pending_names_.size()) break;
    const NameChange &c = pending_names_[d];
    switch (c.op) {
      case NameOp::create: names[c.name] = c.inode; break;
      case NameOp::rename:
        // The old name is present here because changes are replayed in order, so its creation is
        // either durable or already replayed.
        names[c.to] = names[c.name];
        names.erase(c.name);
        break;
      case NameOp::unlink: names.erase(c.name); break;
    }
  }
  return out;
}

// What the directory holds with nothing lost, in the same form as read_dir returns it.
Files Recorder::now() const {
  Files out;
  for (const auto &n : names_) out[n.first] = inodes_[static_cast<size_t>(n.second)].now;
  return out;
}

Files read_dir(const std::string &dir) {
  Files out;
  DIR *d = opendir(dir.c_str());
  EXPECT_NE(d, nullptr) << dir;
  if (d == nullptr) return out;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    std::ifstream f(dir + "/" + n, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    out[n] = ss.str();
  }
  closedir(d);
  return out;
}

// Everything present is removed first, so a file missing from the given state, such as a leftover
// temporary one, does not survive into it. The listing is complete before the first unlink, so the
// directory is not changed while it is being read.
void write_dir(const std::string &dir, const Files &files) {
  for (const auto &f : read_dir(dir)) ::unlink((dir + "/" + f.first).c_str());
  for (const auto &f : files) {
    std::ofstream out(dir + "/" + f.first, std::ios::binary | std::ios::trunc);
    out << f.second;
  }
}

}  // namespace powercut
