// The built program seen from outside: exact output and exit status of the command
// line, and serving over standard input and output.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "main/command_line.h"
#include "program_runner.h"
#include "testlib/mcp_client.h"

namespace ostrel {
namespace {

using testing::run_program;

namespace fs = std::filesystem;

// Gives each test its own empty temporary folder. HOME and OSTREL_DATA_DIR both point at it, so
// the child sees no workspaces unless the test copies some in.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the folders of parallel runs and of different tests
    // apart. remove_all clears anything left at that path before the folder is made.
    dir_ = fs::temp_directory_path() / ("ostrel-program-test-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns the two fixed variables followed by `extra`. The child gets exactly this list, so
  // nothing else from the test's environment reaches it.
  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    std::vector<std::string> e{"HOME=" + dir_.string(), "OSTREL_DATA_DIR=" + dir_.string()};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }

  fs::path dir_;
};

// One initialize request with id 0, ending in a line break, that opens the serving tests. Its
// answer is the first output line, which several tests skip by finding the first line break.
constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"t","version":"1"}}})"
    "\n";

TEST_F(ProgramTest, CommandLineAnswersExactlyWithTheRightStatus) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> extra_env;
    int status;
    std::string out;
    std::string err;
  };
  const std::string help(kHelpText);
  // A help flag wins over an unknown option that follows it and over --check. An unknown option
  // before --help still fails. An invalid OSTREL_WORKSPACE_IDS fails even --help, while a valid
  // one leaves --version untouched.
  const Case cases[] = {
      {{"--version"}, {}, 0, "0.2.2\n", ""},
      {{"--help"}, {}, 0, help, ""},
      {{"-h", "--nonsense"}, {}, 0, help, ""},
      {{"--check", "--help"}, {}, 0, help, ""},
      {{"--verbose"}, {}, 1, "", "Error: Unknown argument: --verbose; use --help\n"},
      {{"--verbose", "--help"}, {}, 1, "", "Error: Unknown argument: --verbose; use --help\n"},
      {{"--data-dir"}, {}, 1, "", "Error: --data-dir requires a path\n"},
      {{"--help"}, {"OSTREL_WORKSPACE_IDS=ok,not ok"}, 1, "", "Error: Invalid OSTREL_WORKSPACE_IDS\n"},
      {{"--version"}, {"OSTREL_WORKSPACE_IDS=a,b"}, 0, "0.2.2\n", ""},
  };
  for (const Case& c : cases) {
    const auto run = run_program(c.arguments, env(c.extra_env));
    std::string joined;
    // The arguments, joined with spaces, label each failing expectation, because the table has no
    // case names.
    for (const auto& a : c.arguments) joined += a + " ";
    EXPECT_EQ(run.status, c.status) << joined;
    EXPECT_EQ(run.out, c.out) << joined;
    EXPECT_EQ(run.err, c.err) << joined;
  }
}

TEST_F(ProgramTest, CheckPrintsTheWorkspaceReportOfTheFinalOptions) {
  const fs::path data = dir_ / "data";
  // The fixture is copied so the program works on a private copy; the report expects its two
  // documents.
  fs::copy(fs::path(OSTREL_FIXTURES_DIR) / "basic", data, fs::copy_options::recursive);
  // Later options win. The second --data-dir replaces /nowhere, and --enable-writes on the command
  // line beats OSTREL_ENABLE_WRITES=0 in the environment, so the report shows writes enabled.
  const auto run = run_program({"--data-dir", "/nowhere", "--enable-writes", "--data-dir", data.string(), "--check"},
                               env({"OSTREL_ENABLE_WRITES=0"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "{\n"
            "  \"warnings\": [],\n"
            "  \"workspaces\": [\n"
            "    {\n"
            "      \"documentCount\": 2,\n"
            "      \"id\": \"basic\",\n"
            "      \"name\": \"Basic workspace\"\n"
            "    }\n"
            "  ],\n"
            "  \"writesEnabled\": true\n"
            "}\n");
}

TEST_F(ProgramTest, CheckWithoutWorkspacesFailsAndPrintsNothing) {
  const auto run = run_program({"--check"}, env());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // Only the start of the message and its final line break are checked, because the rest holds a
  // path under the per-test folder.
  EXPECT_TRUE(run.err.starts_with("Error: No local workspaces at ")) << run.err;
  EXPECT_TRUE(run.err.ends_with("\n")) << run.err;
}

TEST_F(ProgramTest, InputClosedBeforeInitializeFailsTheHandshake) {
  // With no arguments the program serves on standard input. Empty input closes the connection
  // before the initialize request arrives, which fails with status 1 and no output.
  const auto run = run_program({}, env());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: connection closed: initialize request\n");
}

TEST_F(ProgramTest, ServesUntilInputEndsAndWritesOnlyProtocolLines) {
  std::string input = kInitialize;
  input += R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
           "\n";
  // A line that is not JSON, with a CRLF ending, and an unclosed run of 200 brackets each get a
  // parse error without ending the session.
  input += "this is not json\r\n";
  input += std::string(200, '[') + "\n";
  input += R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
           "\r\n";
  input += R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"nope","arguments":{}}})"
           "\n";
  input += R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"ostrel_list_documents"}})"
           "\n";
  input += R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})";  // the last line has no line break
  const auto run = run_program({}, env(), input);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::vector<nlohmann::json> lines;
  size_t start = 0;
  // Splits the output at each line break, and every piece must parse as JSON. start reaches the
  // output's size only if the last line also ended with a line break.
  for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(nlohmann::json::parse(run.out.substr(start, end - start)));
  }
  EXPECT_EQ(start, run.out.size()) << "every line ends with a line break";
  // Seven answers: initialize, two parse errors, then the four requests that carry ids; the
  // initialized notification gets none.
  ASSERT_EQ(lines.size(), 7u) << run.out;
  EXPECT_EQ(lines[0]["result"]["protocolVersion"], "2025-11-25");
  EXPECT_EQ(lines[1]["error"]["code"], -32700);
  EXPECT_EQ(lines[2]["error"]["code"], -32700);
  std::map<int, nlohmann::json> by_id;
  // The answers with ids are matched by id rather than by position, so the checks hold whatever
  // order they come out in.
  for (size_t i = 3; i < lines.size(); ++i) by_id[lines[i]["id"].get<int>()] = lines[i];
  EXPECT_EQ(by_id[1]["result"], nlohmann::json::object());
  EXPECT_EQ(by_id[2]["error"], nlohmann::json::parse(R"({"code":-32602,"message":"tool not found"})"));
  // A tool call with a missing argument is answered as a tool result carrying the error text, not
  // as a protocol error like the unknown tool.
  EXPECT_EQ(by_id[3]["result"]["content"][0]["text"], "failed to deserialize parameters: missing field `workspaceId`");
  EXPECT_EQ(by_id[4]["result"]["tools"].size(), 11u);
}

// JavaScript clients escape a lone surrogate; the search runs for U+FFFD and is
// answered under the request's own id.
TEST_F(ProgramTest, SearchesForAnUnpairedSurrogateAsTheReplacementCharacter) {
  // The fixture is copied straight into the data directory, so workspace "basic" exists.
  fs::copy(fs::path(OSTREL_FIXTURES_DIR) / "basic", dir_, fs::copy_options::recursive);
  std::string input = kInitialize;
  input += R"({"jsonrpc":"2.0","id":"s1","method":"tools/call","params":{"name":"ostrel_search_documents",)"
           R"("arguments":{"workspaceId":"basic","query":"x\ud800"}}})"
           "\n";
  const auto run = run_program({}, env(), input);
  EXPECT_EQ(run.status, 0);
  // Skips the initialize answer. What is left is the one search answer, whose trailing line break
  // the parser accepts as whitespace.
  const std::string last = run.out.substr(run.out.find('\n') + 1);
  const nlohmann::json answer = nlohmann::json::parse(last);
  EXPECT_EQ(answer["id"], "s1");
  EXPECT_EQ(answer["result"]["isError"], false) << last;
  EXPECT_EQ(answer["result"]["structuredContent"]["query"], "x\xEF\xBF\xBD");
  EXPECT_EQ(answer["result"]["structuredContent"]["total"], 0);
}

TEST_F(ProgramTest, SkipsAnOverlongLineAndGoesOn) {
  std::string input = kInitialize;
  input += R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
  // The padding puts the line past 64 MiB, (64u << 20) + 10 bytes of it alone. It is answered with
  // one parse error of id null, and the ping after it still gets its answer.
  input += std::string((64u << 20) + 10, 'x');
  input += "\"}}\n";
  input += R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
           "\n";
  const auto run = run_program({}, env(), input);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::string tail = run.out.substr(run.out.find('\n') + 1);
  EXPECT_EQ(tail, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"
                  "\n"
                  R"({"jsonrpc":"2.0","id":2,"result":{}})"
                  "\n");
}

// The answers written to standard output, one JSON value a line.
std::vector<nlohmann::json> output_lines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    // With no callback and exceptions off, a line that is not JSON becomes a discarded value
    // instead of throwing, so the size check reports it.
    lines.push_back(nlohmann::json::parse(out.substr(start, end - start), nullptr, false));
  }
  return lines;
}

// Before the handshake a ping is answered and the session goes on to initialize; any
// other request first still fails the handshake with status 1.
TEST_F(ProgramTest, APingBeforeInitializeIsAnsweredAndTheSessionGoesOn) {
  // The ping comes before initialize and is answered under its own id "first". Initialize
  // (answered as id 0) and tools/list follow as usual.
  const std::string input = std::string(R"({"jsonrpc":"2.0","id":"first","method":"ping"})") + "\n" +
                            testlib::initialize_request("t") + "\n" + testlib::kInitializedNotification + "\n" +
                            R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" + "\n";
  const auto run = run_program({}, env(), input);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const auto lines = output_lines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"jsonrpc":"2.0","id":"first","result":{}})"));
  EXPECT_EQ(lines[1]["id"], 0);
  EXPECT_TRUE(lines[1]["result"].contains("protocolVersion")) << lines[1];
  EXPECT_EQ(lines[2]["id"], 1);
  EXPECT_EQ(lines[2]["result"]["tools"].size(), 11u);
}

TEST_F(ProgramTest, AnyOtherFirstRequestFailsTheHandshake) {
  // Either a request or a notification sent first ends the session with status 1 and no output,
  // even though initialize follows it.
  for (const std::string method : {"tools/list", "notifications/initialized"}) {
    SCOPED_TRACE(method);
    nlohmann::json first{{"jsonrpc", "2.0"}, {"method", method}};
    // Only tools/list gets an id; the notification is sent without one.
    if (method == "tools/list") first["id"] = 1;
    const auto run = run_program({}, env(), first.dump() + "\n" + testlib::initialize_request("t") + "\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: expect initialized request, but received: " + method + "\n");
  }
}

}  // namespace
}  // namespace ostrel
