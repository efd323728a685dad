#include "server/mcp/line_writer.h"

#include <utility>

namespace ostrel::mcp {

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

void LineWriter::wait_written(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  changed_.wait_until(lock, deadline, [this] { return queue_.empty() && !writing_; });
}

void LineWriter::stop() {
  std::deque<Line> dropped;
  {
    std::lock_guard lock(mu_);
    open_ = false;
    dropped.swap(queue_);
    changed_.notify_all();
  }
  transport_.stop_writes();
  if (thread_.joinable()) thread_.join();
  for (Line& line : dropped) line.done(false);
}

void LineWriter::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [this] { return !open_ || !queue_.empty(); });
    if (queue_.empty()) return;
    Line line = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    const bool open = open_;
    lock.unlock();
    const bool written = open && transport_.write_line(line.text);
    line.done(written);
    line = Line{};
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
