#include "server/mcp/service.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "server/mcp/jsonrpc.h"
#include "server/mcp/line_writer.h"
#include "server/mcp/protocol_version.h"

namespace ostrel::mcp {
namespace {

using Clock = std::chrono::steady_clock;

// How often a reader waiting for room looks whether the client closed the input, and
// weighs the heap again.
constexpr auto kRecheck = std::chrono::milliseconds(20);
// The heap is weighed at most this often: weighing walks the allocator's free lists,
// and a flood of small requests should not pay for it.
constexpr auto kHeapSampleAge = std::chrono::milliseconds(10);

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

RpcError dropped_request() { return RpcError{error_code::kInternalError, "Internal error", std::nullopt}; }

}  // namespace

struct ServiceSession {
  ServiceSession(std::shared_ptr<ServerHandler> h, Transport& t, runtime::Runtime& r, ServiceOptions o)
      : handler(std::move(h)),
        transport(t),
        runtime(r),
        options(std::move(o)),
        window(std::max<size_t>(1, options.starting_running_requests)),
        writer(t) {}

  // A line on its way out: a request's answer from the request's dispatch, or a line
  // the reader answers itself, until it is written or dropped.
  struct Pending {
    std::optional<RequestId> id;                   // a request's, for cancellation
    std::shared_ptr<std::atomic<bool>> cancelled;  // a request's
    size_t bytes;                                  // its request line, then its answer too
    bool running;                                  // a request whose answer is not ready yet
    bool awaited;                                  // the end of input waits for it: not cancelled
  };

  std::shared_ptr<ServerHandler> handler;
  Transport& transport;
  runtime::Runtime& runtime;
  const ServiceOptions options;
  std::optional<std::string> negotiated_version;  // answered to initialize

  std::mutex mu;
  std::condition_variable changed;  // a pending line was answered, written or dropped
  std::map<uint64_t, Pending> pending;
  size_t pending_bytes = 0;
  size_t running = 0;
  size_t awaited = 0;
  uint64_t next_seq = 0;
  std::optional<Clock::time_point> input_ends;  // the client closed the input; its drain deadline

  // The weight of running requests, from samples of the heap.
  size_t window;                   // how many may run at once as far as answers so far tell
  size_t idle_heap = 0;            // in use when last seen with no request running
  size_t held = 0;                 // in use above idle_heap at the last sample
  size_t weight = 0;               // the most that running requests were seen to hold each, on average
  Clock::time_point heap_sampled;  // the epoch: no sample yet

  LineWriter writer;  // last: its thread stops before the state it reports to goes

  // Samples the heap, unless the last sample is fresh. REQUIRES: mu held.
  void weigh() {
    const auto now = Clock::now();
    if (now - heap_sampled < kHeapSampleAge || !options.heap_in_use) return;
    heap_sampled = now;
    const std::optional<size_t> in_use = options.heap_in_use();
    if (!in_use) return;
    if (running == 0) {
      idle_heap = *in_use;
      held = 0;
      return;
    }
    held = *in_use > idle_heap ? *in_use - idle_heap : 0;
    weight = std::max(weight, held / running);
  }

  // How many requests may run at once: what the answers so far let in, and no more
  // than requests of the heaviest weight seen fit in max_held_bytes. REQUIRES: mu held.
  size_t running_limit() const {
    const size_t fit = weight == 0 ? options.max_pending_requests : options.max_held_bytes / weight;
    return std::max<size_t>(1, std::min(window, fit));
  }

  uint64_t add_pending(Pending entry) {
    std::lock_guard lock(mu);
    const uint64_t seq = next_seq++;
    pending_bytes += entry.bytes;
    if (entry.running) ++running;
    if (entry.awaited) ++awaited;
    pending.emplace(seq, std::move(entry));
    return seq;
  }

  // The answer of request `seq` is ready; its line, when not dropped, waits to be
  // written. A request that answers while the running ones are at their limit and the
  // held heap is light lets one more run from now on.
  void answered(uint64_t seq, size_t answer_bytes) {
    {
      std::lock_guard lock(mu);
      const auto it = pending.find(seq);
      if (it == pending.end()) return;
      if (it->second.running) {
        it->second.running = false;
        weigh();
        if (running >= running_limit() && held < options.max_held_bytes / 2) {
          window = std::min(window + 1, options.max_pending_requests);
        }
        --running;
      }
      it->second.bytes += answer_bytes;
      pending_bytes += answer_bytes;
    }
    changed.notify_all();
  }

  // The line of `seq` was written or dropped.
  void finish(uint64_t seq) {
    {
      std::lock_guard lock(mu);
      const auto it = pending.find(seq);
      if (it == pending.end()) return;
      pending_bytes -= it->second.bytes;
      if (it->second.running) --running;
      if (it->second.awaited) --awaited;
      pending.erase(it);
    }
    changed.notify_all();
  }

  // Queues a line answered by the reader itself (a parse error, a refused request):
  // it counts against the pending budget until written.
  void answer_line(std::string line) {
    const uint64_t seq = add_pending(Pending{std::nullopt, nullptr, line.size(), false, true});
    writer.push(std::move(line), [this, seq](bool) { finish(seq); });
  }

  // Whether another line may be read now. REQUIRES: mu held.
  bool has_room() {
    if (!pending.empty() &&
        (pending.size() >= options.max_pending_requests || pending_bytes >= options.max_pending_bytes)) {
      return false;
    }
    weigh();
    return running == 0 || (held < options.max_held_bytes && running < running_limit());
  }

  // Waits until another line may be read. False when the client has closed the input
  // and the drain time ran out before room came: the lines left are not read.
  bool wait_for_room() {
    std::unique_lock lock(mu);
    while (!has_room()) {
      if (input_ends) {
        if (Clock::now() >= *input_ends) return false;
        changed.wait_until(lock, std::min(*input_ends, Clock::now() + kRecheck));
        continue;
      }
      lock.unlock();
      const bool closed = transport.input_closed();
      lock.lock();
      if (closed) {
        input_ends = Clock::now() + options.drain_timeout;
      } else {
        // Room that came while the lock was let go is seen before any wait.
        changed.wait_for(lock, kRecheck, [this] { return has_room(); });
      }
    }
    return true;
  }

  // Marks every request in progress under `id` cancelled; their answers are dropped.
  void cancel(const RequestId& id) {
    {
      std::lock_guard lock(mu);
      for (auto& [seq, entry] : pending) {
        if (entry.awaited && entry.id == id) {
          entry.cancelled->store(true);
          entry.awaited = false;
          --awaited;
        }
      }
    }
    changed.notify_all();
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
  // room before each line. None at the end of input, or once the input was closed and
  // no room came within the drain time.
  std::optional<Message> next_message(size_t* line_bytes = nullptr) {
    std::string line;
    for (;;) {
      if (!wait_for_room()) return std::nullopt;
      const Transport::ReadStatus status = transport.read_line(line);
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

  // Gives the awaited answers until the drain deadline to be written, then stops the
  // output: what is left is dropped.
  void close_output() {
    {
      std::unique_lock lock(mu);
      if (!input_ends) input_ends = Clock::now() + options.drain_timeout;
      changed.wait_until(lock, *input_ends, [this] { return awaited == 0; });
    }
    writer.wait_written(*input_ends);
    writer.stop();
  }

  // Answers a request on the calling thread, as the handshake does.
  Outcome answer_now(const Request& request, const RequestContext& context) {
    std::promise<Outcome> answered;
    std::future<Outcome> answer = answered.get_future();
    handler->handle_request(request, context, [&answered](Outcome outcome) { answered.set_value(std::move(outcome)); });
    return answer.get();
  }

  // Queues a line and waits until it is written or dropped; true when written. Once
  // the client has closed the input the line has the drain time, as any answer has:
  // one queued behind answers the client never reads is dropped then.
  bool write_now(std::string line) {
    std::promise<bool> written;
    std::future<bool> done = written.get_future();
    writer.push(std::move(line), [&written](bool ok) { written.set_value(ok); });
    while (done.wait_for(kRecheck) != std::future_status::ready) {
      const bool closed = transport.input_closed();
      std::unique_lock lock(mu);
      if (closed && !input_ends) input_ends = Clock::now() + options.drain_timeout;
      if (input_ends && Clock::now() >= *input_ends) {
        lock.unlock();
        writer.stop();  // drops the line before it returns
      }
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
    // A request task may wait on the client in the write; the reader never does.
    session.writer.write_or_push(std::move(line), [&session, seq = s.seq](bool) { session.finish(seq); });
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
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  const uint64_t seq = add_pending(Pending{request.id, cancelled, line_bytes, true, true});
  Responder responder(self, seq, request.id, context, cancelled);
  runtime.spawn([handler = handler, request = std::move(request), context = std::move(context),
                 responder = std::move(responder)]() mutable {
    handler->handle_request(std::move(request), std::move(context), Reply(std::move(responder)));
  });
}

RunningService::RunningService(std::shared_ptr<ServiceSession> session) : session_(std::move(session)) {}

RunningService::~RunningService() { session_->writer.stop(); }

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
                                                                         Transport& transport,
                                                                         runtime::Runtime& runtime,
                                                                         ServiceOptions options) {
  auto session = std::make_shared<ServiceSession>(std::move(handler), transport, runtime, std::move(options));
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
