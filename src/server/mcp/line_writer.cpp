#include "server/mcp/line_writer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace ostrel::mcp {
namespace {

// Lines queued together are joined into one write up to this size; a longer line goes
// out alone, uncopied.
constexpr size_t kBatchBytes = 64 * 1024;
// Every write goes out in pieces of at most this size, so that the end can tell a
// client that is still taking a line from one that stopped: one reading 16 KiB a
// second takes a piece well within the stall time.
constexpr size_t kPieceBytes = 8 * 1024;

}  // namespace

struct LineWriter::State {
  struct Line {
    uint64_t number;
    std::string text;
    Done done;
  };

  std::mutex mu;
  std::condition_variable changed;
  std::deque<Line> queue;
  bool writing = false;
  bool open = true;        // false once closed or a write failed
  bool abandoned = false;  // close gave up on the write in progress
  Clock::time_point progressed;  // when the write in progress last moved a piece
  uint64_t pushed = 0;           // lines numbered so far
  uint64_t written_below = 0;    // every line numbered below it is written
  // Every line from this number on is dropped: a drop closes the writer.
  uint64_t dropped_from = std::numeric_limits<uint64_t>::max();

  // Takes the queued lines out to be dropped. REQUIRES: mu held.
  std::deque<Line> drop_queue() {
    std::deque<Line> dropped;
    dropped.swap(queue);
    if (!dropped.empty()) dropped_from = std::min(dropped_from, dropped.front().number);
    return dropped;
  }

  // REQUIRES: mu held.
  LineState state_of(uint64_t number) const {
    if (number >= dropped_from) return LineState::kDropped;
    return number < written_below ? LineState::kWritten : LineState::kPending;
  }

  // Waits while a write is in progress and the client takes each piece of it within
  // `stall` of the later of `deadline` and the piece before, until `last_call` at
  // most, or until `settled` holds. True when it holds. REQUIRES: `lock` holds mu.
  template <typename Settled>
  bool wait_while_moving(std::unique_lock<std::mutex>& lock, Settled settled, Clock::time_point deadline,
                         Clock::duration stall, Clock::time_point last_call) {
    for (;;) {
      if (settled()) return true;
      if (!writing) return false;
      const Clock::time_point give_up = std::min(std::max(progressed, deadline) + stall, last_call);
      if (Clock::now() >= give_up) return false;
      changed.wait_until(lock, give_up);
    }
  }
};

namespace {

void run_done(LineWriter::Done& done, bool written) {
  if (done) done(written);
}

}  // namespace

LineWriter::LineWriter(std::shared_ptr<Transport> transport, Clock::duration stall)
    : state_(std::make_shared<State>()), stall_(stall), thread_(&LineWriter::run, state_, std::move(transport)) {}

LineWriter::~LineWriter() {
  bool given_up = false;
  {
    std::lock_guard lock(state_->mu);
    given_up = state_->abandoned;
  }
  // A write close gave up on is not waited for twice: the end keeps to close's limits.
  if (!given_up) close(Clock::now(), stall_, Clock::time_point::max());
  bool detach = false;
  {
    std::lock_guard lock(state_->mu);
    // Still writing after a close that gave up: the thread waits on a client that
    // stopped reading, and joining it could wait forever.
    detach = state_->writing;
  }
  if (detach) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

uint64_t LineWriter::push(std::string line, Done done) {
  uint64_t number = 0;
  {
    std::lock_guard lock(state_->mu);
    number = state_->pushed++;
    if (state_->open) {
      state_->queue.push_back(State::Line{number, std::move(line), std::move(done)});
      state_->changed.notify_all();
      return number;
    }
    state_->dropped_from = std::min(state_->dropped_from, number);
  }
  run_done(done, false);
  return number;
}

bool LineWriter::stalled(Clock::duration stall) const {
  std::lock_guard lock(state_->mu);
  return state_->writing && Clock::now() - state_->progressed >= stall;
}

LineWriter::LineState LineWriter::wait_for(uint64_t number, Clock::time_point deadline, Clock::duration stall,
                                            Clock::time_point last_call) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  const auto settled = [&s, number] { return s.state_of(number) != LineState::kPending; };
  if (!s.changed.wait_until(lock, deadline, settled)) s.wait_while_moving(lock, settled, deadline, stall, last_call);
  return s.state_of(number);
}

bool LineWriter::close(Clock::time_point deadline, Clock::duration stall, Clock::time_point last_call) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  s.changed.wait_until(lock, deadline, [&s] { return s.queue.empty() && !s.writing; });
  s.open = false;
  std::deque<State::Line> dropped = s.drop_queue();
  s.changed.notify_all();
  lock.unlock();
  for (State::Line& line : dropped) run_done(line.done, false);
  lock.lock();
  // A write already waiting at the deadline gets the whole stall time from it.
  if (!s.wait_while_moving(lock, [&s] { return !s.writing; }, deadline, stall, last_call)) s.abandoned = true;
  return !s.abandoned;
}

void LineWriter::run(std::shared_ptr<State> state, std::shared_ptr<Transport> transport) {
  State& s = *state;
  std::unique_lock lock(s.mu);
  std::vector<State::Line> batch;
  std::string joined;
  // Writes `bytes` a piece at a time; false when the output is gone or the write was
  // given up, after which the transport is not touched again.
  const auto write_pieces = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      const std::string_view piece = bytes.substr(0, kPieceBytes);
      if (!transport->write(piece)) return false;
      bytes.remove_prefix(piece.size());
      std::lock_guard progress(s.mu);
      if (s.abandoned) return false;
      s.progressed = Clock::now();
      s.changed.notify_all();
    }
    return true;
  };
  for (;;) {
    s.changed.wait(lock, [&s] { return !s.open || !s.queue.empty(); });
    if (s.queue.empty()) return;
    // Small lines queued together go out in one write; a large one goes alone, uncopied.
    size_t bytes = 0;
    do {
      bytes += s.queue.front().text.size() + 1;
      batch.push_back(std::move(s.queue.front()));
      s.queue.pop_front();
    } while (!s.queue.empty() && bytes + s.queue.front().text.size() < kBatchBytes);
    s.writing = true;
    s.progressed = Clock::now();
    lock.unlock();
    bool written = false;
    if (batch.size() == 1 && batch.front().text.size() >= kBatchBytes) {
      written = write_pieces(batch.front().text) && write_pieces("\n");
    } else {
      joined.clear();
      for (const State::Line& line : batch) {
        joined += line.text;
        joined += '\n';
      }
      written = write_pieces(joined);
    }
    lock.lock();
    s.writing = false;
    if (s.abandoned) return;  // nobody waits for these lines any more
    std::deque<State::Line> dropped;
    if (written) {
      s.written_below = batch.back().number + 1;
    } else {
      s.dropped_from = std::min(s.dropped_from, batch.front().number);
      if (s.open) {
        // The output is gone: nothing queued can be written any more.
        s.open = false;
        dropped = s.drop_queue();
      }
    }
    s.changed.notify_all();
    lock.unlock();
    for (State::Line& line : batch) run_done(line.done, written);
    batch.clear();
    for (State::Line& rest : dropped) run_done(rest.done, false);
    lock.lock();
  }
}

}  // namespace ostrel::mcp
