// ini_batch_fuzz.cpp - ini_putbatch on arbitrary file bytes and changes,
// checked against ini_puts applied to each change in turn.
//
// Input: one byte of flags, then the changes, then the file's bytes (zero
// bytes allowed). The flags' bit 0 says there is no file at all; the next
// three bits are the number of changes less one. Each change is a byte of
// flags (bit 0: Section null, bit 1: Key null, bit 2: Value null) and then
// Section, Key and Value, each ended by a zero byte.
//
// After each batch:
//  - when ini_puts refuses a change (EINVAL), the batch is refused as a
//    whole with EINVAL and the file is untouched;
//  - otherwise the batch gives 1 and the file (or its absence) is byte for
//    byte what the updates in turn leave;
//  - no temporary file remains beside either file.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "inifile.h"

namespace {

struct Change {
  bool has_section, has_key, has_value;
  std::string section, key, value;
};

bool take_field(const uint8_t *&p, const uint8_t *end, std::string *out) {
  const void *zero = std::memchr(p, '\0', static_cast<size_t>(end - p));
  if (zero == nullptr) return false;
  const uint8_t *z = static_cast<const uint8_t *>(zero);
  out->assign(reinterpret_cast<const char *>(p), static_cast<size_t>(z - p));
  p = z + 1;
  return true;
}

std::string read_file(const std::string &path, bool *exists) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  *exists = fd >= 0;
  if (fd < 0) return out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

void reset(const std::string &path, bool exists, const uint8_t *data, size_t size) {
  unlink(path.c_str());
  if (exists) fuzz_write_file(path.c_str(), data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return -1;
  const uint8_t *p = data, *end = data + size;
  const uint8_t flags = *p++;
  const bool file_exists = (flags & 1) == 0;
  const int count = ((flags >> 1) & 7) + 1;
  std::vector<Change> changes(static_cast<size_t>(count));
  for (Change &c : changes) {
    if (p == end) return -1;
    const uint8_t f = *p++;
    c.has_section = (f & 1) == 0;
    c.has_key = (f & 2) == 0;
    c.has_value = (f & 4) == 0;
    if (!take_field(p, end, &c.section) || !take_field(p, end, &c.key) || !take_field(p, end, &c.value))
      return -1;
  }
  const size_t file_size = static_cast<size_t>(end - p);
  const std::string old(reinterpret_cast<const char *>(p), file_size);
  std::vector<INI_CHANGE> list;
  for (const Change &c : changes)
    list.push_back(INI_CHANGE{c.has_section ? c.section.c_str() : nullptr, c.has_key ? c.key.c_str() : nullptr,
                              c.has_value ? c.value.c_str() : nullptr});

  const std::string dir = fuzz_scratch_dir();
  const std::string one = dir + "/" FUZZ_FILE_NAME, other = dir + "/" FUZZ_TEMP_NAME;
  // The updates in turn work on g.ini, the batch on f.ini beside it.
  const std::string turn = dir + "/g.ini";
  reset(turn, file_exists, p, file_size);
  bool refused = false;
  for (const INI_CHANGE &c : list) {
    errno = 0;
    if (ini_puts(c.Section, c.Key, c.Value, turn.c_str()) == 1) continue;
    FUZZ_CHECK(errno == EINVAL);  // nothing else can fail here
    refused = true;
    break;
  }
  bool turn_exists;
  const std::string turn_bytes = read_file(turn, &turn_exists);
  unlink(turn.c_str());

  reset(one, file_exists, p, file_size);
  errno = 0;
  const int r = ini_putbatch(list.data(), count, one.c_str());
  const int reason = errno;
  bool now_exists;
  const std::string now = read_file(one, &now_exists);
  unlink(one.c_str());
  bool temp_left;
  read_file(other, &temp_left);
  FUZZ_CHECK(!temp_left);
  read_file(dir + "/g.in~", &temp_left);
  FUZZ_CHECK(!temp_left);

  if (refused) {
    FUZZ_CHECK(r == 0 && reason == EINVAL);
    FUZZ_CHECK(now_exists == file_exists && (!file_exists || now == old));
    return 0;
  }
  FUZZ_CHECK(r == 1);
  FUZZ_CHECK(now_exists == turn_exists);
  FUZZ_CHECK(now == turn_bytes);
  return 0;
}
