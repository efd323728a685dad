// Writes that wait for their turn hold no thread: far more pen calls than the blocking
// pool has threads wait behind a workspace database another connection locks, and the
// reads sent after them are answered while the lock is still held. Every write then
// runs once, in turn, and leaves its backup.

#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "server/memory_transport.h"
#include "server/mcp/service.h"
#include "server/ostrel_server.h"
#include "stress/stress_workspace.h"
#include "testlib/desktop_app_gate.h"
#include "testlib/storage_handle.h"

namespace ostrel::testing {
namespace {

using json = nlohmann::json;

TEST(WriteTurnTest, ManyWritesBehindALockedDatabaseLeaveTheBlockingPoolToReads) {
  if (const auto reason = testlib::desktop_app_blocks_writes()) GTEST_SKIP() << *reason;
  StressDir dir;
  auto storage = testlib::open_storage(dir.data_dir(), {.writes = true});
  ASSERT_TRUE(storage) << storage.error().report();
  constexpr size_t kThreads = 4;
  constexpr int64_t kPens = 40;  // ten times the pool
  constexpr int64_t kReads = 6;
  auto built = runtime::Runtime::build({.worker_threads = 2, .max_blocking_threads = kThreads});
  ASSERT_TRUE(built);
  runtime::Runtime& runtime = **built;
  auto transport = std::make_shared<MemoryTransport>();
  auto served = std::async(std::launch::async, [&]() -> std::string {
    auto service = mcp::serve_server(std::make_shared<OstrelServer>(*storage), transport, runtime);
    if (!service) return service.error();
    (*service)->waiting();
    return "ended";
  });
  transport->push(testlib::initialize_request("write-turn"));
  transport->push(testlib::kInitializedNotification);
  ASSERT_EQ(transport->wait_for_output(1).size(), 1u);

  DatabaseWriteLock reserved(dir.db());
  ASSERT_TRUE(reserved.held());
  for (int64_t id = 1; id <= kPens; ++id) {
    const json stroke = {{"id", "pen" + std::to_string(id)}, {"points", {{0, 10 * id}, {100, 10 * id}}}};
    transport->push(tool_call(id, "ostrel_draw_pen",
                              {{"workspaceId", kStressWorkspace}, {"documentId", "board"}, {"strokes", {stroke}}}));
  }
  for (int64_t id = kPens + 1; id <= kPens + kReads; ++id) {
    transport->push(id % 2 == 0 ? tool_call(id, "ostrel_list_documents", {{"workspaceId", kStressWorkspace}})
                                : tool_call(id, "ostrel_read_document",
                                            {{"workspaceId", kStressWorkspace}, {"documentId", "doc"}}));
  }
  // The reads are answered while the lock is still held: no write holds a thread.
  const auto answered_reads = [&] {
    size_t reads = 0;
    for (const std::string& line : transport->output()) {
      const json answer = json::parse(line);
      if (answer.contains("id") && answer["id"].is_number() && answer["id"].get<int64_t>() > kPens) ++reads;
    }
    return reads;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answered_reads() < static_cast<size_t>(kReads) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(answered_reads(), static_cast<size_t>(kReads)) << "reads waited behind the writes";
  reserved.release();

  // Every pen call is answered before the input closes: stored, or refused by the lock.
  const auto lines = transport->wait_for_output(1 + kPens + kReads, std::chrono::seconds(300));
  ASSERT_EQ(lines.size(), static_cast<size_t>(1 + kPens + kReads));
  std::set<std::string> stored;
  size_t busy = 0;
  for (const std::string& line : lines) {
    const json answer = json::parse(line);
    if (!answer["id"].is_number() || answer["id"].get<int64_t>() > kPens || answer["id"].get<int64_t>() < 1) continue;
    const std::string pen = "pen" + std::to_string(answer["id"].get<int64_t>());
    if (!is_tool_error(answer)) {
      stored.insert(pen);
    } else {
      EXPECT_NE(tool_error_text(answer).find("database is locked"), std::string::npos) << answer.dump();
      ++busy;
    }
  }
  transport->close();
  EXPECT_EQ(served.get(), "ended");
  EXPECT_EQ(stored.size() + busy, static_cast<size_t>(kPens));

  // One backup per write attempted, and the board holds exactly the strokes stored.
  size_t backups = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.backups())) backups += entry.is_regular_file();
  EXPECT_EQ(backups, static_cast<size_t>(kPens));
  const auto canvas = reader_storage(dir.data_dir()).read_canvas(kStressWorkspace, "board");
  ASSERT_TRUE(canvas) << canvas.error().report();
  const json board = json::parse(canvas->text);
  std::set<std::string> pens_on_board;
  for (const json& element : board["elements"]) {
    const std::string id = element["id"].get<std::string>();
    if (id.starts_with("pen")) pens_on_board.insert(id);
  }
  EXPECT_EQ(pens_on_board, stored);
}

}  // namespace
}  // namespace ostrel::testing
