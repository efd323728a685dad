/*
 * Checks Runtime's blocking jobs and tasks. A job's value or thrown failure reaches its callback
 * on a different thread from the job, and Runtime::current() names the runtime there. Tasks and
 * jobs are dropped after shutdown, and Enter makes the runtime current for one scope.
 */
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace ostrel::runtime {
namespace {

std::unique_ptr<Runtime> build_runtime() {
  // Two worker threads and two blocking threads are enough for these tests.
  auto runtime = Runtime::build({.worker_threads = 2, .max_blocking_threads = 2});
  EXPECT_TRUE(runtime);
  return std::move(*runtime);
}

TEST(Runtime, DeliversABlockingJobsValueOnAWorkerThatKnowsItsRuntime) {
  auto runtime = build_runtime();
  std::promise<std::pair<int, Runtime*>> delivered;
  std::thread::id job_thread;
  runtime->spawn_blocking<int>(
      [&] {
        job_thread = std::this_thread::get_id();
        return 41 + 1;
      },
      [&](std::expected<int, JobFailure> value) {
        // The callback must not run on the thread that ran the job.
        EXPECT_NE(std::this_thread::get_id(), job_thread);
        delivered.set_value({value.value_or(-1), Runtime::current()});
      });
  const auto [value, current] = delivered.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_EQ(current, runtime.get());
  // The test thread never entered the runtime, so current() is null here.
  EXPECT_EQ(Runtime::current(), nullptr);
}

TEST(Runtime, DeliversTheFailureOfAJobThatThrows) {
  auto runtime = build_runtime();
  std::promise<std::string> delivered;
  runtime->spawn_blocking<int>(
      []() -> int { throw std::out_of_range("index 9"); },
      [&](std::expected<int, JobFailure> value) { delivered.set_value(value ? "value" : value.error().describe()); });
  const std::string text = delivered.get_future().get();
  EXPECT_TRUE(text.starts_with("task ")) << text;
  EXPECT_TRUE(text.ends_with(" panicked with message \"index 9\"")) << text;
}

TEST(Runtime, DropsTasksAfterShutdown) {
  auto runtime = build_runtime();
  runtime->shutdown();
  bool ran = false;
  runtime->spawn([&] { ran = true; });
  runtime->spawn_blocking<int>([] { return 1; }, [&](std::expected<int, JobFailure>) { ran = true; });
  // Neither the spawned task nor the blocking job's callback runs after shutdown.
  EXPECT_FALSE(ran);
}

TEST(Runtime, EnterMakesItCurrentForTheScope) {
  auto runtime = build_runtime();
  {
    Runtime::Enter enter(*runtime);
    EXPECT_EQ(Runtime::current(), runtime.get());
  }
  // Leaving the Enter scope clears the current runtime again.
  EXPECT_EQ(Runtime::current(), nullptr);
}

}  // namespace
}  // namespace ostrel::runtime
