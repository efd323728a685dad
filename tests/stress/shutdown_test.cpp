// The end of a session whose client never reads: it sends its requests, closes its
// input and leaves every answer in a pipe nobody empties. The program still gives the
// answers the drain time, then exits with status 0; a write it was running still
// commits whole, its answer dropped.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "stress/server_process.h"
#include "stress/stress_workspace.h"

namespace ostrel::testing {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The drain time is 5 s; the rest is the margin of a loaded machine, and of the
// sanitized program's slower start and exit.
constexpr auto kExitLimit = std::chrono::seconds(kSanitized ? 60 : 10);

std::string tools_list(int64_t id) { return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/list"}}.dump(); }

// Each answer is some 22 KB: a few fill the pipe, and past 64 requests the server
// stops reading until answers drain, which they never do.
TEST(ShutdownTest, ExitsWithinTheDrainTimeWhenTheClientNeverReads) {
  StressDir dir;
  for (const int requests : {40, 200}) {
    SCOPED_TRACE(std::to_string(requests) + " requests");
    ServerProcess server(dir.data_dir(), false, dir.stderr_file());
    ASSERT_TRUE(server.ready());
    for (int64_t id = 1; id <= requests; ++id) ASSERT_TRUE(server.send(tools_list(id)));
    const auto closed = Clock::now();
    EXPECT_EQ(server.close_input_and_wait(kExitLimit), 0);
    EXPECT_LT(Clock::now() - closed, kExitLimit);
  }
  EXPECT_EQ(dir.server_errors(), "");
}

TEST(ShutdownTest, AWriteRunningAtTheEndCommitsWholeThoughItsAnswerIsDropped) {
  StressDir dir;
  const Note note = make_note("late", 1);
  {
    ServerProcess server(dir.data_dir(), true, dir.stderr_file());
    ASSERT_TRUE(server.ready());
    // Answers enough to fill the pipe come first, so the write's answer is never written.
    for (int64_t id = 1; id <= 40; ++id) ASSERT_TRUE(server.send(tools_list(id)));
    ASSERT_TRUE(server.send(tool_call(41, "ostrel_create_document", note.arguments())));
    EXPECT_EQ(server.close_input_and_wait(kExitLimit), 0);
  }
  EXPECT_EQ(dir.server_errors(), "");
  EXPECT_EQ(integrity_check(dir.db()), "ok");
  EXPECT_EQ(update_rows(dir.db(), note.id), 1);
  EXPECT_EQ(whole_note_mismatch(reader_storage(dir.data_dir()), note), "");
}

}  // namespace
}  // namespace ostrel::testing
