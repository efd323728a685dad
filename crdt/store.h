// The state of one document behind its store lock (Store), and the inner block a
// Doc handle points to (StoreInner): the current options in an atomically
// replaceable cell, and the store with its lock.

#ifndef CRDT_STORE_H_
#define CRDT_STORE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "crdt/block.h"
#include "crdt/block_store.h"
#include "crdt/branch.h"
#include "crdt/doc.h"
#include "crdt/event.h"
#include "crdt/id_set.h"
#include "crdt/ids.h"
#include "crdt/slice.h"
#include "crdt/state_vector.h"
#include "crdt/store_lock.h"
#include "crdt/update.h"

namespace crdt {

using RootTypes =
    std::unordered_map<SharedString, std::unique_ptr<Branch>, SharedStringHash, SharedStringEq>;

struct Store {
  // Built from the options, with the item holding a subdocument as parent.
  Store(const Options& options, ItemPtr parent);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  ClientID client_id;  // the client of every item this document creates
  RootTypes types;
  BlockStore blocks;
  std::optional<PendingBlocks> pending_blocks;
  std::optional<IdSet> pending_deletes;
  std::unordered_map<DocAddr, Doc> subdocs;
  std::unordered_map<ItemPtr, std::unordered_set<BranchPtr>> linked_by;
  std::unique_ptr<StoreEvents> events;  // made on first subscription
  ItemPtr parent = nullptr;
  OffsetKind offset_kind;
  bool skip_gc;
  bool cleanup_formatting;

  // The root type of that name, or none; never creates one.
  BranchPtr get_root_type(std::string_view name) const;
  // The root type of that name, created with the kind when missing; an existing
  // undefined root takes the kind, any other keeps its own.
  BranchPtr get_or_create_root_type(SharedString name, const TypeRef& type_ref);

  // For each client of which local holds more than remote, the clock from which
  // remote lacks blocks; in the maps' own order.
  static std::vector<std::pair<ClientID, uint32_t>> diff_state_vectors(const StateVector& local,
                                                                       const StateVector& remote);

  // Splits the slice's item as needed and returns the item covering exactly the
  // slice. Faults when the slice's client is not in the store.
  ItemPtr materialize(const ItemSlice& slice);
};

struct StoreInner {
  StoreInner(Options options, ItemPtr parent);

  std::atomic<std::shared_ptr<const Options>> options;
  StoreLock lock;
  Store store;
  // Set when a write transaction's commit faulted while it was being destroyed;
  // every later transaction faults with it rather than read a broken store.
  std::shared_ptr<const std::string> commit_fault;
};

}  // namespace crdt

#endif  // CRDT_STORE_H_
