// Fuzz target: protocol lines served by the real server over an in-memory transport,
// as the program serves standard input. The input is split into lines; unless its
// first line is an initialize request, a fixed handshake goes first. The server reads
// copies of the shared fixture workspaces with writes off, so tool calls run their
// real reads. Every line written back must be one JSON-RPC response, and the server
// must be handed every request that passes the checks (a cancelled one that waited for
// a place excepted) and answer each exactly once, and soon, but for a reply the service
// has no more use for: that of a request the input cancelled before the reply was
// dropped, or one dropped once the drain time had passed. A unit returns only once the
// session, with its writer thread, is gone.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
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
#include "server/mcp/protocol_version.h"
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
// How long a unit's answers may still take once the service has returned. Units take
// milliseconds, under a second on two loaded cores; 30 s spares a machine short of
// memory, and an answer that never comes still fails here, before fuzz.sh's -timeout.
constexpr auto kAnswerTime = 30s;

using Clock = std::chrono::steady_clock;
using ostrel::mcp::RequestId;

// What became of the requests of one session, and what the input told the service
// about them. Shared with the replies, which may outlive the session: a cancelled
// request is no longer awaited by the service.
struct Tally {
  std::mutex mu;
  std::condition_variable changed;
  size_t handed = 0;    // requests the server was handed
  size_t answered = 0;  // replies it gave
  size_t excused = 0;   // replies dropped unanswered that were no longer wanted
  // The ids the input cancelled, each noted before its line was read.
  std::vector<RequestId> cancelled;
  // Once this has passed, so has the service's drain time: that counts from when the
  // service saw the input closed, which is after this was noted.
  std::optional<Clock::time_point> drain_over;
  bool released = false;  // the session let go of the transport: its threads are gone

  // Whether the service may drop the reply to `id` unanswered. REQUIRES: mu held.
  bool unwanted(const RequestId& id) const {
    if (drain_over && Clock::now() >= *drain_over) return true;
    return std::find(cancelled.begin(), cancelled.end(), id) != cancelled.end();
  }

  // Waits until at least `least` requests were handed over and all were answered or
  // excused; aborts, saying how far they got, when that takes longer than kAnswerTime.
  void require_answered(size_t least) {
    std::unique_lock lock(mu);
    const auto settled = [&] { return handed >= least && answered + excused == handed; };
    if (changed.wait_for(lock, kAnswerTime, settled)) return;
    std::fprintf(stderr,
                 "jsonrpc_fuzz: after %llds, %zu requests of at least %zu handed over, %zu answered, %zu excused\n",
                 static_cast<long long>(kAnswerTime.count()), handed, least, answered, excused);
    std::abort();
  }

  // Waits until the session has let go of the transport; aborts after kAnswerTime. A
  // unit returns with no thread of its own left running, so that none ends while
  // the fuzzer checks for leaks, and nothing it holds counts as one.
  void require_released() {
    std::unique_lock lock(mu);
    if (changed.wait_for(lock, kAnswerTime, [&] { return released; })) return;
    std::fprintf(stderr, "jsonrpc_fuzz: the session still held the transport %llds after the service returned\n",
                 static_cast<long long>(kAnswerTime.count()));
    std::abort();
  }
};

// The id a line cancels, when it is a cancellation the service acts on.
std::optional<RequestId> cancelled_id(const std::string& line) {
  const auto message = ostrel::mcp::parse_message(line);
  const auto* notification = std::get_if<ostrel::mcp::Notification>(&message);
  if (notification == nullptr || notification->method != "notifications/cancelled") return std::nullopt;
  if (!notification->params.is_object()) return std::nullopt;
  const auto request_id = notification->params.find("requestId");
  if (request_id == notification->params.end()) return std::nullopt;
  return RequestId::from_json(*request_id);
}

// Hands out the given lines, then the end of input; collects what is written. Notes
// in the tally each cancellation and the close of input before the service sees them.
class ScriptedTransport : public ostrel::mcp::Transport {
 public:
  ScriptedTransport(std::vector<std::string> lines, std::shared_ptr<Tally> tally)
      : lines_(std::move(lines)), tally_(std::move(tally)) {
    cancels_.reserve(lines_.size());
    for (const std::string& line : lines_) cancels_.push_back(cancelled_id(line));
  }

  ReadStatus read_line(std::string& line) override {
    if (next_ == lines_.size()) return ReadStatus::kEnd;
    {
      std::lock_guard lock(tally_->mu);
      if (cancels_[next_]) tally_->cancelled.push_back(*cancels_[next_]);
      if (next_ + 1 == lines_.size()) {
        tally_->drain_over = Clock::now() + ostrel::mcp::ServiceOptions{}.drain_timeout;
      }
    }
    line = std::move(lines_[next_]);
    next_.fetch_add(1);
    return ReadStatus::kLine;
  }

  // The script closes its input once its last line has been read.
  bool input_closed() override { return next_.load() == lines_.size(); }

  bool write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    // Bytes arrive as the reader of a stream sees them: whole lines, one by one.
    unfinished_.append(bytes);
    for (size_t newline; (newline = unfinished_.find('\n')) != std::string::npos;) {
      written_.push_back(unfinished_.substr(0, newline));
      unfinished_.erase(0, newline + 1);
    }
    return true;
  }

  std::vector<std::string> written() {
    std::lock_guard lock(mu_);
    return written_;
  }

 private:
  std::vector<std::string> lines_;
  std::vector<std::optional<RequestId>> cancels_;  // by line
  std::shared_ptr<Tally> tally_;
  std::atomic<size_t> next_ = 0;
  std::mutex mu_;
  std::string unfinished_;
  std::vector<std::string> written_;
};

// A temporary data directory holding every shared fixture workspace.
fs::path make_data_dir() {
  char pattern[] = "/tmp/ostrel-jsonrpc-fuzz-XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  const fs::path data_dir = pattern;
  const fs::path fixtures = fs::path(__FILE__).parent_path() / "../tests/fixtures";
  std::error_code error;
  for (const char* name : {"basic", "bad"}) {
    fs::copy(fixtures / name / "workspaces", data_dir / "workspaces", fs::copy_options::recursive, error);
  }
  fs::create_directories(data_dir / "workspaces/local", error);
  return data_dir;
}

// A reply that counts itself in the tally. Dropped unanswered while its answer is
// still wanted it is a fault: the layer would have to invent an internal error for it.
class CountedReply {
 public:
  CountedReply(std::shared_ptr<Tally> tally, RequestId id, ostrel::mcp::Reply reply)
      : tally_(std::move(tally)), id_(std::move(id)), reply_(std::move(reply)) {}
  CountedReply(CountedReply&&) noexcept = default;
  CountedReply& operator=(CountedReply&&) = delete;
  ~CountedReply() {
    if (tally_ == nullptr) return;
    std::lock_guard lock(tally_->mu);
    if (!tally_->unwanted(id_)) {
      std::fprintf(stderr, "jsonrpc_fuzz: the reply to %s was dropped unanswered\n", id_.text().c_str());
      std::abort();
    }
    ++tally_->excused;
    tally_->changed.notify_all();
  }

  void operator()(ostrel::mcp::Outcome outcome) {
    if (tally_ == nullptr) std::abort();
    const std::shared_ptr<Tally> tally = std::move(tally_);
    tally_ = nullptr;
    reply_(std::move(outcome));
    std::lock_guard lock(tally->mu);
    ++tally->answered;
    tally->changed.notify_all();
  }

 private:
  std::shared_ptr<Tally> tally_;
  RequestId id_;
  ostrel::mcp::Reply reply_;
};

void count_handed(Tally& tally) {
  std::lock_guard lock(tally.mu);
  ++tally.handed;
  tally.changed.notify_all();
}

// The real server, its requests counted.
class CountingHandler : public ostrel::mcp::ServerHandler {
 public:
  CountingHandler(ostrel::Storage storage, std::shared_ptr<Tally> tally)
      : server_(std::move(storage)), tally_(std::move(tally)) {}

  ostrel::mcp::ServerInfo get_info() const override { return server_.get_info(); }

  ostrel::mcp::Prepared prepare(ostrel::mcp::Request request) override {
    RequestId id = request.id;
    ostrel::mcp::Prepared prepared = server_.prepare(std::move(request));
    return {prepared.lane, [tally = tally_, id = std::move(id), answer = std::move(prepared.answer)](
                               ostrel::mcp::RequestContext context, ostrel::mcp::Reply reply) mutable {
              count_handed(*tally);
              answer(std::move(context), CountedReply(tally, std::move(id), std::move(reply)));
            }};
  }

  void handle_request(ostrel::mcp::Request request, ostrel::mcp::RequestContext context,
                      ostrel::mcp::Reply reply) override {
    count_handed(*tally_);
    RequestId id = request.id;
    server_.handle_request(std::move(request), std::move(context),
                           CountedReply(tally_, std::move(id), std::move(reply)));
  }

 private:
  ostrel::OstrelServer server_;
  std::shared_ptr<Tally> tally_;
};

struct Setting {
  std::unique_ptr<ostrel::runtime::Runtime> runtime;
  std::optional<ostrel::Storage> storage;
  fs::path data_dir;
};

Setting& setting() {
  static Setting* built = [] {
    auto* s = new Setting;
    // Blocking threads live as long as the process: one that ends mid-run frees its
    // thread-locals only as it goes, and a leak check at that moment reports them.
    using ostrel::runtime::BlockingPool;
    auto runtime = ostrel::runtime::Runtime::build(
        {.worker_threads = 4, .max_blocking_threads = 8, .blocking_keep_alive = BlockingPool::kKeepForever});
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

// How many of the lines after the handshake the service hands to the server at least:
// the requests that pass its checks of "_meta", but for those a cancellation may
// reach while they wait for a place.
size_t dispatched_requests(const std::vector<std::string>& lines) {
  size_t count = 0;
  size_t cancellations = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto message = ostrel::mcp::parse_message(lines[i]);
    const auto* notification = std::get_if<ostrel::mcp::Notification>(&message);
    if (notification != nullptr && notification->method == "notifications/cancelled") ++cancellations;
    const auto* request = std::get_if<ostrel::mcp::Request>(&message);
    if (request == nullptr) continue;
    if (request->method == "initialize" || !ostrel::mcp::check_request_meta(request->method, request->params)) {
      ++count;
    }
  }
  return count - std::min(count, cancellations);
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

  const size_t dispatched = dispatched_requests(lines);

  auto tally = std::make_shared<Tally>();
  auto transport = std::make_shared<ScriptedTransport>(std::move(lines), tally);
  // The service's share of the transport, released with the session and its writer.
  std::shared_ptr<ostrel::mcp::Transport> lent(transport.get(), [tally](ostrel::mcp::Transport*) {
    std::lock_guard lock(tally->mu);
    tally->released = true;
    tally->changed.notify_all();
  });
  {
    ostrel::runtime::Runtime::Enter enter(*s.runtime);
    auto service = ostrel::mcp::serve_server(std::make_shared<CountingHandler>(*s.storage, tally), std::move(lent),
                                             *s.runtime);
    // A failed handshake has answered what it took before it returned.
    if (service) {
      (*service)->waiting();
      tally->require_answered(dispatched + 1);  // the handshake's request too
    }
  }
  tally->require_released();
  for (const std::string& line : transport->written()) check_response(line);
  return 0;
}
