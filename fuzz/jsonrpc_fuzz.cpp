// Fuzz target: protocol lines served by the real server over an in-memory transport,
// as the program serves standard input. The input is split into lines; unless its
// first line is an initialize request, a fixed handshake goes first. The server reads
// copies of the shared fixture workspaces with writes off, so tool calls run their
// real reads. Every line written back must be one JSON-RPC response, and the server
// must answer every request it is handed exactly once, and soon.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/runtime.h"
#include "server/mcp/jsonrpc.h"
#include "server/mcp/service.h"
#include "server/mcp/transport.h"
#include "server/ostrel_server.h"
#include "storage/storage.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"fuzz","version":"1"}}})";
constexpr auto kAnswerTime = 8s;

// Hands out the given lines, then the end of input; collects what is written.
class ScriptedTransport : public ostrel::mcp::Transport {
 public:
  explicit ScriptedTransport(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  ReadStatus read_line(std::string& line) override {
    if (next_ == lines_.size()) return ReadStatus::kEnd;
    line = std::move(lines_[next_++]);
    return ReadStatus::kLine;
  }

  bool write_line(std::string_view line) override {
    std::lock_guard lock(mu_);
    written_.emplace_back(line);
    return true;
  }

  std::vector<std::string> written() {
    std::lock_guard lock(mu_);
    return written_;
  }

 private:
  std::vector<std::string> lines_;
  size_t next_ = 0;
  std::mutex mu_;
  std::vector<std::string> written_;
};

// A temporary data directory holding every shared fixture workspace.
fs::path make_data_dir() {
  char pattern[] = "/tmp/ostrel-jsonrpc-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  const fs::path data_dir = pattern;
  const fs::path fixtures = fs::path(__FILE__).parent_path() / "../../shared/fixtures";
  std::error_code error;
  for (const char* name : {"basic", "bad"}) {
    fs::copy(fixtures / name / "workspaces", data_dir / "workspaces", fs::copy_options::recursive, error);
  }
  fs::create_directories(data_dir / "workspaces/local", error);
  return data_dir;
}

// The real server, counting the requests it has not answered yet. A reply dropped
// unanswered is a fault: the layer would have to invent an internal error for it.
class CountingHandler : public ostrel::mcp::ServerHandler {
 public:
  explicit CountingHandler(ostrel::Storage storage) : server_(std::move(storage)) {}

  ostrel::mcp::ServerInfo get_info() const override { return server_.get_info(); }

  void handle_request(ostrel::mcp::Request request, ostrel::mcp::RequestContext context,
                      ostrel::mcp::Reply reply) override {
    {
      std::lock_guard lock(mu_);
      ++open_;
    }
    server_.handle_request(std::move(request), std::move(context), CountedReply(this, std::move(reply)));
  }

  // Waits until every request was answered; false when that takes too long.
  bool wait_answered() {
    std::unique_lock lock(mu_);
    return answered_.wait_for(lock, kAnswerTime, [this] { return open_ == 0; });
  }

 private:
  class CountedReply {
   public:
    CountedReply(CountingHandler* owner, ostrel::mcp::Reply reply) : owner_(owner), reply_(std::move(reply)) {}
    CountedReply(CountedReply&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), reply_(std::move(other.reply_)) {}
    CountedReply& operator=(CountedReply&&) = delete;
    ~CountedReply() {
      if (owner_ != nullptr) std::abort();
    }

    void operator()(ostrel::mcp::Outcome outcome) {
      if (owner_ == nullptr) std::abort();
      CountingHandler* owner = std::exchange(owner_, nullptr);
      reply_(std::move(outcome));
      std::lock_guard lock(owner->mu_);
      if (--owner->open_ == 0) owner->answered_.notify_all();
    }

   private:
    CountingHandler* owner_;
    ostrel::mcp::Reply reply_;
  };

  ostrel::OstrelServer server_;
  std::mutex mu_;
  std::condition_variable answered_;
  size_t open_ = 0;
};

struct Setting {
  std::unique_ptr<ostrel::runtime::Runtime> runtime;
  std::optional<ostrel::Storage> storage;
  fs::path data_dir;
};

Setting& setting() {
  static Setting* built = [] {
    auto* s = new Setting;
    auto runtime = ostrel::runtime::Runtime::build({.worker_threads = 4, .max_blocking_threads = 8});
    if (!runtime) std::abort();
    s->runtime = std::move(*runtime);
    s->data_dir = make_data_dir();
    auto storage = ostrel::Storage::from_env(
        [](const char*) -> std::optional<std::string> { return std::nullopt; },
        [] { return std::optional<fs::path>("/nonexistent"); });
    if (!storage) std::abort();
    storage->set_data_dir(s->data_dir);
    s->storage = std::move(*storage);
    std::atexit([] {
      std::error_code error;
      fs::remove_all(setting().data_dir, error);
    });
    return s;
  }();
  return *built;
}

std::vector<std::string> split_lines(std::string_view input) {
  std::vector<std::string> lines;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  return lines;
}

bool is_initialize(const std::string& line) {
  const auto message = ostrel::mcp::parse_message(line);
  const auto* request = std::get_if<ostrel::mcp::Request>(&message);
  return request != nullptr && request->method == "initialize";
}

void require(bool condition) {
  if (!condition) std::abort();
}

void check_response(const std::string& line) {
  const nlohmann::json response = nlohmann::json::parse(line, nullptr, false);
  require(response.is_object());
  require(response.value("jsonrpc", "") == "2.0");
  require(response.contains("id"));
  require(response.contains("result") != response.contains("error"));
  if (response.contains("error")) {
    const nlohmann::json& error = response["error"];
    require(error.is_object() && error.contains("code") && error["code"].is_number_integer());
    require(error.contains("message") && error["message"].is_string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setting& s = setting();
  std::vector<std::string> lines = split_lines(std::string_view(reinterpret_cast<const char*>(data), size));
  if (lines.empty() || !is_initialize(lines.front())) lines.insert(lines.begin(), std::string(kInitialize));

  ScriptedTransport transport(std::move(lines));
  {
    ostrel::runtime::Runtime::Enter enter(*s.runtime);
    auto handler = std::make_shared<CountingHandler>(*s.storage);
    auto service = ostrel::mcp::serve_server(handler, transport, *s.runtime);
    if (service) (*service)->waiting();
    require(handler->wait_answered());
  }
  for (const std::string& line : transport.written()) check_response(line);
  return 0;
}
