// counting_allocator.h - the process's malloc family, counted.
//
// counting_allocator.cpp defines malloc, calloc, realloc, free and the
// aligned variants in the test program itself, so that they take the place
// of the C library's for every caller in the process, the library itself
// included; each forwards to the C library's own allocator.
#ifndef FOOTPRINT_COUNTING_ALLOCATOR_H
#define FOOTPRINT_COUNTING_ALLOCATOR_H

#include <cstddef>

namespace footprint {

struct AllocationCount {
  long total = 0; // blocks handed out (a realloc that moves counts as one)
  long live = 0;  // blocks handed out and not yet freed
};

// The counts so far, from the start of the process.
AllocationCount allocations();

// Whether allocations are counted at all: the replacements reach the C
// library's allocator through glibc's own names for it, so with another C
// library (musl, say) nothing is replaced and the tests skip.
bool counting();
#define FOOTPRINT_SKIP_UNLESS_COUNTING()                                   \
  if (!footprint::counting())                                              \
  GTEST_SKIP() << "counting allocations needs glibc's allocator (__libc_malloc)"

// What a stretch of code allocated: the difference of two readings.
inline AllocationCount operator-(const AllocationCount &after, const AllocationCount &before) {
  AllocationCount d;
  d.total = after.total - before.total;
  d.live = after.live - before.live;
  return d;
}

}  // namespace footprint

#endif
