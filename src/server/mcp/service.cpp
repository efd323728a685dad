#include "server/mcp/service.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "server/mcp/jsonrpc.h"
#include "server/mcp/line_writer.h"
#include "server/mcp/protocol_version.h"
#include "server/mcp/session_rules.h"

namespace ostrel::mcp {
namespace {

using Clock = std::chrono::steady_clock;

// How often a reader waiting for room, or the handshake waiting for its answer to be
// sent, looks whether the client closed the input.
constexpr auto kRecheck = std::chrono::milliseconds(20);

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

RpcError dropped_request() { return RpcError{error_code::kInternalError, "Internal error", std::nullopt}; }

}  // namespace

// The threads and clocks around the session's rules: the read loop, the tasks it
// starts on the runtime, the output thread, and the deadlines.
struct ServiceSession : Turn::Queue {
  using Task = std::move_only_function<void()>;

  ServiceSession(std::shared_ptr<ServerHandler> h, std::shared_ptr<Transport> t, runtime::Runtime& r,
                 ServiceOptions o)
      : handler(std::move(h)),
        transport(t),
        runtime(r),
        options(o),
        rules(SessionLimits{.max_pending_requests = o.max_pending_requests,
                            .max_pending_bytes = o.max_pending_bytes,
                            .max_running_heavy = o.max_running_heavy,
                            .request_bytes = o.request_bytes,
                            .line_weight = o.line_weight}),
        output(std::move(t), o.stall_timeout) {}

  // What the rules decided, moved out of `waiting_jobs`.
  struct Actions {
    std::vector<Task> start;
    std::vector<Task> drop;
  };

  std::shared_ptr<ServerHandler> handler;
  std::shared_ptr<Transport> transport;
  runtime::Runtime& runtime;
  const ServiceOptions options;
  std::optional<std::string> negotiated_version;  // answered to initialize

  std::mutex mu;
  std::condition_variable changed;  // a request moved on: answered, sent, dropped
  SessionRules rules;               // guarded by mu
  // The jobs handed over to wait for a place or a turn, by request number. Guarded by mu.
  std::unordered_map<uint64_t, Task> waiting_jobs;
  // The drain deadline, set by the read loop alone when it meets the end of the input.
  std::optional<Clock::time_point> input_ends;

  LineWriter output;  // last: its thread ends before the state it reports to goes

  // REQUIRES: mu held.
  Actions collect(const Decision& decision) {
    Actions actions;
    const auto move_out = [this](uint64_t seq, std::vector<Task>& into) {
      const auto it = waiting_jobs.find(seq);
      if (it == waiting_jobs.end()) return;
      into.push_back(std::move(it->second));
      waiting_jobs.erase(it);
    };
    for (const uint64_t seq : decision.start) move_out(seq, actions.start);
    for (const uint64_t seq : decision.drop) move_out(seq, actions.drop);
    return actions;
  }

  // Starts what was decided and drops the rest, whose requests then end unanswered.
  // REQUIRES: mu not held.
  void carry_out(Actions actions) {
    for (Task& task : actions.start) runtime.spawn(std::move(task));
    actions.drop.clear();
  }

  template <typename Event>
  void on_event(Event event) {
    Actions actions;
    {
      std::lock_guard lock(mu);
      actions = collect(event(rules));
    }
    changed.notify_all();
    carry_out(std::move(actions));
  }

  // The answer of request `seq` is ready, `answer_size` bytes to be sent: true when it
  // is still wanted, and then counted until sent; false when it is not, and then the
  // request has finished.
  bool answered(uint64_t seq, size_t answer_size) {
    bool wanted = false;
    on_event([&](SessionRules& r) {
      Decision decision;
      wanted = r.answered(seq, answer_size, decision);
      return decision;
    });
    return wanted;
  }

  // The answer of `seq` was sent or dropped, or the request ended without one.
  void finish(uint64_t seq) {
    on_event([&](SessionRules& r) { return r.finished(seq); });
  }

  // The job joins the others waiting, and starts by the rule that starts them all: when
  // it may start now, it goes back to its caller, which runs it where it is, and the
  // jobs this event lets start behind it are started as usual.
  Turn::Job enqueue(uint64_t ticket, Turn::Job job) override {
    Turn::Job own;
    on_event([&](SessionRules& r) {
      waiting_jobs.insert_or_assign(ticket, std::move(job));
      Decision decision = r.job_waits(ticket);
      const auto starts = std::find(decision.start.begin(), decision.start.end(), ticket);
      if (starts != decision.start.end()) {
        decision.start.erase(starts);
        const auto it = waiting_jobs.find(ticket);
        own = std::move(it->second);
        waiting_jobs.erase(it);
      }
      return decision;
    });
    return own;
  }

  void release(uint64_t ticket) override {
    on_event([&](SessionRules& r) { return r.released(ticket); });
  }

  // Queues a line answered by the reader itself (a parse error, a refused request):
  // it counts against the read-ahead until sent.
  void answer_line(std::string line) {
    uint64_t seq = 0;
    {
      std::lock_guard lock(mu);
      seq = rules.read_own_answer(line.size());
    }
    output.push(std::move(line), [this, seq](bool) { finish(seq); });
  }

  // Waits until another line may be read. Once the client has closed the input and
  // stopped taking answers no room would ever come: what it left is then read at once,
  // no more than its pipe holds, so that the end is seen and the drain time starts.
  void wait_for_room() {
    std::unique_lock lock(mu);
    while (!rules.may_read()) {
      lock.unlock();
      const bool gone = transport->input_closed() && output.stalled(options.stall_timeout);
      lock.lock();
      if (gone) {
        rules.client_gone();
      } else {
        changed.wait_for(lock, kRecheck, [this] { return rules.may_read(); });
      }
    }
  }

  void on_notification(const Notification& notification) {
    if (notification.method != "notifications/cancelled") return;
    if (!notification.params.is_object()) return;
    const auto request_id = notification.params.find("requestId");
    if (request_id == notification.params.end()) return;
    if (auto id = RequestId::from_json(*request_id)) {
      on_event([&](SessionRules& r) { return r.cancel(*id); });
    }
  }

  RequestContext context_for(const Request& request) {
    RequestContext context;
    context.protocol_version = meta_version(request.params);
    if (!context.protocol_version) context.protocol_version = negotiated_version;
    return context;
  }

  // The next request or notification and the length of its line; lines that are no
  // acceptable message are answered on the way, client responses dropped. Waits for
  // room before each line. None at the end of input, when the drain time starts.
  std::optional<Message> next_message(size_t* line_bytes = nullptr) {
    for (;;) {
      // Each line in a string of its own: a long one's room goes with it.
      std::string line;
      wait_for_room();
      const Transport::ReadStatus status = transport->read_line(line);
      if (status == Transport::ReadStatus::kEnd) {
        if (!input_ends) input_ends = Clock::now() + options.drain_timeout;
        return std::nullopt;
      }
      if (status == Transport::ReadStatus::kTooLong) {
        answer_line(error_line(std::nullopt, parse_error()));
        continue;
      }
      if (is_blank(line)) continue;
      Message message = parse_message(line);
      if (auto* malformed = std::get_if<MalformedMessage>(&message)) {
        answer_line(error_line(malformed->id, malformed->error));
        continue;
      }
      if (std::holds_alternative<ClientResponse>(message)) continue;
      if (line_bytes != nullptr) *line_bytes = line.size();
      return message;
    }
  }

  // Gives the awaited answers until `deadline` to be sent and then closes the output:
  // heavy jobs that have not started by then never do, and a line begun is
  // finished while the client takes it. Then waits until every write read has ended,
  // its answer dropped when it came too late.
  void end(Clock::time_point deadline) {
    Actions actions;
    {
      std::unique_lock lock(mu);
      changed.wait_until(lock, deadline, [this] { return rules.awaited() == 0; });
      actions = collect(rules.deadline_passed());
    }
    carry_out(std::move(actions));
    output.close(deadline, options.stall_timeout, deadline + options.drain_timeout);
    std::unique_lock lock(mu);
    changed.wait(lock, [this] { return rules.writes_left() == 0; });
  }

  // Answers a request on the calling thread, as the handshake does.
  Outcome answer_now(const Request& request, const RequestContext& context) {
    std::promise<Outcome> answered;
    std::future<Outcome> answer = answered.get_future();
    handler->handle_request(request, context, [&answered](Outcome outcome) { answered.set_value(std::move(outcome)); });
    return answer.get();
  }

  // Sends the initialize answer and waits until it is out. Until the client closes
  // its input the answer waits for it as any answer does; once that is seen, `deadline`
  // is set to the drain time from then, and a line begun by it is still finished while
  // the client takes it. The output stays open: a sent answer leaves a working
  // session.
  LineWriter::LineState send_handshake_answer(std::string line, std::optional<Clock::time_point>& deadline) {
    const uint64_t number = output.push(std::move(line), nullptr);
    for (;;) {
      if (!deadline && transport->input_closed()) deadline = Clock::now() + options.drain_timeout;
      if (deadline) {
        return output.wait_for(number, *deadline, options.stall_timeout, *deadline + options.drain_timeout);
      }
      const Clock::time_point recheck = Clock::now() + kRecheck;
      const LineWriter::LineState state = output.wait_for(number, recheck, Clock::duration::zero(), recheck);
      if (state != LineWriter::LineState::kPending) return state;
    }
  }

  // The handshake, on the calling thread: the first message must be an "initialize"
  // request, pings aside. A failure closes the output by the handshake's deadline: its
  // answer's, or the end of the input's, or else the drain time from now.
  std::expected<void, std::string> handshake() {
    std::optional<Clock::time_point> deadline;
    const auto fail = [&](std::string error) {
      end(deadline.value_or(input_ends.value_or(Clock::now() + options.drain_timeout)));
      return std::unexpected(std::move(error));
    };
    std::optional<Message> message;
    for (;;) {
      message = next_message();
      if (!message) return fail("connection closed: initialize request");
      if (auto* notification = std::get_if<Notification>(&*message)) {
        return fail("expect initialized request, but received: " + notification->method);
      }
      const Request& request = std::get<Request>(*message);
      if (request.method == "initialize") break;
      if (request.method != "ping") return fail("expect initialized request, but received: " + request.method);
      // A client may check that the server lives before it initializes.
      if (auto error = check_request_meta(request.method, request.params)) {
        answer_line(error_line(request.id, *error));
        continue;
      }
      const RequestContext context = context_for(request);
      Outcome pong = answer_now(request, context);
      answer_line(pong ? result_line(request.id, std::move(*pong).into_framed_text(context))
                       : error_line(request.id, pong.error()));
    }

    Request& request = std::get<Request>(*message);
    negotiated_version = negotiate_version(requested_version(request.params));
    RequestContext context = context_for(request);
    Outcome outcome = answer_now(request, context);
    if (!outcome) {
      answer_line(error_line(request.id, outcome.error()));
      return fail("initialize failed: " + outcome.error().message);
    }
    const LineWriter::LineState sent =
        send_handshake_answer(result_line(request.id, std::move(*outcome).into_framed_text(context)), deadline);
    if (sent != LineWriter::LineState::kWritten) {
      return fail("Send message error output closed, when sending initialize response");
    }
    return {};
  }

  void on_request(std::shared_ptr<ServiceSession> self, Request request, size_t line_bytes);
};

namespace {

// The reply of one request: queues its answer once, unless it is no longer wanted.
// Dropped unanswered (a task that failed or was discarded), it answers with an
// internal error so that no request waits forever.
class Responder {
 public:
  Responder(std::shared_ptr<ServiceSession> session, uint64_t seq, RequestId id, RequestContext context)
      : state_(std::make_unique<State>(State{std::move(session), seq, std::move(id), std::move(context)})) {}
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
  };

  void answer(Outcome outcome) {
    State& s = *state_;
    ServiceSession& session = *s.session;
    std::string line = outcome ? result_line(s.id, std::move(*outcome).into_framed_text(s.context))
                               : error_line(s.id, outcome.error());
    if (!session.answered(s.seq, line.size())) return;
    session.output.push(std::move(line), [&session, seq = s.seq](bool) { session.finish(seq); });
  }

  std::unique_ptr<State> state_;
};

}  // namespace

void ServiceSession::on_request(std::shared_ptr<ServiceSession> self, Request request, size_t line_bytes) {
  if (request.method != "initialize") {
    if (auto error = check_request_meta(request.method, request.params)) {
      answer_line(error_line(request.id, *error));
      return;
    }
  }
  RequestContext context = context_for(request);
  RequestId id = request.id;
  Prepared prepared = handler->prepare(std::move(request));
  uint64_t seq = 0;
  {
    std::lock_guard lock(mu);
    seq = rules.read_request(prepared.lane, id, line_bytes);
  }
  Responder responder(self, seq, std::move(id), context);
  if (prepared.lane != Lane::kAtOnce) context.turn = Turn(self, seq);
  // The handler outlives the answer, which may refer to it.
  runtime.spawn([handler = handler, answer = std::move(prepared.answer), context = std::move(context),
                 responder = std::move(responder)]() mutable {
    answer(std::move(context), Reply(std::move(responder)));
  });
}

RunningService::RunningService(std::shared_ptr<ServiceSession> session) : session_(std::move(session)) {}

QuitReason RunningService::waiting() {
  ServiceSession& s = *session_;
  size_t line_bytes = 0;
  for (;;) {
    std::optional<Message> message = s.next_message(&line_bytes);
    if (!message) break;
    if (auto* request = std::get_if<Request>(&*message)) {
      s.on_request(session_, std::move(*request), line_bytes);
    } else {
      s.on_notification(std::get<Notification>(*message));
    }
  }
  s.end(*s.input_ends);
  return QuitReason::kInputClosed;
}

std::expected<std::unique_ptr<RunningService>, std::string> serve_server(std::shared_ptr<ServerHandler> handler,
                                                                         std::shared_ptr<Transport> transport,
                                                                         runtime::Runtime& runtime,
                                                                         ServiceOptions options) {
  auto session = std::make_shared<ServiceSession>(std::move(handler), std::move(transport), runtime, options);
  if (auto shaken = session->handshake(); !shaken) return std::unexpected(std::move(shaken.error()));
  return std::unique_ptr<RunningService>(new RunningService(std::move(session)));
}

}  // namespace ostrel::mcp
