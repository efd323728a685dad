/*
 * Builds values to insert (Prelim) and the write transaction. A transaction holds the document's
 * lock until destroyed, records what it inserts and deletes in inserted_ranges and delete_set, and
 * commits once, either explicitly or from its destructor. New items pass from create_item to
 * integrate_item. That method resolves the parent, orders concurrent inserts with
 * resolve_conflicts, links the item and updates the parent's lengths, then lets integrate_content
 * handle deleted, document and format content. delete_item marks an item deleted and, through an
 * explicit stack, every live item of the types nested below it.
 */
#include "crdt/transact.h"

#include <exception>
#include <utility>

#include "crdt/commit.h"
#include "crdt/fault.h"

namespace crdt {

// Prelim

Prelim::Prelim(ItemContent content) : content(std::move(content)) {}
// fill runs after integration, with the new item's nested branch, and only when its content is a
// branch.
Prelim::Prelim(ItemContent content, std::move_only_function<void(TransactionMut&, BranchPtr)> fill)
    : content(std::move(content)), integrate(std::move(fill)) {}
// A plain value becomes any-content holding that single value; the other scalar constructors route
// through here.
Prelim::Prelim(Any value) : content(ItemContent::any({std::move(value)})) {}
Prelim::Prelim(std::string_view text) : Prelim(Any::string(std::string(text))) {}
Prelim::Prelim(const char* text) : Prelim(Any::string(std::string(text))) {}
Prelim::Prelim(std::string text) : Prelim(Any::string(std::move(text))) {}
Prelim::Prelim(bool value) : Prelim(Any::boolean(value)) {}
Prelim::Prelim(double value) : Prelim(Any::floating(value)) {}
Prelim::Prelim(int32_t value) : Prelim(Any::integer(value)) {}
Prelim::Prelim(int64_t value) : Prelim(Any::integer(value)) {}

// TransactionMut

TransactionMut::TransactionMut(Doc doc, std::optional<std::vector<uint8_t>> origin_tag)
    : ReadTxn(doc, &doc.inner().store),
      origin(std::move(origin_tag)),
      guard_(doc.inner().lock),
      uncaught_at_start_(std::uncaught_exceptions()) {
  // After an implicit commit has faulted, no write transaction may open. The lock already taken by
  // guard_ is released as the constructed members unwind.
  if (doc.inner().commit_fault) fault(*doc.inner().commit_fault);
}

TransactionMut::~TransactionMut() {
  // A destructor must not throw: a fault in the implicit commit is kept in the
  // document instead. While unwinding from a fault, the operation is over and the
  // document is dropped with it, so nothing is committed.
  if (!committed && std::uncaught_exceptions() == uncaught_at_start_) {
    try {
      commit();
    } catch (const std::exception& e) {
      // The message is kept for the constructor check, so every later write transaction faults
      // with it.
      doc_.inner().commit_fault = std::make_shared<const std::string>(e.what());
    } catch (...) {
      doc_.inner().commit_fault = std::make_shared<const std::string>("Commit failed");
    }
  }
  // The lock is released only after the implicit commit, so the commit runs under it.
  guard_.release();
}

void TransactionMut::commit() {
  if (committed) return;
  // The flag is set first, so a fault inside commit_transaction, or a second call, never commits
  // twice.
  committed = true;
  commit_transaction(*this);
}

const StateVector& TransactionMut::compute_state(std::optional<StateVector>& cell, bool after) {
  if (cell) return *cell;
  // Faults if a state is asked for again while it is still being computed.
  if (computing_state_) fault("State vector asked for while it is being computed");
  computing_state_ = true;
  // The block store already includes this transaction's items, so the before-state lowers each
  // client to its first inserted start and the after-state raises it to its last inserted end.
  // Example: blocks at 10 and an inserted range from 7 to 10 give before 7 and after 10. This lets
  // the before-state be computed lazily, late in the transaction.
  StateVector state = store().blocks.get_state_vector();
  for (const auto& [client, ranges] : inserted_ranges) {
    if (ranges.empty()) continue;
    if (after) {
      state.set_max(client, ranges[ranges.size() - 1].end);
    } else {
      state.set_min(client, ranges[0].start);
    }
  }
  cell = std::move(state);
  computing_state_ = false;
  return *cell;
}

const StateVector& TransactionMut::before_state() { return compute_state(before_state_, false); }

const StateVector& TransactionMut::after_state() { return compute_state(after_state_, true); }

SubdocChanges& TransactionMut::subdoc_changes_mut() {
  if (!subdoc_changes) subdoc_changes = std::make_unique<SubdocChanges>();
  return *subdoc_changes;
}

void TransactionMut::mark_type_changed(BranchPtr type, const SharedString& key) {
  if (ItemPtr owner = type->item) {
    const StateVector& before = before_state();
    // Changes inside a type whose item was created in this transaction (its clock is not below the
    // before-state) or is deleted are not recorded. Root types, which have no item, are always
    // recorded.
    if (before.get(owner->id.client) <= owner->id.clock || owner->is_deleted()) return;
  }
  changed_types[type].insert(key);
}

ItemPtr TransactionMut::create_item(const ItemPosition& position, Prelim value,
                                   SharedString parent_key) {
  ItemPtr left = position.left;
  ItemPtr right = position.right;
  std::optional<ID> origin_id;
  // origin is the left neighbour's last unit; right_origin is the right neighbour's first unit.
  if (left != nullptr) origin_id = left->last_id();
  ClientID client = store().client_id;
  // The new id takes the next free clock of this document's client in the block store.
  ID id(client, store().blocks.get_clock(client));
  std::optional<ID> right_origin;
  if (right != nullptr) right_origin = right->id;
  std::unique_ptr<Item> item = Item::make(id, left, origin_id, right, right_origin, position.parent,
                                          std::move(parent_key), std::move(value.content), &store().blocks.arena);
  if (!item) return nullptr;
  ItemPtr result = integrate_item(std::move(item));
  // Nested content is filled only once the branch is integrated, so its own items see a valid
  // parent.
  if (result != nullptr && value.integrate) {
    if (BranchPtr nested = result->content.as_branch()) value.integrate(*this, nested);
  }
  return result;
}

namespace {

bool same_item(ItemPtr a, ItemPtr b) {
  // Null matches only null; otherwise items match by id, not by address.
  if (a == nullptr || b == nullptr) return a == b;
  return a->id == b->id;
}

// The oldest item of a key's chain, or none when the key was never set.
ItemPtr oldest_of_key(const Branch& parent, const SharedString& key) {
  ItemPtr item = parent.get(*key);
  while (item != nullptr && item->left != nullptr) item = item->left;
  return item;
}

}  // namespace

ItemPtr TransactionMut::integrate_item(std::unique_ptr<Item> owned) {
  Store& s = store();
  // Decoded items come from the heap; the document keeps its own in its arena.
  owned = Item::move_into(std::move(owned), s.blocks.arena);
  Item& item = *owned;
  // An item is linked beside its left neighbour (else its right one), so it joins
  // that neighbour's type and key. The wire form names a parent only for items
  // without neighbours, but a block cut at clocks already known keeps the parent
  // it named; linked into another type's list it would be out of reach of its own
  // parent, stay live when that parent is deleted and outlive its collection.
  if (ItemPtr neighbour = item.left != nullptr ? item.left : item.right) {
    if (BranchPtr branch = neighbour->parent.as_branch()) {
      item.parent = TypePtr::branch(branch);
      item.parent_key = neighbour->parent_key;
    }
  }

  BranchPtr parent = nullptr;
  // A named parent creates an undefined root when missing. An id parent must name an item holding
  // a branch, and an unknown parent resolves to none.
  switch (item.parent.kind()) {
    case TypePtr::Kind::kBranch:
      parent = item.parent.as_branch();
      break;
    case TypePtr::Kind::kNamed:
      parent = s.get_or_create_root_type(*item.parent.as_name(), TypeRef::undefined());
      break;
    case TypePtr::Kind::kID:
      if (ItemPtr holder = s.blocks.get_item(*item.parent.as_id())) {
        parent = holder->content.as_branch();
      }
      break;
    case TypePtr::Kind::kUnknown:
      break;
  }
  if (parent == nullptr) {
    // With no parent, the range is still recorded as inserted and deleted and kept as a gc block,
    // so its clocks stay held. The caller gets null.
    delete_set.insert(item.id, item.len);
    inserted_ranges.insert(item.id, item.len);
    s.blocks.push_block(Block::gc(BlockRange{item.id, item.len}));
    return nullptr;
  }
  item.parent = TypePtr::branch(parent);

  // Concurrent when some item may sit between the origins. That happens with no left where the
  // right already has a left, with no left and no right, or when left's right is no longer the
  // item's right.
  bool concurrent =
      (item.left == nullptr && (item.right == nullptr || item.right->left != nullptr)) ||
      (item.left != nullptr && !same_item(item.left->right, item.right));
  if (concurrent) resolve_conflicts(item, parent);

  // Linked after left, else at the start of the sequence, else in front of the oldest item of its
  // key.
  if (item.left != nullptr) {
    item.right = item.left->right;
    item.left->right = &item;
  } else if (!item.parent_key) {
    item.right = parent->start;
    parent->start = &item;
  } else {
    item.right = oldest_of_key(*parent, item.parent_key);
  }
  if (item.right != nullptr) {
    item.right->left = &item;
  } else if (item.parent_key) {
    parent->map.insert_or_assign(item.parent_key, &item);
    if (item.left != nullptr) delete_item(item.left);
  }

  // Any sequence insert invalidates the cached position marker.
  if (!item.parent_key) parent->marker = SequenceMarker();
  // Only live countable sequence items count toward block_len and content_len.
  if (!item.parent_key && item.is_countable() && !item.is_deleted()) {
    parent->block_len += item.len;
    parent->content_len += item.content.len(s.offset_kind);
  }
  inserted_ranges.insert(item.id, item.len);
  // The pointer is taken before owned moves into the block store.
  ItemPtr ptr = owned.get();
  s.blocks.push_block(Block::item(std::move(owned)));
  integrate_content(ptr, parent);
  mark_type_changed(parent, ptr->parent_key);
  bool parent_deleted = parent->item != nullptr && parent->item->is_deleted();
  // Deleted at once when its parent type is deleted, or when it is a map entry with a newer value
  // to its right.
  if (parent_deleted || (ptr->parent_key && ptr->right != nullptr)) delete_item(ptr);
  return ptr;
}

// Orders an item against others inserted between the same origins. Example: clients 1 and 2 both
// insert after A, before B. Client 2's item meets client 1's, and since 1 < 2 it goes left of the
// new item. Client 1's item meets client 2's with the same right origin and stops, so its left
// stays A.
void TransactionMut::resolve_conflicts(Item& item, BranchPtr parent) {
  ItemPtr left = item.left;
  ItemPtr o;
  if (left != nullptr) {
    o = left->right;
  } else if (item.parent_key) {
    o = oldest_of_key(*parent, item.parent_key);
  } else {
    o = parent->start;
  }
  std::unordered_set<ID, IDHash> before_origin;
  std::unordered_set<ID, IDHash> conflicting;
  for (; o != nullptr; o = o->right) {
    if (item.right != nullptr && o->id == item.right->id) break;
    before_origin.insert(o->id);
    conflicting.insert(o->id);
    if (item.origin == o->origin) {
      if (o->id.client < item.id.client) {
        left = o;
        conflicting.clear();
      } else if (item.right_origin == o->right_origin) {
        break;
      }
    } else {
      // A candidate whose origin is not among the items already scanned lies outside the conflict,
      // so the scan ends.
      if (!o->origin) break;
      ItemPtr x = store().blocks.get_item(*o->origin);
      if (x == nullptr || !before_origin.contains(x->id)) break;
      // An item whose origin was scanned but is outside the current conflicting set goes left of
      // the new item.
      if (!conflicting.contains(x->id)) {
        left = o;
        conflicting.clear();
      }
    }
  }
  item.left = left;
}

void TransactionMut::integrate_content(ItemPtr item, BranchPtr parent) {
  switch (item->content.kind()) {
    case ItemContent::Kind::kDeleted:
      // Deleted content records its whole stored length in the delete set.
      delete_set.insert(item->id, *item->content.as_deleted());
      item->mark_deleted();
      break;
    case ItemContent::Kind::kDoc: {
      DocContent& content = *item->content.as_doc();
      content.parent = WeakDoc(doc_);
      Doc subdoc = content.doc;
      {
        // A short transaction on the subdocument sets its parent item. This holds a second store
        // lock on this thread.
        TransactionMut sub(subdoc);
        sub.store().parent = item;
        sub.commit();
      }
      SubdocChanges& changes = subdoc_changes_mut();
      changes.added.insert_or_assign(subdoc.addr(), subdoc);
      // The subdocument is recorded as added, and as loaded when its options ask for loading.
      if (subdoc.options()->should_load) changes.loaded.insert_or_assign(subdoc.addr(), subdoc);
      break;
    }
    case ItemContent::Kind::kFormat:
      // The flag lets cleanup_text_formatting consider later deletions in this type.
      parent->holds_formatting = true;
      break;
    default:
      break;
  }
}

bool TransactionMut::delete_item(ItemPtr item) {
  // Nested types may nest deeply, so their content is deleted from an explicit
  // stack of pending lists, in the order a depth-first recursion would take.
  std::vector<ItemPtr> nested;
  // Returns false without work when the item is already deleted.
  if (!delete_one(item, nested)) return false;
  struct Pending {
    std::vector<ItemPtr> items;
    size_t next = 0;
  };
  std::vector<Pending> stack;
  if (!nested.empty()) stack.push_back(Pending{std::move(nested), 0});
  while (!stack.empty()) {
    // top is not used after the push below, which may move it.
    Pending& top = stack.back();
    if (top.next == top.items.size()) {
      stack.pop_back();
      continue;
    }
    ItemPtr child = top.items[top.next++];
    ID id = child->id;
    std::vector<ItemPtr> grandchildren;
    if (!delete_one(child, grandchildren)) {
      // Map entries are queued whether deleted or not; a child found already deleted has its id
      // kept in squash_candidates.
      squash_candidates.push_back(id);
    } else if (!grandchildren.empty()) {
      stack.push_back(Pending{std::move(grandchildren), 0});
    }
  }
  return true;
}

bool TransactionMut::delete_one(ItemPtr item, std::vector<ItemPtr>& nested) {
  if (item->is_deleted()) return false;
  BranchPtr parent = item->parent.as_branch();
  // Lengths change only for countable sequence items, mirroring integrate_item, and the marker is
  // reset.
  if (parent != nullptr && item->is_countable() && !item->parent_key) {
    parent->marker = SequenceMarker();
    parent->block_len -= item->len;
    parent->content_len -= item->content.len(store().offset_kind);
  }
  item->mark_deleted();
  delete_set.insert(item->id, item->len);
  if (parent != nullptr) mark_type_changed(parent, item->parent_key);
  switch (item->content.kind()) {
    case ItemContent::Kind::kDoc: {
      const Doc& subdoc = item->content.as_doc()->doc;
      SubdocChanges& changes = subdoc_changes_mut();
      // A subdocument added and removed in one transaction cancels out; only one added earlier is
      // reported as removed.
      if (changes.added.erase(subdoc.addr()) == 0) {
        changes.removed.insert_or_assign(subdoc.addr(), subdoc);
      }
      break;
    }
    case ItemContent::Kind::kType: {
      BranchPtr branch = item->content.as_branch();
      // A deleted type's own changes are dropped. Its live sequence children and all its map
      // entries are queued for deletion.
      changed_types.erase(branch);
      for (ItemPtr child = branch->start; child != nullptr; child = child->right) {
        if (!child->is_deleted()) nested.push_back(child);
      }
      for (const auto& [key, child] : branch->map) nested.push_back(child);
      break;
    }
    default:
      break;
  }
  return true;
}

}  // namespace crdt
