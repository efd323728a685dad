#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "memory_transport.h"
#include "server/mcp/line_writer.h"
#include "server/mcp/service.h"
#include "server/mcp/stock_answers.h"
#include "testlib/eventually.h"

namespace ostrel::mcp {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::MemoryTransport;
using testlib::eventually;

constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

// Stock answers plus a few methods that let a test steer the timing of answers.
class ScriptedHandler : public ServerHandler {
 public:
  ServerInfo get_info() const override {
    ServerInfo info = server_info_with(ServerCapabilities{.tools = true});
    info.instructions = "Be brief.";
    return info;
  }

  Prepared prepare(Request request) override {
    Lane lane = Lane::kAtOnce;
    if (request.method == "test/heavy") lane = Lane::kHeavy;
    if (request.method == "test/write") lane = Lane::kWrite;
    return answer_in(lane, std::move(request));
  }

  void handle_request(Request request, RequestContext context, Reply reply) override {
    ++handled_;
    // A write: refused at once when its params say so, else held from its turn on.
    if (request.method == "test/write") {
      if (request.params.is_object() && request.params.value("refuse", false)) {
        reply(std::unexpected(RpcError{-32602, "refused", std::nullopt}));
        return;
      }
      // A turn free when asked for comes with the job back, to run here.
      Turn::Job now = context.turn.wait([this, id = request.id.text(), reply = std::move(reply)]() mutable {
        std::lock_guard lock(mu_);
        writes_started_.push_back(id);
        held_.push_back(std::move(reply));
      });
      if (now) now();
      return;
    }
    // A heavy request: a small one answers at once, a large one is held from when it
    // gets a place.
    if (request.method == "test/heavy") {
      if (request.params.is_object() && request.params.value("small", false)) {
        context.turn.release();
        reply(default_answer(Request{request.id, "ping", nullptr}, context, get_info()));
        return;
      }
      Turn::Job now = context.turn.wait(
          [this, id = request.id.text(), reply = std::move(reply), unrun = Unrun(heavy_dropped_)]() mutable {
            unrun.ran();
            std::lock_guard lock(mu_);
            held_.push_back(std::move(reply));
            held_ids_.push_back(id);
          });
      ++heavy_handed_over_;
      if (now) {
        ++heavy_given_back_;
        now();
      }
      return;
    }
    if (request.method == "test/hold") {
      std::lock_guard lock(mu_);
      held_.push_back(std::move(reply));
      held_ids_.push_back(request.id.text());
      return;
    }
    if (request.method == "test/drop") return;
    if (request.method == "test/throw") throw std::runtime_error("scripted failure");
    if (request.method == "test/version") {
      Result result;
      result.body.string("version", context.protocol_version.value_or("none"));
      reply(std::move(result));
      return;
    }
    if (request.method == "test/big") {
      Result result;
      const size_t size = request.params.is_object() ? request.params.value("size", size_t{4000}) : 4000;
      result.body.string("text", std::string(size, 'x'));
      reply(std::move(result));
      return;
    }
    if (request.method == "test/list") {
      Result result;
      result.body.raw("items", "[]");
      result.kind = ResultKind::kList;
      reply(std::move(result));
      return;
    }
    reply(default_answer(request, context, get_info()));
  }

  // Lets go of the replies still held unanswered: each holds its session, which holds
  // this handler.
  void forget_held() {
    std::vector<Reply> dropped;
    std::lock_guard lock(mu_);
    dropped.swap(held_);
    held_ids_.clear();
  }

  // Answers the oldest held request with {"released":true}.
  bool release() {
    Reply reply;
    {
      std::lock_guard lock(mu_);
      if (held_.empty()) return false;
      reply = std::move(held_.front());
      held_.erase(held_.begin());
    }
    Result result;
    result.body.boolean("released", true);
    reply(std::move(result));
    return true;
  }

  size_t held() {
    std::lock_guard lock(mu_);
    return held_.size();
  }

  // The ids of every request ever held, sorted: requests handed over together may
  // reach the handler in either order.
  std::vector<std::string> held_ids() {
    std::lock_guard lock(mu_);
    std::vector<std::string> ids = held_ids_;
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Requests handed to the handler so far, the initialize request included.
  size_t handled() const { return handled_.load(); }

  // Large heavy requests whose jobs were handed over to wait for a place.
  size_t heavy_handed_over() const { return heavy_handed_over_.load(); }

  // Heavy jobs dropped without ever running, as those still waiting are at the drain
  // deadline: the moment the deadline has passed, seen from outside the service.
  size_t heavy_dropped() const { return heavy_dropped_.load(); }
  // Heavy jobs the service gave back to run where they were handed over.
  size_t heavy_given_back() const { return heavy_given_back_.load(); }

  // The ids of the writes whose turn came, in the order it came.
  std::vector<std::string> writes_started() {
    std::lock_guard lock(mu_);
    return writes_started_;
  }

 private:
  // Counts the job that holds it when that job is destroyed without having run.
  class Unrun {
   public:
    explicit Unrun(std::atomic<size_t>& dropped) : dropped_(&dropped) {}
    Unrun(Unrun&& other) noexcept : dropped_(std::exchange(other.dropped_, nullptr)) {}
    Unrun& operator=(Unrun&&) = delete;
    ~Unrun() {
      if (dropped_ != nullptr) ++*dropped_;
    }
    void ran() { dropped_ = nullptr; }

   private:
    std::atomic<size_t>* dropped_;
  };

  std::mutex mu_;
  std::vector<std::string> writes_started_;
  std::vector<Reply> held_;
  std::vector<std::string> held_ids_;
  std::atomic<size_t> handled_ = 0;
  std::atomic<size_t> heavy_handed_over_ = 0;
  std::atomic<size_t> heavy_dropped_ = 0;
  std::atomic<size_t> heavy_given_back_ = 0;
};

// How long a test waits for a session to end: a slip that keeps it waiting for
// something that never comes fails the test with a message instead of hanging it.
constexpr auto kEndLimit = 30s;

// What a session that never ended may still touch, kept to the end of the program:
// its thread cannot be joined, and it holds the runtime by reference.
struct Abandoned {
  std::vector<std::future<std::string>> sessions;
  std::vector<std::unique_ptr<runtime::Runtime>> runtimes;
};

Abandoned& abandoned() {
  static auto* const kept = new Abandoned;  // never destroyed: that would join the threads
  return *kept;
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = runtime::Runtime::build({.worker_threads = 4, .max_blocking_threads = 4});
    ASSERT_TRUE(built);
    runtime_ = std::move(*built);
  }

  void TearDown() override {
    transport_->close();
    // A test that stopped early may leave writes held, which the service waits for.
    const auto limit = std::chrono::steady_clock::now() + kEndLimit;
    while (served_.valid() && served_.wait_for(10ms) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() >= limit) {
        give_up(served_, "the session's end");
        break;
      }
      handler_->release();
    }
    if (stuck_) {
      abandoned().runtimes.push_back(std::move(runtime_));
      return;
    }
    handler_->forget_held();
    runtime_->shutdown();
  }

  // What a session served on a thread of its own ended with: its handshake error or
  // "ended". When it does not end within kEndLimit, a failure names `what`, and the
  // session is left to its thread so that the test program goes on.
  std::string end_of(std::future<std::string>& session, std::string_view what) {
    if (session.wait_for(kEndLimit) == std::future_status::ready) return session.get();
    give_up(session, what);
    return "<not ended>";
  }

  // The same for the session start() serves.
  std::string session_end() { return end_of(served_, "the session's end"); }

  // Serves on a thread of its own; the future holds the handshake error or "ended".
  void start(ServiceOptions options = {}) {
    served_ = std::async(std::launch::async, [this, options = std::move(options)]() -> std::string {
      auto service = serve_server(handler_, transport_, *runtime_, options);
      if (!service) return service.error();
      (*service)->waiting();
      return "ended";
    });
  }

  // Initializes and waits for its answer.
  void initialize(ServiceOptions options = {}) {
    start(std::move(options));
    transport_->push(kInitialize);
    transport_->push(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    ASSERT_EQ(transport_->wait_for_output(1).size(), 1u);
  }

  // Sends one request and waits for the next line written.
  std::string ask(const std::string& line) {
    const size_t before = transport_->output().size();
    transport_->push(line);
    const auto lines = transport_->wait_for_output(before + 1);
    return lines.size() > before ? lines[before] : "<no answer>";
  }

  std::shared_ptr<ScriptedHandler> handler_ = std::make_shared<ScriptedHandler>();
  std::shared_ptr<MemoryTransport> transport_ = std::make_shared<MemoryTransport>();
  std::unique_ptr<runtime::Runtime> runtime_;
  std::future<std::string> served_;

 private:
  void give_up(std::future<std::string>& session, std::string_view what) {
    ADD_FAILURE() << what << " did not come within " << kEndLimit.count() << " s";
    abandoned().sessions.push_back(std::move(session));
    stuck_ = true;
  }

  bool stuck_ = false;
};

TEST_F(ServiceTest, AnswersInitializeWithNegotiatedVersionAndServerDescription) {
  start();
  transport_->push(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
  EXPECT_EQ(transport_->wait_for_output(1).at(0),
            R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},)"
            R"("serverInfo":{"name":"ostrel-mcp","version":"1.0.0"},"instructions":"Be brief."}})");
}

TEST_F(ServiceTest, HandshakeFailsWhenInputEndsOrAnotherMessageComesFirst) {
  start();
  transport_->close();
  EXPECT_EQ(session_end(), "connection closed: initialize request");
  EXPECT_TRUE(transport_->output().empty());
}

TEST_F(ServiceTest, HandshakeRefusesAFirstMessageThatIsNotInitializeOrPing) {
  const std::string cases[] = {
      R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","method":"ping"})",
  };
  const std::string methods[] = {"tools/list", "notifications/initialized", "ping"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto transport = std::make_shared<MemoryTransport>();
    auto served = std::async(std::launch::async, [&]() -> std::string {
      auto service = serve_server(handler_, transport, *runtime_);
      return service ? "served" : service.error();
    });
    transport->push(cases[i]);
    EXPECT_EQ(end_of(served, "the handshake's end"), "expect initialized request, but received: " + methods[i]);
    EXPECT_TRUE(transport->output().empty()) << methods[i];
  }
}

// A client may ask whether the server lives before it initializes.
TEST_F(ServiceTest, AnswersAPingBeforeInitializeAndKeepsWaitingForIt) {
  start();
  transport_->push(R"({"jsonrpc":"2.0","id":"early","method":"ping"})");
  transport_->push(
      R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-01-01"}}})");
  transport_->push(kInitialize);
  const auto lines = transport_->wait_for_output(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":"early","result":{}})");
  EXPECT_NE(lines[1].find(R"("id":2,"error":{"code":-32022,"message":"Unsupported protocol version")"),
            std::string::npos);
  EXPECT_NE(lines[2].find(R"("id":0,"result":{"protocolVersion":"2025-11-25")"), std::string::npos);
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":3,"method":"ping"})"), R"({"jsonrpc":"2.0","id":3,"result":{}})");
  transport_->close();
  EXPECT_EQ(session_end(), "ended");
}

TEST_F(ServiceTest, HandshakeAnswersUnreadableLinesAndKeepsWaiting) {
  start();
  transport_->push("garbage");
  transport_->push("");
  transport_->push_too_long();
  transport_->push(R"({"jsonrpc":"2.0","id":9,"result":{}})");
  transport_->push(kInitialize);
  const auto lines = transport_->wait_for_output(3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_NE(lines[2].find(R"("id":0,"result":{"protocolVersion":"2025-11-25")"), std::string::npos);
  transport_->close();
  EXPECT_EQ(session_end(), "ended");
}

TEST_F(ServiceTest, HandshakeFailsWhenTheAnswerCannotBeWritten) {
  transport_->fail_writes();
  start();
  transport_->push(kInitialize);
  EXPECT_EQ(session_end(), "Send message error output closed, when sending initialize response");
}

// A client that pings, initializes and closes its input without reading: the
// handshake answer waits behind a write that never ends, and still the handshake
// gives up once the drain time has passed.
TEST_F(ServiceTest, HandshakeGivesUpAnAnswerTheClientNeverReadsAfterTheDrainTime) {
  transport_->hang_writes();
  start(ServiceOptions{.drain_timeout = 200ms});
  transport_->push(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  transport_->push(kInitialize);
  transport_->close();
  const auto ready = served_.wait_for(5s);
  EXPECT_TRUE(transport_->output().empty());
  transport_->hang_writes(false);  // a service that hangs must still end for the test to end
  ASSERT_EQ(ready, std::future_status::ready);
  EXPECT_EQ(session_end(), "Send message error output closed, when sending initialize response");
}

TEST_F(ServiceTest, GivesTheStockAnswers) {
  initialize();
  struct Case {
    std::string method;
    std::string answer;
  };
  const Case cases[] = {
      {"ping", R"("result":{})"},
      {"prompts/list", R"("result":{"prompts":[]})"},
      {"resources/list", R"("result":{"resources":[]})"},
      {"resources/templates/list", R"("result":{"resourceTemplates":[]})"},
      {"completion/complete", R"("result":{"completion":{"values":[]}})"},
      {"prompts/get", R"("error":{"code":-32601,"message":"prompts/get"})"},
      {"resources/read", R"("error":{"code":-32601,"message":"resources/read"})"},
      {"logging/setLevel", R"("error":{"code":-32601,"message":"logging/setLevel"})"},
      {"resources/subscribe", R"("error":{"code":-32601,"message":"resources/subscribe"})"},
      {"resources/unsubscribe", R"("error":{"code":-32601,"message":"resources/unsubscribe"})"},
      {"subscriptions/listen", R"("error":{"code":-32601,"message":"subscriptions/listen"})"},
      {"tasks/get", R"("error":{"code":-32601,"message":"tasks/get"})"},
      {"tasks/update", R"("error":{"code":-32601,"message":"tasks/update"})"},
      {"tasks/cancel", R"("error":{"code":-32601,"message":"tasks/cancel"})"},
      {"Ping ", R"("error":{"code":-32601,"message":"Ping "})"},
      {"x/\"y\u00e9", "\"error\":{\"code\":-32601,\"message\":\"x/\\\"y\u00e9\"}"},
  };
  int id = 1;
  for (const Case& c : cases) {
    nlohmann::json request{{"jsonrpc", "2.0"}, {"id", id}, {"method", c.method}};
    EXPECT_EQ(ask(request.dump()), R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + "," + c.answer + "}") << c.method;
    ++id;
  }
}

TEST_F(ServiceTest, FramesResultsByTheRequestsProtocolVersion) {
  initialize();
  const std::string newer = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                            R"("io.modelcontextprotocol/clientCapabilities":{}})";
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":1,"method":"test/list"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"items":[]}})");
  EXPECT_EQ(
      ask(R"({"jsonrpc":"2.0","id":2,"method":"test/list","params":{)" + newer + "}}"),
      R"({"jsonrpc":"2.0","id":2,"result":{"items":[],"resultType":"complete","ttlMs":0,"cacheScope":"private"}})");
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":3,"method":"completion/complete","params":{)" + newer + "}}"),
            R"({"jsonrpc":"2.0","id":3,"result":{"completion":{"values":[]},"resultType":"complete"}})");
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":4,"method":"ping","params":{)" + newer + "}}"),
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"ping"}})");
  EXPECT_EQ(
      ask(R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})"),
      R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"request _meta is missing or has )"
      R"(malformed required fields: io.modelcontextprotocol/clientCapabilities"}})");
  EXPECT_EQ(
      ask(R"({"jsonrpc":"2.0","id":6,"method":"ping","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-01-01"}}})"),
      R"({"jsonrpc":"2.0","id":6,"error":{"code":-32022,"message":"Unsupported protocol version",)"
      R"("data":{"requested":"2025-01-01","supported":["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"]}}})");
  const std::string discover = ask(R"({"jsonrpc":"2.0","id":7,"method":"server/discover","params":{)" + newer + "}}");
  EXPECT_EQ(discover,
            R"({"jsonrpc":"2.0","id":7,"result":{"supportedVersions":["2024-11-05","2025-03-26","2025-06-18",)"
            R"("2025-11-25","2026-07-28"],"capabilities":{"tools":{}},"serverInfo":{"name":"ostrel-mcp",)"
            R"("version":"1.0.0"},"instructions":"Be brief."}})");
}

// A client is told which version it has; later requests that name none are served
// in that version, not in the one it asked for.
TEST_F(ServiceTest, ServesInTheNegotiatedVersionUnlessMetaNamesOne) {
  struct Case {
    std::string asked;
    std::string negotiated;
  };
  const Case cases[] = {{"2026-07-28", "2025-11-25"}, {"2024-10-07", "2025-11-25"}, {"2025-06-18", "2025-06-18"}};
  for (const Case& c : cases) {
    auto transport = std::make_shared<MemoryTransport>();
    auto service = std::async(std::launch::async, [&]() -> std::string {
      auto running = serve_server(handler_, transport, *runtime_);
      if (!running) return running.error();
      (*running)->waiting();
      return "ended";
    });
    const auto ask_on = [&transport](const std::string& line) {
      const size_t before = transport->output().size();
      transport->push(line);
      const auto lines = transport->wait_for_output(before + 1);
      return lines.size() > before ? lines[before] : "<no answer>";
    };
    EXPECT_NE(ask_on(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" + c.asked +
                     R"("}})")
                  .find(R"("protocolVersion":")" + c.negotiated + '"'),
              std::string::npos);
    EXPECT_EQ(ask_on(R"({"jsonrpc":"2.0","id":1,"method":"test/version"})"),
              R"({"jsonrpc":"2.0","id":1,"result":{"version":")" + c.negotiated + R"("}})");
    EXPECT_EQ(ask_on(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"), R"({"jsonrpc":"2.0","id":2,"result":{}})")
        << c.asked;
    EXPECT_EQ(ask_on(R"({"jsonrpc":"2.0","id":3,"method":"test/list"})"),
              R"({"jsonrpc":"2.0","id":3,"result":{"items":[]}})")
        << c.asked;
    EXPECT_EQ(
        ask_on(R"({"jsonrpc":"2.0","id":4,"method":"test/version","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-03-26"}}})"),
        R"({"jsonrpc":"2.0","id":4,"result":{"version":"2025-03-26"}})");
    const std::string newer = R"("params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                              R"("io.modelcontextprotocol/clientCapabilities":{}}})";
    EXPECT_EQ(ask_on(R"({"jsonrpc":"2.0","id":5,"method":"ping",)" + newer + "}"),
              R"({"jsonrpc":"2.0","id":5,"error":{"code":-32601,"message":"ping"}})");
    EXPECT_EQ(
        ask_on(R"({"jsonrpc":"2.0","id":6,"method":"test/list",)" + newer + "}"),
        R"({"jsonrpc":"2.0","id":6,"result":{"items":[],"resultType":"complete","ttlMs":0,"cacheScope":"private"}})");
    transport->close();
    EXPECT_EQ(end_of(service, "the session's end"), "ended") << c.asked;
  }
}

TEST_F(ServiceTest, AnswersAsRequestsCompleteNotInArrivalOrder) {
  initialize();
  transport_->push(R"({"jsonrpc":"2.0","id":"slow","method":"test/hold"})");
  ASSERT_TRUE(eventually([&] { return handler_->held() >= 1; }));
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":"fast","method":"ping"})"), R"({"jsonrpc":"2.0","id":"fast","result":{}})");
  ASSERT_TRUE(handler_->release());
  EXPECT_EQ(transport_->wait_for_output(3).at(2), R"({"jsonrpc":"2.0","id":"slow","result":{"released":true}})");
}

TEST_F(ServiceTest, DropsTheAnswerOfACancelledRequest) {
  initialize();
  transport_->push(R"({"jsonrpc":"2.0","id":5,"method":"test/hold"})");
  transport_->push(R"({"jsonrpc":"2.0","id":6,"method":"test/hold"})");
  ASSERT_TRUE(eventually([&] { return handler_->held() >= 2; }));
  transport_->push(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5,"reason":"t"}})");
  transport_->push(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"6"}})");
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"), R"({"jsonrpc":"2.0","id":7,"result":{}})");
  ASSERT_TRUE(handler_->release());
  ASSERT_TRUE(handler_->release());
  ASSERT_EQ(transport_->wait_for_output(3).size(), 3u);
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":8,"method":"ping"})"), R"({"jsonrpc":"2.0","id":8,"result":{}})");
  const auto lines = transport_->output();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], R"({"jsonrpc":"2.0","id":6,"result":{"released":true}})");
}

TEST_F(ServiceTest, AnswersAnInternalErrorForARequestDroppedOrFailedAndGoesOn) {
  initialize();
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":1,"method":"test/drop"})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"Internal error"}})");
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":2,"method":"test/throw"})"),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"Internal error"}})");
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":3,"method":"ping"})"), R"({"jsonrpc":"2.0","id":3,"result":{}})");
}

TEST_F(ServiceTest, AnswersBadLinesAndIgnoresNotificationsAndResponses) {
  initialize();
  transport_->push(R"({"jsonrpc":"2.0","method":"notifications/progress","params":{}})");
  transport_->push(R"({"jsonrpc":"2.0","id":99,"result":{}})");
  transport_->push("   ");
  EXPECT_EQ(ask("{\"jsonrpc\""), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  transport_->push_too_long();
  EXPECT_EQ(transport_->wait_for_output(3).at(2),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[]})"),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params: params must be an object"}})");
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  EXPECT_EQ(transport_->output().size(), 5u);
}

TEST_F(ServiceTest, AnswersARequestHoldingAnUnpairedSurrogateWithItsOwnId) {
  initialize();
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":"lone","method":"no\ud800"})"),
            "{\"jsonrpc\":\"2.0\",\"id\":\"lone\",\"error\":{\"code\":-32601,\"message\":\"no\xEF\xBF\xBD\"}}");
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"note":"\udc00"}})"),
            R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

// A client that stops reading answers meets a server that stops reading requests.
TEST_F(ServiceTest, ReadsNoFurtherRequestsWhileTooManyAnswersArePending) {
  start(ServiceOptions{.max_pending_requests = 3});
  transport_->push(kInitialize);
  transport_->wait_for_output(1);
  for (int id = 1; id <= 8; ++id) transport_->push(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"test/hold"})");
  ASSERT_TRUE(eventually([&] { return handler_->held() >= 3; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(handler_->held(), 3u);
  // Each answer written lets one more request in.
  ASSERT_TRUE(handler_->release());
  ASSERT_TRUE(eventually([&] { return handler_->held() >= 3; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(handler_->held(), 3u);
  int released = 1;
  ASSERT_TRUE(eventually([&] {
    if (handler_->release()) ++released;
    return released == 8;
  }));
  const auto lines = transport_->wait_for_output(9);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(handler_->held(), 0u);
  // Requests read together reach the handler on different threads, in either order:
  // every one is answered, in whatever order they were held.
  std::set<std::string> answers(lines.begin() + 1, lines.end());
  std::set<std::string> expected;
  for (int id = 1; id <= 8; ++id) {
    expected.insert(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{"released":true}})");
  }
  EXPECT_EQ(answers, expected);
}

TEST_F(ServiceTest, EndOfInputLetsRequestsInProgressAnswer) {
  initialize();
  transport_->push(R"({"jsonrpc":"2.0","id":1,"method":"test/hold"})");
  ASSERT_TRUE(eventually([&] { return handler_->held() >= 1; }));
  transport_->close();
  EXPECT_EQ(served_.wait_for(100ms), std::future_status::timeout);
  ASSERT_TRUE(handler_->release());
  EXPECT_EQ(session_end(), "ended");
  EXPECT_EQ(transport_->output().back(), R"({"jsonrpc":"2.0","id":1,"result":{"released":true}})");
}

TEST_F(ServiceTest, EndOfInputAbandonsAnswersAfterTheDrainTime) {
  start(ServiceOptions{.drain_timeout = 50ms});
  transport_->push(kInitialize);
  transport_->wait_for_output(1);
  transport_->push(R"({"jsonrpc":"2.0","id":1,"method":"test/hold"})");
  ASSERT_TRUE(eventually([&] { return handler_->held() >= 1; }));
  transport_->close();
  EXPECT_EQ(session_end(), "ended");
  ASSERT_TRUE(handler_->release());
  EXPECT_EQ(transport_->output().size(), 1u);
}

// A client that reads nothing and closes its input: the writes hang, and still the
// service ends once the drain time has passed, whether the reader was waiting for
// room or not; what was not written is dropped.
TEST_F(ServiceTest, EndOfInputKeepsTheDrainTimeWhenTheClientReadsNothing) {
  struct Case {
    int requests;
    size_t max_pending;
  };
  for (const Case c : {Case{2, 64}, Case{20, 3}}) {
    SCOPED_TRACE(c.requests);
    auto transport = std::make_shared<MemoryTransport>();
    auto served = std::async(std::launch::async, [&]() -> std::string {
      auto service = serve_server(handler_, transport, *runtime_,
                                  ServiceOptions{.drain_timeout = 200ms, .max_pending_requests = c.max_pending});
      if (!service) return service.error();
      (*service)->waiting();
      return "ended";
    });
    transport->push(kInitialize);
    EXPECT_EQ(transport->wait_for_output(1).size(), 1u);
    transport->hang_writes();
    for (int id = 1; id <= c.requests; ++id) {
      transport->push(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"test/big"})");
    }
    // Long enough for the reader to take what the budget lets in and stop there.
    std::this_thread::sleep_for(100ms);
    const auto closed = std::chrono::steady_clock::now();
    transport->close();
    EXPECT_EQ(served.wait_for(5s), std::future_status::ready) << "the drain time has long passed";
    EXPECT_GE(std::chrono::steady_clock::now() - closed, 150ms);
    EXPECT_EQ(end_of(served, "the session's end"), "ended");
    EXPECT_EQ(transport->output().size(), 1u);
  }
}

// Answers waiting to be written weigh on the pending budget as the request lines do.
TEST_F(ServiceTest, ReadsNoFurtherWhileUnwrittenAnswersFillThePendingBytes) {
  initialize(ServiceOptions{.max_pending_bytes = 3000, .request_bytes = 0, .line_weight = 1});
  transport_->hang_writes();
  const size_t before = handler_->handled();
  transport_->push(R"({"jsonrpc":"2.0","id":1,"method":"test/big"})");
  // Its answer is counted before it is handed to the writer.
  ASSERT_TRUE(transport_->wait_for_waiting_write());
  for (int id = 2; id <= 5; ++id) transport_->push(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})");
  std::this_thread::sleep_for(150ms);
  // A reader that looked for room before the answer came waits in its read: it takes
  // that one line, and no more.
  EXPECT_LE(handler_->handled(), before + 2);
  transport_->hang_writes(false);
  const auto lines = transport_->wait_for_output(6);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(handler_->handled(), before + 5);
  EXPECT_NE(std::find(lines.begin(), lines.end(), R"({"jsonrpc":"2.0","id":5,"result":{}})"), lines.end());
}

// Lets waiting writes through one at a time, 20 ms apart, as a client that reads
// slowly, until the test ends it.
class SlowReader {
 public:
  explicit SlowReader(MemoryTransport& transport)
      : thread_([this, &transport] {
          while (!ended_) {
            if (transport.wait_for_waiting_write(10ms)) transport.let_writes_through(1);
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  ~SlowReader() {
    ended_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> ended_ = false;
  std::thread thread_;
};

std::string request_line(int id, const std::string& method, const std::string& params = "") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + "\"" +
         (params.empty() ? "" : R"(,"params":)" + params) + "}";
}

std::string cancel_line(int id) {
  return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + std::to_string(id) + "}}";
}

// The ids of 1..n not in `taken`, in order.
std::vector<std::string> others(int n, const std::vector<std::string>& taken) {
  std::vector<std::string> rest;
  for (int id = 1; id <= n; ++id) {
    if (std::find(taken.begin(), taken.end(), std::to_string(id)) == taken.end()) rest.push_back(std::to_string(id));
  }
  return rest;
}

std::vector<std::string> sorted(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Heavy jobs run a few at a time, the places going in the order read whichever
// request hands its job over first, while light requests and a small heavy one sent
// behind them are served at once.
TEST_F(ServiceTest, RunsAFewHeavyJobsAtOnceAndServesLightRequestsBesideThem) {
  initialize(ServiceOptions{.max_running_heavy = 2});
  for (int id = 1; id <= 5; ++id) transport_->push(request_line(id, "test/heavy"));
  for (int id = 6; id <= 8; ++id) transport_->push(request_line(id, "ping"));
  transport_->push(request_line(9, "test/heavy", R"({"small":true})"));
  const auto early = transport_->wait_for_output(5);
  ASSERT_EQ(early.size(), 5u) << "the pings and the small heavy request are answered while heavy jobs wait";
  EXPECT_NE(std::find(early.begin(), early.end(), R"({"jsonrpc":"2.0","id":9,"result":{}})"), early.end());
  ASSERT_TRUE(eventually([&] { return handler_->heavy_handed_over() == 5 && handler_->held() == 2; }));
  std::vector<std::string> started = handler_->held_ids();
  ASSERT_EQ(started, (std::vector<std::string>{"1", "2"}));
  // Each answer lets the next waiting in, one for one, in the order read.
  for (const std::string& next : others(5, started)) {
    ASSERT_TRUE(handler_->release());
    started.push_back(next);
    ASSERT_TRUE(eventually([&] { return handler_->held_ids().size() == started.size(); }));
    EXPECT_EQ(handler_->held_ids(), sorted(started));
    EXPECT_EQ(handler_->held(), 2u);
  }
  ASSERT_TRUE(handler_->release());
  ASSERT_TRUE(handler_->release());
  EXPECT_EQ(transport_->wait_for_output(10).size(), 10u);
}

// A heavy job handed over while a place is free comes back to run where it was handed
// over, with no thread woken for it; one that must wait is started by the service when
// a place frees.
TEST_F(ServiceTest, AHeavyJobWhosePlaceIsFreeRunsWhereItWasHandedOver) {
  initialize(ServiceOptions{.max_running_heavy = 2});
  for (int id = 1; id <= 2; ++id) {
    transport_->push(request_line(id, "test/heavy"));
    ASSERT_TRUE(eventually([&] { return handler_->held() == static_cast<size_t>(id); }));
  }
  EXPECT_EQ(handler_->heavy_given_back(), 2u);
  transport_->push(request_line(3, "test/heavy"));
  ASSERT_TRUE(eventually([&] { return handler_->heavy_handed_over() == 3; }));
  EXPECT_EQ(handler_->held(), 2u) << "ran without a place";
  ASSERT_TRUE(handler_->release());
  ASSERT_TRUE(eventually([&] { return handler_->held_ids().size() == 3; }));
  EXPECT_EQ(handler_->heavy_given_back(), 2u) << "the service starts a job that waited";
  ASSERT_TRUE(handler_->release());
  ASSERT_TRUE(handler_->release());
  EXPECT_EQ(transport_->wait_for_output(4).size(), 4u);
}

// A cancelled job that waits for a place never runs, and its position in the queue goes
// to the next; a cancelled running one has its answer dropped.
TEST_F(ServiceTest, CancelsHeavyJobsWaitingOrRunning) {
  initialize(ServiceOptions{.max_running_heavy = 1});
  for (int id = 1; id <= 3; ++id) transport_->push(request_line(id, "test/heavy"));
  ASSERT_TRUE(eventually([&] { return handler_->heavy_handed_over() == 3 && handler_->held() == 1; }));
  const std::string running = handler_->held_ids().at(0);
  EXPECT_EQ(running, "1") << "the first place goes to the first read";
  const std::vector<std::string> waiting = others(3, {running});
  transport_->push(cancel_line(std::stoi(waiting[0])));
  transport_->push(cancel_line(std::stoi(running)));
  EXPECT_EQ(ask(request_line(4, "ping")), R"({"jsonrpc":"2.0","id":4,"result":{}})");
  ASSERT_TRUE(handler_->release());
  ASSERT_TRUE(eventually([&] { return handler_->held() == 1; }));
  ASSERT_TRUE(handler_->release());
  EXPECT_EQ(transport_->wait_for_output(3).at(2),
            R"({"jsonrpc":"2.0","id":)" + waiting[1] + R"(,"result":{"released":true}})");
  EXPECT_EQ(handler_->held_ids(), sorted({running, waiting[1]}));
  EXPECT_EQ(ask(request_line(5, "ping")), R"({"jsonrpc":"2.0","id":5,"result":{}})");
  EXPECT_EQ(transport_->output().size(), 4u);
}

// A heavy job waiting for a place does not start while answers the client has not
// taken fill the pending bytes, so that their memory stays bounded.
TEST_F(ServiceTest, HeavyJobsWaitWhileUnsentAnswersFillThePendingBytes) {
  initialize(ServiceOptions{.max_pending_bytes = 3000, .request_bytes = 0, .line_weight = 1, .max_running_heavy = 1});
  transport_->hang_writes();
  transport_->push(request_line(1, "test/heavy"));
  transport_->push(request_line(2, "test/heavy"));
  ASSERT_TRUE(eventually([&] { return handler_->heavy_handed_over() == 2 && handler_->held() == 1; }));
  const std::string first = handler_->held_ids().at(0);
  transport_->push(request_line(3, "test/big"));
  ASSERT_TRUE(transport_->wait_for_waiting_write()) << "the large answer waits on the client";
  ASSERT_TRUE(handler_->release());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(handler_->held_ids(), std::vector<std::string>{first});
  transport_->hang_writes(false);
  ASSERT_TRUE(eventually([&] { return handler_->held() == 1; }));
  EXPECT_EQ(handler_->held_ids(), (std::vector<std::string>{"1", "2"}));
  ASSERT_TRUE(handler_->release());
  EXPECT_EQ(transport_->wait_for_output(4).size(), 4u);
}

// A client writes its requests, closes its input and takes no answers: once a write
// has waited the stall time on it, every line it left is read past the pending budget,
// so that the end of input is seen; when it reads again, each is answered.
TEST_F(ServiceTest, ReadsEveryLineLeftByAClientThatClosedTheInputAndStoppedReading) {
  initialize(ServiceOptions{.stall_timeout = 50ms, .max_pending_requests = 3});
  transport_->hang_writes();
  for (int id = 1; id <= 20; ++id) transport_->push(request_line(id, "test/big"));
  transport_->close();
  // The initialize request and notification, then the batch.
  EXPECT_TRUE(transport_->wait_for_lines_read(22));
  transport_->hang_writes(false);
  EXPECT_EQ(session_end(), "ended");
  EXPECT_EQ(transport_->output().size(), 21u);
  EXPECT_EQ(handler_->handled(), 21u);
}

// A batch client closes its input at once and reads the answers slowly, longer than
// the drain time: its lines are read as the budget allows, so the drain time starts
// only once the last is read, and every request is answered.
TEST_F(ServiceTest, AnswersEveryRequestOfABatchReadSlowlyAfterTheInputCloses) {
  initialize(ServiceOptions{.drain_timeout = 100ms, .max_pending_requests = 3});
  transport_->hang_writes();
  for (int id = 1; id <= 20; ++id) transport_->push(request_line(id, "test/big"));
  transport_->close();
  {
    SlowReader reader(*transport_);
    EXPECT_EQ(session_end(), "ended");
  }
  EXPECT_EQ(transport_->output().size(), 21u);
}

// The handshake's answer waits on a client that closed its input, and is taken in
// time; the client then takes nothing more until past the handshake's deadline, and
// the read-ahead keeps the end of the input unread until it reads on: the batch has
// its drain time from the end of the input, not from the handshake, and every answer
// of it reaches the client.
TEST_F(ServiceTest, AnswersTheWholeBatchWhenTheHandshakeAnswerWaitedOnTheClient) {
  constexpr std::chrono::milliseconds kDrain = 600ms;
  transport_->hang_writes();
  // A client that pauses is never taken for one that stopped reading.
  start(ServiceOptions{.drain_timeout = kDrain, .stall_timeout = kEndLimit, .max_pending_requests = 2});
  transport_->push(kInitialize);
  transport_->push(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  for (int id = 1; id <= 20; ++id) transport_->push(request_line(id, "test/big", R"({"size":20000})"));
  // A request held until the session has ended keeps it waiting the whole drain time;
  // as it holds one of the two places of the read-ahead, the end of the input is read
  // only once every other answer is sent.
  transport_->push(request_line(21, "test/hold"));
  transport_->close();
  ASSERT_TRUE(transport_->wait_for_waiting_write());
  const std::optional<MemoryTransport::Clock::time_point> seen = transport_->wait_for_close_seen();
  ASSERT_TRUE(seen) << "the handshake did not see the input closed";
  transport_->let_writes_through(1);
  // The client pauses past the handshake's deadline, no earlier than a drain time from
  // when it saw the input closed: a drain time counted from there is over before the
  // end of the input is read. Nothing of the session counts down meanwhile.
  std::this_thread::sleep_until(*seen + kDrain + kDrain / 4);
  transport_->hang_writes(false);
  const std::optional<MemoryTransport::Clock::time_point> end_read = transport_->wait_for_end_read(kEndLimit);
  ASSERT_TRUE(end_read) << "the end of the input was not read";
  EXPECT_EQ(session_end(), "ended");
  EXPECT_GE(MemoryTransport::Clock::now() - *end_read, kDrain) << "the drain time counts from the end of the input";
  EXPECT_EQ(transport_->output().size(), 21u);
  EXPECT_EQ(transport_->unfinished(), "");
  EXPECT_TRUE(eventually([&] { return handler_->release(); })) << "the held request never reached the handler";
}

// How long this machine takes to finish a line of `size` bytes that waited on its
// client, from when the writer closed and the client took everything.
std::chrono::milliseconds time_to_finish(size_t size) {
  auto transport = std::make_shared<MemoryTransport>();
  transport->hang_writes();
  LineWriter writer(transport);
  writer.push(std::string(size, 'x'), nullptr);
  EXPECT_TRUE(transport->wait_for_waiting_write());
  const LineWriter::Clock::time_point closing = LineWriter::Clock::now();
  transport->hang_writes(false);
  EXPECT_TRUE(writer.close(closing, kEndLimit, closing + kEndLimit));
  return std::chrono::ceil<std::chrono::milliseconds>(LineWriter::Clock::now() - closing);
}

// The drain time ends while an answer waits on a client that paused just before it:
// the line is finished when the client reads on within the stall time from the
// deadline, not cut because its last piece went out long before.
TEST_F(ServiceTest, FinishesALineBegunAtTheDrainDeadlineForAClientThatPausedBeforeIt) {
  constexpr size_t kSize = 600000;
  // The whole line must go out within the stall time from the deadline: that time is
  // taken well above what finishing it takes this machine, so that a slow or loaded
  // one keeps the margin. The drain time is as long, so that the line's first piece
  // went out a whole stall time before the deadline.
  const std::chrono::milliseconds stall = std::max<std::chrono::milliseconds>(1s, 20 * time_to_finish(kSize));
  initialize(ServiceOptions{.drain_timeout = stall, .stall_timeout = stall, .max_running_heavy = 1});
  transport_->hang_writes();
  transport_->push(request_line(1, "test/big", R"({"size":)" + std::to_string(kSize) + "}"));
  ASSERT_TRUE(transport_->wait_for_waiting_write());
  // A heavy job that waits for the place another holds is dropped at the deadline:
  // the test sees it pass rather than guessing when.
  transport_->push(request_line(2, "test/heavy"));
  transport_->push(request_line(3, "test/heavy"));
  ASSERT_TRUE(eventually([&] { return handler_->heavy_handed_over() == 2 && handler_->held() == 1; }));
  transport_->close();
  // The client takes nothing until past the drain deadline, then everything.
  const auto limit = std::chrono::steady_clock::now() + stall + kEndLimit;
  while (handler_->heavy_dropped() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the drain deadline did not come";
    std::this_thread::sleep_for(1ms);
  }
  transport_->hang_writes(false);
  EXPECT_EQ(session_end(), "ended");
  const auto lines = transport_->output();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].size(), kSize + R"({"jsonrpc":"2.0","id":1,"result":{"text":""}})"s.size());
  EXPECT_EQ(transport_->unfinished(), "");
}

// A client closes its input while the handshake's answer waits on it, and takes the
// answer only after the handshake's drain time: the line, begun before, is finished,
// and the session it opens answers every request behind it.
TEST_F(ServiceTest, AHandshakeAnswerTakenLateLeavesAWorkingSession) {
  constexpr std::chrono::milliseconds kDrain = 1s;
  transport_->hang_writes();
  // With a stall time past the drain time, the line may be finished a whole drain time
  // past the deadline. One request read at a time: every ping is answered before the
  // end of the input is read, so the session's own drain time cuts none of them.
  start(ServiceOptions{.drain_timeout = kDrain, .stall_timeout = kEndLimit, .max_pending_requests = 1});
  transport_->push(kInitialize);
  transport_->push(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  for (int id = 1; id <= 5; ++id) transport_->push(request_line(id, "ping"));
  transport_->close();
  ASSERT_TRUE(transport_->wait_for_waiting_write());
  // The handshake's deadline is no earlier than a drain time from when it saw the
  // input closed, and the line has one more drain time past it: the client takes it
  // just past the deadline, leaving nearly all of that to finish it.
  const std::optional<MemoryTransport::Clock::time_point> seen = transport_->wait_for_close_seen();
  ASSERT_TRUE(seen) << "the handshake did not see the input closed";
  std::this_thread::sleep_until(*seen + kDrain + kDrain / 10);
  transport_->hang_writes(false);
  EXPECT_EQ(session_end(), "ended");
  EXPECT_EQ(transport_->output().size(), 6u);
}

// Writes wait for their turn holding no thread: ten of them held in a row do not keep
// a read from being read and answered, though the read-ahead allows only two requests.
// Each write starts only once the one before it has answered, in the order read.
TEST_F(ServiceTest, WritesRunOneAtATimeInTheOrderReadAndReadsAreAnsweredBesideThem) {
  initialize(ServiceOptions{.max_pending_requests = 2});
  for (int id = 1; id <= 10; ++id) transport_->push(request_line(id, "test/write"));
  transport_->push(request_line(11, "ping"));
  transport_->push(request_line(12, "test/write", R"({"refuse":true})"));
  ASSERT_TRUE(eventually([&] { return transport_->output().size() == 3; }));
  const auto early = transport_->output();
  ASSERT_EQ(early.size(), 3u);
  // The ping and the refusal run on different threads: either may answer first.
  const std::set<std::string> answers(early.begin() + 1, early.end());
  EXPECT_EQ(answers, (std::set<std::string>{R"({"jsonrpc":"2.0","id":11,"result":{}})",
                                            R"({"jsonrpc":"2.0","id":12,"error":{"code":-32602,"message":"refused"}})"}));
  for (size_t answered = 1; answered <= 10; ++answered) {
    ASSERT_TRUE(eventually([&] { return handler_->held() == 1; })) << answered;
    EXPECT_EQ(handler_->writes_started().size(), answered);
    ASSERT_TRUE(handler_->release());
    EXPECT_EQ(transport_->wait_for_output(3 + answered).size(), 3 + answered);
  }
  const std::vector<std::string> order = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
  EXPECT_EQ(handler_->writes_started(), order);
  transport_->close();
  EXPECT_EQ(session_end(), "ended");
}

// Every write read before the end of input runs, also past the drain time, and the
// service ends only after the last of them.
TEST_F(ServiceTest, EndsOnlyAfterEveryWriteReadHasRun) {
  initialize(ServiceOptions{.drain_timeout = 100ms});
  for (int id = 1; id <= 3; ++id) transport_->push(request_line(id, "test/write"));
  transport_->close();
  for (size_t started = 1; started <= 3; ++started) {
    ASSERT_TRUE(eventually([&] { return handler_->held() == 1; })) << started;
    EXPECT_EQ(served_.wait_for(200ms), std::future_status::timeout) << "a write has not run yet";
    ASSERT_TRUE(handler_->release());
  }
  EXPECT_EQ(session_end(), "ended");
  EXPECT_EQ(handler_->writes_started().size(), 3u);
}

}  // namespace
}  // namespace ostrel::mcp
