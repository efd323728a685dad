#include "server/mcp/line_writer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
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
};

LineWriter::LineWriter(std::shared_ptr<Transport> transport)
    : state_(std::make_shared<State>()), thread_(&LineWriter::run, state_, std::move(transport)) {}

LineWriter::~LineWriter() {
  std::deque<State::Line> dropped;
  bool detach = false;
  {
    std::lock_guard lock(state_->mu);
    state_->open = false;
    dropped.swap(state_->queue);
    if (state_->writing) {
      state_->abandoned = true;
      detach = true;
    }
    state_->changed.notify_all();
  }
  if (detach) {
    thread_.detach();
  } else {
    thread_.join();
  }
  for (State::Line& line : dropped) line.done(false);
}

void LineWriter::push(std::string line, Done done) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->open) {
      state_->queue.push_back(State::Line{std::move(line), std::move(done)});
      state_->changed.notify_all();
      return;
    }
  }
  done(false);
}

bool LineWriter::stalled(Clock::duration stall) const {
  std::lock_guard lock(state_->mu);
  return state_->writing && Clock::now() - state_->progressed >= stall;
}

bool LineWriter::close(Clock::time_point deadline, Clock::duration stall, Clock::time_point last_call) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  s.changed.wait_until(lock, deadline, [&s] { return s.queue.empty() && !s.writing; });
  s.open = false;
  std::deque<State::Line> dropped;
  dropped.swap(s.queue);
  s.changed.notify_all();
  lock.unlock();
  for (State::Line& line : dropped) line.done(false);
  lock.lock();
  while (s.writing) {
    // A write already waiting at the deadline gets the whole stall time from it.
    const Clock::time_point give_up = std::min(std::max(s.progressed, deadline) + stall, last_call);
    if (Clock::now() >= give_up) break;
    s.changed.wait_until(lock, give_up);
  }
  if (s.writing) s.abandoned = true;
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
    if (!written && s.open) {
      // The output is gone: nothing queued can be written any more.
      s.open = false;
      dropped.swap(s.queue);
    }
    lock.unlock();
    for (State::Line& line : batch) line.done(written);
    batch.clear();
    for (State::Line& rest : dropped) rest.done(false);
    lock.lock();
    s.changed.notify_all();
  }
}

}  // namespace ostrel::mcp
