// Heap use of the store's operations, counted by the interposed allocator:
// what one operation allocates must be a small constant, the same for a
// file of a few lines as for one of many chunks, and all of it freed again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>

#include "counting_allocator.h"
#include "inifile.h"

namespace {

using footprint::AllocationCount;
using footprint::allocations;

// The store reads and writes through plain descriptors and allocates
// nothing. Were it to use the C library's streams, an update would hold
// two (the file and its temporary file), each a FILE and its buffer: more
// than that is an allocation of the store's own.
const long MAX_ALLOCATIONS_PER_OPERATION = 4;

// Lines of the large file: 8,000 lines of about 30 bytes, some thirty read
// chunks, so that anything done per line or per chunk shows.
const int LARGE_LINES = 8000;

std::string temp_path(const char *name) {
  const char *tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/footprint-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) return std::string();
  return pattern + "/" + name;
}

// A file whose last section, [last], holds the keys the operations use.
std::string file_text(int filler_lines) {
  std::string text = "; footprint\n[first]\n";
  for (int i = 0; i < filler_lines; ++i)
    text += "key" + std::to_string(i) + "=value number " + std::to_string(i) + "\n";
  text += "[last]\nname=same\nnumber=42\nratio=1.5\nflag=yes\ngone=soon\n[doomed]\nx=1\n";
  return text;
}

void write_text(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
  ASSERT_EQ(fclose(f), 0);
}

int count_entry(const char *, const char *, const char *, void *UserData) {
  ++*static_cast<long *>(UserData);
  return 1;
}

struct Operation {
  const char *name;
  // Runs the operation on the file; returns whether it reported success.
  std::function<bool(const char *)> run;
};

// Reads and updates each called once per file, in this order: an update
// may depend on the ones before it.
std::vector<Operation> operations() {
  return {
      {"ini_gets", [](const char *f) {
         char buf[INI_BUFFERSIZE];
         return ini_gets("last", "name", "", buf, sizeof buf, f) == 4;
       }},
      {"ini_getl", [](const char *f) { return ini_getl("last", "number", 0, f) == 42; }},
      {"ini_getf", [](const char *f) { return ini_getf("last", "ratio", 0, f) == 1.5f; }},
      {"ini_getbool", [](const char *f) { return ini_getbool("last", "flag", 0, f) == 1; }},
      {"ini_getkey", [](const char *f) {
         char buf[INI_BUFFERSIZE];
         return ini_getkey("last", 4, buf, sizeof buf, f) > 0;
       }},
      {"ini_getsection", [](const char *f) {
         char buf[INI_BUFFERSIZE];
         return ini_getsection(2, buf, sizeof buf, f) > 0;
       }},
      {"ini_hassection", [](const char *f) { return ini_hassection("doomed", f) == 1; }},
      {"ini_haskey", [](const char *f) { return ini_haskey("last", "gone", f) == 1; }},
      {"ini_browse", [](const char *f) {
         long entries = 0;
         return ini_browse(count_entry, &entries, f) == 1 && entries > 5;
       }},
      {"ini_find", [](const char *f) {
         char buf[16];
         return ini_find("last", "name", buf, sizeof buf, f) == 1;
       }},
      {"ini_walk", [](const char *f) {
         long lines = 0;
         return ini_walk(count_entry, &lines, f) == 1 && lines > 5;
       }},
      {"ini_walksection", [](const char *f) {
         long keys = 0;
         return ini_walksection("last", count_entry, &keys, f) == 1 && keys == 5;
       }},
      {"ini_puts in place", [](const char *f) { return ini_puts("last", "name", "SAME", f) == 1; }},
      {"ini_puts rewrite", [](const char *f) {
         return ini_puts("last", "name", "a longer value", f) == 1;
       }},
      {"ini_puts new key", [](const char *f) { return ini_puts("last", "added", "1", f) == 1; }},
      {"ini_puts new section", [](const char *f) { return ini_puts("new", "k", "v", f) == 1; }},
      {"ini_putl", [](const char *f) { return ini_putl("last", "number", -7, f) == 1; }},
      {"ini_putf", [](const char *f) { return ini_putf("last", "ratio", 2.25f, f) == 1; }},
      {"ini_puts delete key", [](const char *f) { return ini_puts("last", "gone", NULL, f) == 1; }},
      {"ini_puts delete section", [](const char *f) {
         return ini_puts("doomed", NULL, NULL, f) == 1;
       }},
  };
}

// Runs every operation on a file of filler_lines and returns what each one
// allocated.
std::vector<AllocationCount> measure(int filler_lines, const std::vector<Operation> &ops) {
  std::vector<AllocationCount> counts(ops.size());
  const std::string path = temp_path("store.ini");
  EXPECT_FALSE(path.empty());
  write_text(path, file_text(filler_lines));
  for (size_t i = 0; i < ops.size(); ++i) {
    const AllocationCount before = allocations();
    const bool done = ops[i].run(path.c_str());
    counts[i] = allocations() - before;
    EXPECT_TRUE(done) << ops[i].name << " on " << filler_lines << " filler lines";
  }
  // The created file: nothing to compare it with, but it must not allocate
  // more than the others either.
  unlink(path.c_str());
  const AllocationCount before = allocations();
  const bool created = ini_puts("s", "k", "v", path.c_str()) == 1;
  counts.push_back(allocations() - before);
  EXPECT_TRUE(created);
  unlink(path.c_str());
  rmdir(path.substr(0, path.rfind('/')).c_str());
  return counts;
}

TEST(StoreAllocations, ConstantPerOperationWhateverTheFileSizeAndNoneLeft) {
  FOOTPRINT_SKIP_UNLESS_COUNTING();
  const std::vector<Operation> ops = operations();
  // Anything the C library allocates once per process (stdio's own state,
  // for instance) is allocated here, before the counting starts.
  measure(2, ops);
  const std::vector<AllocationCount> small = measure(2, ops);
  const std::vector<AllocationCount> large = measure(LARGE_LINES, ops);
  ASSERT_EQ(small.size(), large.size());
  for (size_t i = 0; i < small.size(); ++i) {
    const std::string name = i < ops.size() ? ops[i].name : "ini_puts creating the file";
    SCOPED_TRACE(name);
    EXPECT_EQ(large[i].total, small[i].total) << "allocations grow with the file";
    EXPECT_LE(large[i].total, MAX_ALLOCATIONS_PER_OPERATION);
    EXPECT_EQ(small[i].live, 0) << "left allocated after the call";
    EXPECT_EQ(large[i].live, 0) << "left allocated after the call";
    printf("%-26s %ld allocation(s)\n", name.c_str(), large[i].total);
  }
}

// The counter itself: a test that reads zero everywhere must be able to
// read something else.
TEST(StoreAllocations, CounterSeesTheCLibraryAllocate) {
  FOOTPRINT_SKIP_UNLESS_COUNTING();
  const AllocationCount before = allocations();
  FILE *f = fopen("/dev/null", "r");
  ASSERT_NE(f, nullptr);
  const AllocationCount open = allocations() - before;
  fclose(f);
  const AllocationCount closed = allocations() - before;
  EXPECT_GE(open.total, 1);
  EXPECT_EQ(open.live, open.total);
  EXPECT_EQ(closed.live, 0);
}

}  // namespace
