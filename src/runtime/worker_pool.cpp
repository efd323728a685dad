/*
 * Each of a fixed set of threads loops in work(), taking tasks in FIFO order from one deque
 * guarded by mu_; spawn queues under the lock and wakes one thread, and shutdown sets stopping_
 * and wakes all before joining.
 */
#include "runtime/worker_pool.h"

#include <exception>
#include <system_error>

#include "runtime/fault_report.h"

namespace ostrel::runtime {

std::expected<std::unique_ptr<WorkerPool>, std::string> WorkerPool::start(size_t threads) {
  std::unique_ptr<WorkerPool> pool(new WorkerPool());
  if (threads == 0) threads = 1;
  try {
    pool->threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) pool->threads_.emplace_back([p = pool.get()] { p->work(); });
  } catch (const std::system_error& e) {
    pool->shutdown();
    return std::unexpected(std::string(e.what()));
  }
  return pool;
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::spawn(Task task) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::shutdown() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  // Tasks dropped here may hold state whose destruction queues more work; that is
  // refused because the pool is stopping.
  dropped.clear();
}

void WorkerPool::work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Once stopping, a thread exits even with tasks still queued; shutdown drops them.
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A throwing task is reported and the thread keeps serving; an exception escaping the thread
    // function would terminate the process.
    try {
      task();
    } catch (const std::exception& e) {
      report_fault(std::string("a request task failed: ") + e.what());
    } catch (...) {
      report_fault("a request task failed");
    }
  }
}

}  // namespace ostrel::runtime
