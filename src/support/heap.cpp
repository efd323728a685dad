#include "support/heap.h"

#include <atomic>
#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ostrel {
namespace {

std::atomic<size_t> large_claims = 0;

}  // namespace

std::optional<size_t> heap_bytes_in_use() {
#if defined(__GLIBC__)
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#else
  return std::nullopt;
#endif
}

void release_free_heap() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

void LargeHeapClaim::claim() {
  if (held_) return;
  held_ = true;
  large_claims.fetch_add(1);
}

bool LargeHeapClaim::let_go() {
  if (!held_) return false;
  held_ = false;
  if (large_claims.fetch_sub(1) != 1) return false;
  release_free_heap();
  return true;
}

}  // namespace ostrel
