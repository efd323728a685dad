// An in-memory transport for driving the MCP layer from tests: lines pushed by the
// test are read by the service, and the bytes it writes are collected as lines. Writes
// can be made to fail, or to wait as on a full pipe that nobody reads, and then let
// through one at a time as a slow reader takes them. It records when the service first
// saw the input closed and when it read the end: the moments its deadlines count from.

#ifndef OSTREL_TESTS_SERVER_MEMORY_TRANSPORT_H_
#define OSTREL_TESTS_SERVER_MEMORY_TRANSPORT_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/mcp/transport.h"

namespace ostrel::testing {

class MemoryTransport : public mcp::Transport {
 public:
  using Clock = std::chrono::steady_clock;

  // A write the service gave up on may still be waiting here: let it go first.
  ~MemoryTransport() override {
    std::unique_lock lock(mu_);
    writes_allowed_ = kUnlimited;
    changed_.notify_all();
    changed_.wait(lock, [this] { return writing_ == 0; });
  }

  void push(std::string line) {
    std::lock_guard lock(mu_);
    input_.push_back(std::move(line));
    changed_.notify_all();
  }

  void push_too_long() { push(std::string(kTooLongMarker)); }

  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    changed_.notify_all();
  }

  void fail_writes() {
    std::lock_guard lock(mu_);
    writes_fail_ = true;
  }

  // From now on a write waits until writes are let go again, or let through.
  void hang_writes(bool hang = true) {
    std::lock_guard lock(mu_);
    writes_allowed_ = hang ? 0 : kUnlimited;
    changed_.notify_all();
  }

  // Lets `count` more waiting writes through, as a reader that takes that many pieces.
  void let_writes_through(size_t count) {
    std::lock_guard lock(mu_);
    if (writes_allowed_ != kUnlimited) writes_allowed_ += count;
    changed_.notify_all();
  }

  ReadStatus read_line(std::string& line) override {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return closed_ || !input_.empty(); });
    if (input_.empty()) {
      if (!end_read_) end_read_ = Clock::now();
      changed_.notify_all();
      return ReadStatus::kEnd;
    }
    line = std::move(input_.front());
    input_.pop_front();
    ++lines_read_;
    changed_.notify_all();
    if (line == kTooLongMarker) return ReadStatus::kTooLong;
    return ReadStatus::kLine;
  }

  bool input_closed() override {
    std::lock_guard lock(mu_);
    if (closed_ && !closed_seen_) {
      closed_seen_ = Clock::now();
      changed_.notify_all();
    }
    return closed_;
  }

  bool write(std::string_view bytes) override {
    std::unique_lock lock(mu_);
    ++writing_;
    ++writes_waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return writes_allowed_ > 0; });
    --writes_waiting_;
    if (writes_allowed_ != kUnlimited) --writes_allowed_;
    --writing_;
    changed_.notify_all();
    if (writes_fail_) return false;
    largest_write_ = std::max(largest_write_, bytes.size());
    // Bytes arrive as the reader of a stream sees them: whole lines, one by one.
    unfinished_.append(bytes);
    for (size_t newline; (newline = unfinished_.find('\n')) != std::string::npos;) {
      output_.push_back(unfinished_.substr(0, newline));
      unfinished_.erase(0, newline + 1);
    }
    return true;
  }

  // Waits until at least `count` lines were written; returns them all.
  std::vector<std::string> wait_for_output(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, timeout, [&] { return output_.size() >= count; });
    return output_;
  }

  // Waits until the service has read `count` lines; false when that takes too long.
  bool wait_for_lines_read(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return lines_read_ >= count; });
  }

  // Waits until a write is waiting to be let through; false when none comes in time.
  bool wait_for_waiting_write(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return writes_waiting_ > 0; });
  }

  // Waits until the service has seen the input closed, and returns when it first did:
  // a deadline it counts from then is no earlier than that plus its length. None when
  // that does not come in time.
  std::optional<Clock::time_point> wait_for_close_seen(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, timeout, [&] { return closed_seen_.has_value(); });
    return closed_seen_;
  }

  // Waits until the service has read the end of the input, and returns when it first
  // did: its drain time counts from no earlier. None when that does not come in time.
  std::optional<Clock::time_point> wait_for_end_read(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, timeout, [&] { return end_read_.has_value(); });
    return end_read_;
  }

  std::vector<std::string> output() {
    std::lock_guard lock(mu_);
    return output_;
  }

  // The most bytes handed over in one write.
  size_t largest_write() {
    std::lock_guard lock(mu_);
    return largest_write_;
  }

  // The bytes written after the last complete line: a line cut short.
  std::string unfinished() {
    std::lock_guard lock(mu_);
    return unfinished_;
  }

 private:
  static constexpr std::string_view kTooLongMarker = "\x01too-long\x01";
  static constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> input_;
  std::vector<std::string> output_;
  std::string unfinished_;
  size_t lines_read_ = 0;
  size_t writing_ = 0;
  size_t writes_waiting_ = 0;
  size_t largest_write_ = 0;
  size_t writes_allowed_ = kUnlimited;
  std::optional<Clock::time_point> closed_seen_;  // when input_closed() first returned true
  std::optional<Clock::time_point> end_read_;     // when read_line() first returned kEnd
  bool closed_ = false;
  bool writes_fail_ = false;
};

}  // namespace ostrel::testing

#endif  // OSTREL_TESTS_SERVER_MEMORY_TRANSPORT_H_
