#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "memory_transport.h"
#include "server/mcp/line_writer.h"
#include "testlib/eventually.h"

namespace ostrel::mcp {
namespace {

using namespace std::chrono_literals;
using testing::MemoryTransport;
using Clock = LineWriter::Clock;

// The writer's piece: a client taking 16 KiB a second takes one within a second.
constexpr size_t kPiece = 8 * 1024;

// Each line's outcome as `done` reported it, in the order reported.
class Outcomes {
 public:
  LineWriter::Done recorder(std::string name) {
    return [this, name = std::move(name)](bool written) {
      std::lock_guard lock(mu_);
      seen_.push_back(name + (written ? ":written" : ":dropped"));
      changed_.notify_all();
    };
  }

  // Waits until `count` outcomes were reported; returns them.
  std::vector<std::string> wait_for(size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, 10s, [&] { return seen_.size() >= count; });
    return seen_;
  }

  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> seen_;
};

TEST(LineWriterTest, WritesLinesInTheOrderQueued) {
  auto transport = std::make_shared<MemoryTransport>();
  Outcomes outcomes;
  LineWriter writer(transport);
  for (const char* line : {"a", "b", "c"}) writer.push(line, outcomes.recorder(line));
  EXPECT_EQ(outcomes.wait_for(3), (std::vector<std::string>{"a:written", "b:written", "c:written"}));
  EXPECT_EQ(transport->output(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(LineWriterTest, AFailedWriteDropsItsLineAndEveryLaterOne) {
  auto transport = std::make_shared<MemoryTransport>();
  Outcomes outcomes;
  LineWriter writer(transport);
  transport->fail_writes();
  writer.push("a", outcomes.recorder("a"));
  writer.push("b", outcomes.recorder("b"));
  ASSERT_EQ(outcomes.wait_for(2).size(), 2u);
  writer.push("c", outcomes.recorder("c"));
  EXPECT_EQ(outcomes.seen(), (std::vector<std::string>{"a:dropped", "b:dropped", "c:dropped"}));
  EXPECT_TRUE(transport->output().empty());
}

// Lines go out a piece at a time, and arrive whole: a long one alone, short ones
// joined with it.
TEST(LineWriterTest, WritesLinesWholeInPieces) {
  for (const size_t size : {3 * kPiece + 5, 20 * kPiece + 5}) {
    SCOPED_TRACE(size);
    auto transport = std::make_shared<MemoryTransport>();
    Outcomes outcomes;
    LineWriter writer(transport);
    const std::string long_line(size, 'x');
    writer.push(long_line, outcomes.recorder("long"));
    writer.push("short", outcomes.recorder("short"));
    EXPECT_EQ(outcomes.wait_for(2), (std::vector<std::string>{"long:written", "short:written"}));
    EXPECT_EQ(transport->output(), (std::vector<std::string>{long_line, "short"}));
    EXPECT_EQ(transport->largest_write(), kPiece);
  }
}

// A writer whose client takes nothing until the test lets it, with a long line begun.
class LineWriterCloseTest : public ::testing::Test {
 protected:
  // Queues a line of four pieces and waits until its first piece waits on the client.
  void begin_long_line() {
    transport_->hang_writes();
    writer_.push(long_line_, outcomes_.recorder("long"));
    ASSERT_TRUE(transport_->wait_for_waiting_write());
  }

  const std::string long_line_ = std::string(4 * kPiece, 'x');
  std::shared_ptr<MemoryTransport> transport_ = std::make_shared<MemoryTransport>();
  Outcomes outcomes_;
  LineWriter writer_{transport_};
};

// At the close, a line the client is still taking is finished, and the lines behind
// it, not begun, are dropped.
TEST_F(LineWriterCloseTest, FinishesALineTheClientKeepsTaking) {
  begin_long_line();
  writer_.push("behind", outcomes_.recorder("behind"));
  auto closed = std::async(std::launch::async, [&] { return writer_.close(Clock::now(), 10s, Clock::now() + 60s); });
  ASSERT_EQ(outcomes_.wait_for(1), (std::vector<std::string>{"behind:dropped"})) << "the close has begun";
  // The piece waiting and three more, then the line break.
  for (int piece = 0; piece < 5; ++piece) {
    ASSERT_TRUE(transport_->wait_for_waiting_write());
    transport_->let_writes_through(1);
  }
  ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(closed.get());
  EXPECT_EQ(transport_->output(), (std::vector<std::string>{long_line_}));
  EXPECT_EQ(transport_->unfinished(), "");
  EXPECT_EQ(outcomes_.wait_for(2), (std::vector<std::string>{"behind:dropped", "long:written"}));
}

// A client that stops taking a line gets it cut once a piece waits longer than the
// stall time; the writer reports nothing for it and drops every later line.
TEST_F(LineWriterCloseTest, GivesUpALineTheClientStoppedTaking) {
  begin_long_line();
  transport_->let_writes_through(2);
  ASSERT_TRUE(testlib::eventually([&] { return transport_->unfinished().size() == 2 * kPiece; }));
  EXPECT_FALSE(writer_.close(Clock::now(), 50ms, Clock::now() + 60s));
  EXPECT_EQ(transport_->unfinished().size(), 2 * kPiece);
  writer_.push("later", outcomes_.recorder("later"));
  EXPECT_EQ(outcomes_.seen(), (std::vector<std::string>{"later:dropped"}));
  EXPECT_TRUE(transport_->output().empty());
}

// A write that had already waited longer than the stall time when the deadline came is
// not given up at once: the stall counts from the deadline, so a client that paused
// just before it and then reads gets the whole line.
TEST_F(LineWriterCloseTest, CountsTheStallFromTheDeadlineForAWriteAlreadyWaiting) {
  begin_long_line();
  writer_.push("behind", outcomes_.recorder("behind"));
  const auto deadline = Clock::now() + 1500ms;
  auto closed = std::async(std::launch::async, [&] { return writer_.close(deadline, 1s, deadline + 60s); });
  // The queued line is dropped at the deadline, when the piece has waited 1.5 s.
  ASSERT_EQ(outcomes_.wait_for(1), (std::vector<std::string>{"behind:dropped"}));
  transport_->hang_writes(false);
  ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(closed.get());
  EXPECT_EQ(transport_->output(), (std::vector<std::string>{long_line_}));
  EXPECT_EQ(outcomes_.wait_for(2), (std::vector<std::string>{"behind:dropped", "long:written"}));
}

// A write is stalled once a piece has waited the stall time on the client, not before.
TEST_F(LineWriterCloseTest, TellsAWriteStalledOnceAPieceWaitedTheStallTime) {
  EXPECT_FALSE(writer_.stalled(0ms)) << "nothing is being written";
  begin_long_line();
  EXPECT_FALSE(writer_.stalled(60s));
  EXPECT_TRUE(testlib::eventually([&] { return writer_.stalled(20ms); }));
  transport_->hang_writes(false);
  EXPECT_TRUE(testlib::eventually([&] { return !writer_.stalled(0ms); })) << "the line went out";
}

// A line begun is waited for no longer than the close's last call, whatever the stall time.
TEST_F(LineWriterCloseTest, WaitsForALineNoLongerThanItsLastCall) {
  begin_long_line();
  const auto last_call = Clock::now() + 100ms;
  EXPECT_FALSE(writer_.close(Clock::now(), 60s, last_call));
  EXPECT_GE(Clock::now(), last_call);
  EXPECT_TRUE(outcomes_.seen().empty());
}

// A writer the test ends on a thread of its own, whose client takes nothing until the
// test lets it, with a long line begun and a short one queued behind it.
class LineWriterEndTest : public ::testing::Test {
 protected:
  // A failed test must still end: its writer may wait on the client.
  ~LineWriterEndTest() override { transport_->hang_writes(false); }

  // Starts a writer with the given stall time and waits until the first piece of a
  // line of four waits on the client; then queues a short line.
  void begin_long_line(Clock::duration stall) {
    writer_.emplace(transport_, stall);
    transport_->hang_writes();
    writer_->push(long_line_, outcomes_.recorder("long"));
    ASSERT_TRUE(transport_->wait_for_waiting_write());
    writer_->push("behind", outcomes_.recorder("behind"));
  }

  void end_writer() {
    ended_ = std::async(std::launch::async, [this] { writer_.reset(); });
  }

  const std::string long_line_ = std::string(4 * kPiece, 'x');
  std::shared_ptr<MemoryTransport> transport_ = std::make_shared<MemoryTransport>();
  Outcomes outcomes_;
  std::optional<LineWriter> writer_;
  std::future<void> ended_;
};

// Ended without a close, the writer drops the lines not begun and finishes the line
// the client keeps taking; its thread has reported the line and ended when the end
// returns, instead of being left to write on past its owner.
TEST_F(LineWriterEndTest, FinishesALineTheClientKeepsTakingAndJoinsItsThread) {
  begin_long_line(60s);
  end_writer();
  ASSERT_EQ(outcomes_.wait_for(1), (std::vector<std::string>{"behind:dropped"})) << "the end has begun";
  // The piece waiting and three more, then the line break.
  for (int piece = 0; piece < 5; ++piece) {
    ASSERT_TRUE(transport_->wait_for_waiting_write());
    transport_->let_writes_through(1);
  }
  ASSERT_EQ(ended_.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(outcomes_.seen(), (std::vector<std::string>{"behind:dropped", "long:written"}));
  EXPECT_EQ(transport_->output(), (std::vector<std::string>{long_line_}));
  EXPECT_EQ(transport_->unfinished(), "");
}

// A client that takes nothing for the stall time does not hold the end: the line is
// given up, unreported, and left to the thread.
TEST_F(LineWriterEndTest, LeavesALineTheClientStoppedTakingToItsThread) {
  begin_long_line(50ms);
  end_writer();
  ASSERT_EQ(ended_.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(outcomes_.seen(), (std::vector<std::string>{"behind:dropped"}));
  EXPECT_TRUE(transport_->output().empty());
}

// A line close gave up on is not waited for again at the end, however long the
// writer's own stall time: the end keeps to the limits close was given.
TEST_F(LineWriterEndTest, DoesNotWaitAgainForALineCloseGaveUpOn) {
  begin_long_line(60s);
  EXPECT_FALSE(writer_->close(Clock::now(), 50ms, Clock::now() + 60s));
  end_writer();
  ASSERT_EQ(ended_.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(outcomes_.seen(), (std::vector<std::string>{"behind:dropped"}));
  EXPECT_TRUE(transport_->output().empty());
}

}  // namespace
}  // namespace ostrel::mcp
