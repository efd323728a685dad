/*
 * Tracks each read line as a numbered entry whose bytes and counts add() charges and finish()
 * gives back. Each event moves an entry through its stages and returns a Decision naming jobs to
 * start or drop. Heavy places are handed out from the ordered heavy_queue_ by start_heavy, and
 * write turns one at a time from the head of write_queue_ by start_write. Numbers only grow, so
 * every ordered container is in read order and new keys always go at its end.
 */
#include "server/mcp/session_rules.h"

#include <algorithm>
#include <utility>

namespace ostrel::mcp {

SessionRules::SessionRules(SessionLimits limits) : limits_(limits) {}

uint64_t SessionRules::add(Entry entry) {
  // next_seq_ only grows, so each new number is the largest yet and the hint at end() is always
  // right.
  const uint64_t seq = next_seq_++;
  pending_bytes_ += entry.bytes;
  answer_bytes_ += entry.answer_bytes;
  ++awaited_;
  // Writes count in bytes but not in the request count, mirrored in finish().
  if (entry.lane != Lane::kWrite) ++counted_;
  // Keyed by (id text, seq), so two live requests with the same id text are both kept and a cancel
  // reaches both.
  if (entry.id) by_id_.emplace(*entry.id, seq);
  entries_.emplace_hint(entries_.end(), seq, std::move(entry));
  return seq;
}

uint64_t SessionRules::read_request(Lane lane, std::optional<RequestId> id, size_t line_bytes) {
  // For a 221-byte line with line_weight 3 and request_bytes 1024, bytes is 221 * 3 + 1024 = 1687.
  Entry entry{.lane = lane,
              .id = id ? std::optional<std::string>(id->text()) : std::nullopt,
              .bytes = line_bytes * limits_.line_weight + limits_.request_bytes};
  const uint64_t seq = add(std::move(entry));
  if (lane == Lane::kWrite) write_queue_.emplace_hint(write_queue_.end(), seq);
  // Its position in the queue is fixed now, however long its weighing takes.
  if (lane == Lane::kHeavy && starting_heavy_) heavy_queue_.emplace_hint(heavy_queue_.end(), seq);
  return seq;
}

uint64_t SessionRules::read_own_answer(size_t bytes) {
  return add(Entry{.lane = Lane::kAtOnce, .id = std::nullopt, .bytes = bytes, .answer_bytes = bytes});
}

Decision SessionRules::job_waits(uint64_t seq) {
  Decision decision;
  const auto it = entries_.find(seq);
  if (it == entries_.end() || it->second.stage != Stage::kRunning) {
    // It has ended already: its job has nothing left to do.
    decision.drop.push_back(seq);
    return decision;
  }
  Entry& entry = it->second;
  switch (entry.lane) {
    case Lane::kWrite:
      entry.stage = Stage::kWaiting;
      // The write starts only if it heads write_queue_ and no write holds the turn; otherwise a
      // later leave() starts it.
      start_write(decision);
      break;
    case Lane::kHeavy:
      // Catches a cancel (wanted false), the deadline (starting_heavy_ false), and a request that
      // already left the queue, such as through released().
      if (!entry.wanted || !starting_heavy_ || !heavy_queue_.contains(seq)) {
        // Cancelled while it weighed, or too late: no one waits for its answer.
        not_wanted(entry);
        entry.stage = Stage::kLeft;
        leave_queue(seq, decision);
        decision.drop.push_back(seq);
        break;
      }
      entry.stage = Stage::kWaiting;
      start_heavy(decision);
      break;
    case Lane::kAtOnce:
      decision.start.push_back(seq);  // nothing to wait for
      break;
  }
  return decision;
}

Decision SessionRules::released(uint64_t seq) {
  Decision decision;
  const auto it = entries_.find(seq);
  // Only a request still weighing can be released; if it was first in the queue, those behind it
  // may now start.
  if (it != entries_.end() && it->second.stage == Stage::kRunning) leave_queue(seq, decision);
  return decision;
}

bool SessionRules::answered(uint64_t seq, size_t bytes, Decision& decision) {
  const auto it = entries_.find(seq);
  if (it == entries_.end()) return false;
  Entry& entry = it->second;
  // An unwanted answer finishes the request at once: its entry is erased and the caller drops the
  // answer.
  if (!entry.wanted) {
    finish(it, decision);
    return false;
  }
  // The answer is charged to both totals, so read-ahead and heavy starts slow until finished()
  // gives it back.
  entry.bytes += bytes;
  entry.answer_bytes += bytes;
  pending_bytes_ += bytes;
  answer_bytes_ += bytes;
  leave(seq, entry, decision);
  return true;
}

Decision SessionRules::finished(uint64_t seq) {
  Decision decision;
  const auto it = entries_.find(seq);
  if (it != entries_.end()) finish(it, decision);
  return decision;
}

void SessionRules::finish(Entries::iterator it, Decision& decision) {
  const uint64_t seq = it->first;
  Entry& entry = it->second;
  // Clears wanted first so awaited_ falls even for a request that ends without an answer.
  not_wanted(entry);
  forget_id(seq, entry);
  pending_bytes_ -= entry.bytes;
  answer_bytes_ -= entry.answer_bytes;
  if (entry.lane != Lane::kWrite) --counted_;
  // For an entry answered earlier, its stage is already kLeft, so leave() only does the queue
  // cleanup here.
  leave(seq, entry, decision);
  entries_.erase(it);
  // Less waits to be sent: a heavy job may start.
  start_heavy(decision);
}

Decision SessionRules::cancel(const RequestId& id) {
  Decision decision;
  const std::string& text = id.text();
  // seq is never below 0, so {text, 0} is the first pair with this text.
  auto it = by_id_.lower_bound({text, 0});
  while (it != by_id_.end() && it->first == text) {
    const uint64_t seq = it->second;
    it = by_id_.erase(it);
    Entry& entry = entries_.at(seq);
    // A write is only marked unwanted: its stage is untouched, so it still runs to its end in its
    // turn.
    entry.id.reset();
    not_wanted(entry);
    // A heavy request leaves the queue: one weighing drops its job when it hands it over.
    if (entry.lane == Lane::kHeavy && entry.stage == Stage::kWaiting) {
      entry.stage = Stage::kLeft;
      decision.drop.push_back(seq);
    }
    // A heavy job already holding a place is out of the queue, so this does nothing and the job
    // keeps running.
    if (entry.lane == Lane::kHeavy) leave_queue(seq, decision);
  }
  return decision;
}

// From now on may_read() is always true.
void SessionRules::client_gone() { past_budget_ = true; }

Decision SessionRules::deadline_passed() {
  Decision decision;
  // With this false, place_free() never holds again, so no queued heavy job starts.
  starting_heavy_ = false;
  for (const uint64_t seq : heavy_queue_) {
    Entry& entry = entries_.at(seq);
    not_wanted(entry);
    // One still weighing drops its job when it hands it over.
    if (entry.stage == Stage::kWaiting) {
      entry.stage = Stage::kLeft;
      decision.drop.push_back(seq);
    }
  }
  heavy_queue_.clear();
  return decision;
}

bool SessionRules::may_read() const {
  // With nothing pending a line is read even when a limit is 0, so reading never stalls on an
  // empty session.
  return past_budget_ || entries_.empty() ||
         (counted_ < limits_.max_pending_requests && pending_bytes_ < limits_.max_pending_bytes);
}

void SessionRules::not_wanted(Entry& entry) {
  // cancel, deadline_passed and finish can each reach the same entry; the guard lowers awaited_
  // only once.
  if (!entry.wanted) return;
  entry.wanted = false;
  --awaited_;
}

void SessionRules::forget_id(uint64_t seq, Entry& entry) {
  if (!entry.id) return;
  // Erases the exact pair, so other requests sharing the id text remain cancellable.
  by_id_.erase({*entry.id, seq});
  entry.id.reset();
}

void SessionRules::leave(uint64_t seq, Entry& entry, Decision& decision) {
  const Stage stage = entry.stage;
  // Setting kLeft first makes a second leave() free nothing twice.
  entry.stage = Stage::kLeft;
  switch (stage) {
    case Stage::kWaiting:
      // Ended before its place or turn came: its job never runs.
      decision.drop.push_back(seq);
      break;
    case Stage::kHoldsPlace:
      --heavy_running_;
      start_heavy(decision);
      break;
    case Stage::kHoldsTurn:
      // Cleared before the queue erase below, so start_write can hand the turn to the next write.
      write_running_ = false;
      break;
    case Stage::kRunning:
    case Stage::kLeft:
      break;
  }
  if (entry.lane == Lane::kHeavy) leave_queue(seq, decision);
  // A write stays in write_queue_, and in writes_left(), until it leaves; erase() > 0 hands the
  // turn on only once.
  if (entry.lane == Lane::kWrite && write_queue_.erase(seq) > 0) start_write(decision);
}

void SessionRules::leave_queue(uint64_t seq, Decision& decision) {
  // Taken before the erase, which would change the queue's first.
  const bool was_first = !heavy_queue_.empty() && *heavy_queue_.begin() == seq;
  // Only the first leaving can let a job behind it start.
  if (heavy_queue_.erase(seq) > 0 && was_first) start_heavy(decision);
}

bool SessionRules::place_free() const {
  // max(1, …) lets one heavy job run even when max_running_heavy is 0. Only unsent answers are
  // compared here, not request bytes.
  return starting_heavy_ && !heavy_queue_.empty() && heavy_running_ < std::max<size_t>(1, limits_.max_running_heavy) &&
         answer_bytes_ < limits_.max_pending_bytes;
}

void SessionRules::start_heavy(Decision& decision) {
  while (place_free()) {
    const uint64_t seq = *heavy_queue_.begin();
    Entry& first = entries_.at(seq);
    // Still weighing: the places wait for it, so that they go in the order read.
    if (first.stage != Stage::kWaiting) break;
    heavy_queue_.erase(heavy_queue_.begin());
    first.stage = Stage::kHoldsPlace;
    ++heavy_running_;
    decision.start.push_back(seq);
  }
}

void SessionRules::start_write(Decision& decision) {
  // At most one write starts per call: the head, and only once its job waits.
  if (write_running_ || write_queue_.empty()) return;
  const uint64_t seq = *write_queue_.begin();
  Entry& first = entries_.at(seq);
  if (first.stage != Stage::kWaiting) return;
  first.stage = Stage::kHoldsTurn;
  write_running_ = true;
  decision.start.push_back(seq);
}

}  // namespace ostrel::mcp
