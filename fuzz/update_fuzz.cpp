// Fuzz target: arbitrary bytes are decoded as a version 1 update and applied to a
// fresh document; whatever the document then holds must encode to an update that
// decodes again, and loading what the engine wrote must give a document with the
// same clocks and deletions. Crafted input may contradict itself (an item that
// continues a collected range), so that check starts from the engine's own output;
// block boundaries may differ between loads, so bytes are not compared.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "crdt/doc.h"
#include "crdt/id_set.h"
#include "crdt/store.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/update.h"
#include "crdt/updates/encoder.h"

namespace {

struct Loaded {
  std::vector<uint8_t> encoded;
  crdt::StateVector state;
  crdt::IdSet deleted;
};

Loaded load(crdt::Update update) {
  crdt::Options options = crdt::Options::with_random_ids();
  options.client_id = crdt::ClientID::from_number(1);
  crdt::Doc doc(std::move(options));
  {
    crdt::TransactionMut txn = doc.transact_mut();
    (void)txn.apply_update(std::move(update));
    txn.commit();
  }
  crdt::Transaction txn = doc.transact();
  return Loaded{crdt::encode_state_diff_v1(txn, crdt::StateVector()), txn.store().blocks.get_state_vector(),
                crdt::DeleteSet::from_store(txn.store().blocks)};
}

// What the engine wrote must decode.
crdt::Update decode_own(const std::vector<uint8_t>& bytes) {
  auto update = crdt::Update::decode_v1(bytes);
  if (!update) std::abort();
  return std::move(*update);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto update = crdt::Update::decode_v1(std::span<const uint8_t>(data, size));
  if (!update) return 0;
  Loaded first = load(std::move(*update));
  Loaded second = load(decode_own(first.encoded));
  Loaded third = load(decode_own(second.encoded));
  if (third.state != second.state || third.deleted != second.deleted) std::abort();
  return 0;
}
