// counting_allocator.cpp - see counting_allocator.h.
//
// glibc exports its allocator under __libc_* names as well, so the
// replacements reach it without dlsym (which allocates itself). No
// allocation and no stdio in here: they would recurse.
#include "counting_allocator.h"

#include <cerrno>
#include <cstddef>

#include <unistd.h>

#ifdef __GLIBC__
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);
void *__libc_memalign(size_t alignment, size_t size);
// Replaced below; the C library's own headers for them are not included.
void *memalign(size_t alignment, size_t size);
int posix_memalign(void **out, size_t alignment, size_t size);
void *valloc(size_t size);
}

namespace {

// One thread in these tests; the GoogleTest runner starts none.
long g_total = 0;
long g_live = 0;

void *counted(void *block) {
  if (block != nullptr) {
    ++g_total;
    ++g_live;
  }
  return block;
}

}  // namespace

namespace footprint {

AllocationCount allocations() {
  AllocationCount count;
  count.total = g_total;
  count.live = g_live;
  return count;
}

bool counting() { return true; }

}  // namespace footprint

extern "C" {

void *malloc(size_t size) { return counted(__libc_malloc(size)); }

void *calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }

void *realloc(void *block, size_t size) {
  if (block == nullptr) return counted(__libc_realloc(nullptr, size));
  void *moved = __libc_realloc(block, size);
  if (size == 0) {
    // glibc frees the block and returns null.
    if (moved == nullptr) --g_live;
    return moved;
  }
  if (moved != nullptr && moved != block) ++g_total; // a new block for the old
  return moved;
}

void free(void *block) {
  if (block == nullptr) return;
  --g_live;
  __libc_free(block);
}

void *memalign(size_t alignment, size_t size) {
  return counted(__libc_memalign(alignment, size));
}

void *aligned_alloc(size_t alignment, size_t size) {
  return counted(__libc_memalign(alignment, size));
}

int posix_memalign(void **out, size_t alignment, size_t size) {
  if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void *block = counted(__libc_memalign(alignment, size));
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

void *valloc(size_t size) {
  return counted(__libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size));
}

}  // extern "C"

#else  // not glibc: nothing is replaced, and nothing is counted

namespace footprint {

AllocationCount allocations() { return AllocationCount(); }

bool counting() { return false; }

}  // namespace footprint

#endif
