#include "server/mcp/service.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "server/mcp/jsonrpc.h"
#include "server/mcp/line_writer.h"
#include "server/mcp/protocol_version.h"

namespace ostrel::mcp {
namespace {

using Clock = std::chrono::steady_clock;

// How often a reader waiting for room, or the handshake waiting for its answer to be
// written, looks whether the client closed the input.
constexpr auto kRecheck = std::chrono::milliseconds(20);

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

RpcError dropped_request() { return RpcError{error_code::kInternalError, "Internal error", std::nullopt}; }

}  // namespace

struct ServiceSession {
  using Task = std::move_only_function<void()>;

  ServiceSession(std::shared_ptr<ServerHandler> h, std::shared_ptr<Transport> t, runtime::Runtime& r,
                 ServiceOptions o)
      : handler(std::move(h)), transport(t), runtime(r), options(o), writer(std::move(t)) {}

  // A line on its way out: a request's answer from the request's dispatch, or a line
  // the reader answers itself, until it is written or dropped.
  struct Pending {
    std::optional<RequestId> id;                   // a request's, for cancellation
    std::shared_ptr<std::atomic<bool>> cancelled;  // a request's
    size_t bytes = 0;                              // its request line, then its answer too
    size_t answer_bytes = 0;                       // its answer, once ready
    bool awaited = true;                           // the end of input waits for it: not cancelled
    bool heavy_running = false;                    // it holds one of the heavy places
  };

  // A heavy request waiting for a place.
  struct Queued {
    uint64_t seq;
    Task start;
  };

  std::shared_ptr<ServerHandler> handler;
  std::shared_ptr<Transport> transport;
  runtime::Runtime& runtime;
  const ServiceOptions options;
  std::optional<std::string> negotiated_version;  // answered to initialize

  std::mutex mu;
  std::condition_variable changed;  // a pending line was answered, written or dropped
  std::map<uint64_t, Pending> pending;
  size_t pending_bytes = 0;
  size_t answer_bytes = 0;  // of the answers ready and not yet written
  size_t awaited = 0;
  uint64_t next_seq = 0;
  std::deque<Queued> heavy_queue;
  size_t heavy_running = 0;
  bool starting = true;  // false once the drain time is over: queued requests never start
  bool reads_past_budget = false;  // the client closed the input and takes no answers
  // The drain deadline, set by the read loop alone when it meets the end of the input.
  std::optional<Clock::time_point> input_ends;

  LineWriter writer;  // last: its thread ends before the state it reports to goes

  uint64_t add_pending(Pending entry) {
    std::lock_guard lock(mu);
    const uint64_t seq = next_seq++;
    pending_bytes += entry.bytes;
    answer_bytes += entry.answer_bytes;
    if (entry.awaited) ++awaited;
    pending.emplace(seq, std::move(entry));
    return seq;
  }

  // Starts the queued heavy requests that have a place now, in the order they came.
  void start_queued() {
    std::vector<Task> ready;
    {
      std::lock_guard lock(mu);
      while (starting && !heavy_queue.empty() && heavy_running < std::max<size_t>(1, options.max_running_heavy) &&
             answer_bytes < options.max_pending_bytes) {
        Queued next = std::move(heavy_queue.front());
        heavy_queue.pop_front();
        pending.at(next.seq).heavy_running = true;
        ++heavy_running;
        ready.push_back(std::move(next.start));
      }
    }
    for (Task& task : ready) runtime.spawn(std::move(task));
  }

  // Gives back the heavy place of `entry`, if it holds one. REQUIRES: mu held.
  void leave_place(Pending& entry) {
    if (!entry.heavy_running) return;
    entry.heavy_running = false;
    --heavy_running;
  }

  // The answer of request `seq` is ready, `answer_size` bytes to be written.
  void answered(uint64_t seq, size_t answer_size) {
    {
      std::lock_guard lock(mu);
      const auto it = pending.find(seq);
      if (it == pending.end()) return;
      leave_place(it->second);
      it->second.bytes += answer_size;
      it->second.answer_bytes += answer_size;
      pending_bytes += answer_size;
      answer_bytes += answer_size;
    }
    changed.notify_all();
    start_queued();
  }

  // The line of `seq` was written or dropped, or the request ended without one.
  void finish(uint64_t seq) {
    {
      std::lock_guard lock(mu);
      const auto it = pending.find(seq);
      if (it == pending.end()) return;
      leave_place(it->second);
      pending_bytes -= it->second.bytes;
      answer_bytes -= it->second.answer_bytes;
      if (it->second.awaited) --awaited;
      pending.erase(it);
    }
    changed.notify_all();
    start_queued();
  }

  // Queues a line answered by the reader itself (a parse error, a refused request):
  // it counts against the pending budget until written.
  void answer_line(std::string line) {
    const uint64_t seq = add_pending(
        Pending{.id = std::nullopt, .cancelled = nullptr, .bytes = line.size(), .answer_bytes = line.size()});
    writer.push(std::move(line), [this, seq](bool) { finish(seq); });
  }

  // Whether another line may be read now. REQUIRES: mu held.
  bool has_room() const {
    return pending.empty() ||
           (pending.size() < options.max_pending_requests && pending_bytes < options.max_pending_bytes);
  }

  // Waits until another line may be read: there is room, or the client has closed the
  // input and stopped taking answers, so that no room would ever come. What it left is
  // then read at once, no more than its pipe holds, so that the end is seen and the
  // drain time starts.
  void wait_for_room() {
    std::unique_lock lock(mu);
    while (!reads_past_budget && !has_room()) {
      lock.unlock();
      const bool gone = transport->input_closed() && writer.stalled(options.stall_timeout);
      lock.lock();
      if (gone) {
        reads_past_budget = true;
      } else {
        changed.wait_for(lock, kRecheck, [this] { return has_room(); });
      }
    }
  }

  // Marks every request in progress under `id` cancelled: their answers are dropped,
  // and those still waiting for a place never start.
  void cancel(const RequestId& id) {
    std::vector<Task> never_started;
    {
      std::lock_guard lock(mu);
      for (auto& [seq, entry] : pending) {
        if (entry.awaited && entry.id == id) {
          entry.cancelled->store(true);
          entry.awaited = false;
          --awaited;
        }
      }
      take_cancelled_queued(never_started);
    }
    changed.notify_all();
    // Their responders go without an answer, which lets their lines go.
    never_started.clear();
  }

  // Moves the queued requests that were cancelled to `out`. REQUIRES: mu held.
  void take_cancelled_queued(std::vector<Task>& out) {
    for (auto it = heavy_queue.begin(); it != heavy_queue.end();) {
      if (pending.at(it->seq).cancelled->load()) {
        out.push_back(std::move(it->start));
        it = heavy_queue.erase(it);
      } else {
        ++it;
      }
    }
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
  // acceptable message are answered on the way, client responses dropped. Waits for
  // room before each line. None at the end of input, when the drain time starts.
  std::optional<Message> next_message(size_t* line_bytes = nullptr) {
    std::string line;
    for (;;) {
      wait_for_room();
      const Transport::ReadStatus status = transport->read_line(line);
      if (status == Transport::ReadStatus::kEnd) {
        std::lock_guard lock(mu);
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

  // Closes the output at `deadline`: lines not begun are dropped, a line begun is
  // finished while the client takes it. False when a write is left waiting on a
  // client that stopped reading.
  bool close_writer(Clock::time_point deadline) {
    return writer.close(deadline, options.stall_timeout, deadline + options.drain_timeout);
  }

  // Gives the awaited answers until the drain deadline to be written, then closes the
  // output. Queued requests that have not started by then never do. A handshake that
  // failed before the input ended gives them the drain time from now.
  void close_output() {
    std::vector<Task> never_started;
    Clock::time_point deadline;
    {
      std::unique_lock lock(mu);
      deadline = input_ends.value_or(Clock::now() + options.drain_timeout);
      changed.wait_until(lock, deadline, [this] { return awaited == 0; });
      starting = false;
      for (Queued& queued : heavy_queue) pending.at(queued.seq).cancelled->store(true);
      take_cancelled_queued(never_started);
    }
    never_started.clear();
    close_writer(deadline);
  }

  // Answers a request on the calling thread, as the handshake does.
  Outcome answer_now(const Request& request, const RequestContext& context) {
    std::promise<Outcome> answered;
    std::future<Outcome> answer = answered.get_future();
    handler->handle_request(request, context, [&answered](Outcome outcome) { answered.set_value(std::move(outcome)); });
    return answer.get();
  }

  // Queues a line and waits until it is written or dropped; true when written. Once
  // the client is seen to have closed the input, the line has the drain time from
  // then, as any answer has, on a deadline of its own: one queued behind answers the
  // client never reads is dropped then, and the output closed. The session's drain
  // time is not touched: it starts where the read loop meets the end of the input.
  bool write_now(std::string line) {
    auto written = std::make_shared<std::promise<bool>>();
    std::future<bool> done = written->get_future();
    writer.push(std::move(line), [written](bool ok) { written->set_value(ok); });
    std::optional<Clock::time_point> give_up;
    while (done.wait_for(kRecheck) != std::future_status::ready) {
      if (!give_up && transport->input_closed()) give_up = Clock::now() + options.drain_timeout;
      if (give_up && Clock::now() >= *give_up && !close_writer(*give_up)) return false;
    }
    return done.get();
  }

  void on_request(std::shared_ptr<ServiceSession> self, Request request, size_t line_bytes);
};

namespace {

// The reply of one request: queues its answer once, unless the request was cancelled.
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
    ServiceSession& session = *s.session;
    if (s.cancelled->load()) {
      session.finish(s.seq);
      return;
    }
    std::string line = outcome ? result_line(s.id, std::move(*outcome).into_framed_text(s.context))
                               : error_line(s.id, outcome.error());
    session.answered(s.seq, line.size());
    session.writer.push(std::move(line), [&session, seq = s.seq](bool) { session.finish(seq); });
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
  const bool heavy = handler->weigh(request) == Weight::kHeavy;
  RequestContext context = context_for(request);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  const uint64_t seq = add_pending(Pending{.id = request.id, .cancelled = cancelled, .bytes = line_bytes});
  Responder responder(self, seq, request.id, context, cancelled);
  Task task = [handler = handler, request = std::move(request), context = std::move(context),
               responder = std::move(responder)]() mutable {
    handler->handle_request(std::move(request), std::move(context), Reply(std::move(responder)));
  };
  if (!heavy) {
    runtime.spawn(std::move(task));
    return;
  }
  {
    std::lock_guard lock(mu);
    heavy_queue.push_back(Queued{seq, std::move(task)});
  }
  start_queued();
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
  s.close_output();
  return QuitReason::kInputClosed;
}

std::expected<std::unique_ptr<RunningService>, std::string> serve_server(std::shared_ptr<ServerHandler> handler,
                                                                         std::shared_ptr<Transport> transport,
                                                                         runtime::Runtime& runtime,
                                                                         ServiceOptions options) {
  auto session = std::make_shared<ServiceSession>(std::move(handler), std::move(transport), runtime, options);
  // Answers written before a failed handshake still get the drain time to go out.
  const auto fail = [&session](std::string error) {
    session->close_output();
    return std::unexpected(std::move(error));
  };
  std::optional<Message> message;
  for (;;) {
    message = session->next_message();
    if (!message) return fail("connection closed: initialize request");
    if (auto* notification = std::get_if<Notification>(&*message)) {
      return fail("expect initialized request, but received: " + notification->method);
    }
    const Request& request = std::get<Request>(*message);
    if (request.method == "initialize") break;
    if (request.method != "ping") return fail("expect initialized request, but received: " + request.method);
    // A client may check that the server lives before it initializes.
    if (auto error = check_request_meta(request.method, request.params)) {
      session->answer_line(error_line(request.id, *error));
      continue;
    }
    const RequestContext context = session->context_for(request);
    Outcome pong = session->answer_now(request, context);
    session->answer_line(pong ? result_line(request.id, std::move(*pong).into_framed_text(context))
                              : error_line(request.id, pong.error()));
  }

  Request& request = std::get<Request>(*message);
  session->negotiated_version = negotiate_version(requested_version(request.params));
  RequestContext context = session->context_for(request);
  Outcome outcome = session->answer_now(request, context);
  if (!outcome) {
    session->answer_line(error_line(request.id, outcome.error()));
    return fail("initialize failed: " + outcome.error().message);
  }
  if (!session->write_now(result_line(request.id, std::move(*outcome).into_framed_text(context)))) {
    return fail("Send message error output closed, when sending initialize response");
  }
  return std::unique_ptr<RunningService>(new RunningService(std::move(session)));
}

}  // namespace ostrel::mcp
