#include "runtime/blocking_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "crdt/encoding/debug_quote.h"
#include "runtime/fault_report.h"

namespace ostrel::runtime {

// One queued job. Named at namespace scope because the pool's state, whose type the
// header names, holds a queue of them.
struct BlockingPoolEntry {
  uint64_t task_id;
  BlockingPool::Job job;
  BlockingPool::Done done;
};
using Entry = BlockingPoolEntry;

std::string JobFailure::describe() const {
  std::string out = "task " + std::to_string(task_id);
  if (kind == Kind::kCancelled) return out + " was cancelled";
  out += " panicked";
  if (message) out += " with message " + crdt::debug_quote(*message);
  return out;
}

// An idle thread, woken alone.
struct BlockingPoolWaiter {
  std::condition_variable wake;
  bool listed = false;  // in the idle stack
};

// Shared with the threads, which are detached, so that a thread ending after its idle
// time never touches a destroyed pool.
struct BlockingPoolState {
  size_t max_threads;
  std::chrono::milliseconds keep_alive;

  std::mutex mu;
  std::condition_variable stopped;  // a thread ended
  std::deque<Entry> queue;
  // Idle threads, the one idle the shortest time last. A job wakes that one, so that
  // work stays on a few warm threads (and their heap arenas) while the rest time out.
  std::vector<BlockingPoolWaiter*> idle;
  size_t threads = 0;
  uint64_t next_task_id = 1;
  bool shutting_down = false;
};

namespace {

void run_entry(Entry& entry) {
  std::optional<JobFailure> failure;
  try {
    entry.job();
  } catch (const std::exception& e) {
    failure = JobFailure{entry.task_id, JobFailure::Kind::kPanicked, std::string(e.what())};
  } catch (...) {
    failure = JobFailure{entry.task_id, JobFailure::Kind::kPanicked, std::nullopt};
  }
  entry.job = nullptr;
  if (failure) report_fault(failure->describe());
  try {
    entry.done(std::move(failure));
  } catch (const std::exception& e) {
    report_fault(std::string("a job's completion failed: ") + e.what());
  } catch (...) {
    report_fault("a job's completion failed");
  }
}

void work(std::shared_ptr<BlockingPoolState> state);

}  // namespace

BlockingPool::BlockingPool(size_t max_threads, std::chrono::milliseconds keep_alive)
    : state_(std::make_shared<BlockingPoolState>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->keep_alive = keep_alive;
}

BlockingPool::~BlockingPool() { shutdown(); }

uint64_t BlockingPool::submit(Job job, Done done) {
  BlockingPoolState& s = *state_;
  std::unique_lock lock(s.mu);
  const uint64_t id = s.next_task_id++;
  if (s.shutting_down) {
    lock.unlock();
    done(JobFailure{id, JobFailure::Kind::kCancelled, std::nullopt});
    return id;
  }
  s.queue.push_back(Entry{id, std::move(job), std::move(done)});
  // A new thread starts unless an idle one is free to take the job.
  if (!s.idle.empty()) {
    BlockingPoolWaiter* waiter = s.idle.back();
    s.idle.pop_back();
    waiter->listed = false;
    waiter->wake.notify_one();
  } else if (s.threads < s.max_threads) {
    try {
      std::thread(work, state_).detach();
      ++s.threads;
    } catch (const std::system_error&) {
      if (s.threads == 0) {
        Entry refused = std::move(s.queue.back());
        s.queue.pop_back();
        lock.unlock();
        refused.done(JobFailure{id, JobFailure::Kind::kCancelled, std::nullopt});
        return id;
      }
    }
  }
  return id;
}

void BlockingPool::shutdown() {
  BlockingPoolState& s = *state_;
  std::deque<Entry> dropped;
  {
    std::unique_lock lock(s.mu);
    s.shutting_down = true;
    dropped.swap(s.queue);
    for (BlockingPoolWaiter* waiter : s.idle) {
      waiter->listed = false;
      waiter->wake.notify_one();
    }
    s.idle.clear();
    s.stopped.wait(lock, [&s] { return s.threads == 0; });
  }
}

size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

size_t BlockingPool::idle_count() const {
  std::lock_guard lock(state_->mu);
  return state_->idle.size();
}

namespace {

void work(std::shared_ptr<BlockingPoolState> state) {
  BlockingPoolState& s = *state;
  BlockingPoolWaiter waiter;
  std::unique_lock lock(s.mu);
  for (;;) {
    if (s.queue.empty() && !s.shutting_down) {
      waiter.listed = true;
      s.idle.push_back(&waiter);
      const auto woken = [&] { return !waiter.listed; };
      // Not wait_for: the forever duration would overflow the deadline it computes.
      if (s.keep_alive == BlockingPool::kKeepForever) {
        waiter.wake.wait(lock, woken);
      } else {
        waiter.wake.wait_for(lock, s.keep_alive, woken);
      }
      if (waiter.listed) {
        // Idle for its whole keep-alive time: it leaves the stack and ends.
        s.idle.erase(std::find(s.idle.begin(), s.idle.end(), &waiter));
        break;
      }
    }
    if (s.shutting_down) break;
    if (s.queue.empty()) continue;  // another thread took the job it was woken for
    Entry entry = std::move(s.queue.front());
    s.queue.pop_front();
    lock.unlock();
    run_entry(entry);
    entry = Entry{};
    lock.lock();
  }
  --s.threads;
  s.stopped.notify_all();
}

}  // namespace

}  // namespace ostrel::runtime
