// The built program's memory seen from outside: a client that keeps sending while
// it reads nothing holds the server to a fixed bound, every request is answered once
// the client reads, one large request costs a small multiple of its size, and heavy
// canvas reads sent all at once do not all run at once.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "stress/server_process.h"
#include "stress/stress_workspace.h"
#include "testlib/pen_board.h"
#include "testlib/process_memory.h"

namespace ostrel::testing {
namespace {

using json = nlohmann::json;

constexpr size_t kMiB = size_t{1} << 20;

std::string ping(int64_t id) { return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}}.dump(); }

// The server's resident memory once the handshake is done.
size_t idle_bytes(const ServerProcess& server) {
  const auto memory = testlib::process_memory(server.pid());
  return memory ? memory->resident_bytes : 0;
}

// The sanitizers keep freed memory in quarantine and shadow every byte, so the bounds
// hold only for the plain build; there the loads that only serve the bounds are
// smaller too, and the sanitizer run still checks every answer.
constexpr bool kMemoryIsMeasured = !kSanitized;

size_t peak_bytes(const ServerProcess& server) {
  const auto memory = testlib::process_memory(server.pid());
  return memory ? memory->peak_resident_bytes : SIZE_MAX;
}

TEST(MemoryTest, FloodWithoutReadingStaysBoundedAndEveryRequestIsAnswered) {
  StressDir dir;
  ServerProcess server(dir.data_dir(), false, dir.stderr_file());
  ASSERT_TRUE(server.ready());
  const size_t idle = idle_bytes(server);
  ASSERT_GT(idle, 0u);

  // Pings with a read of a fixture document every sixth request, sent without reading.
  // Under a sanitizer, over 3 MB of answers still fill both pipes many times over.
  constexpr int64_t kRequests = kMemoryIsMeasured ? 240000 : 20000;
  std::atomic<bool> all_sent = false;
  std::thread sender([&] {
    for (int64_t id = 1; id <= kRequests; ++id) {
      const std::string line =
          id % 6 == 0 ? tool_call(id, "ostrel_read_document", {{"workspaceId", kStressWorkspace}, {"documentId", "doc"}})
                      : ping(id);
      if (!server.send(line)) return;
    }
    all_sent = true;
  });
  // Long enough for an unbounded server to take in the whole flood.
  for (int i = 0; i < 50 && !all_sent; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const size_t flooded = peak_bytes(server);

  const auto answers = server.collect(kRequests, kAnswerTimeout);
  // A sender blocked on a server that stopped reading fails once the server is gone.
  if (answers.size() < static_cast<size_t>(kRequests)) server.kill_hard();
  sender.join();
  EXPECT_TRUE(all_sent);
  EXPECT_EQ(answers.size(), static_cast<size_t>(kRequests));
  EXPECT_TRUE(server.stray().empty());
  size_t failed = 0;
  for (const auto& [id, answer] : answers) {
    const bool ok = id % 6 == 0 ? structured(answer) != nullptr && !is_tool_error(answer)
                                : answer.contains("result") && answer["result"] == json::object();
    if (!ok) ++failed;
  }
  EXPECT_EQ(failed, 0u);
  const size_t peak = peak_bytes(server);
  if (kMemoryIsMeasured) {
    EXPECT_LT(flooded - idle, 64 * kMiB) << "while the client did not read";
    EXPECT_LT(peak - idle, 64 * kMiB) << "over the whole session";
  }
  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(dir.server_errors(), "");
}

// A 60 MiB argument: a document id no stored document can have, and a document's
// content beyond its limit. The request is refused, and its peak stays within a small
// multiple of its line. Under a sanitizer 4 MiB, still far beyond both limits.
TEST(MemoryTest, ALargeRequestCostsASmallMultipleOfItsSize) {
  StressDir dir;
  const std::string big((kMemoryIsMeasured ? 60 : 4) * kMiB, 'a');
  const std::pair<std::string, json> calls[] = {
      {"ostrel_read_document", {{"workspaceId", kStressWorkspace}, {"documentId", big}}},
      {"ostrel_create_document", {{"workspaceId", kStressWorkspace}, {"title", "T"}, {"content", big}}},
  };
  for (const auto& [tool, arguments] : calls) {
    SCOPED_TRACE(tool);
    ServerProcess server(dir.data_dir(), false, dir.stderr_file());
    ASSERT_TRUE(server.ready());
    const size_t idle = idle_bytes(server);
    const std::string line = tool_call(1, tool, arguments);
    ASSERT_TRUE(server.send(line));
    const auto answers = server.collect(1, kAnswerTimeout);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(is_tool_error(answers.begin()->second));
    EXPECT_LT(tool_error_text(answers.begin()->second).size(), 100u);
    const size_t peak = peak_bytes(server);
    if (kMemoryIsMeasured) {
      EXPECT_LT(peak - idle, 5 * line.size())
          << (peak - idle) / kMiB << " MiB for a line of " << line.size() / kMiB << " MiB";
    }
    EXPECT_EQ(server.finish(), 0);
  }
}

// 200 reads of a board of 1,000 pen strokes of 50 points, about 1 MB of answer each
// and tens of MiB while one runs, sent without waiting while the answers are read;
// every fourth reads the board's text instead, which decodes the same rows.
TEST(MemoryTest, PipelinedHeavyCanvasReadsAreAllAnsweredWithinABound) {
  // The sanitized program takes seconds a read on a loaded machine and its memory is
  // not measured, so there a few reads of a smaller board, still more than run at
  // once, check that every answer comes back whole.
  constexpr int kStrokes = kMemoryIsMeasured ? 1000 : 300;
  constexpr int64_t kReads = kMemoryIsMeasured ? 200 : 8;
  StressDir dir;
  ASSERT_TRUE(testlib::store_pen_board(dir.data_dir(), kStressWorkspace, "pens", kStrokes, 50));
  ServerProcess server(dir.data_dir(), false, dir.stderr_file());
  ASSERT_TRUE(server.ready());
  std::thread sender([&] {
    for (int64_t id = 1; id <= kReads; ++id) {
      const char* tool = id % 4 == 0 ? "ostrel_read_document" : "ostrel_read_canvas";
      if (!server.send(tool_call(id, tool, {{"workspaceId", kStressWorkspace}, {"documentId", "pens"}}))) {
        return;
      }
    }
  });
  const auto answers = server.collect(kReads, kAnswerTimeout);
  if (answers.size() < static_cast<size_t>(kReads)) server.kill_hard();  // frees a sender blocked on a full pipe
  sender.join();
  EXPECT_EQ(answers.size(), static_cast<size_t>(kReads));
  size_t whole = 0;
  for (const auto& [id, answer] : answers) {
    const json* result = structured(answer);
    const bool whole_board = result != nullptr && (id % 4 == 0 ? (*result)["documentId"] == "pens" && !is_tool_error(answer)
                                                               : (*result)["elementCount"] == kStrokes &&
                                                                     (*result)["elements"].size() == static_cast<size_t>(kStrokes));
    if (whole_board) ++whole;
  }
  EXPECT_EQ(whole, static_cast<size_t>(kReads));
  if (kMemoryIsMeasured) {
    EXPECT_LT(peak_bytes(server), 768 * kMiB) << peak_bytes(server) / kMiB << " MiB";
  }
  EXPECT_EQ(server.finish(), 0);
  EXPECT_EQ(dir.server_errors(), "");
}

}  // namespace
}  // namespace ostrel::testing
