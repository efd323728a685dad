// Giving freed heap memory back to the system: the allocator keeps what a large
// value held resident for reuse, so a call that lets go of a large document and then
// builds a large answer would otherwise hold both.

#ifndef OSTREL_SUPPORT_HEAP_RELEASE_H_
#define OSTREL_SUPPORT_HEAP_RELEASE_H_

namespace ostrel {

// Returns the free pages of every heap arena to the system where the C library can
// (glibc); does nothing elsewhere.
void release_free_heap();

}  // namespace ostrel

#endif  // OSTREL_SUPPORT_HEAP_RELEASE_H_
