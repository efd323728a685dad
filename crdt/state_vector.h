// State vectors: for each client, the next clock a document expects from it, so
// that clocks 0 to clock - 1 are present. A missing client counts as clock 0.

#ifndef CRDT_STATE_VECTOR_H_
#define CRDT_STATE_VECTOR_H_

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "crdt/ids.h"

namespace crdt {

class StateVector {
 public:
  using Clocks = std::unordered_map<ClientID, uint32_t, ClientIDHash>;

  StateVector() = default;
  explicit StateVector(Clocks clocks) : clocks_(std::move(clocks)) {}

  // The client's clock, 0 when missing.
  uint32_t get(ClientID client) const;
  bool contains(ClientID client) const { return clocks_.contains(client); }
  void set(ClientID client, uint32_t clock) { clocks_[client] = clock; }
  // The entry becomes the larger of its value (0 when missing) and clock.
  void set_max(ClientID client, uint32_t clock);
  // The entry becomes the smaller of its value and clock; a missing one is clock.
  void set_min(ClientID client, uint32_t clock);
  void reserve(size_t n) { clocks_.reserve(n); }

  bool empty() const { return clocks_.empty(); }
  size_t size() const { return clocks_.size(); }
  // Entries in the map's own order, which nothing may rely on.
  auto begin() const { return clocks_.begin(); }
  auto end() const { return clocks_.end(); }

  bool operator==(const StateVector&) const = default;

 private:
  Clocks clocks_;
};

}  // namespace crdt

#endif  // CRDT_STATE_VECTOR_H_
