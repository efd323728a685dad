#include "server/mcp/session_rules.h"

#include <algorithm>
#include <utility>

namespace ostrel::mcp {

SessionRules::SessionRules(SessionLimits limits) : limits_(limits) {}

uint64_t SessionRules::add(Entry entry) {
  const uint64_t seq = next_seq_++;
  pending_bytes_ += entry.bytes;
  answer_bytes_ += entry.answer_bytes;
  ++awaited_;
  if (entry.lane != Lane::kWrite) ++counted_;
  entries_.emplace(seq, std::move(entry));
  return seq;
}

uint64_t SessionRules::read_request(Lane lane, std::optional<RequestId> id, size_t line_bytes,
                                    Decision& decision) {
  const uint64_t seq = add(Entry{.lane = lane, .id = std::move(id), .bytes = line_bytes});
  switch (lane) {
    case Lane::kAtOnce:
      decision.start.push_back(seq);
      break;
    case Lane::kWrite:
      write_line_.push_back(seq);
      decision.start.push_back(seq);
      break;
    case Lane::kHeavy:
      entries_.at(seq).waiting = true;
      heavy_queue_.push_back(seq);
      start_heavy(decision);
      break;
  }
  return seq;
}

uint64_t SessionRules::read_own_answer(size_t bytes) {
  return add(Entry{.lane = Lane::kAtOnce, .id = std::nullopt, .bytes = bytes, .answer_bytes = bytes});
}

Decision SessionRules::write_ready(uint64_t seq) {
  Decision decision;
  const auto it = entries_.find(seq);
  const bool in_line = std::find(write_line_.begin(), write_line_.end(), seq) != write_line_.end();
  if (it == entries_.end() || !in_line) {
    // It has ended already: its job has nothing left to do.
    decision.drop.push_back(seq);
    return decision;
  }
  it->second.write_ready = true;
  start_write(decision);
  return decision;
}

Decision SessionRules::answered(uint64_t seq, size_t bytes) {
  Decision decision;
  const auto it = entries_.find(seq);
  if (it == entries_.end()) return decision;
  Entry& entry = it->second;
  entry.bytes += bytes;
  entry.answer_bytes += bytes;
  pending_bytes_ += bytes;
  answer_bytes_ += bytes;
  leave(seq, entry, decision);
  return decision;
}

Decision SessionRules::finished(uint64_t seq) {
  Decision decision;
  const auto it = entries_.find(seq);
  if (it == entries_.end()) return decision;
  Entry& entry = it->second;
  not_wanted(entry);
  pending_bytes_ -= entry.bytes;
  answer_bytes_ -= entry.answer_bytes;
  if (entry.lane != Lane::kWrite) --counted_;
  leave(seq, entry, decision);
  entries_.erase(it);
  // Less waits to be written: a heavy request may start.
  start_heavy(decision);
  return decision;
}

Decision SessionRules::cancel(const RequestId& id) {
  Decision decision;
  for (auto& [seq, entry] : entries_) {
    if (!entry.wanted || entry.id != id) continue;
    not_wanted(entry);
    if (entry.waiting) {
      entry.waiting = false;
      heavy_queue_.erase(std::find(heavy_queue_.begin(), heavy_queue_.end(), seq));
      decision.drop.push_back(seq);
    }
  }
  return decision;
}

void SessionRules::client_gone() { past_budget_ = true; }

Decision SessionRules::deadline_passed() {
  Decision decision;
  starting_heavy_ = false;
  for (const uint64_t seq : heavy_queue_) {
    Entry& entry = entries_.at(seq);
    entry.waiting = false;
    not_wanted(entry);
    decision.drop.push_back(seq);
  }
  heavy_queue_.clear();
  return decision;
}

bool SessionRules::may_read() const {
  return past_budget_ || entries_.empty() ||
         (counted_ < limits_.max_pending_requests && pending_bytes_ < limits_.max_pending_bytes);
}

bool SessionRules::wanted(uint64_t seq) const {
  const auto it = entries_.find(seq);
  return it != entries_.end() && it->second.wanted;
}

void SessionRules::not_wanted(Entry& entry) {
  if (!entry.wanted) return;
  entry.wanted = false;
  --awaited_;
}

void SessionRules::leave(uint64_t seq, Entry& entry, Decision& decision) {
  if (entry.waiting) {
    entry.waiting = false;
    heavy_queue_.erase(std::find(heavy_queue_.begin(), heavy_queue_.end(), seq));
    decision.drop.push_back(seq);
  }
  if (entry.holds_place) {
    entry.holds_place = false;
    --heavy_running_;
    start_heavy(decision);
  }
  if (entry.lane != Lane::kWrite) return;
  const auto at = std::find(write_line_.begin(), write_line_.end(), seq);
  if (at == write_line_.end()) return;
  if (at == write_line_.begin() && write_running_) {
    write_running_ = false;
  } else if (entry.write_ready) {
    // Ended before its turn came: its job never runs.
    entry.write_ready = false;
    decision.drop.push_back(seq);
  }
  write_line_.erase(at);
  start_write(decision);
}

void SessionRules::start_heavy(Decision& decision) {
  while (starting_heavy_ && !heavy_queue_.empty() &&
         heavy_running_ < std::max<size_t>(1, limits_.max_running_heavy) &&
         answer_bytes_ < limits_.max_pending_bytes) {
    const uint64_t seq = heavy_queue_.front();
    heavy_queue_.pop_front();
    Entry& entry = entries_.at(seq);
    entry.waiting = false;
    entry.holds_place = true;
    ++heavy_running_;
    decision.start.push_back(seq);
  }
}

void SessionRules::start_write(Decision& decision) {
  if (write_running_ || write_line_.empty()) return;
  Entry& front = entries_.at(write_line_.front());
  if (!front.write_ready) return;
  front.write_ready = false;
  write_running_ = true;
  decision.start.push_back(write_line_.front());
}

}  // namespace ostrel::mcp
