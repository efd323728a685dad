// The C library's heap as the program sees it: how much of it is in use, and giving
// freed memory back, since the allocator keeps what a large value held resident for
// reuse, so a call that lets go of a large document and then builds a large answer
// would otherwise hold both.

#ifndef OSTREL_SUPPORT_HEAP_H_
#define OSTREL_SUPPORT_HEAP_H_

#include <cstddef>
#include <optional>

namespace ostrel {

// Bytes allocated and not yet freed, as the allocator counts them (freed memory it
// keeps for reuse excluded); none where the allocator does not tell (glibc tells).
// Walks the allocator's free lists: for measuring, not for a call's path.
std::optional<size_t> heap_bytes_in_use();

// Returns the free pages of every heap arena to the system where the C library can
// (glibc); does nothing elsewhere.
void release_free_heap();

// A claim on the heap by a large value, such as a whole canvas document. When the last
// claim held in the process is let go, the freed heap goes back to the system. While
// another is held, that large value would soon take the memory again, and giving it
// back walks every arena under their locks, which stalls the threads that allocate.
class LargeHeapClaim {
 public:
  LargeHeapClaim() = default;
  LargeHeapClaim(const LargeHeapClaim&) = delete;
  LargeHeapClaim& operator=(const LargeHeapClaim&) = delete;
  ~LargeHeapClaim() { let_go(); }

  // Claims, unless this claim is held already.
  void claim();

  // Lets the claim go, if held; true when it was the last one in the process and the
  // freed heap was given back.
  bool let_go();

 private:
  bool held_ = false;
};

}  // namespace ostrel

#endif  // OSTREL_SUPPORT_HEAP_H_
