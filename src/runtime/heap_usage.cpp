/*
 * Reads glibc's allocator counts, adding bytes in use in ordinary chunks to bytes in mmapped
 * blocks; other C libraries give none.
 */
#include "runtime/heap_usage.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ostrel::runtime {

std::optional<size_t> heap_bytes_in_use() {
#if defined(__GLIBC__)
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#else
  return std::nullopt;
#endif
}

}  // namespace ostrel::runtime
