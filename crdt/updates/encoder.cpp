#include "crdt/updates/encoder.h"

#include <string>

#include "crdt/id_set.h"
#include "crdt/store.h"
#include "crdt/transaction.h"
#include "crdt/updates/encoder_walk.h"
#include "crdt/updates/merge.h"

namespace crdt {

void EncoderV1::write_id(ID id) {
  write_varuint(id.client.number());
  write_varuint(id.clock);
}

void EncoderV1::write_json(const Any& value) {
  std::string text;
  write_any_json(value, text);
  write_string(text);
}

uint8_t content_ref(const ItemContent& content) {
  switch (content.kind()) {
    case ItemContent::Kind::kAny: return 8;
    case ItemContent::Kind::kBinary: return 3;
    case ItemContent::Kind::kDeleted: return 1;
    case ItemContent::Kind::kDoc: return 9;
    case ItemContent::Kind::kJSON: return 2;
    case ItemContent::Kind::kEmbed: return 5;
    case ItemContent::Kind::kFormat: return 6;
    case ItemContent::Kind::kString: return 4;
    case ItemContent::Kind::kType: return 7;
  }
  return 0;
}

void encode_block(const Block& block, uint32_t offset, EncoderV1& out) {
  encoder_walk::encode_block(block, offset, out);
}

void write_blocks_from(const Store& store, const StateVector& state_vector, EncoderV1& out) {
  encoder_walk::write_blocks_from(store, state_vector, out);
}

std::vector<uint8_t> encode_state_diff_v1(const ReadTxn& txn, const StateVector& state_vector) {
  EncoderV1 out(1024);
  write_blocks_from(txn.store(), state_vector, out);
  DeleteSet::from_store(txn.store().blocks).encode(out);
  return merge_pending_v1(out.take(), txn.store());
}

}  // namespace crdt
