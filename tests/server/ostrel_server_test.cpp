/*
 * Tests the MCP server below its transport. Each test spawns a request on a small runtime and
 * waits on a promise that the server's answer callback fulfils, failing after a time limit instead
 * of hanging. Tests that read or change data copy the fixture data directory into a fresh
 * temporary path and rebuild the server over that copy. RecordingQueue stands in for the turn
 * queue: it either hands a job back at once, when a place is free, or holds it until the test
 * starts it, and it records every ticket taken, held or released. That lets tests check in which
 * lane and at what moment each tool runs. Other tests cover the tool list, exact name matching,
 * argument decoding errors, and how a job's value, error or exception becomes a tool result.
 */
#include "server/ostrel_server.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "runtime/runtime.h"
#include "server/server_identity.h"
#include "server/tool_result.h"
#include "storage/db/sqlite.h"
#include "testlib/eventually.h"
#include "testlib/image_bytes.h"
#include "testlib/pen_board.h"

namespace ostrel {
namespace {

// Hashes the bytes with OpenSSL's one-shot EVP_Digest and writes each of the `size` digest bytes
// as two lowercase hex digits, high nibble first, so SHA-256 gives 64 characters; for example,
// byte 0xA3 becomes "a3".
std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  // Indexed by a nibble 0..15: the shift keeps a byte's high four bits and the mask its low four.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

// The environment lookup answers only OSTREL_DATA_DIR, with `data_dir`; every other name, and the
// second callback, answers nothing, so the storage never depends on the machine's real
// environment.
Storage test_storage(const std::string& data_dir) {
  auto storage = Storage::from_env(
      [&](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "OSTREL_DATA_DIR") return data_dir;
        return std::nullopt;
      },
      [] { return std::nullopt; });
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the enclosing function
  // and so can only be used in one that returns void.
  EXPECT_TRUE(storage);
  return *storage;
}

// How long a test waits for an answer before it fails: a slip that keeps a request
// from answering fails with a message instead of hanging the test program.
constexpr auto kAnswerLimit = std::chrono::seconds(30);

// The value `future` gives, or `none` and a failure naming `what` when it gives none
// within kAnswerLimit.
template <typename T>
T await(std::future<T> future, T none, std::string_view what) {
  // A future still not ready after kAnswerLimit is reported through ADD_FAILURE, which lets the
  // test go on; the caller gets `none`, so later checks fail on it rather than blocking forever in
  // get().
  if (future.wait_for(kAnswerLimit) != std::future_status::ready) {
    ADD_FAILURE() << "no answer to " << what << " within " << kAnswerLimit.count() << " s";
    return none;
  }
  return future.get();
}

// The placeholder is an RPC error with code 0 and message "no answer", so a timed-out request
// fails any check that expects a successful outcome.
mcp::Outcome await(std::future<mcp::Outcome> future, std::string_view what = "the request") {
  return await(std::move(future), mcp::Outcome(std::unexpected(mcp::RpcError{0, "no answer", std::nullopt})), what);
}

// Keeps the jobs the requests hand over, to start them when the test says, or gives
// them back at once while a place is free; records the requests that released their
// turn.
class RecordingQueue : public mcp::Turn::Queue {
 public:
  // With a place free, the ticket is recorded as taken and the job is handed straight back, so the
  // caller may run it now. Otherwise the ticket and job are kept in arrival order and nullptr is
  // returned, and nothing of the job runs until the test passes next_job() to the runtime.
  mcp::Turn::Job enqueue(uint64_t ticket, mcp::Turn::Job job) override {
    std::lock_guard lock(mu_);
    if (place_free_) {
      taken_.push_back(ticket);
      return job;
    }
    tickets_.push_back(ticket);
    jobs_.push_back(std::move(job));
    return nullptr;
  }
  // Only records the ticket; the read tests expect a request whose work turned out light to give
  // its turn back through here, without handing over any job.
  void release(uint64_t ticket) override {
    std::lock_guard lock(mu_);
    released_.push_back(ticket);
  }
  // Must be called before the request is made, since enqueue reads the flag under the same lock at
  // the moment the request arrives.
  void set_place_free(bool free) {
    std::lock_guard lock(mu_);
    place_free_ = free;
  }
  std::vector<uint64_t> taken() {
    std::lock_guard lock(mu_);
    return taken_;
  }
  std::vector<uint64_t> tickets() {
    std::lock_guard lock(mu_);
    return tickets_;
  }
  std::vector<uint64_t> released() {
    std::lock_guard lock(mu_);
    return released_;
  }
  // Takes the oldest held job. A job must be held: the tests first wait for tickets().size() == 1,
  // because front() on an empty vector is undefined.
  mcp::Turn::Job next_job() {
    std::lock_guard lock(mu_);
    mcp::Turn::Job job = std::move(jobs_.front());
    jobs_.erase(jobs_.begin());
    return job;
  }

 private:
  std::mutex mu_;
  std::vector<uint64_t> tickets_;
  std::vector<uint64_t> released_;
  std::vector<uint64_t> taken_;
  // False by default, so every enqueued job is held until the test starts it.
  bool place_free_ = false;
  std::vector<mcp::Turn::Job> jobs_;
};

// A server on a runtime of its own; requests are answered as the MCP layer would
// receive the answers, framed for an earlier protocol.
class OstrelServerTest : public ::testing::Test {
 protected:
  // Each test gets its own runtime with two workers and up to four blocking threads; ASSERT ends
  // the test before any request can use a null runtime_.
  void SetUp() override {
    auto built = runtime::Runtime::build({.worker_threads = 2, .max_blocking_threads = 4});
    ASSERT_TRUE(built);
    runtime_ = std::move(*built);
  }

  // The framed result text, or "error <code> <message>".
  std::string answer(const std::string& method, nlohmann::json params = nullptr,
                     std::optional<std::string> version = "2025-11-25") {
    // The promise is shared so that the callback, which may run on a worker after await has
    // already given up, still owns a live promise to fulfil.
    auto answered = std::make_shared<std::promise<mcp::Outcome>>();
    mcp::RequestContext context;
    // Defaults to the earlier protocol; a test passes the newer version to see the extra members
    // that version adds to a result.
    context.protocol_version = version;
    // The context is copied into the task and also kept here, so framed_text frames the result for
    // the same protocol version the request was handled under.
    runtime_->spawn([this, answered, method, params = std::move(params), context]() mutable {
      // The request id is always 1; answer() waits for each reply before returning, so ids from
      // this helper never overlap.
      server_.handle_request(mcp::Request{*mcp::RequestId::from_json(1), method, std::move(params)}, context,
                             [answered](mcp::Outcome outcome) { answered->set_value(std::move(outcome)); });
    });
    mcp::Outcome outcome = await(answered->get_future(), method);
    // Errors are flattened to "error <code> <message>", so a test can compare either kind of
    // answer as one string.
    if (!outcome) return "error " + std::to_string(outcome.error().code) + " " + outcome.error().message;
    return outcome->framed_text(context);
  }

  std::string call(const std::string& name, std::optional<nlohmann::json> arguments = std::nullopt) {
    // "arguments" is added only when given, so call(name) sends a request with no arguments member
    // at all, which is how the missing-workspaceId case is produced.
    nlohmann::json params{{"name", name}};
    if (arguments) params["arguments"] = *arguments;
    return answer("tools/call", params);
  }

  // A request context whose turn `queue` keeps, under ticket 7.
  static mcp::RequestContext turn_context(std::shared_ptr<RecordingQueue> queue) {
    // The tests look for ticket 7 in the queue's taken, held and released lists.
    mcp::RequestContext context;
    context.protocol_version = "2025-11-25";
    context.turn = mcp::Turn(std::move(queue), 7);
    return context;
  }

  // Calls `tool` on a worker in `context`; the future holds its outcome.
  std::future<mcp::Outcome> call_in_turn(const std::string& tool, const nlohmann::json& arguments,
                                         const mcp::RequestContext& context) {
    // Unlike answer(), returns without waiting, so a test can watch the queue while the request is
    // held; the context, turn included, is moved into handle_request inside the task.
    auto answered = std::make_shared<std::promise<mcp::Outcome>>();
    runtime_->spawn([this, tool, arguments, context, answered]() mutable {
      server_.handle_request(
          mcp::Request{*mcp::RequestId::from_json(1), "tools/call", {{"name", tool}, {"arguments", arguments}}},
          std::move(context), [answered](mcp::Outcome outcome) { answered->set_value(std::move(outcome)); });
    });
    return answered->get_future();
  }

  // Runs a job through the shared body routine, as a tool body does.
  mcp::ToolOutcome run_job(OstrelServer::Job job) {
    // Calls run_blocking directly on a worker, skipping request routing, so tests see only how a
    // job's value, error or thrown exception is shaped into a tool outcome.
    auto answered = std::make_shared<std::promise<mcp::ToolOutcome>>();
    runtime_->spawn([job = std::move(job), answered]() mutable {
      OstrelServer::run_blocking(std::move(job),
                                 [answered](mcp::ToolOutcome outcome) { answered->set_value(std::move(outcome)); });
    });
    return await(answered->get_future(), mcp::ToolOutcome(std::unexpected(mcp::RpcError{0, "no answer", std::nullopt})),
                 "the job");
  }

  // The default data directory does not exist; tests that need data use the fixture subclass,
  // which replaces this server.
  OstrelServer server_{test_storage("/nonexistent-ostrel-data")};
  std::unique_ptr<runtime::Runtime> runtime_;
};

// The same over a fresh copy of the basic fixture data directory.
class OstrelServerFixtureTest : public OstrelServerTest {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    OstrelServerTest::SetUp();
    // Naming the copy by process id and test name keeps parallel test processes and successive
    // tests in separate directories.
    copy_ = fs::temp_directory_path() / ("ostrel-server-test-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears a copy left behind by an earlier run, because copying a file onto one that already
    // exists fails without an overwrite option.
    fs::remove_all(copy_);
    fs::copy(fs::path(OSTREL_FIXTURES_DIR) / "basic", copy_, fs::copy_options::recursive);
    // Rebuilds the server over the copy, so no test ever writes into the shared fixture directory.
    server_ = OstrelServer(test_storage(copy_.string()));
  }
  // gtest runs TearDown even after a failed ASSERT, so the copy is removed whatever the outcome.
  void TearDown() override { std::filesystem::remove_all(copy_); }

  std::filesystem::path copy_;
};

TEST(ServerIdentity, OffersToolsOnlyWithTheFixedInstructions) {
  // Only the instructions' length and SHA-256 are compared, so any change to their text fails here
  // without the text being quoted in the test.
  const mcp::ServerInfo info = OstrelServer(test_storage("/x")).get_info();
  EXPECT_EQ(info.capabilities.text(), R"({"tools":{}})");
  EXPECT_EQ(info.server_info.name, mcp::library_implementation().name);
  // get_info reports the newer protocol version, while answer() frames requests for the earlier
  // one by default.
  EXPECT_EQ(info.protocol_version, "2026-07-28");
  ASSERT_TRUE(info.instructions);
  EXPECT_EQ(info.instructions->size(), 492u);
  EXPECT_EQ(sha256_hex(*info.instructions), "903f9026615310255b8fba12d709ac0aed1c12e584b5a658cb2be116597adabe");
}

// A call waits in its route's lane: whole-document reads weigh their work, every tool
// that changes a workspace waits for its turn, and anything that names no tool runs
// at once.
TEST(OstrelServerLane, ACallWaitsInTheLaneOfItsRoute) {
  OstrelServer server(test_storage("/x"));
  const auto lane = [&](const std::string& method, nlohmann::json params) {
    // prepare picks a lane from the request alone, before any tool handler runs.
    return server.prepare(mcp::Request{*mcp::RequestId::from_json(1), method, std::move(params)}).lane;
  };
  const std::pair<std::string, mcp::Lane> tools[] = {
      {"ostrel_create_diagram", mcp::Lane::kWrite},    {"ostrel_create_document", mcp::Lane::kWrite},
      {"ostrel_draw_pen", mcp::Lane::kWrite},          {"ostrel_edit_canvas", mcp::Lane::kWrite},
      {"ostrel_erase_canvas", mcp::Lane::kWrite},      {"ostrel_import_media", mcp::Lane::kWrite},
      {"ostrel_list_documents", mcp::Lane::kAtOnce},   {"ostrel_list_workspaces", mcp::Lane::kAtOnce},
      {"ostrel_read_canvas", mcp::Lane::kHeavy},       {"ostrel_read_document", mcp::Lane::kHeavy},
      {"ostrel_search_documents", mcp::Lane::kHeavy},
  };
  const mcp::ToolRouter<OstrelServer> router = server.tool_router();
  // Each tool must be found by its exact name and carry the expected lane both in the router and
  // through prepare() on a tools/call request.
  for (const auto& [name, expected] : tools) {
    SCOPED_TRACE(name);
    const auto* route = router.find(name);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->lane, expected);
    EXPECT_EQ(lane("tools/call", {{"name", name}, {"arguments", nlohmann::json::object()}}), expected);
    // A tool that changes a workspace can only be routed as a write.
    EXPECT_EQ(route->lane == mcp::Lane::kWrite, !route->tool.annotations.read_only);
  }
  // The table must cover every listed tool, so adding a tool fails here until it is given a lane.
  EXPECT_EQ(router.list_tools().size(), std::size(tools));
  // Every request that does not name a listed tool with an exact string runs at once; a tools/list
  // request stays at once even when its params name a heavy tool.
  EXPECT_EQ(lane("tools/list", {{"name", "ostrel_read_canvas"}}), mcp::Lane::kAtOnce) << "another method";
  EXPECT_EQ(lane("tools/call", {{"arguments", nlohmann::json::object()}}), mcp::Lane::kAtOnce) << "no name";
  EXPECT_EQ(lane("tools/call", {{"name", 7}}), mcp::Lane::kAtOnce) << "a name that is no text";
  EXPECT_EQ(lane("tools/call", nullptr), mcp::Lane::kAtOnce) << "no parameters";
  EXPECT_EQ(lane("tools/call", {{"name", "OSTREL_READ_CANVAS"}}), mcp::Lane::kAtOnce) << "names match exactly";
}

TEST_F(OstrelServerTest, ListsTheElevenToolsSortedByNameWithAllFourHints) {
  // The cursor is ignored and the answer has a single member: under the earlier protocol there is
  // no nextCursor and no caching members.
  const nlohmann::json list = nlohmann::json::parse(answer("tools/list", {{"cursor", "ignored"}}));
  ASSERT_EQ(list.size(), 1u) << "no nextCursor";
  struct Expected {
    const char* name;
    bool read_only, destructive, idempotent;
  };
  const Expected expected[] = {
      {"ostrel_create_diagram", false, false, false}, {"ostrel_create_document", false, false, false},
      {"ostrel_draw_pen", false, true, true},         {"ostrel_edit_canvas", false, true, false},
      {"ostrel_erase_canvas", false, true, true},     {"ostrel_import_media", false, true, true},
      {"ostrel_list_documents", true, false, true},   {"ostrel_list_workspaces", true, false, true},
      {"ostrel_read_canvas", true, false, true},      {"ostrel_read_document", true, false, true},
      {"ostrel_search_documents", true, false, true},
  };
  const nlohmann::json& tools = list["tools"];
  ASSERT_EQ(tools.size(), std::size(expected));
  // The tools come sorted by name, so row i of the table describes tools[i].
  for (size_t i = 0; i < tools.size(); ++i) {
    const nlohmann::json& tool = tools[i];
    EXPECT_EQ(tool["name"], expected[i].name);
    // Four members: name, description, inputSchema and annotations.
    EXPECT_EQ(tool.size(), 4u) << "no title, outputSchema, icons or _meta in " << tool["name"];
    EXPECT_EQ(tool["annotations"], (nlohmann::json{{"readOnlyHint", expected[i].read_only},
                                                   {"destructiveHint", expected[i].destructive},
                                                   {"idempotentHint", expected[i].idempotent},
                                                   {"openWorldHint", false}}))
        << tool["name"];
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
    EXPECT_FALSE(tool["inputSchema"].contains("title"));
    const std::string description = tool["description"];
    EXPECT_EQ(description.find('\n'), std::string::npos);
    EXPECT_FALSE(description.empty());
  }
  // In sorted order, index 7 is ostrel_list_workspaces, which takes no arguments, so its schema is
  // an object with no properties.
  EXPECT_EQ(tools[7]["inputSchema"], nlohmann::json::parse(R"({"properties":{},"type":"object"})"));
}

TEST_F(OstrelServerTest, WritesToolDefinitionsInTheProtocolsMemberOrder) {
  // The serialized text is compared rather than parsed JSON, because member order is what is
  // tested: name, description, inputSchema, annotations, and the schema keys in sorted order.
  const std::string text = answer("tools/list");
  const size_t start = text.find(R"({"name":"ostrel_list_workspaces")");
  ASSERT_NE(start, std::string::npos);
  // The slice runs from the tool's opening brace to the first "}}", which closes its annotations
  // and the tool object; the +2 keeps both braces.
  EXPECT_EQ(
      text.substr(start, text.find("}}", start) + 2 - start),
      R"({"name":"ostrel_list_workspaces","description":"List locally stored Ostrel Desktop workspaces. )"
      R"(Cloud/userspace caches are excluded.","inputSchema":{"properties":{},"type":"object"},)"
      R"("annotations":{"readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false}})");
}

TEST_F(OstrelServerTest, CachesTheToolListPubliclyForTheNewerProtocol) {
  // Under the newer protocol the same list also carries resultType, a ttlMs of 0 and a public
  // cacheScope.
  const nlohmann::json list = nlohmann::json::parse(answer("tools/list", nullptr, "2026-07-28"));
  EXPECT_EQ(list["resultType"], "complete");
  EXPECT_EQ(list["ttlMs"], 0);
  EXPECT_EQ(list["cacheScope"], "public");
}

TEST_F(OstrelServerTest, RefusesToolNamesThatDoNotMatchExactly) {
  // A difference in case, a leading or trailing space, an empty name or a mere prefix all make a
  // protocol error, not a tool result.
  for (const char* name :
       {"ostrel_LIST_workspaces", "ostrel_list_workspaces ", " ostrel_list_workspaces", "", "ostrel_list"}) {
    EXPECT_EQ(call(name), "error -32602 tool not found") << "[" << name << "]";
  }
  // Malformed params, such as a missing name, a name that is not a string, or arguments that are
  // not an object, are also protocol errors with code -32602.
  EXPECT_EQ(answer("tools/call", {{"arguments", nlohmann::json::object()}}),
            "error -32602 Invalid params: missing field `name`");
  EXPECT_EQ(answer("tools/call", {{"name", 5}}), "error -32602 Invalid params: name must be a string");
  EXPECT_EQ(answer("tools/call", {{"name", "ostrel_read_canvas"}, {"arguments", {1, 2}}}),
            "error -32602 Invalid params: arguments must be an object");
}

// In contrast, arguments that a named tool cannot decode are answered as a tool result flagged
// isError.
TEST_F(OstrelServerTest, AnswersArgumentsThatDoNotDecodeWithAnErrorToolResult) {
  struct Case {
    std::string tool;
    std::optional<nlohmann::json> arguments;
    std::string text;
  };
  const Case cases[] = {
      {"ostrel_read_document", std::nullopt, "failed to deserialize parameters: missing field `workspaceId`"},
      {"ostrel_list_documents", nlohmann::json{{"workspaceId", "w"}, {"Limit", 5}},
       "failed to deserialize parameters: unknown field `Limit`, expected one of `workspaceId`, `offset`, `limit`"},
      {"ostrel_read_canvas", nlohmann::json{{"workspaceId", "w"}, {"documentId", "d"}, {"x", 1}},
       "failed to deserialize parameters: unknown field `x`, expected `workspaceId` or `documentId`"},
      {"ostrel_search_documents", nlohmann::json{{"workspaceId", 7}},
       "failed to deserialize parameters: invalid type: integer `7`, expected a string"},
  };
  for (const Case& c : cases) {
    // Such a result carries only content and isError, with no structuredContent.
    const nlohmann::json expected{{"content", {{{"type", "text"}, {"text", c.text}}}}, {"isError", true}};
    EXPECT_EQ(nlohmann::json::parse(call(c.tool, c.arguments)), expected) << c.tool;
  }
}

TEST_F(OstrelServerTest, ShapesAValueAsStructuredContentAndTheSameJsonText) {
  // The value includes characters that JSON must escape (a quote and a newline) and ones it may
  // leave raw (é, '/' and 0x7f).
  const nlohmann::json value{{"title", "Caf\u00e9 \"q\"\n/\x7f"}, {"b", 1.5}, {"a", {1, nullptr}}};
  auto outcome = run_job([value] { return Result<nlohmann::json>(value); });
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->is_error);
  // The text is compact JSON with the keys sorted (a, b, title); the quote and the newline are
  // escaped, while é, '/' and 0x7f pass through unchanged.
  EXPECT_EQ(outcome->text, "{\"a\":[1,null],\"b\":1.5,\"title\":\"Caf\u00e9 \\\"q\\\"\\n/\x7f\"}");
  EXPECT_TRUE(outcome->structured);
  EXPECT_EQ(nlohmann::json::parse(outcome->text), value);
}

TEST_F(OstrelServerTest, ShapesAnErrorAsTheWholeCauseChain) {
  // The error text joins each cause from outer to inner with ": ", and the result is still marked
  // structured.
  auto outcome = run_job([] {
    return Result<nlohmann::json>(
        std::unexpected(Error::caused_by("outer", Error::caused_by("middle", std::string("inner")))));
  });
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->is_error);
  EXPECT_EQ(outcome->text, R"({"error":"outer: middle: inner"})");
  EXPECT_TRUE(outcome->structured);
}

TEST_F(OstrelServerTest, AnswersAJobThatThrowsWithAWorkerFailureAndGoesOn) {
  // A thrown exception becomes RPC error -32603 with no data, and the message quotes what() with
  // its inner quotes escaped.
  auto failed = run_job([]() -> Result<nlohmann::json> { throw std::runtime_error("broke \"here\""); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, -32603);
  EXPECT_FALSE(failed.error().data);
  EXPECT_TRUE(failed.error().message.starts_with("Storage worker failed: task ")) << failed.error().message;
  EXPECT_TRUE(failed.error().message.ends_with(R"( panicked with message "broke \"here\"")")) << failed.error().message;

  // Throwing something that is not an exception leaves no message to quote, so the text ends at "
  // panicked".
  auto silent = run_job([]() -> Result<nlohmann::json> { throw 7; });
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().message.ends_with(" panicked")) << silent.error().message;

  // The routine must still serve later jobs after one has thrown.
  auto next = run_job([] { return Result<nlohmann::json>(nlohmann::json::object()); });
  ASSERT_TRUE(next);
  EXPECT_EQ(next->text, "{}");
}

TEST_F(OstrelServerFixtureTest, ListWorkspacesIgnoresItsArguments) {
  const std::string plain = call("ostrel_list_workspaces");
  const nlohmann::json result = nlohmann::json::parse(plain);
  EXPECT_EQ(result["isError"], false);
  EXPECT_EQ(result["structuredContent"]["workspaces"][0]["id"], "basic");
  EXPECT_EQ(nlohmann::json::parse(result["content"][0]["text"].get<std::string>()), result["structuredContent"]);
  // Unknown members and values of the wrong type are ignored, so the answer is the same text as
  // with no arguments.
  EXPECT_EQ(call("ostrel_list_workspaces", nlohmann::json{{"workspaceId", 5}, {"zzz", {1, 2}}}), plain);
}

TEST_F(OstrelServerFixtureTest, ListDocumentsPassesPresentNumbersAndDefaultsAbsentOnes) {
  const nlohmann::json listed =
      nlohmann::json::parse(call("ostrel_list_documents", nlohmann::json{{"workspaceId", "basic"}}));
  EXPECT_EQ(listed["isError"], false);
  EXPECT_EQ(listed["structuredContent"]["total"], 2);
  EXPECT_EQ(listed["structuredContent"]["documents"].size(), 2u);
  // Members given as JSON null count as absent and take their defaults, so the answer is
  // identical.
  EXPECT_EQ(
      nlohmann::json::parse(call("ostrel_list_documents",
                                 nlohmann::json{{"workspaceId", "basic"}, {"offset", nullptr}, {"limit", nullptr}})),
      listed);
  const nlohmann::json second = nlohmann::json::parse(
      call("ostrel_list_documents", nlohmann::json{{"workspaceId", "basic"}, {"offset", 1}, {"limit", 1}}));
  EXPECT_EQ(second["structuredContent"]["documents"].size(), 1u);
  EXPECT_EQ(second["structuredContent"]["documents"][0], listed["structuredContent"]["documents"][1]);
  // A refused limit produces a full error result: the error object both as text and as
  // structuredContent, and isError set to true.
  EXPECT_EQ(call("ostrel_list_documents", nlohmann::json{{"workspaceId", "basic"}, {"limit", 0}}),
            R"({"content":[{"type":"text","text":"{\"error\":\"limit must be between 1 and 200\"}"}],)"
            R"("structuredContent":{"error":"limit must be between 1 and 200"},"isError":true})");
}

TEST_F(OstrelServerFixtureTest, ReadToolsPassPresentNumbersUnchangedAndDefaultAbsentOnes) {
  struct Case {
    std::string tool;
    nlohmann::json arguments;
    std::string expected;  // the error, or a member of the value that must be present
  };
  // Each bound is tested just outside its range (maxChars 1..100000, search limit 1..100, list
  // limit 1..200), and arguments that are absent or null take their defaults.
  const Case cases[] = {
      {"ostrel_read_document",
       {{"workspaceId", "basic"}, {"documentId", "doc"}, {"maxChars", 0}},
       "error: maxChars must be between 1 and 100000"},
      {"ostrel_read_document",
       {{"workspaceId", "basic"}, {"documentId", "doc"}, {"maxChars", 100001}},
       "error: maxChars must be between 1 and 100000"},
      {"ostrel_read_document", {{"workspaceId", "basic"}, {"documentId", "doc"}}, "markdown"},
      {"ostrel_read_document", {{"workspaceId", "basic"}, {"documentId", "doc"}, {"offset", nullptr}}, "markdown"},
      {"ostrel_search_documents",
       {{"workspaceId", "basic"}, {"query", "first"}, {"limit", 0}},
       "error: limit must be between 1 and 100"},
      {"ostrel_search_documents",
       {{"workspaceId", "basic"}, {"query", "first"}, {"limit", 101}},
       "error: limit must be between 1 and 100"},
      {"ostrel_search_documents", {{"workspaceId", "basic"}, {"query", "first"}}, "results"},
      {"ostrel_list_documents", {{"workspaceId", "basic"}, {"limit", 201}}, "error: limit must be between 1 and 200"},
  };
  for (const Case& c : cases) {
    const nlohmann::json result = nlohmann::json::parse(call(c.tool, c.arguments));
    const nlohmann::json& value = result["structuredContent"];
    // An expected string that starts with "error: " holds the message after that seven-character
    // prefix; any other names a member that the value must contain.
    if (c.expected.starts_with("error: ")) {
      EXPECT_EQ(result["isError"], true) << c.arguments;
      EXPECT_EQ(value["error"], c.expected.substr(7)) << c.arguments;
    } else {
      EXPECT_EQ(result["isError"], false) << c.arguments;
      EXPECT_TRUE(value.contains(c.expected)) << c.arguments;
    }
  }
  // With no offset the read starts at 0, and hasMore is false because the default maxChars covers
  // the whole fixture document.
  const nlohmann::json read = nlohmann::json::parse(
      call("ostrel_read_document", nlohmann::json{{"workspaceId", "basic"}, {"documentId", "doc"}}));
  EXPECT_EQ(read["structuredContent"]["offset"], 0);
  EXPECT_EQ(read["structuredContent"]["hasMore"], false);
}

TEST_F(OstrelServerFixtureTest, CreateDocumentPassesTheModeTextAndRefusesWhileWritesAreOff) {
  const nlohmann::json arguments{{"workspaceId", "basic"},
                                 {"title", "Plan"},
                                 {"content", ""},
                                 {"documentId", "server-test-board"},
                                 {"mode", "wideboard"}};
  // The fixture's default storage has writes off, so the create is refused before anything is
  // stored.
  EXPECT_EQ(nlohmann::json::parse(call("ostrel_create_document", arguments))["structuredContent"],
            (nlohmann::json{
                {"error", "Writes disabled. Set OSTREL_ENABLE_WRITES=1 and quit Ostrel Desktop before writing."}}));

  Storage writable = test_storage(copy_.string());
  writable.enable_writes();
  // The process lister answers an empty list, so the check for running processes finds none and
  // the write may proceed.
  writable.set_process_lister([] { return Result<std::vector<std::string>>(std::vector<std::string>{}); });
  server_ = OstrelServer(writable);
  const nlohmann::json created = nlohmann::json::parse(call("ostrel_create_document", arguments));
  EXPECT_EQ(created["isError"], false) << created;
  EXPECT_EQ(created["structuredContent"]["mode"], "wideboard");
  EXPECT_EQ(created["structuredContent"]["alreadyExists"], false);
  EXPECT_EQ(created["structuredContent"]["reopenOstrel"], true);
  EXPECT_TRUE(std::filesystem::exists(created["structuredContent"]["backupPath"].get<std::string>()));

  const nlohmann::json page = nlohmann::json::parse(
      call("ostrel_create_document", nlohmann::json{{"workspaceId", "basic"}, {"title", "Notes"}, {"content", "x"}}));
  EXPECT_EQ(page["structuredContent"]["mode"], "page") << page;

  const nlohmann::json listed =
      nlohmann::json::parse(call("ostrel_list_documents", nlohmann::json{{"workspaceId", "basic"}}));
  // Two fixture documents plus the two just created.
  EXPECT_EQ(listed["structuredContent"]["total"], 4);
}

// A write checks its arguments before its turn: a refused one is answered at once and
// never takes a turn; one that passes hands over its job, and nothing of it runs (the
// writes flag included) until its turn starts the job.
TEST_F(OstrelServerFixtureTest, AWriteChecksItsArgumentsAtOnceAndRunsOnlyInItsTurn) {
  struct Case {
    std::string tool;
    nlohmann::json arguments;
    std::string refusal;  // empty: it passes its checks
  };
  const nlohmann::json stroke = {{"id", "p1"}, {"points", {{0, 0}, {10, 10}}}};
  // The first three cases fail their argument checks; the last three pass and are held in the
  // queue. All of them use the read-only default storage, so a held job that runs answers "Writes
  // disabled", which shows the writes flag is read only once the job starts.
  const Case cases[] = {
      {"ostrel_create_document",
       {{"workspaceId", "basic"}, {"title", " "}, {"content", ""}},
       "title must contain 1..500 characters"},
      {"ostrel_create_diagram",
       {{"workspaceId", "basic"}, {"title", "D"}, {"nodes", nlohmann::json::array()}},
       "A diagram requires at least one node"},
      {"ostrel_edit_canvas", {{"workspaceId", "basic"}, {"documentId", "bad id"}}, "Invalid document ID"},
      {"ostrel_draw_pen", {{"workspaceId", "basic"}, {"documentId", "board"}, {"strokes", {stroke}}}, ""},
      {"ostrel_erase_canvas", {{"workspaceId", "basic"}, {"documentId", "board"}, {"strokeIds", {"p1"}}, {"confirm", true}}, ""},
      {"ostrel_create_document", {{"workspaceId", "basic"}, {"title", "T"}, {"content", ""}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool + " " + c.arguments.dump());
    auto queue = std::make_shared<RecordingQueue>();
    const mcp::RequestContext context = turn_context(queue);
    std::future<mcp::Outcome> answer = call_in_turn(c.tool, c.arguments, context);
    if (!c.refusal.empty()) {
      const mcp::Outcome outcome = await(std::move(answer));
      ASSERT_TRUE(outcome);
      const nlohmann::json result = nlohmann::json::parse(outcome->framed_text(context));
      EXPECT_EQ(result["isError"], true);
      EXPECT_NE(result["structuredContent"]["error"].get<std::string>().find(c.refusal), std::string::npos) << result;
      EXPECT_TRUE(queue->tickets().empty());
      continue;
    }
    // The request runs on a worker, so the test polls until it reaches the queue.
    ASSERT_TRUE(testlib::eventually([&] { return queue->tickets().size() == 1; }));
    EXPECT_EQ(queue->tickets(), std::vector<uint64_t>{7});
    // No answer within 100 ms is taken to mean the job has not run; the test then starts the job
    // itself on the runtime.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "ran before its turn";
    runtime_->spawn(queue->next_job());
    const mcp::Outcome outcome = await(std::move(answer));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(nlohmann::json::parse(outcome->framed_text(context))["structuredContent"]["error"],
              "Writes disabled. Set OSTREL_ENABLE_WRITES=1 and quit Ostrel Desktop before writing.");
  }
}

// A whole-document read weighs what it will decode: a small one releases its position
// in the queue and is read at once; a large one is handed over to wait for a place, and
// reads at once, where it is, when its place is free, else only once started. A search
// weighs the whole workspace. A read that fails on its own (an unknown workspace) is
// answered at once, holding no place.
TEST_F(OstrelServerFixtureTest, AWholeDocumentReadWaitsForAPlaceWhenLargeAndAnswersItsOwnFailureAtOnce) {
  // kLight reads at once and releases its ticket, kWaits goes through the queue, and kFails
  // answers with an error and uses no place.
  enum class Fate { kLight, kWaits, kFails };
  struct Case {
    std::string tool;
    nlohmann::json arguments;
    Fate fate;
  };
  // Each case runs twice, with and without a free place: a ticket is held only for a heavy read
  // with no place, taken only for a heavy read with a place, and released only for a light read.
  const auto check = [&](const Case& c, bool place_free) {
    SCOPED_TRACE(c.tool + " " + c.arguments.dump() + (place_free ? ", a place free" : ", no place free"));
    auto queue = std::make_shared<RecordingQueue>();
    queue->set_place_free(place_free);
    const mcp::RequestContext context = turn_context(queue);
    std::future<mcp::Outcome> answer = call_in_turn(c.tool, c.arguments, context);
    const bool waits = c.fate == Fate::kWaits;
    const bool handed_over = waits && !place_free;
    if (handed_over) {
      ASSERT_TRUE(testlib::eventually([&] { return queue->tickets().size() == 1; }));
      EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "ran without a place";
      runtime_->spawn(queue->next_job());
    }
    const mcp::Outcome outcome = await(std::move(answer));
    ASSERT_TRUE(outcome);
    const nlohmann::json result = nlohmann::json::parse(outcome->framed_text(context));
    EXPECT_EQ(result["isError"], c.fate == Fate::kFails) << result;
    EXPECT_EQ(queue->tickets().size(), handed_over ? 1u : 0u);
    EXPECT_EQ(queue->taken(), waits && place_free ? std::vector<uint64_t>{7} : std::vector<uint64_t>{});
    EXPECT_EQ(queue->released(), c.fate == Fate::kLight ? std::vector<uint64_t>{7} : std::vector<uint64_t>{});
  };
  const Case small[] = {
      {"ostrel_read_canvas", {{"workspaceId", "basic"}, {"documentId", "board"}}, Fate::kLight},
      {"ostrel_read_document", {{"workspaceId", "basic"}, {"documentId", "doc"}}, Fate::kLight},
      {"ostrel_search_documents", {{"workspaceId", "basic"}, {"query", "doc"}}, Fate::kLight},
      {"ostrel_read_canvas", {{"workspaceId", "nowhere"}, {"documentId", "board"}}, Fate::kFails},
      {"ostrel_read_document", {{"workspaceId", "../x"}, {"documentId", "doc"}}, Fate::kFails},
      {"ostrel_search_documents", {{"workspaceId", "nowhere"}, {"query", "doc"}}, Fate::kFails},
  };
  for (const Case& c : small) {
    for (const bool place_free : {false, true}) check(c, place_free);
    // Stops at the first failing case, so a single fault does not repeat across every remaining
    // case.
    if (HasFailure()) return;
  }

  // Adds a large pen board, "pens", then sums its stored update bytes to confirm it really reaches
  // kHeavyReadBytes before the large cases rely on that.
  ASSERT_TRUE(testlib::store_pen_board(copy_, "basic", "pens", 600, 50));
  auto db = sqlite::Connection::open(copy_ / "workspaces/local/basic/storage.db", sqlite::OpenMode::kReadOnly);
  ASSERT_TRUE(db);
  auto stored = db->query_row("SELECT sum(length(data)) FROM updates WHERE doc_id='pens'", {});
  ASSERT_TRUE(stored);
  ASSERT_GE(stored->integer(0).value_or(0), static_cast<int64_t>(OstrelServer::kHeavyReadBytes));
  // A search weighs the whole workspace, which now includes "pens", so it waits too; a read of
  // "board" weighs only that document and stays light.
  const Case large[] = {
      {"ostrel_read_canvas", {{"workspaceId", "basic"}, {"documentId", "pens"}}, Fate::kWaits},
      {"ostrel_read_document", {{"workspaceId", "basic"}, {"documentId", "pens"}}, Fate::kWaits},
      {"ostrel_search_documents", {{"workspaceId", "basic"}, {"query", "doc"}}, Fate::kWaits},
      {"ostrel_read_canvas", {{"workspaceId", "basic"}, {"documentId", "board"}}, Fate::kLight},
  };
  for (const Case& c : large) {
    for (const bool place_free : {false, true}) check(c, place_free);
    if (HasFailure()) return;
  }
}

// While another connection holds the database, a small read cannot be weighed: it
// waits for a place instead of for the database, and once started reads the database
// as it is then.
TEST_F(OstrelServerFixtureTest, AReadThatCannotBeWeighedWaitsForAPlaceAndReadsWhenStarted) {
  // An exclusive transaction on another connection keeps the read from weighing the document, so
  // it is handed to the queue and releases nothing.
  auto holder = sqlite::Connection::open(copy_ / "workspaces/local/basic/storage.db", sqlite::OpenMode::kReadWrite);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->execute("BEGIN EXCLUSIVE"));
  auto queue = std::make_shared<RecordingQueue>();
  const mcp::RequestContext context = turn_context(queue);
  std::future<mcp::Outcome> answer =
      call_in_turn("ostrel_read_document", {{"workspaceId", "basic"}, {"documentId", "doc"}}, context);
  ASSERT_TRUE(testlib::eventually([&] { return queue->tickets().size() == 1; }));
  EXPECT_TRUE(queue->released().empty());
  // The transaction is rolled back before the job starts, so the started read finds the database
  // free and succeeds.
  ASSERT_TRUE(holder->execute("ROLLBACK"));
  runtime_->spawn(queue->next_job());
  const mcp::Outcome outcome = await(std::move(answer));
  ASSERT_TRUE(outcome);
  const nlohmann::json result = nlohmann::json::parse(outcome->framed_text(context));
  EXPECT_EQ(result["isError"], false) << result;
}

TEST_F(OstrelServerFixtureTest, ImportMediaAnswersAsTheEquivalentCanvasEdit) {
  Storage writable = test_storage(copy_.string());
  writable.enable_writes();
  writable.set_process_lister([] { return Result<std::vector<std::string>>(std::vector<std::string>{}); });
  server_ = OstrelServer(writable);
  // Media file paths in these calls are given relative to this mcp-imports directory inside the
  // data copy.
  std::filesystem::create_directory(copy_ / "mcp-imports");
  // sizeBytes in the answer must equal the length of these bytes as written to the file.
  const std::vector<uint8_t> png = testlib::png_bytes(4, 2);
  std::ofstream(copy_ / "mcp-imports" / "dot.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));

  // Importing is idempotent, so the edit that follows the import answers the same,
  // apart from its own backup.
  const auto answer_of = [&](const std::string& tool, const nlohmann::json& media) {
    // Before comparing, a successful answer loses its backupPath (after the file is checked to
    // exist) and its content text, which repeats that path.
    nlohmann::json result = nlohmann::json::parse(
        call(tool, nlohmann::json{{"workspaceId", "basic"}, {"documentId", "board"}, {"media", media}}));
    if (result["isError"] == false) {
      EXPECT_TRUE(std::filesystem::exists(result["structuredContent"]["backupPath"].get<std::string>())) << tool;
      result["structuredContent"].erase("backupPath");
      result.erase("content");
    }
    return result;
  };
  const nlohmann::json dot = {{{"id", "dot"}, {"filePath", "dot.png"}, {"position", {5, 6}}}};
  const nlohmann::json imported = answer_of("ostrel_import_media", dot);
  EXPECT_EQ(imported["isError"], false) << imported;
  const nlohmann::json& item = imported["structuredContent"]["importedMedia"][0];
  EXPECT_EQ(item["kind"], "image");
  EXPECT_EQ(item["sizeBytes"], png.size());
  EXPECT_EQ(imported["structuredContent"]["upsertedIds"], nlohmann::json::array({"dot"}));
  // The edit upserts the same "dot" item the import just stored, so apart from the removed backup
  // both answers match.
  EXPECT_EQ(answer_of("ostrel_edit_canvas", dot), imported);

  const nlohmann::json missing = {{{"id", "gone"}, {"filePath", "gone.png"}, {"position", {0, 0}}}};
  const nlohmann::json refused = answer_of("ostrel_import_media", missing);
  EXPECT_EQ(refused["isError"], true);
  EXPECT_TRUE(
      refused["structuredContent"]["error"].get<std::string>().starts_with("Cannot open media file: gone.png: "))
      << refused;
  // A missing file is refused with the same error through either tool.
  EXPECT_EQ(answer_of("ostrel_edit_canvas", missing), refused);
}

TEST(ToolCallAnswer, TurnsOnlyDecodingFailuresIntoErrorResults) {
  mcp::RequestContext earlier;
  struct Case {
    mcp::RpcError error;
    std::string answer;
  };
  // Only code -32602 with a message that starts with "failed to deserialize parameters:", colon
  // included, becomes an error tool result, and its data is dropped. The same words without the
  // colon, another code, or another message stay protocol errors.
  const Case cases[] = {
      {decode_failure("missing field `x`"),
       R"({"content":[{"type":"text","text":"failed to deserialize parameters: missing field `x`"}],"isError":true})"},
      {mcp::RpcError{-32602, "failed to deserialize parameters:", nlohmann::json{{"d", 1}}},
       R"({"content":[{"type":"text","text":"failed to deserialize parameters:"}],"isError":true})"},
      {mcp::RpcError{-32602, "failed to deserialize parameters", std::nullopt}, "error"},
      {mcp::RpcError{-32603, "failed to deserialize parameters: x", std::nullopt}, "error"},
      {mcp::RpcError{-32602, "tool not found", std::nullopt}, "error"},
  };
  for (const Case& c : cases) {
    const mcp::Outcome outcome = tool_call_answer(std::unexpected(c.error));
    if (c.answer == "error") {
      ASSERT_FALSE(outcome) << c.error.message;
      EXPECT_EQ(outcome.error().message, c.error.message);
      EXPECT_EQ(outcome.error().code, c.error.code);
    } else {
      ASSERT_TRUE(outcome) << c.error.message;
      EXPECT_EQ(outcome->framed_text(earlier), c.answer);
    }
  }
  mcp::RequestContext newer;
  newer.protocol_version = "2026-07-28";
  // Under the newer protocol the same error result also ends with resultType "complete".
  const mcp::Outcome framed = tool_call_answer(std::unexpected(decode_failure("x")));
  EXPECT_TRUE(framed->framed_text(newer).ends_with(R"("isError":true,"resultType":"complete"})"));
}

}  // namespace
}  // namespace ostrel
