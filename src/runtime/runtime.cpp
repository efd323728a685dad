/*
 * Owns the worker and blocking pools and records per thread, in a thread-local pointer, which
 * runtime is current; spawned tasks run inside an Enter guard.
 */
#include "runtime/runtime.h"

#include <thread>

namespace ostrel::runtime {
namespace {

thread_local Runtime* current_runtime = nullptr;

}  // namespace

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::build(const RuntimeOptions& options) {
  size_t threads = options.worker_threads;
  // hardware_concurrency may report 0; WorkerPool::start then starts one thread.
  if (threads == 0) threads = std::thread::hardware_concurrency();
  auto workers = WorkerPool::start(threads);
  if (!workers) return std::unexpected(workers.error());
  return std::unique_ptr<Runtime>(new Runtime(std::move(*workers), options));
}

Runtime::Runtime(std::unique_ptr<WorkerPool> workers, const RuntimeOptions& options)
    : workers_(std::move(workers)), blocking_(options.max_blocking_threads, options.blocking_keep_alive) {}

Runtime::~Runtime() { shutdown(); }

Runtime* Runtime::current() { return current_runtime; }

// Keeping the previous pointer lets nested guards unwind to the outer runtime.
Runtime::Enter::Enter(Runtime& runtime) : previous_(current_runtime) { current_runtime = &runtime; }

Runtime::Enter::~Enter() { current_runtime = previous_; }

void Runtime::spawn(WorkerPool::Task task) {
  workers_->spawn([this, task = std::move(task)]() mutable {
    Enter enter(*this);
    task();
  });
}

void Runtime::shutdown() {
  // Workers stop first, so continuations that finishing blocking jobs spawn afterwards are dropped
  // rather than run.
  workers_->shutdown();
  blocking_.shutdown();
}

}  // namespace ostrel::runtime
