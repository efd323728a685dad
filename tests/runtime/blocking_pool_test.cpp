/*
 * Exercises BlockingPool. The pool runs submitted jobs on at most a capped number of threads,
 * queues the rest in submission order, and hands each job's outcome to its completion callback as
 * an empty optional or a JobFailure. Gate lets a test hold jobs mid-run and wait until a given
 * number have arrived, so thread counts and order can be read while jobs are known to be running.
 * The tests cover throwing jobs reported as panics, shutdown, refusal after shutdown, idle threads
 * ending after a keep-alive, and which idle thread a new job goes to.
 */
#include "runtime/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testlib/eventually.h"

namespace ostrel::runtime {
namespace {

using namespace std::chrono_literals;

// A gate that jobs wait at until the test opens it.
class Gate {
 public:
  // The caller is counted and waiters are notified before it blocks, so wait_for_waiters sees the
  // arrival. The gate never closes again, so once open, every present and later wait returns at
  // once.
  void wait() {
    std::unique_lock lock(mu_);
    ++waiting_;
    // notify_all is needed because callers of wait and callers of wait_for_waiters share one
    // condition variable.
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  // Returns once at least count callers have ever reached wait. The count never falls, so callers
  // that already passed an open gate still count.
  void wait_for_waiters(int count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return waiting_ >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// GCC 12 at -O3 takes the optional messages in this table for uninitialized
// (a false -Wmaybe-uninitialized from inlining std::optional's copy).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(JobFailure, DescribesPanicsAndCancellations) {
  using Kind = JobFailure::Kind;
  struct Case {
    JobFailure failure;
    std::string text;
  };
  const Case cases[] = {
      {{7, Kind::kPanicked, "boom"}, R"(task 7 panicked with message "boom")"},
      {{8, Kind::kPanicked, "say \"hi\"\\\n\t\x01"}, R"(task 8 panicked with message "say \"hi\"\\\n\t\u{1}")"},
      {{9, Kind::kPanicked, std::nullopt}, "task 9 panicked"},
      {{10, Kind::kCancelled, std::nullopt}, "task 10 was cancelled"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.failure.describe(), c.text);
}
#pragma GCC diagnostic pop

// Six jobs run on a cap of three threads. Three jobs block at the gate with none finished, so the
// other three must be queued. After the gate opens, all six finish without a fourth thread being
// started.
TEST(BlockingPool, RunsJobsSideBySideUpToTheCapAndQueuesTheRest) {
  BlockingPool pool(3);
  Gate gate;
  std::atomic<int> finished = 0;
  for (int i = 0; i < 6; ++i) {
    pool.submit(
        [&] {
          gate.wait();
          ++finished;
        },
        [](std::optional<JobFailure> failure) { EXPECT_FALSE(failure); });
  }
  // Waiting for three arrivals ensures the thread count is read while three jobs are running.
  gate.wait_for_waiters(3);
  EXPECT_EQ(pool.thread_count(), 3u);
  EXPECT_EQ(finished, 0);
  gate.open();
  // Polls for up to about five seconds instead of blocking, so a hang fails the test instead of
  // stalling it.
  for (int i = 0; i < 5000 && finished < 6; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(finished, 6);
  EXPECT_EQ(pool.thread_count(), 3u);
}

// The pool has one thread, and the first job holds it at the gate. The next five jobs therefore
// all queue before any of them runs, and the order they record must match submission.
TEST(BlockingPool, QueuedJobsStartInSubmissionOrder) {
  BlockingPool pool(1);
  Gate gate;
  std::mutex mu;
  std::vector<int> order;
  std::promise<void> all_done;
  pool.submit([&] { gate.wait(); }, [](std::optional<JobFailure>) {});
  for (int i = 0; i < 5; ++i) {
    pool.submit(
        [&, i] {
          std::lock_guard lock(mu);
          order.push_back(i);
        },
        [&, i](std::optional<JobFailure>) {
          // The test waits only for job 4's callback before reading the vector under the mutex.
          if (i == 4) all_done.set_value();
        });
  }
  gate.wait_for_waiters(1);
  gate.open();
  all_done.get_future().wait();
  std::lock_guard lock(mu);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A thrown std::exception is reported as panicked with its what() text. A thrown non-exception
// value is reported as panicked with no message. The pool still runs the third job normally
// afterwards.
TEST(BlockingPool, ReportsAJobThatThrowsAsPanickedAndKeepsServing) {
  BlockingPool pool(2);
  std::promise<std::optional<JobFailure>> first, second, third;
  // submit returns the job's id, and the failure description includes it.
  const uint64_t id = pool.submit([] { throw std::runtime_error("disk on fire"); },
                                  [&](std::optional<JobFailure> f) { first.set_value(f); });
  pool.submit([] { throw 42; }, [&](std::optional<JobFailure> f) { second.set_value(f); });
  pool.submit([] {}, [&](std::optional<JobFailure> f) { third.set_value(f); });
  const auto a = first.get_future().get();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->describe(), "task " + std::to_string(id) + " panicked with message \"disk on fire\"");
  const auto b = second.get_future().get();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->kind, JobFailure::Kind::kPanicked);
  EXPECT_FALSE(b->message);
  EXPECT_FALSE(third.get_future().get());
}

// One thread: the first job is running when shutdown starts, and the second is queued. shutdown is
// called here while the opener thread releases the gate 20 ms later, so shutdown must block until
// the running job ends. The queued job never runs and its callback is never called, so done_calls
// stays 1.
TEST(BlockingPool, ShutdownWaitsForRunningJobsAndDropsQueuedOnes) {
  BlockingPool pool(1);
  Gate gate;
  std::atomic<bool> running_finished = false;
  std::atomic<bool> queued_ran = false;
  std::atomic<int> done_calls = 0;
  pool.submit(
      [&] {
        gate.wait();
        std::this_thread::sleep_for(20ms);
        running_finished = true;
      },
      [&](std::optional<JobFailure>) { ++done_calls; });
  pool.submit([&] { queued_ran = true; }, [&](std::optional<JobFailure>) { ++done_calls; });
  gate.wait_for_waiters(1);
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    gate.open();
  });
  pool.shutdown();
  opener.join();
  EXPECT_TRUE(running_finished);
  EXPECT_FALSE(queued_ran);
  EXPECT_EQ(done_calls, 1);
  EXPECT_EQ(pool.thread_count(), 0u);
}

// A job submitted after shutdown never runs. Its callback has already received a cancellation by
// the time submit returns, since the check follows with no wait.
TEST(BlockingPool, RefusesJobsAfterShutdownAsCancelled) {
  BlockingPool pool(2);
  pool.shutdown();
  std::optional<JobFailure> failure;
  bool ran = false;
  const uint64_t id = pool.submit([&] { ran = true; }, [&](std::optional<JobFailure> f) { failure = f; });
  EXPECT_FALSE(ran);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->describe(), "task " + std::to_string(id) + " was cancelled");
}

// With a 10 ms keep-alive, the idle thread ends after the only job, polled for up to about a
// second. A later submit must start a new thread, and its job must finish within five seconds.
TEST(BlockingPool, IdleThreadsEndAfterTheKeepAliveAndNewOnesStartOnDemand) {
  BlockingPool pool(4, 10ms);
  std::promise<void> done;
  pool.submit([] {}, [&](std::optional<JobFailure>) { done.set_value(); });
  done.get_future().get();
  for (int i = 0; i < 500 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(pool.thread_count(), 0u);
  std::promise<void> again;
  pool.submit([] {}, [&](std::optional<JobFailure>) { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(5s), std::future_status::ready);
}

// A job counts the jobs run on its thread: a thread that ended and one started in
// its place would count from one again, even under a reused thread id.
TEST(BlockingPool, ThreadsKeptForeverWaitIdleForTheNextJobAndEndAtShutdown) {
  // With kKeepForever the single thread never times out. The thread_local counter counts jobs on
  // that one thread, so the values 1 to 4 show the same thread served every job.
  BlockingPool pool(1, BlockingPool::kKeepForever);
  const auto jobs_run_on_its_thread = [&pool] {
    auto count = std::make_shared<std::promise<int>>();
    pool.submit(
        [count] {
          thread_local int ran_here = 0;
          count->set_value(++ran_here);
        },
        [](std::optional<JobFailure> failure) { EXPECT_FALSE(failure); });
    return count->get_future().get();
  };
  EXPECT_EQ(jobs_run_on_its_thread(), 1);
  for (int round = 2; round <= 4; ++round) {
    // Waiting for the thread to report idle before each submit means every job reaches a thread
    // that was already waiting.
    ASSERT_TRUE(testlib::eventually([&] { return pool.idle_count() == 1; })) << round;
    EXPECT_EQ(jobs_run_on_its_thread(), round);
  }
  EXPECT_EQ(pool.thread_count(), 1u);
  pool.shutdown();
  // shutdown ends even a thread kept forever, and the count is zero as soon as it returns.
  EXPECT_EQ(pool.thread_count(), 0u);
}

// Three threads become idle one after another; each later job goes to the one idle the
// shortest time, and a job that comes while that one is busy to the next.
TEST(BlockingPool, AJobGoesToTheThreadIdleTheShortestTime) {
  // The 60-second keep-alive keeps all three threads alive for the whole test.
  BlockingPool pool(3, 60s);
  Gate gates[3];
  std::thread::id ran_on[3];
  for (int i = 0; i < 3; ++i) {
    pool.submit(
        [&, i] {
          ran_on[i] = std::this_thread::get_id();
          gates[i].wait();
        },
        [](std::optional<JobFailure>) {});
  }
  // Each gate holds one job, so after these waits all three threads are busy and each one's id is
  // recorded.
  for (Gate& gate : gates) gate.wait_for_waiters(1);
  ASSERT_EQ(pool.thread_count(), 3u);
  // Idle in the order 1, 0, 2.
  for (const int i : {1, 0, 2}) {
    // Opening one gate at a time, and waiting for the idle count to rise by one, fixes the order
    // in which the threads became idle.
    const size_t idle = pool.idle_count();
    gates[i].open();
    ASSERT_TRUE(testlib::eventually([&] { return pool.idle_count() == idle + 1; }));
  }
  // Returns the id of the thread that took the job; with hold set, that thread stays busy until
  // the gate opens. The promise is shared so the job's copy keeps it alive.
  const auto run_on = [&pool](Gate* hold) {
    auto where = std::make_shared<std::promise<std::thread::id>>();
    pool.submit(
        [where, hold] {
          where->set_value(std::this_thread::get_id());
          if (hold != nullptr) hold->wait();
        },
        [](std::optional<JobFailure>) {});
    return where->get_future().get();
  };
  // Thread 2 went idle last. Each round it takes the job and goes idle again, so it stays the most
  // recently idle thread and gets every next job.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(run_on(nullptr), ran_on[2]) << round;
    ASSERT_TRUE(testlib::eventually([&] { return pool.idle_count() == 3; }));
  }
  Gate busy;
  EXPECT_EQ(run_on(&busy), ran_on[2]);
  // With thread 2 held busy, the job goes to thread 0, which went idle more recently than thread
  // 1.
  EXPECT_EQ(run_on(nullptr), ran_on[0]);
  busy.open();
  EXPECT_EQ(pool.thread_count(), 3u);
}

}  // namespace
}  // namespace ostrel::runtime
