// workload.h - the INI files the benchmark runs on, and the keys it asks for.
#ifndef BENCH_WORKLOAD_H
#define BENCH_WORKLOAD_H

#include <cstddef>
#include <string>

namespace bench {

// A key the benchmark looks up or updates, with the value the file holds.
struct Probe {
  std::string section;
  std::string key;
  std::string value;
  long line_offset = 0;  // file position of the key's line
};

// Where in the file the probe sits: its section is the first, the middle
// or the last one, and it is the last key of that section.
enum Position { FIRST, MIDDLE, LAST, POSITIONS };
extern const char *const position_name[POSITIONS];

struct Workload {
  std::string path;
  long bytes = 0;
  int sections = 0;
  long keys = 0;
  Probe probe[POSITIONS];
};

// Writes an INI file of at least `bytes` bytes at `path`: sections of 10 to
// 50 keys, comment lines, blank lines, values from a few bytes to about 150.
// The same size always gives the same bytes (fixed seed). Lines stay below
// 200 bytes, the line limit of one of the peers. Returns false on a write
// error.
bool generate(const std::string &path, long bytes, Workload *out);

// Copies the file at `from` to `to` (created or truncated).
bool copy_file(const std::string &from, const std::string &to);

}  // namespace bench

#endif
