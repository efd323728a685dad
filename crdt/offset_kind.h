// How callers' text offsets count: UTF-8 bytes (the default of new documents) or
// UTF-16 code units. Item lengths and clocks always count UTF-16 units.

#ifndef CRDT_OFFSET_KIND_H_
#define CRDT_OFFSET_KIND_H_

#include <cstdint>

namespace crdt {

enum class OffsetKind : uint8_t { kBytes = 0, kUtf16 = 1 };

}  // namespace crdt

#endif  // CRDT_OFFSET_KIND_H_
