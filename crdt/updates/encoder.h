// Writing version 1 updates: the encoder's byte buffer, the writers of blocks and
// item contents, and the encoding of everything a document holds beyond a state
// vector, with its whole delete set, as one update.

#ifndef CRDT_UPDATES_ENCODER_H_
#define CRDT_UPDATES_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crdt/any.h"
#include "crdt/block.h"
#include "crdt/branch.h"
#include "crdt/doc.h"
#include "crdt/encoding/write.h"
#include "crdt/ids.h"
#include "crdt/state_vector.h"

namespace crdt {

class ReadTxn;
struct Store;

// The output buffer of a version 1 update.
class EncoderV1 : public encoding::write::Buffer {
 public:
  EncoderV1() : Buffer(1024) {}
  explicit EncoderV1(size_t capacity) : Buffer(capacity) {}

  // The client's 53-bit number, then the clock.
  void write_id(ID id);
  // The value as compact JSON text, length-prefixed.
  void write_json(const Any& value);
};

// The content's kind number in the update format (1 to 9).
uint8_t content_ref(const ItemContent& content);

// Appends the item's units start..end as one block: the unit before start
// becomes its origin when start > 0. REQUIRES: end is the item's last unit.
// Faults when a parentless item has no parent to write.
void encode_item_slice(const Item& item, uint32_t start, uint32_t end, EncoderV1& out);

// Appends a GC or skip range of len units starting at id.
void encode_range(Block::Kind kind, uint32_t len, EncoderV1& out);

// Appends the block from offset to its end.
void encode_block(const Block& block, uint32_t offset, EncoderV1& out);

// Appends the body of the content's units start..end.
void encode_item_content(const ItemContent& content, uint32_t start, uint32_t end,
                         EncoderV1& out);

// Appends the type byte and, for an XML element, its tag name.
void encode_type_ref(const TypeRef& type_ref, EncoderV1& out);

// Appends a subdocument's guid and options map.
void encode_doc_content(const Options& options, EncoderV1& out);

// Appends the client sections of every block the state vector does not cover,
// highest client first.
void write_blocks_from(const Store& store, const StateVector& state_vector, EncoderV1& out);

// Everything the document holds beyond the state vector, its whole delete set,
// and its pending blocks and deletes, as one version 1 update.
std::vector<uint8_t> encode_state_diff_v1(const ReadTxn& txn, const StateVector& state_vector);

}  // namespace crdt

#endif  // CRDT_UPDATES_ENCODER_H_
