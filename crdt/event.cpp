/*
 * Implements cancellable subscriptions, builds one change event per changed shared type, and emits
 * the document-level events at commit. Commit calls emit_change_events, which runs each branch's
 * own observers while building events and then runs deep observers per ancestor. The emit_*
 * helpers temporarily take the store's observer lists, so callbacks run while store().events is
 * null. Registration creates the list holders lazily under the store's exclusive lock.
 */
#include "crdt/event.h"

#include <algorithm>

#include "crdt/block.h"
#include "crdt/branch.h"
#include "crdt/fault.h"
#include "crdt/store.h"
#include "crdt/store_lock.h"
#include "crdt/transact.h"

namespace crdt {

// Subscription

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  // Cancelling before taking the other slot unregisters the callback this handle held; otherwise
  // it would keep firing with no handle left to stop it.
  if (this != &other) {
    cancel();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

// If the list has already been destroyed, lock fails and there is nothing to clear. The reset
// makes a second cancel, for example from the destructor, do nothing.
void Subscription::cancel() {
  if (std::shared_ptr<SlotBase> slot = slot_.lock()) slot->clear();
  slot_.reset();
}

// Event

XmlEvent XmlEvent::make(BranchPtr branch, ChangedKeys keys) {
  XmlEvent event;
  switch (branch->type_ref.kind) {
    case TypeKind::kXmlElement:
      event.node = XmlNodeKind::kElement;
      break;
    case TypeKind::kXmlFragment:
      event.node = XmlNodeKind::kFragment;
      break;
    case TypeKind::kXmlText:
      event.node = XmlNodeKind::kText;
      break;
    default:
      fault("Cannot build an XML event for a type that is not XML");
  }
  event.target = branch;
  event.current_target = branch;
  // The default key stands for the sequence, so its presence means children changed. This must be
  // read before keys is moved on the next line.
  event.children_changed = keys.contains(SharedString());
  event.keys = std::move(keys);
  return event;
}

BranchPtr Event::target() const {
  // Every alternative has target and current_target fields, so one generic lambda covers all five
  // kinds.
  return std::visit([](const auto& e) { return e.target; }, value_);
}

BranchPtr Event::current_target() const {
  return std::visit([](const auto& e) { return e.current_target; }, value_);
}

void Event::set_current_target(BranchPtr branch) {
  std::visit([branch](auto& e) { e.current_target = branch; }, value_);
}

// An XML element event is an XmlEvent, whose variant index maps to kXmlFragment, so elements are
// answered by that case too.
const ChangedKeys* Event::keys() const {
  switch (kind()) {
    case Kind::kMap:
      return &std::get<MapEvent>(value_).keys;
    case Kind::kXmlFragment:
      return &std::get<XmlEvent>(value_).keys;
    case Kind::kXmlText:
      return &std::get<XmlTextEvent>(value_).keys;
    default:
      return nullptr;
  }
}

// Each event is keyed by the length of its path from current target to target. The stable sort
// keeps commit order among equal lengths; for example, a depth-0 change comes before a depth-2
// one.
Events::Events(std::vector<const Event*> events) : events_(std::move(events)) {
  std::vector<std::pair<size_t, const Event*>> keyed;
  keyed.reserve(events_.size());
  for (const Event* e : events_) {
    keyed.emplace_back(Branch::relative_path(e->current_target(), e->target()).size(), e);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < keyed.size(); ++i) events_[i] = keyed[i].second;
}

std::optional<Event> make_change_event(TransactionMut& txn, BranchPtr branch, ChangedKeys keys) {
  std::optional<Event> event;
  switch (branch->type_ref.kind) {
    case TypeKind::kText:
      event.emplace(TextEvent{branch, branch});
      break;
    case TypeKind::kArray:
      event.emplace(ArrayEvent{branch, branch});
      break;
    case TypeKind::kMap:
      event.emplace(MapEvent{branch, branch, std::move(keys)});
      break;
    case TypeKind::kXmlElement:
    case TypeKind::kXmlFragment:
      event.emplace(XmlEvent::make(branch, std::move(keys)));
      break;
    case TypeKind::kXmlText:
      event.emplace(XmlTextEvent{branch, branch, std::move(keys)});
      break;
    case TypeKind::kXmlHook:
    case TypeKind::kSubDoc:
    case TypeKind::kUndefined:
      return std::nullopt;
  }
  if (branch->observers) branch->observers->observers.trigger(txn, *event);
  return event;
}

void emit_change_events(TransactionMut& txn) {
  // Copying changed_types is skipped when nothing changed.
  if (txn.changed_types.empty()) return;
  // A copy, as observers get the transaction and may change it meanwhile.
  std::vector<std::pair<BranchPtr, ChangedKeys>> changed(txn.changed_types.begin(),
                                                         txn.changed_types.end());
  std::vector<Event> events;
  // Deep observers hold pointers into the list, so it must never reallocate.
  events.reserve(changed.size());
  // Maps each ancestor that has deep observers to the indices of the events beneath it, including
  // the event of the ancestor itself.
  std::unordered_map<BranchPtr, std::vector<size_t>> deep_indices;
  for (auto& [branch, keys] : changed) {
    std::optional<Event> event = make_change_event(txn, branch, std::move(keys));
    if (!event) continue;
    events.push_back(std::move(*event));
    // The walk climbs from the changed branch through its parent items and stops at a root, where
    // item is null, or at a parent that is not a branch. An ancestor shared by several changed
    // types is appended to changed_ancestors once per type.
    for (BranchPtr type = branch;;) {
      txn.changed_ancestors.push_back(type);
      if (type->observers && type->observers->deep_observers.has_entries()) {
        deep_indices[type].push_back(events.size() - 1);
      }
      if (type->item == nullptr) break;
      type = type->item->parent.as_branch();
      if (type == nullptr) break;
    }
  }
  for (const auto& [branch, indices] : deep_indices) {
    std::vector<const Event*> list;
    list.reserve(indices.size());
    for (size_t i : indices) {
      // The current target is set just before each ancestor's call, so during that call it names
      // that ancestor. Ancestors are visited in the map's unspecified order, and later visits
      // overwrite it.
      events[i].set_current_target(branch);
      list.push_back(&events[i]);
    }
    branch->observers->deep_observers.trigger(txn, Events(std::move(list)));
  }
}

// Update and cleanup events

TransactionCleanupEvent TransactionCleanupEvent::make(TransactionMut& txn) {
  TransactionCleanupEvent event;
  // Copies of the states; the transaction computes them on first use, which is why txn is not
  // const.
  event.before_state = txn.before_state();
  event.after_state = txn.after_state();
  event.delete_set = txn.delete_set;
  return event;
}

namespace {

// Whether the transaction added or deleted anything.
bool changed_anything(TransactionMut& txn) {
  // A non-empty delete set counts as a change. Otherwise the state vectors are compared client by
  // client; for example, before {1:5} and after {1:7} differ.
  if (!txn.delete_set.empty()) return true;
  const StateVector& after = txn.after_state();
  const StateVector& before = txn.before_state();
  if (after.size() != before.size()) return true;
  for (const auto& [client, clock] : after) {
    if (!before.contains(client) || before.get(client) != clock) return true;
  }
  return false;
}

}  // namespace

void StoreEvents::emit_update_v1(TransactionMut& txn) {
  // Both checks come before encoding, so no update bytes are built when nobody listens or nothing
  // changed.
  if (!update_v1_events.has_entries() || !changed_anything(txn)) return;
  UpdateEvent event{encode_update_v1(txn)};
  update_v1_events.trigger(txn, event);
}

void StoreEvents::emit_update_v2(TransactionMut& txn) {
  if (!update_v2_events.has_entries() || !changed_anything(txn)) return;
  UpdateEvent event{encode_update_v2(txn)};
  update_v2_events.trigger(txn, event);
}

void StoreEvents::emit_transaction_cleanup(TransactionMut& txn) {
  if (!transaction_cleanup_events.has_entries()) return;
  TransactionCleanupEvent event = TransactionCleanupEvent::make(txn);
  transaction_cleanup_events.trigger(txn, event);
}

// The document's lists at commit

namespace {

template <class F>
void with_events_taken(TransactionMut& txn, F f) {
  // While the lists are taken, store().events is null, so a nested emit started from a callback
  // finds no lists and does nothing.
  std::unique_ptr<StoreEvents> events = std::move(txn.store().events);
  if (!events) return;
  f(*events);
  // Lists a callback created meanwhile are dropped, as the taken ones return.
  txn.store().events = std::move(events);
}

}  // namespace

void emit_before_commit(TransactionMut& txn) {
  with_events_taken(txn, [&](StoreEvents& e) { e.before_commit_events.trigger(txn); });
}

void emit_after_transaction(TransactionMut& txn) {
  with_events_taken(txn, [&](StoreEvents& e) { e.after_transaction_events.trigger(txn); });
}

// Cleanup observers run first, then version 1, then version 2, all within one taking of the lists.
void emit_cleanup_and_updates(TransactionMut& txn) {
  with_events_taken(txn, [&](StoreEvents& e) {
    e.emit_transaction_cleanup(txn);
    e.emit_update_v1(txn);
    e.emit_update_v2(txn);
  });
}

void emit_subdocs(TransactionMut& txn, SubdocChanges& changes) {
  with_events_taken(txn, [&](StoreEvents& e) {
    // Without subdoc observers, changes is left untouched, so all three maps remain with the
    // caller.
    if (!e.subdocs_events.has_entries()) return;
    SubdocsEvent event{std::move(changes.added), std::move(changes.removed),
                       std::move(changes.loaded)};
    e.subdocs_events.trigger(txn, event);
    // Only removed is moved back for the destruction that follows; added and loaded end with the
    // event.
    changes.removed = std::move(event.removed);
  });
}

void emit_destroy(TransactionMut& txn, const Doc& doc) {
  // The lists are never restored. They are destroyed at the end of this function, dropping every
  // registered callback after the destroy observers run.
  std::unique_ptr<StoreEvents> events = std::move(txn.store().events);
  if (events) events->destroy_events.trigger(txn, doc);
}

// Subscribing

namespace {

// Runs add on the document's observer lists under its store lock.
template <class Add>
Subscription with_store_events(const Doc& doc, Add add) {
  StoreInner& inner = doc.inner();
  // The exclusive guard is held while the lists are created and the callback is added, as
  // Observer::subscribe requires.
  ExclusiveStoreGuard guard(inner.lock);
  if (!inner.store.events) inner.store.events = std::make_unique<StoreEvents>();
  return add(*inner.store.events);
}

template <class Add>
Subscription with_branch_observers(const Doc& doc, BranchPtr branch, Add add) {
  ExclusiveStoreGuard guard(doc.inner().lock);
  // A branch gets its observer lists only on first subscription, which is why make_change_event
  // checks for null.
  if (!branch->observers) branch->observers = std::make_unique<BranchObservers>();
  return add(*branch->observers);
}

}  // namespace

Subscription observe_before_commit(const Doc& doc, std::function<void(TransactionMut&)> callback) {
  // Capturing callback by reference is sound because add runs before with_store_events returns.
  return with_store_events(
      doc, [&](StoreEvents& e) { return e.before_commit_events.subscribe(std::move(callback)); });
}

Subscription observe_after_transaction(const Doc& doc,
                                       std::function<void(TransactionMut&)> callback) {
  return with_store_events(doc, [&](StoreEvents& e) {
    return e.after_transaction_events.subscribe(std::move(callback));
  });
}

Subscription observe_transaction_cleanup(
    const Doc& doc, std::function<void(TransactionMut&, const TransactionCleanupEvent&)> callback) {
  return with_store_events(doc, [&](StoreEvents& e) {
    return e.transaction_cleanup_events.subscribe(std::move(callback));
  });
}

Subscription observe_update_v1(const Doc& doc,
                               std::function<void(TransactionMut&, const UpdateEvent&)> callback) {
  return with_store_events(
      doc, [&](StoreEvents& e) { return e.update_v1_events.subscribe(std::move(callback)); });
}

Subscription observe_update_v2(const Doc& doc,
                               std::function<void(TransactionMut&, const UpdateEvent&)> callback) {
  return with_store_events(
      doc, [&](StoreEvents& e) { return e.update_v2_events.subscribe(std::move(callback)); });
}

Subscription observe_subdocs(const Doc& doc,
                             std::function<void(TransactionMut&, const SubdocsEvent&)> callback) {
  return with_store_events(
      doc, [&](StoreEvents& e) { return e.subdocs_events.subscribe(std::move(callback)); });
}

Subscription observe_destroy(const Doc& doc,
                             std::function<void(TransactionMut&, const Doc&)> callback) {
  return with_store_events(
      doc, [&](StoreEvents& e) { return e.destroy_events.subscribe(std::move(callback)); });
}

Subscription observe(const Doc& doc, BranchPtr branch,
                     std::function<void(TransactionMut&, const Event&)> callback) {
  return with_branch_observers(
      doc, branch, [&](BranchObservers& o) { return o.observers.subscribe(std::move(callback)); });
}

Subscription observe_deep(const Doc& doc, BranchPtr branch,
                          std::function<void(TransactionMut&, const Events&)> callback) {
  return with_branch_observers(doc, branch, [&](BranchObservers& o) {
    return o.deep_observers.subscribe(std::move(callback));
  });
}

}  // namespace crdt
