/*
 * Implements the map shared type over a branch's key table. Every write goes through
 * insert_under_key, which creates an item under the key with the key's current item as its left
 * neighbour. Readers ignore deleted items; MapIter also skips entries with no value, while MapKeys
 * lists them. Nested maps, texts and arrays are inserted as prelims whose branch is filled after
 * integration, and their handle is returned.
 */
#include "crdt/types/map.h"

#include "crdt/fault.h"
#include "crdt/types/array.h"
#include "crdt/types/branch_json.h"
#include "crdt/types/text.h"

namespace crdt {

namespace {

// Integrates value under key of branch, after the key's current item.
ItemPtr insert_under_key(TransactionMut& txn, BranchPtr branch, SharedString key, Prelim value) {
  // left is null when the key has no item yet.
  ItemPtr left = branch->get(*key);
  ItemPosition position{.parent = TypePtr::branch(branch), .left = left, .right = nullptr};
  ItemPtr item = txn.create_item(position, std::move(value), std::move(key));
  // create_item gives none for an empty value, which is reported as this fault.
  if (item == nullptr) fault("Cannot insert empty value");
  return item;
}

BranchPtr nested_branch(ItemPtr item) {
  // Callers expect every shared-type prelim to yield an item holding a branch; anything else
  // faults.
  BranchPtr branch = item->content.as_branch();
  if (branch == nullptr) fault("Defect: unexpected integrated type");
  return branch;
}

}  // namespace

// MapPrelim

MapPrelim::MapPrelim(std::initializer_list<std::pair<std::string_view, In>> entries) {
  entries_.reserve(entries.size());
  for (const auto& [key, value] : entries) insert(key, value);
}

void MapPrelim::insert(std::string_view key, In value) {
  // The linear search keeps keys in first-seen order, and a repeated key replaces its value in
  // place: {{"a",1},{"a",2}} holds one entry a=2 at a's first position.
  for (Entry& entry : entries_) {
    if (*entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(make_shared_string(key), std::move(value));
}

void MapPrelim::integrate(TransactionMut& txn, BranchPtr branch) const {
  // Entries are inserted in stored order, each as a new item of this transaction.
  for (const auto& [key, value] : entries_) {
    ItemPtr item = insert_under_key(txn, branch, key, value.into_prelim());
    if (!item->content.get_last()) fault("Defect: unexpected integrated type");
  }
}

// MapIter and MapKeys

MapIter::MapIter(BranchPtr branch, const ReadTxn&)
    : it_(branch->map.cbegin()), end_(branch->map.cend()) {}

std::optional<MapIter::Entry> MapIter::next() {
  while (it_ != end_) {
    const auto& [key, item] = *it_++;
    if (item->is_deleted()) continue;
    std::optional<Out> value = item->content.get_last();
    // An entry with no value is skipped here, whereas visit_map_entries passes it as null.
    if (!value) continue;
    return Entry(std::string_view(*key), std::move(*value));
  }
  return std::nullopt;
}

MapKeys::MapKeys(BranchPtr branch, const ReadTxn&)
    : it_(branch->map.cbegin()), end_(branch->map.cend()) {}

std::optional<std::string_view> MapKeys::next() {
  while (it_ != end_) {
    const auto& [key, item] = *it_++;
    // Lists every live key, including keys whose item has no value.
    if (!item->is_deleted()) return std::string_view(*key);
  }
  return std::nullopt;
}

// MapRef

std::optional<Out> MapRef::get(const ReadTxn&, std::string_view key) const {
  ItemPtr item = branch_->get(key);
  if (item == nullptr || item->is_deleted()) return std::nullopt;
  return item->content.get_last();
}

ItemPtr MapRef::insert_prelim(TransactionMut& txn, std::string_view key, Prelim value) const {
  return insert_under_key(txn, branch_, make_shared_string(key), std::move(value));
}

MapRef MapRef::insert(TransactionMut& txn, std::string_view key, MapPrelim value) const {
  return MapRef(nested_branch(insert_prelim(txn, key, In(std::move(value)).into_prelim())));
}

TextRef MapRef::insert(TransactionMut& txn, std::string_view key, TextPrelim value) const {
  return TextRef(nested_branch(insert_prelim(txn, key, std::move(value).into_prelim())));
}

ArrayRef MapRef::insert(TransactionMut& txn, std::string_view key, ArrayPrelim value) const {
  return ArrayRef(nested_branch(insert_prelim(txn, key, In(std::move(value)).into_prelim())));
}

Out MapRef::insert(TransactionMut& txn, std::string_view key, In value) const {
  ItemPtr item = insert_prelim(txn, key, value.into_prelim());
  std::optional<Out> last = item->content.get_last();
  if (!last) fault("Defect: unexpected integrated type");
  return std::move(*last);
}

std::optional<Out> MapRef::remove(TransactionMut& txn, std::string_view key) const {
  ItemPtr item = branch_->get(key);
  if (item == nullptr) return std::nullopt;
  std::optional<Out> result;
  // The result is the value only when the item was live; an already deleted item still goes to
  // delete_item, which then returns false.
  if (!item->is_deleted()) result = item->content.get_last();
  txn.delete_item(item);
  return result;
}

Any MapRef::to_json(const ReadTxn& txn) const {
  return branch_to_any(branch_, TypeKind::kMap, txn);
}

// A member of the document, defined here so that the document does not depend on the map.
MapRef Doc::get_or_insert_map(std::string_view name) const {
  return MapRef(get_or_insert_root(name, TypeRef::map()));
}

}  // namespace crdt
