// Write transactions: every change to a document happens inside one. It holds the
// store lock alone from creation to end, records what it changed (deleted and
// inserted ranges, changed types and keys, squash candidates, subdocuments), and
// commits when it ends. Also the two elementary edits: create_item and delete.

#ifndef CRDT_TRANSACT_H_
#define CRDT_TRANSACT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crdt/block.h"
#include "crdt/doc.h"
#include "crdt/id_set.h"
#include "crdt/state_vector.h"
#include "crdt/store.h"
#include "crdt/store_lock.h"
#include "crdt/transaction.h"

namespace crdt {

class TransactionMut;

struct Prelim;

// Subdocuments a transaction added, removed or asked to load, by identity.
struct SubdocChanges {
  std::unordered_map<DocAddr, Doc> added;
  std::unordered_map<DocAddr, Doc> removed;
  std::unordered_map<DocAddr, Doc> loaded;
};

class TransactionMut : public ReadTxn {
 public:
  // Takes the document's lock exclusively (blocking); called by Doc::transact_mut.
  // Faults when this thread already holds a transaction on the document.
  explicit TransactionMut(Doc doc, std::optional<std::vector<uint8_t>> origin = std::nullopt);
  TransactionMut(TransactionMut&&) = delete;
  // Commits unless already committed or unwinding, then releases the lock. A
  // fault in that commit is kept in the document, whose later transactions fault
  // with it; call commit() first to receive it here.
  ~TransactionMut();

  using ReadTxn::store;
  Store& store() { return *store_; }

  // Commits once; later calls do nothing.
  void commit();

  // The state before this transaction's own inserts, computed on first use.
  const StateVector& before_state();
  // The state including this transaction's inserts, computed on first use.
  const StateVector& after_state();

  // Creates an item of the local client with the next clock between the
  // position's neighbours and integrates it; none when the value is empty.
  ItemPtr create_item(const ItemPosition& position, Prelim value, SharedString parent_key);

  // Places the item among its neighbours and concurrent inserts, links it into
  // its parent, and hands it to the block store; none when its parent cannot be
  // found (the item then becomes a GC range).
  ItemPtr integrate_item(std::unique_ptr<Item> item);

  // Integrates a decoded update; what cannot be placed yet waits as pending (update.cpp).
  std::expected<void, UpdateError> apply_update(Update update);

  // Marks the item deleted with its nested content; false when it already was.
  bool delete_item(ItemPtr item);

  // Records a change of type under key (null: its sequence). Changes of a type
  // created in this transaction or lying in deleted content are not recorded.
  void mark_type_changed(BranchPtr type, const SharedString& key);

  // The subdocument changes, created empty on first use.
  SubdocChanges& subdoc_changes_mut();

  std::vector<ID> squash_candidates;
  IdSet delete_set;
  IdSet inserted_ranges;
  std::unordered_map<BranchPtr, ChangedKeys> changed_types;
  std::vector<BranchPtr> changed_ancestors;
  std::unique_ptr<SubdocChanges> subdoc_changes;
  std::optional<std::vector<uint8_t>> origin;
  bool local = true;
  bool committed = false;
  bool needs_format_cleanup = false;

 private:
  // Deletes one item; its nested items to delete next go to nested.
  bool delete_one(ItemPtr item, std::vector<ItemPtr>& nested);
  void resolve_conflicts(Item& item, BranchPtr parent);
  void integrate_content(ItemPtr item, BranchPtr parent);
  const StateVector& compute_state(std::optional<StateVector>& cell, bool after);

  ExclusiveStoreGuard guard_;
  int uncaught_at_start_;
  std::optional<StateVector> before_state_;
  std::optional<StateVector> after_state_;
  bool computing_state_ = false;
};

// A value ready to become one item: its content and, for a shared-type value, the
// step that fills the nested branch once the item holding it is integrated (so
// the nested items take later clocks). Plain values convert implicitly.
struct Prelim {
  ItemContent content;
  std::move_only_function<void(TransactionMut&, BranchPtr)> integrate;

  Prelim(ItemContent content);  // NOLINT
  Prelim(ItemContent content, std::move_only_function<void(TransactionMut&, BranchPtr)> fill);
  Prelim(Any value);            // NOLINT
  Prelim(std::string_view text);  // NOLINT
  Prelim(const char* text);     // NOLINT
  Prelim(std::string text);     // NOLINT
  Prelim(bool value);           // NOLINT
  Prelim(double value);         // NOLINT
  Prelim(int32_t value);        // NOLINT
  Prelim(int64_t value);        // NOLINT
};

}  // namespace crdt

#endif  // CRDT_TRANSACT_H_
