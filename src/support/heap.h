// The C library's heap as the program sees it: how much of it is in use, which the
// service weighs before it lets another request run, and giving freed memory back,
// since the allocator keeps what a large value held resident for reuse, so a call
// that lets go of a large document and then builds a large answer would otherwise
// hold both.

#ifndef OSTREL_SUPPORT_HEAP_H_
#define OSTREL_SUPPORT_HEAP_H_

#include <cstddef>
#include <optional>

namespace ostrel {

// Bytes allocated and not yet freed, as the allocator counts them (freed memory it
// keeps for reuse excluded); none where the allocator does not tell (glibc tells).
std::optional<size_t> heap_bytes_in_use();

// Returns the free pages of every heap arena to the system where the C library can
// (glibc); does nothing elsewhere.
void release_free_heap();

}  // namespace ostrel

#endif  // OSTREL_SUPPORT_HEAP_H_
