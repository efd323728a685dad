#include "server/mcp/line_writer.h"

#include <utility>
#include <vector>

namespace ostrel::mcp {
namespace {

// Lines queued together are joined into one write up to this size.
constexpr size_t kBatchBytes = 64 * 1024;

}  // namespace

LineWriter::LineWriter(Transport& transport) : transport_(transport), thread_([this] { run(); }) {}

LineWriter::~LineWriter() { stop(); }

void LineWriter::push(std::string line, Done done) {
  {
    std::lock_guard lock(mu_);
    if (open_) {
      queue_.push_back(Line{std::move(line), std::move(done)});
      changed_.notify_all();
      return;
    }
  }
  done(false);
}

void LineWriter::write_or_push(std::string line, Done done) {
  {
    std::unique_lock lock(mu_);
    if (!open_ || writing_ || !queue_.empty()) {
      lock.unlock();
      push(std::move(line), std::move(done));
      return;
    }
    writing_ = true;
  }
  const bool written = transport_.write_line(line);
  done(written);
  std::lock_guard lock(mu_);
  writing_ = false;
  if (!written) open_ = false;
  changed_.notify_all();
}

void LineWriter::wait_written(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  changed_.wait_until(lock, deadline, [this] { return queue_.empty() && !writing_; });
}

void LineWriter::stop() {
  std::deque<Line> dropped;
  bool first = false;
  {
    std::lock_guard lock(mu_);
    open_ = false;
    first = !stopped_;
    stopped_ = true;
    dropped.swap(queue_);
    changed_.notify_all();
  }
  // Only the first stop reaches the transport: a later one (the destructor's, when a
  // running task kept the session) may come after the transport itself has gone.
  if (first) transport_.stop_writes();
  if (thread_.joinable()) thread_.join();
  {
    // A caller's own write gives up soon once writes are stopped.
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return !writing_; });
  }
  for (Line& line : dropped) line.done(false);
}

void LineWriter::run() {
  std::unique_lock lock(mu_);
  std::vector<Line> batch;
  std::string joined;
  for (;;) {
    changed_.wait(lock, [this] { return !open_ || (!queue_.empty() && !writing_); });
    if (!open_ && queue_.empty()) return;
    // Small lines queued together go out in one write; a large one goes alone, uncopied.
    size_t bytes = 0;
    do {
      bytes += queue_.front().text.size() + 1;
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    } while (!queue_.empty() && bytes + queue_.front().text.size() < kBatchBytes);
    writing_ = true;
    const bool open = open_;
    lock.unlock();
    bool written = open;
    if (written && batch.size() == 1) {
      written = transport_.write_line(batch.front().text);
    } else if (written) {
      joined.clear();
      for (const Line& line : batch) {
        if (!joined.empty()) joined += '\n';
        joined += line.text;
      }
      written = transport_.write_line(joined);
    }
    for (Line& line : batch) line.done(written);
    batch.clear();
    lock.lock();
    writing_ = false;
    if (!written && open_) {
      // The output is gone: nothing queued can be written any more.
      open_ = false;
      std::deque<Line> dropped;
      dropped.swap(queue_);
      lock.unlock();
      for (Line& rest : dropped) rest.done(false);
      lock.lock();
    }
    changed_.notify_all();
  }
}

}  // namespace ostrel::mcp
