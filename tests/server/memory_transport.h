// An in-memory transport for driving the MCP layer from tests: lines pushed by the
// test are read by the service, and the lines it writes are collected. Writes can be
// made to fail, or to hang as on a full pipe that nobody reads.

#ifndef OSTREL_TESTS_SERVER_MEMORY_TRANSPORT_H_
#define OSTREL_TESTS_SERVER_MEMORY_TRANSPORT_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/mcp/transport.h"

namespace ostrel::testing {

class MemoryTransport : public mcp::Transport {
 public:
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

  // From now on a write waits until writes are let go again or stopped.
  void hang_writes(bool hang = true) {
    std::lock_guard lock(mu_);
    writes_hang_ = hang;
    changed_.notify_all();
  }

  ReadStatus read_line(std::string& line) override {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return closed_ || !input_.empty(); });
    if (input_.empty()) return ReadStatus::kEnd;
    line = std::move(input_.front());
    input_.pop_front();
    if (line == kTooLongMarker) return ReadStatus::kTooLong;
    return ReadStatus::kLine;
  }

  bool input_closed() override {
    std::lock_guard lock(mu_);
    return closed_;
  }

  bool write_line(std::string_view line) override {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return !writes_hang_ || writes_stopped_; });
    if (writes_fail_ || writes_stopped_) return false;
    // Lines written together arrive as the reader of a stream sees them: one by one.
    for (size_t start = 0;;) {
      const size_t end = line.find('\n', start);
      output_.emplace_back(line.substr(start, end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    changed_.notify_all();
    return true;
  }

  void stop_writes() override {
    std::lock_guard lock(mu_);
    writes_stopped_ = true;
    changed_.notify_all();
  }

  // Waits until at least `count` lines were written; returns them all.
  std::vector<std::string> wait_for_output(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, timeout, [&] { return output_.size() >= count; });
    return output_;
  }

  std::vector<std::string> output() {
    std::lock_guard lock(mu_);
    return output_;
  }

 private:
  static constexpr std::string_view kTooLongMarker = "\x01too-long\x01";

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> input_;
  std::vector<std::string> output_;
  bool closed_ = false;
  bool writes_fail_ = false;
  bool writes_hang_ = false;
  bool writes_stopped_ = false;
};

}  // namespace ostrel::testing

#endif  // OSTREL_TESTS_SERVER_MEMORY_TRANSPORT_H_
