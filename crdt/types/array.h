// Arrays: the shared type of an ordered sequence of values, addressed by index.
// ArrayRef appends, removes and converts to Any; ArrayPrelim is a new array to
// insert, filled with its elements in order.

#ifndef CRDT_TYPES_ARRAY_H_
#define CRDT_TYPES_ARRAY_H_

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "crdt/any.h"
#include "crdt/block_iter.h"
#include "crdt/branch.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/types/input.h"

namespace crdt {

class MapPrelim;
class MapRef;

// A new array: its elements in order.
class ArrayPrelim {
 public:
  ArrayPrelim() = default;
  ArrayPrelim(std::initializer_list<In> elements) : elements_(elements) {}
  explicit ArrayPrelim(std::vector<In> elements) : elements_(std::move(elements)) {}

  void push_back(In value) { elements_.push_back(std::move(value)); }
  const std::vector<In>& elements() const { return elements_; }

  // Appends the elements to branch, a new array whose item is integrated.
  void integrate(TransactionMut& txn, BranchPtr branch) const;

 private:
  std::vector<In> elements_;
};

// The handle of an array; a plain pointer to its branch, valid while it exists.
class ArrayRef {
 public:
  explicit ArrayRef(BranchPtr branch) : branch_(branch) {}

  BranchPtr branch() const { return branch_; }
  // The number of elements.
  uint32_t len(const ReadTxn&) const { return branch_->content_len; }

  // Appends a new map, filled from value, after the last item; returns its handle.
  MapRef push_back(TransactionMut& txn, MapPrelim value) const;
  // Appends a string element.
  void push_back(TransactionMut& txn, std::string_view value) const;

  // Removes len elements from index on. Faults with "Index {} is outside of the
  // range of an array" or "Length exceeded" when they do not exist.
  void remove_range(TransactionMut& txn, uint32_t index, uint32_t len) const;

  // A cursor at the first element; read_value gives the elements in order.
  BlockIter iter() const { return BlockIter(branch_); }

  // The elements as an Any array. Faults when shared types nest deeper than
  // kMaxTypeDepth.
  Any to_json(const ReadTxn& txn) const;

  friend bool operator==(const ArrayRef&, const ArrayRef&) = default;

 private:
  BranchPtr branch_;
};

}  // namespace crdt

#endif  // CRDT_TYPES_ARRAY_H_
