// Writing version 1 updates: the encoder's byte buffer, the writers of blocks and
// item contents, and the encoding of everything a document holds beyond a state
// vector, with its whole delete set, as one update. A decoded update's own
// encoding (Update::encode_diff) and a transaction's update are defined here too.

#ifndef CRDT_UPDATES_ENCODER_H_
#define CRDT_UPDATES_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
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

  // The fields of a block, all in the one stream (see encoder_walk.h).
  void write_info(uint8_t info) { write_u8(info); }
  void write_left_id(ID id) { write_id(id); }
  void write_right_id(ID id) { write_id(id); }
  // 1 when the parent is given by root name, 0 when by id.
  void write_parent_info(bool by_name) { write_u8(by_name ? 1 : 0); }
  void write_key(std::string_view key) { write_string(key); }
  void write_len(uint64_t len) { write_varuint(len); }
  void write_type_ref(uint8_t type_ref) { write_u8(type_ref); }
  void write_client(ClientID client) { write_varuint(client.number()); }
  encoding::write::Buffer& rest() { return *this; }
};

// Appends the block from offset to its end.
void encode_block(const Block& block, uint32_t offset, EncoderV1& out);

// Appends the client sections of every block the state vector does not cover,
// highest client first.
void write_blocks_from(const Store& store, const StateVector& state_vector, EncoderV1& out);

// Everything the document holds beyond the state vector, its whole delete set,
// and its pending blocks and deletes, as one version 1 update.
std::vector<uint8_t> encode_state_diff_v1(const ReadTxn& txn, const StateVector& state_vector);

}  // namespace crdt

#endif  // CRDT_UPDATES_ENCODER_H_
