#include "crdt/types/array.h"

#include <string>

#include "crdt/fault.h"
#include "crdt/types/branch_json.h"
#include "crdt/types/map.h"

namespace crdt {

namespace {

[[noreturn]] void fault_index(uint32_t index) {
  fault("Index " + std::to_string(index) + " is outside of the range of an array");
}

// Integrates value after the last item of branch, deleted items included.
ItemPtr append(TransactionMut& txn, BranchPtr branch, Prelim value) {
  // The cursor counts content units; string items (which arrive only in stored
  // data) make the block length a different number, so the end is found by the
  // content length.
  uint32_t n = branch->content_len;
  BlockIter cursor(branch);
  if (!cursor.try_forward(txn, n)) fault_index(n);
  // The new item goes after the last one, which keeps its place as the marker
  // for the next append.
  SequenceMarker last = cursor.at_end() ? cursor.place(txn) : SequenceMarker();
  ItemPtr item = cursor.insert_value(txn, std::move(value));
  if (item == nullptr) fault("cannot insert empty value");
  branch->marker = last;
  return item;
}

}  // namespace

void ArrayPrelim::integrate(TransactionMut& txn, BranchPtr branch) const {
  for (const In& value : elements_) {
    ItemPtr item = append(txn, branch, value.into_prelim());
    if (!item->content.get_last()) fault("Defect: unexpected integrated type");
  }
}

MapRef ArrayRef::push_back(TransactionMut& txn, MapPrelim value) const {
  ItemPtr item = append(txn, branch_, In(std::move(value)).into_prelim());
  BranchPtr nested = item->content.as_branch();
  if (nested == nullptr) fault("Defect: unexpected integrated type");
  return MapRef(nested);
}

void ArrayRef::push_back(TransactionMut& txn, std::string_view value) const {
  append(txn, branch_, Prelim(value));
}

void ArrayRef::remove_range(TransactionMut& txn, uint32_t index, uint32_t len) const {
  BlockIter cursor(branch_);
  if (!cursor.try_forward(txn, index)) fault_index(index);
  // Deleting from the cursor's item on leaves the live elements before it alone.
  SequenceMarker at = cursor.place(txn);
  cursor.remove(txn, len);
  branch_->marker = at;
}

Any ArrayRef::to_json(const ReadTxn& txn) const {
  return branch_to_any(branch_, TypeKind::kArray, txn);
}

}  // namespace crdt
