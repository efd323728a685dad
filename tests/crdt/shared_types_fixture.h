// Helpers for the shared-type tests: documents with fixed client ids and options,
// items placed straight through the transaction, and a look at one client's
// block list.

#ifndef TESTS_CRDT_SHARED_TYPES_FIXTURE_H_
#define TESTS_CRDT_SHARED_TYPES_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/block.h"
#include "crdt/doc.h"
#include "crdt/fault.h"
#include "crdt/store.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/update.h"
#include "crdt/updates/encoder.h"

namespace crdt::testing {

inline Doc make_doc(uint64_t client, OffsetKind offset_kind = OffsetKind::kBytes,
                    bool skip_gc = false) {
  Options options = Options::with_random_ids();
  options.client_id = ClientID::from_number(client);
  options.offset_kind = offset_kind;
  options.skip_gc = skip_gc;
  return Doc(options);
}

// The last item of a sequence, deleted or not; nullptr when it has none.
inline ItemPtr last_of(BranchPtr branch) {
  ItemPtr last = branch->start;
  while (last != nullptr && last->right != nullptr) last = last->right;
  return last;
}

// Appends a value at the end of a sequence.
inline ItemPtr append(TransactionMut& txn, BranchPtr branch, Prelim value) {
  ItemPosition position;
  position.parent = TypePtr::branch(branch);
  position.left = last_of(branch);
  return txn.create_item(position, std::move(value), nullptr);
}

// Sets a map key, as a map insertion does.
inline ItemPtr set_key(TransactionMut& txn, BranchPtr map, std::string_view key, Prelim value) {
  ItemPosition position;
  position.parent = TypePtr::branch(map);
  position.left = map->get(key);
  return txn.create_item(position, std::move(value), make_shared_string(key));
}

// Applies everything `from` holds to `to` through an encoded update.
inline void sync(const Doc& from, const Doc& to) {
  std::vector<uint8_t> bytes;
  {
    auto txn = from.transact();
    bytes = encode_state_diff_v1(txn, StateVector());
  }
  auto update = Update::decode_v1(bytes);
  ASSERT_TRUE(update.has_value());
  auto txn = to.transact_mut();
  ASSERT_TRUE(txn.apply_update(std::move(*update)).has_value());
}

// The shape of one block: its kind ('I' item, 'G' GC range, 'S' skip), clock,
// length, and for items whether they are deleted and what their content is.
struct BlockShape {
  char kind;
  uint32_t clock;
  uint32_t len;
  bool deleted = false;
  ItemContent::Kind content = ItemContent::Kind::kDeleted;

  bool operator==(const BlockShape&) const = default;
};

inline std::vector<BlockShape> blocks_of(const ReadTxn& txn, uint64_t client) {
  std::vector<BlockShape> shapes;
  const ClientBlockList* list = txn.store().blocks.get_client(ClientID::from_number(client));
  if (list == nullptr) return shapes;
  for (const Block& block : *list) {
    if (ItemPtr item = block.as_item()) {
      shapes.push_back({'I', item->id.clock, item->len, item->is_deleted(), item->content.kind()});
    } else {
      shapes.push_back({block.is_gc() ? 'G' : 'S', block.clock(), block.len()});
    }
  }
  return shapes;
}

inline BlockShape live(uint32_t clock, uint32_t len, ItemContent::Kind content) {
  return {'I', clock, len, false, content};
}
inline BlockShape deleted(uint32_t clock, uint32_t len,
                          ItemContent::Kind content = ItemContent::Kind::kDeleted) {
  return {'I', clock, len, true, content};
}
inline BlockShape gc_range(uint32_t clock, uint32_t len) { return {'G', clock, len}; }

// Runs fn and expects it to fault with exactly message.
template <class Fn>
void expect_fault(Fn&& fn, std::string_view message) {
  try {
    fn();
    ADD_FAILURE() << "expected the fault: " << message;
  } catch (const Fault& f) {
    EXPECT_EQ(std::string_view(f.what()), message);
  }
}

inline std::ostream& operator<<(std::ostream& os, const BlockShape& shape) {
  os << shape.kind << "[" << shape.clock << "+" << shape.len;
  if (shape.kind == 'I') {
    os << (shape.deleted ? " deleted" : "") << " content " << static_cast<int>(shape.content);
  }
  return os << "]";
}

}  // namespace crdt::testing

#endif  // TESTS_CRDT_SHARED_TYPES_FIXTURE_H_
