// The built program over a data directory where one workspace has a FIFO in place of
// its journal, WAL or shared-memory file: `--check`, reads and writes answer at once,
// the other workspace stays usable in the same process, and the process exits
// normally when its input ends.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "testlib/desktop_app_gate.h"
#include "testlib/mcp_client.h"
#include "testlib/or_throw.h"
#include "testlib/program_process.h"
#include "testlib/scratch_dir.h"
#include "testlib/workspace_db.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testlib::Clock;
using testlib::ProgramProcess;

constexpr auto kPatience = std::chrono::seconds(20);

// A copy of the basic fixture plus workspace "jammed" with a FIFO at storage.db<suffix>.
struct JammedDataDir {
  explicit JammedDataDir(const std::string& suffix)
      : dir(testlib::or_throw(testlib::ScratchDir::create("ostrel-jammed-"))) {
    testlib::or_throw(testlib::copy_tree_writable(fs::path(OSTREL_FIXTURES_DIR) / "basic", dir.path()));
    fifo = testlib::or_throw(testlib::create_workspace_db(dir.path(), "jammed"));
    fifo += suffix;
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  }

  std::string refusal() const { return "Not a regular file beside the workspace database: " + fifo.string(); }

  testlib::ScratchDir dir;
  fs::path fifo;
};

ProgramProcess start(const JammedDataDir& data, std::vector<std::string> arguments = {}) {
  return testlib::or_throw(ProgramProcess::start(
      {.program = OSTREL_BINARY_PATH,
       .arguments = std::move(arguments),
       .environment = {"HOME=" + data.dir.path().string(), "OSTREL_DATA_DIR=" + data.dir.path().string(),
                       "OSTREL_ENABLE_WRITES=1"}}));
}

// Everything the program writes until its output ends, then its exit status; killed
// (status 137) when that takes longer than the deadline allows.
std::pair<std::string, int> rest_and_status(ProgramProcess& process, Clock::time_point deadline) {
  std::string out;
  while (auto line = process.read_line(deadline)) out += *line + "\n";
  if (Clock::now() >= deadline) {
    process.kill_hard();
    return {out, 137};
  }
  return {out, process.wait()};
}

class JammedWorkspaceTest : public ::testing::TestWithParam<const char*> {};

TEST_P(JammedWorkspaceTest, CheckReportsTheFileAndExits) {
  const JammedDataDir data(GetParam());
  ProgramProcess process = start(data, {"--check"});
  const auto [out, status] = rest_and_status(process, Clock::now() + kPatience);
  ASSERT_EQ(status, 0) << out;
  const nlohmann::json report = nlohmann::json::parse(out);
  EXPECT_EQ(report["warnings"], nlohmann::json::array({{{"error", data.refusal()}, {"workspaceId", "jammed"}}}));
  ASSERT_EQ(report["workspaces"].size(), 1u);
  EXPECT_EQ(report["workspaces"][0]["id"], "basic");
}

TEST_P(JammedWorkspaceTest, ReadsAndWritesAnswerAtOnceAndTheProcessExits) {
  if (const auto reason = testlib::desktop_app_blocks_writes()) GTEST_SKIP() << *reason;
  const JammedDataDir data(GetParam());
  ProgramProcess process = start(data);
  const auto deadline = Clock::now() + kPatience;
  ASSERT_TRUE(testlib::open_session(process, "t", deadline));
  const std::map<int64_t, std::pair<std::string, nlohmann::json>> calls = {
      {1, {"ostrel_read_document", {{"workspaceId", "jammed"}, {"documentId", "doc"}}}},
      {2, {"ostrel_create_document", {{"workspaceId", "jammed"}, {"title", "T"}, {"content", "x"}, {"documentId", "n1"}}}},
      {3, {"ostrel_list_documents", {{"workspaceId", "jammed"}}}},
      {4, {"ostrel_read_document", {{"workspaceId", "basic"}, {"documentId", "doc"}}}},
      {5, {"ostrel_create_document", {{"workspaceId", "basic"}, {"title", "T"}, {"content", "x"}, {"documentId", "n1"}}}},
  };
  for (const auto& [id, call] : calls) {
    ASSERT_TRUE(process.send_line(testlib::tool_call(id, call.first, call.second)));
    const auto line = process.read_line(deadline);
    ASSERT_TRUE(line) << "no answer to call " << id;
    const nlohmann::json answer = nlohmann::json::parse(*line);
    EXPECT_EQ(answer["id"], id);
    if (call.second["workspaceId"] == "jammed") {
      EXPECT_EQ(testlib::tool_error_text(answer), data.refusal()) << *line;
    } else {
      EXPECT_FALSE(testlib::is_tool_error(answer)) << *line;
    }
  }
  process.close_input();
  EXPECT_EQ(rest_and_status(process, deadline).second, 0);
}

INSTANTIATE_TEST_SUITE_P(EachFileBesideTheDatabase, JammedWorkspaceTest, ::testing::Values("-journal", "-wal", "-shm"),
                         [](const auto& info) { return std::string(info.param + 1); });

}  // namespace
}  // namespace ostrel
