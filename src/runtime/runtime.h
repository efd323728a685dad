// The program's async runtime: worker threads for request tasks and a pool of
// blocking threads for storage jobs. Code running on either knows its runtime through
// Runtime::current(), so a tool body can hand work to the blocking pool.

#ifndef OSTREL_RUNTIME_RUNTIME_H_
#define OSTREL_RUNTIME_RUNTIME_H_

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/blocking_pool.h"
#include "runtime/worker_pool.h"

namespace ostrel::runtime {

struct RuntimeOptions {
  size_t worker_threads = 0;  // 0: one per processor core
  size_t max_blocking_threads = BlockingPool::kDefaultMaxThreads;
  // How long an idle blocking thread lives; BlockingPool::kKeepForever: until shutdown.
  std::chrono::milliseconds blocking_keep_alive = BlockingPool::kDefaultKeepAlive;
};

class Runtime {
 public:
  // Starts the worker threads; the error is the system's reason when it cannot.
  static std::expected<std::unique_ptr<Runtime>, std::string> build(const RuntimeOptions& options);

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // The runtime whose task or job runs on this thread, or that this thread has
  // entered; null elsewhere.
  static Runtime* current();

  // Makes this runtime current on the calling thread for the guard's lifetime.
  class Enter {
   public:
    explicit Enter(Runtime& runtime);
    Enter(const Enter&) = delete;
    Enter& operator=(const Enter&) = delete;
    ~Enter();

   private:
    Runtime* previous_;
  };

  // Runs `task` on a worker thread. After shutdown it is dropped without running.
  void spawn(WorkerPool::Task task);

  // Runs `job` on a blocking thread; `done` then runs on a worker thread with the
  // job's value or the reason it gave none. Returns the job's task number.
  template <typename T>
  uint64_t spawn_blocking(std::move_only_function<T()> job,
                          std::move_only_function<void(std::expected<T, JobFailure>)> done);

  // Drops the tasks still queued on the workers, joins them, then drops the queued
  // blocking jobs and waits for the running ones. Idempotent.
  // REQUIRES: not called from a thread of this runtime.
  void shutdown();

 private:
  Runtime(std::unique_ptr<WorkerPool> workers, const RuntimeOptions& options);

  std::unique_ptr<WorkerPool> workers_;
  BlockingPool blocking_;
};

template <typename T>
uint64_t Runtime::spawn_blocking(std::move_only_function<T()> job,
                                 std::move_only_function<void(std::expected<T, JobFailure>)> done) {
  auto value = std::make_shared<std::optional<T>>();
  return blocking_.submit(
      [this, value, job = std::move(job)]() mutable {
        Enter enter(*this);
        value->emplace(job());
      },
      [this, value, done = std::move(done)](std::optional<JobFailure> failure) mutable {
        spawn([value, done = std::move(done), failure = std::move(failure)]() mutable {
          if (failure) {
            done(std::unexpected(std::move(*failure)));
          } else {
            done(std::move(**value));
          }
        });
      });
}

}  // namespace ostrel::runtime

#endif  // OSTREL_RUNTIME_RUNTIME_H_
