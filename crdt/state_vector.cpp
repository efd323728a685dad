/*
 * Reads and merges per-client clocks. set_max relies on operator[] inserting 0, so a missing entry
 * takes clock. In set_min, try_emplace makes a missing entry clock rather than 0.
 */
#include "crdt/state_vector.h"

#include <algorithm>

namespace crdt {

uint32_t StateVector::get(ClientID client) const {
  auto it = clocks_.find(client);
  return it != clocks_.end() ? it->second : 0;
}

void StateVector::set_max(ClientID client, uint32_t clock) {
  uint32_t& entry = clocks_[client];
  entry = std::max(entry, clock);
}

void StateVector::set_min(ClientID client, uint32_t clock) {
  auto [it, inserted] = clocks_.try_emplace(client, clock);
  if (!inserted) it->second = std::min(it->second, clock);
}

}  // namespace crdt
