#include "support/heap.h"

#include <cstdlib>  // defines __GLIBC__ on glibc
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ostrel {
namespace {

// One lock over the claims and the giving back, so that no claim begins while the
// heap goes back and no two threads both see themselves the last to let go.
std::mutex heap_mutex;
size_t claims_held = 0;
bool give_back_put_off = false;
size_t give_backs = 0;

// REQUIRES: heap_mutex held, no claim held.
void give_back_locked() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
  give_back_put_off = false;
  ++give_backs;
}

}  // namespace

std::optional<size_t> heap_bytes_in_use() {
#if defined(__GLIBC__)
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
#else
  return std::nullopt;
#endif
}

bool give_back_heap() {
  const std::lock_guard lock(heap_mutex);
  if (claims_held > 0) {
    give_back_put_off = true;
    return false;
  }
  give_back_locked();
  return true;
}

size_t heap_give_backs() {
  const std::lock_guard lock(heap_mutex);
  return give_backs;
}

size_t large_heap_claims() {
  const std::lock_guard lock(heap_mutex);
  return claims_held;
}

void LargeHeapClaim::claim(GiveBack when) {
  if (held_) {
    if (when == GiveBack::kAlways) when_ = when;
    return;
  }
  const std::lock_guard lock(heap_mutex);
  ++claims_held;
  held_ = true;
  when_ = when;
}

bool LargeHeapClaim::let_go() {
  if (!held_) return false;
  held_ = false;
  const std::lock_guard lock(heap_mutex);
  const bool own_give_back = when_ == GiveBack::kAlways;
  if (--claims_held > 0) {
    if (own_give_back) give_back_put_off = true;
    return false;
  }
  if (!own_give_back && !give_back_put_off) return false;
  give_back_locked();
  return true;
}

}  // namespace ostrel
