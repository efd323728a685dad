// Reading version 1 updates: the decoder over one update's bytes, and the readers
// of the pieces an update is made of (ids, JSON texts, item contents, type refs
// and subdocument options). Every string and buffer read is copied out.
// Update::decode, which reads a whole update with them, is defined here too.

#ifndef CRDT_UPDATES_DECODER_H_
#define CRDT_UPDATES_DECODER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>

#include "crdt/any.h"
#include "crdt/block.h"
#include "crdt/branch.h"
#include "crdt/doc.h"
#include "crdt/encoding/read.h"
#include "crdt/ids.h"

namespace crdt {

// A cursor over the bytes of one update; the caller keeps the bytes alive.
class DecoderV1 : public encoding::read::Cursor {
 public:
  using Cursor::Cursor;
  explicit DecoderV1(std::span<const uint8_t> bytes) : Cursor(bytes) {}

  // A client (its low 53 bits) and a clock.
  encoding::read::Result<ID> read_id();
  // A length-prefixed JSON text, parsed into a value.
  encoding::read::Result<Any> read_json();
};

// The content of an item whose info byte is info (its low four bits select the
// kind); UnexpectedValue for an unknown kind.
encoding::read::Result<ItemContent> decode_item_content(DecoderV1& decoder, uint8_t info);

// One type byte (with an XML element's tag name); UnexpectedValue when unknown.
encoding::read::Result<TypeRef> decode_type_ref(DecoderV1& decoder);

// A subdocument's guid and options map, over fresh random defaults with
// should_load off. Keys of the wrong kind, unknown keys and a non-map are ignored.
encoding::read::Result<Options> decode_doc_content(DecoderV1& decoder);

// Reserves room for count elements, never more than the bytes left could fill
// (each element takes at least one byte). NotEnoughMemory when refused.
template <typename Container>
std::optional<encoding::read::Error> reserve_for_count(Container& c, uint64_t count,
                                                       uint64_t bytes_left) {
  using encoding::read::Error;
  using encoding::read::ReserveFailure;
  uint64_t wanted = std::min(count, bytes_left);
  if (wanted > c.max_size()) return Error::not_enough_memory(ReserveFailure::kCapacityOverflow);
  try {
    c.reserve(static_cast<size_t>(wanted));
  } catch (const std::length_error&) {
    return Error::not_enough_memory(ReserveFailure::kCapacityOverflow);
  } catch (const std::bad_alloc&) {
    return Error::not_enough_memory(ReserveFailure::kAllocatorRefused);
  }
  return std::nullopt;
}

}  // namespace crdt

#endif  // CRDT_UPDATES_DECODER_H_
