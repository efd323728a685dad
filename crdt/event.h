// Events and observers: what a committed write transaction tells whoever listens.
// Commit builds one change event per changed shared type and, when observers are
// registered, calls them with the events, the transaction's update bytes (version
// 1 or 2), its before and after states and its subdocument changes.

#ifndef CRDT_EVENT_H_
#define CRDT_EVENT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "crdt/doc.h"
#include "crdt/id_set.h"
#include "crdt/shared_string.h"
#include "crdt/state_vector.h"

namespace crdt {

struct Branch;
using BranchPtr = Branch*;
class TransactionMut;
struct SubdocChanges;

// The changed keys of one type; a null key stands for its sequence.
using ChangedKeys = std::unordered_set<SharedString, SharedStringHash, SharedStringEq>;

// A registered callback; cancelling empties its slot, and the list drops the
// entry at its next trigger. Destroying the handle cancels.
class Subscription {
 public:
  Subscription() = default;
  Subscription(Subscription&& other) noexcept = default;
  Subscription& operator=(Subscription&& other) noexcept;
  ~Subscription() { cancel(); }

  // Stops further calls; safe from any thread, also from inside a callback.
  void cancel();

 private:
  template <class... Args>
  friend class Observer;
  struct SlotBase {
    virtual ~SlotBase() = default;
    virtual void clear() = 0;
  };
  explicit Subscription(std::weak_ptr<SlotBase> slot) : slot_(std::move(slot)) {}

  std::weak_ptr<SlotBase> slot_;
};

// One list of callbacks of one kind, called in subscription order.
template <class... Args>
class Observer {
 public:
  using Callback = std::function<void(Args...)>;

  // Adds callback to the list. REQUIRES: the document's store lock is held
  // exclusively (the list lives in the store).
  [[nodiscard]] Subscription subscribe(Callback callback) {
    auto slot = std::make_shared<Slot>(std::make_shared<const Callback>(std::move(callback)));
    slots_.push_back(slot);
    return Subscription(std::weak_ptr<Subscription::SlotBase>(slot));
  }

  // Calls every live callback with args, then drops cancelled entries. Entries
  // added by a callback are not called in this walk.
  void trigger(Args... args) {
    const size_t count = slots_.size();
    for (size_t i = 0; i < count; ++i) {
      std::shared_ptr<const Callback> callback = slots_[i]->callback.load();
      if (callback) (*callback)(args...);
    }
    std::erase_if(slots_, [](const std::shared_ptr<Slot>& slot) { return !slot->callback.load(); });
  }

  // Whether the list has entries (cancelled ones count until the next trigger).
  bool has_entries() const { return !slots_.empty(); }

 private:
  struct Slot : Subscription::SlotBase {
    explicit Slot(std::shared_ptr<const Callback> c) : callback(std::move(c)) {}
    void clear() override { callback.store(nullptr); }
    std::atomic<std::shared_ptr<const Callback>> callback;
  };

  std::vector<std::shared_ptr<Slot>> slots_;
};

// The change of a text.
struct TextEvent {
  BranchPtr target = nullptr;
  BranchPtr current_target = nullptr;
};

// The change of an array.
struct ArrayEvent {
  BranchPtr target = nullptr;
  BranchPtr current_target = nullptr;
};

// The change of a map: which keys changed.
struct MapEvent {
  BranchPtr target = nullptr;
  BranchPtr current_target = nullptr;
  ChangedKeys keys;
};

// The kind of an XML node.
enum class XmlNodeKind : uint8_t { kElement = 0, kFragment = 1, kText = 2 };

// The change of an XML element or fragment: its changed attributes and whether
// its children changed.
struct XmlEvent {
  XmlNodeKind node = XmlNodeKind::kElement;
  BranchPtr target = nullptr;
  BranchPtr current_target = nullptr;
  ChangedKeys keys;
  bool children_changed = false;

  // The event of branch, an XML element, fragment or text; faults for any other
  // kind. Children changed when keys holds the null key.
  static XmlEvent make(BranchPtr branch, ChangedKeys keys);
};

// The change of an XML text: its changed attributes (the null key: its text).
struct XmlTextEvent {
  BranchPtr target = nullptr;
  BranchPtr current_target = nullptr;
  ChangedKeys keys;
};

// The change of one shared type in one transaction.
class Event {
 public:
  enum class Kind : uint8_t { kText = 0, kArray = 1, kMap = 2, kXmlFragment = 3, kXmlText = 4 };
  using Value = std::variant<TextEvent, ArrayEvent, MapEvent, XmlEvent, XmlTextEvent>;

  explicit Event(Value value) : value_(std::move(value)) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  // The branch that changed.
  BranchPtr target() const;
  // The branch whose observers are being called.
  BranchPtr current_target() const;
  void set_current_target(BranchPtr branch);
  // The changed keys; nullptr for texts and arrays, which keep none.
  const ChangedKeys* keys() const;
  const Value& value() const { return value_; }

 private:
  Value value_;
};

// The events handed to a deep observer, shortest path from its branch first.
class Events {
 public:
  // Sorts stably by the length of each event's path from its current target
  // down to its target.
  explicit Events(std::vector<const Event*> events);

  size_t size() const { return events_.size(); }
  const Event& operator[](size_t i) const { return *events_[i]; }
  auto begin() const { return events_.begin(); }
  auto end() const { return events_.end(); }

 private:
  std::vector<const Event*> events_;
};

// The bytes of a transaction's update, in version 1 or version 2 form.
struct UpdateEvent {
  std::vector<uint8_t> update;
};

// The states around a transaction and what it deleted.
struct TransactionCleanupEvent {
  StateVector before_state;
  StateVector after_state;
  IdSet delete_set;

  // Copies of the transaction's states (computed on first use) and delete set.
  static TransactionCleanupEvent make(TransactionMut& txn);
};

// The subdocuments a transaction added, removed and asked to load.
struct SubdocsEvent {
  std::unordered_map<DocAddr, Doc> added;
  std::unordered_map<DocAddr, Doc> removed;
  std::unordered_map<DocAddr, Doc> loaded;
};

// The two observer lists of a shared type.
struct BranchObservers {
  Observer<TransactionMut&, const Event&> observers;
  Observer<TransactionMut&, const Events&> deep_observers;
};

// The observer lists of a document; the store holds them once one is registered.
struct StoreEvents {
  Observer<TransactionMut&> before_commit_events;
  Observer<TransactionMut&> after_transaction_events;
  Observer<TransactionMut&, const TransactionCleanupEvent&> transaction_cleanup_events;
  Observer<TransactionMut&, const UpdateEvent&> update_v1_events;
  Observer<TransactionMut&, const UpdateEvent&> update_v2_events;
  Observer<TransactionMut&, const SubdocsEvent&> subdocs_events;
  Observer<TransactionMut&, const Doc&> destroy_events;

  // Calls the version 1 update observers with the transaction's update, unless
  // the list is empty or the transaction added and deleted nothing.
  void emit_update_v1(TransactionMut& txn);
  // As emit_update_v1, with the version 2 form.
  void emit_update_v2(TransactionMut& txn);
  // Calls the cleanup observers, unless the list is empty.
  void emit_transaction_cleanup(TransactionMut& txn);
};

// Builds the event of a changed branch and calls the branch's own observers with
// it; none for kinds without events (XML hook, subdocument, undefined).
std::optional<Event> make_change_event(TransactionMut& txn, BranchPtr branch, ChangedKeys keys);

// Commit's change events: builds the event of every type in changed_types and
// calls its observers, records each changed type and its ancestors in
// changed_ancestors, then calls the deep observers on the way with their events.
void emit_change_events(TransactionMut& txn);

// Commit's calls of the document's lists. Each takes the lists out of the store
// while they run and puts them back after; nothing happens without lists.
void emit_before_commit(TransactionMut& txn);
void emit_after_transaction(TransactionMut& txn);
// The cleanup, version 1 update and version 2 update events, in this order.
void emit_cleanup_and_updates(TransactionMut& txn);
// Calls the subdocument observers when there are any; changes keeps its removed
// map for the destruction that follows, while added and loaded are handed over.
void emit_subdocs(TransactionMut& txn, SubdocChanges& changes);
// Takes the lists out of the store for good and calls the destroy observers.
void emit_destroy(TransactionMut& txn, const Doc& doc);

// The transaction's changes as one version 1 (or 2) update: the blocks its
// before state does not cover and its own delete set. The update events need
// them; the encoders define them (updates/encoder.cpp, updates/encoder_v2.cpp).
std::vector<uint8_t> encode_update_v1(TransactionMut& txn);
std::vector<uint8_t> encode_update_v2(TransactionMut& txn);

// Registers a callback on a document's list, creating its observer lists on first
// use. REQUIRES: no transaction is open on the document on this thread.
Subscription observe_before_commit(const Doc& doc, std::function<void(TransactionMut&)> callback);
Subscription observe_after_transaction(const Doc& doc,
                                       std::function<void(TransactionMut&)> callback);
Subscription observe_transaction_cleanup(
    const Doc& doc, std::function<void(TransactionMut&, const TransactionCleanupEvent&)> callback);
Subscription observe_update_v1(const Doc& doc,
                               std::function<void(TransactionMut&, const UpdateEvent&)> callback);
Subscription observe_update_v2(const Doc& doc,
                               std::function<void(TransactionMut&, const UpdateEvent&)> callback);
Subscription observe_subdocs(const Doc& doc,
                             std::function<void(TransactionMut&, const SubdocsEvent&)> callback);
Subscription observe_destroy(const Doc& doc,
                             std::function<void(TransactionMut&, const Doc&)> callback);

// Registers a callback on a shared type of doc for its own changes, or for the
// changes of it and everything nested in it. REQUIRES: as above.
Subscription observe(const Doc& doc, BranchPtr branch,
                     std::function<void(TransactionMut&, const Event&)> callback);
Subscription observe_deep(const Doc& doc, BranchPtr branch,
                          std::function<void(TransactionMut&, const Events&)> callback);

}  // namespace crdt

#endif  // CRDT_EVENT_H_
