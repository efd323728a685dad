/*
 * Looks up and creates the store's root types by name. Compares two state vectors to find, per
 * client, the clock from which the remote side lacks blocks. Splits an item so that a slice
 * becomes an item of its own, and copies the set of linking branches to each new piece.
 */
#include "crdt/store.h"

#include "crdt/fault.h"

namespace crdt {

Store::Store(const Options& options, ItemPtr parent)
    : client_id(options.client_id),
      blocks(options.offset_kind),
      parent(parent),
      offset_kind(options.offset_kind),
      skip_gc(options.skip_gc),
      cleanup_formatting(options.cleanup_formatting) {}

BranchPtr Store::get_root_type(std::string_view name) const {
  auto it = types.find(name);
  return it != types.end() ? it->second.get() : nullptr;
}

BranchPtr Store::get_or_create_root_type(SharedString name, const TypeRef& type_ref) {
  auto it = types.find(name);
  if (it == types.end()) {
    std::unique_ptr<Branch> branch = Branch::make(type_ref);
    branch->name = name;
    BranchPtr ptr = branch.get();
    types.emplace(std::move(name), std::move(branch));
    return ptr;
  }
  BranchPtr branch = it->second.get();
  if (branch->type_ref.kind == TypeKind::kUndefined) branch->type_ref = type_ref;
  return branch;
}

std::vector<std::pair<ClientID, uint32_t>> Store::diff_state_vectors(const StateVector& local,
                                                                     const StateVector& remote) {
  std::vector<std::pair<ClientID, uint32_t>> diff;
  // A remote with no entries lacks everything local holds, so every local client is listed from
  // clock 0.
  if (remote.empty()) {
    for (const auto& [client, clock] : local) diff.emplace_back(client, 0);
    return diff;
  }
  // An empty local vector has nothing to send, whatever remote holds.
  if (local.empty()) return diff;
  for (const auto& [client, remote_clock] : remote) {
    // A client is listed only when remote is behind. Example: local 5 and remote 3 gives (client,
    // 3); remote at 5 or more gives nothing.
    if (local.contains(client) && remote_clock < local.get(client)) {
      diff.emplace_back(client, remote_clock);
    }
  }
  for (const auto& [client, clock] : local) {
    // Local clients that remote has never seen are sent from clock 0.
    if (!remote.contains(client)) diff.emplace_back(client, 0);
  }
  return diff;
}

ItemPtr Store::materialize(const ItemSlice& slice) {
  ItemPtr item = slice.ptr;
  if (blocks.get_client(item->id.client) == nullptr) {
    fault("Cannot materialize a slice of a client the store does not hold");
  }
  if (slice.start > slice.end || slice.end >= item->len) {
    fault("Cannot materialize a slice outside its item");
  }
  // The linking set is copied before splitting, so that every piece carved out of a linked item
  // keeps the same linking branches.
  std::optional<std::unordered_set<BranchPtr>> links;
  if (item->is_linked()) {
    auto it = linked_by.find(item);
    if (it != linked_by.end()) links = it->second;
  }
  uint32_t end = slice.end;
  // Example: a 10-unit item and slice 3..6. The first split leaves the item from offset 3, 7 units
  // long, and end becomes 6 - 3 = 3. Since 7 != 4, the second split at 4 cuts off the right part,
  // so the returned item covers exactly the 4 units.
  if (slice.start > 0) {
    item = blocks.split_block(item, slice.start, OffsetKind::kUtf16);
    if (item == nullptr) fault("Cannot materialize a slice of an item the store does not hold");
    if (links) linked_by[item] = *links;
    end -= slice.start;
  }
  if (item->len != end + 1) {
    ItemPtr right = blocks.split_block(item, end + 1, OffsetKind::kUtf16);
    if (right == nullptr) fault("Cannot materialize a slice of an item the store does not hold");
    if (links) linked_by[right] = *links;
  }
  return item;
}

// The options are shared through the atomic cell, and the store is built from the same options.
StoreInner::StoreInner(Options opts, ItemPtr parent)
    : options(std::make_shared<const Options>(opts)), store(opts, parent) {}

}  // namespace crdt
