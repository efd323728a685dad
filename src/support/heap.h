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

// Gives the free pages of every heap arena back to the system (where the C library can:
// glibc) now if no LargeHeapClaim is held, and returns true; else puts it off until the
// last claim is let go, and returns false. Giving back walks every arena under its
// lock, stalling the threads that allocate, so it waits for the large reads to end.
bool give_back_heap();

// How many times this process gave the heap back, by give_back_heap or a claim.
size_t heap_give_backs();

// How many LargeHeapClaims are held in the process now.
size_t large_heap_claims();

// Whether letting go of a claim gives the heap back on its own account.
enum class GiveBack {
  // The claim's own value leaves much freed heap: a whole canvas document.
  kAlways,
  // The claim only keeps the heap from going back while it runs: a large read.
  kIfPutOff,
};

// A claim on the heap by a large value, or a large read while it runs. While any is
// held the heap is not given back: the large value would soon take the memory again.
// When the last one is let go the heap goes back if that claim is kAlways, or if a
// give-back was put off meanwhile; a kAlways claim let go before others counts as one.
class LargeHeapClaim {
 public:
  LargeHeapClaim() = default;
  LargeHeapClaim(const LargeHeapClaim&) = delete;
  LargeHeapClaim& operator=(const LargeHeapClaim&) = delete;
  ~LargeHeapClaim() { let_go(); }

  // Claims, unless this claim is held already; a held one claimed again kAlways
  // becomes kAlways. Waits while the heap is being given back.
  void claim(GiveBack when = GiveBack::kAlways);

  // Lets the claim go, if held; true when the heap was given back.
  bool let_go();

 private:
  bool held_ = false;
  GiveBack when_ = GiveBack::kAlways;
};

}  // namespace ostrel

#endif  // OSTREL_SUPPORT_HEAP_H_
