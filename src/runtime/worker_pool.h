// A fixed set of threads that run short tasks in the order they were queued: the
// protocol's request tasks and the continuations of finished blocking jobs.

#ifndef OSTREL_RUNTIME_WORKER_POOL_H_
#define OSTREL_RUNTIME_WORKER_POOL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::runtime {

class WorkerPool {
 public:
  using Task = std::move_only_function<void()>;

  // Starts `threads` threads (at least one); the error is the system's reason when a
  // thread cannot be started.
  static std::expected<std::unique_ptr<WorkerPool>, std::string> start(size_t threads);

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // Queues a task. After shutdown the task is dropped without running.
  void spawn(Task task);

  // Drops the queued tasks, lets running ones finish and joins the threads.
  // REQUIRES: not called from one of the pool's own threads.
  void shutdown();

 private:
  WorkerPool() = default;
  void work();

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace ostrel::runtime

#endif  // OSTREL_RUNTIME_WORKER_POOL_H_
