#include "server/mcp/service.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "server/mcp/jsonrpc.h"
#include "server/mcp/protocol_version.h"

namespace ostrel::mcp {
namespace {

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

RpcError dropped_request() { return RpcError{error_code::kInternalError, "Internal error", std::nullopt}; }

}  // namespace

struct ServiceSession {
  ServiceSession(std::shared_ptr<ServerHandler> h, Transport& t, runtime::Runtime& r, ServiceOptions o)
      : handler(std::move(h)), transport(t), runtime(r), options(o) {}

  struct InFlight {
    RequestId id;
    std::shared_ptr<std::atomic<bool>> cancelled;
  };

  // A request from its dispatch until its answer is written or dropped; a cancelled
  // one stays pending while its task still holds its memory.
  struct Pending {
    size_t bytes;
  };

  std::shared_ptr<ServerHandler> handler;
  Transport& transport;
  runtime::Runtime& runtime;
  const ServiceOptions options;
  std::optional<std::string> negotiated_version;  // answered to initialize

  std::mutex out_mu;
  bool output_open = true;

  std::mutex mu;
  std::condition_variable drained;
  std::map<uint64_t, InFlight> in_flight;
  std::map<uint64_t, Pending> pending;
  size_t pending_bytes = 0;
  std::condition_variable room;
  uint64_t next_seq = 0;

  // Writes one whole line unless the output was closed or has failed.
  void write(const std::string& line) {
    std::lock_guard lock(out_mu);
    if (!output_open) return;
    if (!transport.write_line(line)) output_open = false;
  }

  void close_output() {
    std::lock_guard lock(out_mu);
    output_open = false;
  }

  uint64_t start(const RequestId& id, std::shared_ptr<std::atomic<bool>> cancelled, size_t bytes) {
    std::lock_guard lock(mu);
    const uint64_t seq = next_seq++;
    in_flight.emplace(seq, InFlight{id, std::move(cancelled)});
    pending.emplace(seq, Pending{bytes});
    pending_bytes += bytes;
    return seq;
  }

  void finish(uint64_t seq) {
    {
      std::lock_guard lock(mu);
      in_flight.erase(seq);
      if (in_flight.empty()) drained.notify_all();
      const auto it = pending.find(seq);
      if (it == pending.end()) return;
      pending_bytes -= it->second.bytes;
      pending.erase(it);
    }
    room.notify_all();
  }

  // Waits until another request may be read.
  void wait_for_room() {
    std::unique_lock lock(mu);
    room.wait(lock, [this] {
      return pending.empty() ||
             (pending.size() < options.max_pending_requests && pending_bytes < options.max_pending_bytes);
    });
  }

  // Marks every request in progress under `id` cancelled; their answers are dropped.
  void cancel(const RequestId& id) {
    std::lock_guard lock(mu);
    for (auto it = in_flight.begin(); it != in_flight.end();) {
      if (it->second.id == id) {
        it->second.cancelled->store(true);
        it = in_flight.erase(it);
      } else {
        ++it;
      }
    }
    if (in_flight.empty()) drained.notify_all();
  }

  void on_notification(const Notification& notification) {
    if (notification.method != "notifications/cancelled") return;
    if (!notification.params.is_object()) return;
    const auto request_id = notification.params.find("requestId");
    if (request_id == notification.params.end()) return;
    if (auto id = RequestId::from_json(*request_id)) cancel(*id);
  }

  RequestContext context_for(const Request& request) {
    RequestContext context;
    context.protocol_version = meta_version(request.params);
    if (!context.protocol_version) context.protocol_version = negotiated_version;
    return context;
  }

  // The next request or notification and the length of its line; lines that are no
  // acceptable message are answered on the way, client responses dropped. None at
  // the end of input.
  std::optional<Message> next_message(size_t* line_bytes = nullptr) {
    std::string line;
    for (;;) {
      const Transport::ReadStatus status = transport.read_line(line);
      if (status == Transport::ReadStatus::kEnd) return std::nullopt;
      if (status == Transport::ReadStatus::kTooLong) {
        write(error_line(std::nullopt, parse_error()));
        continue;
      }
      if (is_blank(line)) continue;
      Message message = parse_message(line);
      if (auto* malformed = std::get_if<MalformedMessage>(&message)) {
        write(error_line(malformed->id, malformed->error));
        continue;
      }
      if (std::holds_alternative<ClientResponse>(message)) continue;
      if (line_bytes != nullptr) *line_bytes = line.size();
      return message;
    }
  }

  void on_request(std::shared_ptr<ServiceSession> self, Request request, size_t line_bytes);
};

namespace {

// The reply of one request: writes its answer once, unless the request was cancelled.
// Dropped unanswered (a task that failed or was discarded), it answers with an
// internal error so that no request waits forever.
class Responder {
 public:
  Responder(std::shared_ptr<ServiceSession> session, uint64_t seq, RequestId id, RequestContext context,
            std::shared_ptr<const std::atomic<bool>> cancelled)
      : state_(std::make_unique<State>(
            State{std::move(session), seq, std::move(id), std::move(context), std::move(cancelled)})) {}
  Responder(Responder&&) = default;
  Responder& operator=(Responder&&) = delete;
  ~Responder() {
    if (state_) answer(std::unexpected(dropped_request()));
  }

  void operator()(Outcome outcome) {
    if (!state_) return;
    answer(std::move(outcome));
    state_.reset();
  }

 private:
  struct State {
    std::shared_ptr<ServiceSession> session;
    uint64_t seq;
    RequestId id;
    RequestContext context;
    std::shared_ptr<const std::atomic<bool>> cancelled;
  };

  void answer(Outcome outcome) {
    State& s = *state_;
    if (!s.cancelled->load()) {
      s.session->write(outcome ? result_line(s.id, std::move(*outcome).into_framed_text(s.context))
                               : error_line(s.id, outcome.error()));
    }
    s.session->finish(s.seq);
  }

  std::unique_ptr<State> state_;
};

}  // namespace

void ServiceSession::on_request(std::shared_ptr<ServiceSession> self, Request request, size_t line_bytes) {
  if (request.method != "initialize") {
    if (auto error = check_request_meta(request.method, request.params)) {
      write(error_line(request.id, *error));
      return;
    }
  }
  RequestContext context = context_for(request);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  const uint64_t seq = start(request.id, cancelled, line_bytes);
  Responder responder(self, seq, request.id, context, cancelled);
  runtime.spawn([handler = handler, request = std::move(request), context = std::move(context),
                 responder = std::move(responder)]() mutable {
    handler->handle_request(std::move(request), std::move(context), Reply(std::move(responder)));
  });
}

RunningService::RunningService(std::shared_ptr<ServiceSession> session) : session_(std::move(session)) {}

RunningService::~RunningService() { session_->close_output(); }

QuitReason RunningService::waiting() {
  ServiceSession& s = *session_;
  size_t line_bytes = 0;
  for (;;) {
    s.wait_for_room();
    std::optional<Message> message = s.next_message(&line_bytes);
    if (!message) break;
    if (auto* request = std::get_if<Request>(&*message)) {
      s.on_request(session_, std::move(*request), line_bytes);
    } else {
      s.on_notification(std::get<Notification>(*message));
    }
  }
  {
    std::unique_lock lock(s.mu);
    s.drained.wait_for(lock, s.options.drain_timeout, [&s] { return s.in_flight.empty(); });
  }
  s.close_output();
  return QuitReason::kInputClosed;
}

std::expected<std::unique_ptr<RunningService>, std::string> serve_server(std::shared_ptr<ServerHandler> handler,
                                                                         Transport& transport,
                                                                         runtime::Runtime& runtime,
                                                                         ServiceOptions options) {
  auto session = std::make_shared<ServiceSession>(std::move(handler), transport, runtime, options);
  std::optional<Message> message = session->next_message();
  if (!message) return std::unexpected(std::string("connection closed: initialize request"));
  if (auto* notification = std::get_if<Notification>(&*message)) {
    return std::unexpected("expect initialized request, but received: " + notification->method);
  }
  Request& request = std::get<Request>(*message);
  if (request.method != "initialize") {
    return std::unexpected("expect initialized request, but received: " + request.method);
  }

  session->negotiated_version = negotiate_version(requested_version(request.params));
  RequestContext context = session->context_for(request);
  std::promise<Outcome> answered;
  std::future<Outcome> answer = answered.get_future();
  session->handler->handle_request(request, context,
                                   [&answered](Outcome outcome) { answered.set_value(std::move(outcome)); });
  Outcome outcome = answer.get();
  if (!outcome) {
    session->write(error_line(request.id, outcome.error()));
    return std::unexpected("initialize failed: " + outcome.error().message);
  }
  bool sent = false;
  {
    std::lock_guard lock(session->out_mu);
    sent = transport.write_line(result_line(request.id, std::move(*outcome).into_framed_text(context)));
    session->output_open = sent;
  }
  if (!sent) return std::unexpected(std::string("Send message error output closed, when sending initialize response"));
  return std::unique_ptr<RunningService>(new RunningService(std::move(session)));
}

}  // namespace ostrel::mcp
