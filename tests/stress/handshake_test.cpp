// The built program before its handshake: a ping is answered and the session goes on
// to initialize; any other request first still fails the handshake with status 1.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stress/stress_workspace.h"
#include "testlib/mcp_client.h"
#include "testlib/program_process.h"

namespace ostrel::testing {
namespace {

using json = nlohmann::json;

// Parses each newline-terminated piece without throwing: a malformed line becomes a discarded JSON
// value that simply fails comparison. Any text after the last newline is dropped.
std::vector<json> output_lines(const std::string& out) {
  std::vector<json> lines;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(json::parse(out.substr(start, end - start), nullptr, false));
  }
  return lines;
}

// No arguments are passed, so writes stay disabled. The whole input is handed over at once,
// followed by the end of input.
testlib::ProgramRun run_session(const StressDir& dir, const std::string& input) {
  return testlib::run_program(OSTREL_BINARY_PATH, {}, {"OSTREL_DATA_DIR=" + dir.data_dir().string()}, input);
}

TEST(HandshakeTest, APingBeforeInitializeIsAnsweredAndTheSessionGoesOn) {
  StressDir dir;
  const std::string input = std::string(R"({"jsonrpc":"2.0","id":"first","method":"ping"})") + "\n" +
                            testlib::initialize_request("t") + "\n" + testlib::kInitializedNotification + "\n" +
                            R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" + "\n";
  const auto run = run_session(dir, input);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const auto lines = output_lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], json::parse(R"({"jsonrpc":"2.0","id":"first","result":{}})"));
  // The request from testlib::initialize_request is answered under id 0, after the ping's answer
  // and before any later request's.
  EXPECT_EQ(lines[1]["id"], 0);
  EXPECT_TRUE(lines[1]["result"].contains("protocolVersion")) << lines[1];
  EXPECT_EQ(lines[2]["id"], 1);
  EXPECT_EQ(lines[2]["result"]["tools"].size(), 11u);
}

TEST(HandshakeTest, AnyOtherFirstRequestFailsTheHandshake) {
  StressDir dir;
  // The notification carries no id, so only tools/list gets one. Both methods must still be
  // refused with the same message naming the method.
  for (const std::string method : {"tools/list", "notifications/initialized"}) {
    SCOPED_TRACE(method);
    json first{{"jsonrpc", "2.0"}, {"method", method}};
    if (method == "tools/list") first["id"] = 1;
    // The initialize that follows is never answered: the session ends with status 1 and no output
    // at all.
    const auto run = run_session(dir, first.dump() + "\n" + testlib::initialize_request("t") + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: expect initialized request, but received: " + method + "\n");
  }
}

}  // namespace
}  // namespace ostrel::testing
