// How much heap memory the process holds now: what the service weighs before it lets
// another request run beside the ones running.

#ifndef OSTREL_RUNTIME_HEAP_USAGE_H_
#define OSTREL_RUNTIME_HEAP_USAGE_H_

#include <cstddef>
#include <optional>

namespace ostrel::runtime {

// Bytes allocated and not yet freed, as the allocator counts them (freed memory it
// keeps for reuse excluded); none where the allocator does not tell.
std::optional<size_t> heap_bytes_in_use();

}  // namespace ostrel::runtime

#endif  // OSTREL_RUNTIME_HEAP_USAGE_H_
