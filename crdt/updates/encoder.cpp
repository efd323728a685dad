/*
 * Writes version 1 updates as one byte stream. EncoderV1 writes ids as the client number then the
 * clock, and JSON as length-prefixed text; the block walk in encoder_walk puts every other field
 * into the same stream. encode_state_diff_v1 writes the blocks past a state vector and the store's
 * whole delete set, then hands the bytes to merge_pending_v1 with the store. encode_update_v1
 * writes what the transaction added since its before state, with the transaction's delete set.
 * Update::encode_diff writes a decoded update back in the same layout.
 */
#include "crdt/updates/encoder.h"

#include <algorithm>
#include <string>

#include "crdt/event.h"
#include "crdt/id_set.h"
#include "crdt/store.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/update.h"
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

std::vector<uint8_t> encode_update_v1(TransactionMut& txn) {
  EncoderV1 out(1024);
  const StateVector& before = txn.before_state();
  write_blocks_from(txn.store(), before, out);
  txn.delete_set.encode(out);
  return out.take();
}

// Leading skip ranges and blocks the state vector fully covers are passed over, and the first
// remaining block is cut at the known clock. For example, if 7 is known and the first block starts
// at 5, the offset is 2 and the section head gives clock 7. Skip ranges after the first block are
// written as info 10.
void Update::encode_diff(const StateVector& state_vector, EncoderV1& out) const {
  struct Section {
    ClientID client;
    const BlockQueue* queue;
    size_t first;
    uint32_t offset;
  };
  std::vector<Section> sections;
  for (const auto& [client, queue] : blocks) {
    uint32_t known = state_vector.get(client);
    size_t first = 0;
    while (first < queue.size() && (queue[first].is_skip() || queue[first].end() <= known)) ++first;
    if (first == queue.size()) continue;
    uint32_t clock = queue[first].clock();
    sections.push_back(Section{client, &queue, first, known > clock ? known - clock : 0});
  }
  std::sort(sections.begin(), sections.end(),
            [](const Section& a, const Section& b) { return a.client > b.client; });
  out.write_varuint(sections.size());
  for (const Section& section : sections) {
    const BlockQueue& queue = *section.queue;
    const Block& first = queue[section.first];
    out.write_varuint(queue.size() - section.first);
    out.write_varuint(section.client.number());
    out.write_varuint(first.clock() + section.offset);
    encode_block(first, section.offset, out);
    for (size_t i = section.first + 1; i < queue.size(); ++i) encode_block(queue[i], 0, out);
  }
  delete_set.encode(out);
}

std::vector<uint8_t> Update::encode_v1() const {
  EncoderV1 out(1024);
  // An empty state vector covers nothing, so every section is written in full.
  encode_diff(StateVector(), out);
  return out.take();
}

}  // namespace crdt
