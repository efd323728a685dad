// Maps: the shared type of keyed values. MapRef reads, sets, removes and iterates
// the keys of a branch; MapPrelim is a new map to insert, filled in one step.
// The latest value set under a key wins; removed keys read as absent.

#ifndef CRDT_TYPES_MAP_H_
#define CRDT_TYPES_MAP_H_

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/any.h"
#include "crdt/branch.h"
#include "crdt/out.h"
#include "crdt/shared_string.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/types/input.h"

namespace crdt {

class ArrayPrelim;
class ArrayRef;
class TextPrelim;
class TextRef;

// A new map: keys with values, integrated in the order they were first set.
class MapPrelim {
 public:
  using Entry = std::pair<SharedString, In>;

  MapPrelim() = default;
  // MapPrelim::from: a later pair replaces an earlier one with the same key.
  MapPrelim(std::initializer_list<std::pair<std::string_view, In>> entries);

  // Sets key to value, replacing a value set before under the same key.
  void insert(std::string_view key, In value);

  const std::vector<Entry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Fills branch, a new map whose item is integrated, with the entries.
  void integrate(TransactionMut& txn, BranchPtr branch) const;

 private:
  std::vector<Entry> entries_;
};

// Iteration over a map's live entries that hold a value, in the key map's own
// order. Valid while the map is not changed.
class MapIter {
 public:
  using Entry = std::pair<std::string_view, Out>;

  MapIter(BranchPtr branch, const ReadTxn& txn);

  // The next live entry, or none at the end.
  std::optional<Entry> next();

  // Range-for support: for (auto [key, value] : map.iter(txn)).
  class iterator {
   public:
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(MapIter* owner) : owner_(owner) { advance(); }
    const Entry& operator*() const { return *current_; }
    const Entry* operator->() const { return &*current_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    bool operator==(std::default_sentinel_t) const { return !current_; }

   private:
    void advance() { current_ = owner_->next(); }
    MapIter* owner_ = nullptr;
    std::optional<Entry> current_;
  };
  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() const { return {}; }

 private:
  KeyMap::const_iterator it_;
  KeyMap::const_iterator end_;
};

// Iteration over a map's live keys, in the key map's own order. Valid while the
// map is not changed.
class MapKeys {
 public:
  MapKeys(BranchPtr branch, const ReadTxn& txn);

  // The next key whose item is live, or none at the end.
  std::optional<std::string_view> next();

 private:
  KeyMap::const_iterator it_;
  KeyMap::const_iterator end_;
};

// The handle of a map; a plain pointer to its branch, valid while it exists.
class MapRef {
 public:
  explicit MapRef(BranchPtr branch) : branch_(branch) {}

  BranchPtr branch() const { return branch_; }

  // The value under key, or none when the key is absent or removed.
  std::optional<Out> get(const ReadTxn& txn, std::string_view key) const;

  // Sets key to a plain value (text, Any, bool, double, 32- or 64-bit integer).
  template <class T>
    requires std::constructible_from<Prelim, T>
  void insert(TransactionMut& txn, std::string_view key, T&& value) const {
    insert_prelim(txn, key, Prelim(std::forward<T>(value)));
  }
  // Sets key to a new nested map, text or array, filled from the prelim, and
  // returns its handle.
  MapRef insert(TransactionMut& txn, std::string_view key, MapPrelim value) const;
  TextRef insert(TransactionMut& txn, std::string_view key, TextPrelim value) const;
  ArrayRef insert(TransactionMut& txn, std::string_view key, ArrayPrelim value) const;
  // Sets key to an In value; returns the value as read back (a nested type's handle).
  Out insert(TransactionMut& txn, std::string_view key, In value) const;

  // Removes key; returns the value it had, or none when absent or removed.
  std::optional<Out> remove(TransactionMut& txn, std::string_view key) const;

  MapIter iter(const ReadTxn& txn) const { return MapIter(branch_, txn); }
  MapKeys keys(const ReadTxn& txn) const { return MapKeys(branch_, txn); }

  // The live entries as an Any map; an entry without a value reads as null.
  // Faults when shared types nest deeper than kMaxTypeDepth.
  Any to_json(const ReadTxn& txn) const;

  friend bool operator==(const MapRef&, const MapRef&) = default;

 private:
  // Integrates value under key and returns its item. Faults "Cannot insert empty
  // value" when the value has no content.
  ItemPtr insert_prelim(TransactionMut& txn, std::string_view key, Prelim value) const;

  BranchPtr branch_;
};

}  // namespace crdt

#endif  // CRDT_TYPES_MAP_H_
