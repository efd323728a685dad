#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "memory_transport.h"
#include "server/mcp/line_writer.h"

namespace ostrel::mcp {
namespace {

using namespace std::chrono_literals;
using testing::MemoryTransport;

// Each line's outcome as `done` reported it, in the order reported.
class Outcomes {
 public:
  LineWriter::Done recorder(std::string name) {
    return [this, name = std::move(name)](bool written) {
      std::lock_guard lock(mu_);
      seen_.push_back(name + (written ? ":written" : ":dropped"));
    };
  }

  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST(LineWriterTest, WritesLinesInTheOrderQueued) {
  MemoryTransport transport;
  Outcomes outcomes;
  LineWriter writer(transport);
  for (const char* line : {"a", "b", "c"}) writer.push(line, outcomes.recorder(line));
  writer.wait_written(std::chrono::steady_clock::now() + 10s);
  EXPECT_EQ(transport.output(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(outcomes.seen(), (std::vector<std::string>{"a:written", "b:written", "c:written"}));
}

TEST(LineWriterTest, AFailedWriteDropsItsLineAndEveryLaterOne) {
  MemoryTransport transport;
  Outcomes outcomes;
  LineWriter writer(transport);
  transport.fail_writes();
  writer.push("a", outcomes.recorder("a"));
  writer.push("b", outcomes.recorder("b"));
  writer.wait_written(std::chrono::steady_clock::now() + 10s);
  writer.push("c", outcomes.recorder("c"));
  EXPECT_EQ(outcomes.seen(), (std::vector<std::string>{"a:dropped", "b:dropped", "c:dropped"}));
  EXPECT_TRUE(transport.output().empty());
}

// A client that never reads: stop gives up the write that waits and drops the rest.
TEST(LineWriterTest, StopGivesUpAWriteThatWaitsAndDropsTheQueue) {
  MemoryTransport transport;
  Outcomes outcomes;
  LineWriter writer(transport);
  transport.hang_writes();
  writer.push("a", outcomes.recorder("a"));
  writer.push("b", outcomes.recorder("b"));
  const auto give_up_at = std::chrono::steady_clock::now() + 50ms;
  writer.wait_written(give_up_at);
  EXPECT_GE(std::chrono::steady_clock::now(), give_up_at);
  auto stopped = std::async(std::launch::async, [&writer] { writer.stop(); });
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
  writer.push("c", outcomes.recorder("c"));
  EXPECT_EQ(outcomes.seen(), (std::vector<std::string>{"a:dropped", "b:dropped", "c:dropped"}));
  EXPECT_TRUE(transport.output().empty());
}

// A request task writes its own answer when nothing else is written; while it waits
// on the client, other lines queue behind it instead of waiting too.
TEST(LineWriterTest, ACallerWritesItsOwnLineOnlyWhenNoOtherWriteRuns) {
  MemoryTransport transport;
  Outcomes outcomes;
  LineWriter writer(transport);
  transport.hang_writes();
  auto first = std::async(std::launch::async, [&] { writer.write_or_push("a", outcomes.recorder("a")); });
  ASSERT_EQ(first.wait_for(50ms), std::future_status::timeout) << "the caller writes, and waits";
  auto second = std::async(std::launch::async, [&] { writer.write_or_push("b", outcomes.recorder("b")); });
  EXPECT_EQ(second.wait_for(5s), std::future_status::ready) << "queued behind the write that waits";
  transport.hang_writes(false);
  first.wait();
  writer.wait_written(std::chrono::steady_clock::now() + 10s);
  EXPECT_EQ(transport.output(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(outcomes.seen(), (std::vector<std::string>{"a:written", "b:written"}));
}

}  // namespace
}  // namespace ostrel::mcp
