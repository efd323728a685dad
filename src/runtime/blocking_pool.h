// A pool of threads for jobs that block: file, database and document work. Threads
// start on demand up to a cap, jobs beyond it wait in submission order, and idle
// threads end after a while (or, if so built, only at shutdown). A job goes to the
// thread idle the shortest time, so that after a burst the work stays on a few warm
// threads, with their caches and heap arenas, and the others end. Shutdown drops
// queued jobs and waits for running ones.

#ifndef OSTREL_RUNTIME_BLOCKING_POOL_H_
#define OSTREL_RUNTIME_BLOCKING_POOL_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel::runtime {

// Why a job gave no value: it ended by an exception (a panic), or it never ran.
struct JobFailure {
  enum class Kind { kPanicked, kCancelled };

  uint64_t task_id = 0;
  Kind kind = Kind::kPanicked;
  std::optional<std::string> message;  // the exception's text, when it had one

  // "task 3 panicked with message \"...\"", "task 3 panicked" or "task 3 was cancelled".
  std::string describe() const;
};

struct BlockingPoolState;

class BlockingPool {
 public:
  using Job = std::move_only_function<void()>;
  // Called once on the job's thread after it ran, with the failure if it threw; or on
  // the submitting thread with a cancellation when the job is refused.
  using Done = std::move_only_function<void(std::optional<JobFailure>)>;

  static constexpr size_t kDefaultMaxThreads = 512;
  static constexpr std::chrono::milliseconds kDefaultKeepAlive = std::chrono::seconds(10);
  // As the keep-alive: idle threads never end by idling, only at shutdown.
  static constexpr std::chrono::milliseconds kKeepForever = std::chrono::milliseconds::max();

  explicit BlockingPool(size_t max_threads = kDefaultMaxThreads,
                        std::chrono::milliseconds keep_alive = kDefaultKeepAlive);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();

  // Runs `job` on a pool thread and then `done`. Returns the job's task number. A job
  // refused because the pool is shut down, or because no thread can be started at
  // all, gets `done` with a cancellation at once.
  uint64_t submit(Job job, Done done);

  // Drops the queued jobs without running them (and without their `done`) and waits
  // until every running job has returned. Later submissions are refused.
  void shutdown();

  // Threads alive now, idle ones included.
  size_t thread_count() const;
  // Threads waiting for a job now.
  size_t idle_count() const;

 private:
  std::shared_ptr<BlockingPoolState> state_;
};

}  // namespace ostrel::runtime

#endif  // OSTREL_RUNTIME_BLOCKING_POOL_H_
