// The interface between this layer and a server built on it: the server describes
// itself and answers requests; the layer reads, checks, frames and writes.

#ifndef OSTREL_SERVER_MCP_HANDLER_H_
#define OSTREL_SERVER_MCP_HANDLER_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/mcp/jsonrpc.h"
#include "server/mcp/lane.h"
#include "server/mcp/ordered_object.h"
#include "server/mcp/server_info.h"

namespace ostrel::mcp {

// Where a request's job waits before it runs: a heavy request's for one of the heavy
// places, a write's for its turn. The request first does at once what it can on its own
// (a write checks its arguments, a heavy read weighs its work); then it either answers
// (a refused write), runs where it is after `release` (a read found small), or hands its
// job to `wait`. Meanwhile the request holds its job and nothing else: no thread, no
// place. Empty outside a service that keeps such queues: the job then starts at once.
class Turn {
 public:
  using Job = std::move_only_function<void()>;

  // What keeps the jobs that wait.
  class Queue {
   public:
    virtual ~Queue() = default;
    // Takes the job to wait; gives it back when its place or turn came with this very
    // event, for the caller to run where it is.
    virtual Job enqueue(uint64_t ticket, Job job) = 0;
    virtual void release(uint64_t ticket) = 0;
  };

  Turn() = default;
  Turn(std::shared_ptr<Queue> queue, uint64_t ticket) : queue_(std::move(queue)), ticket_(ticket) {}

  // Hands the job over; called at most once per request, and not after release. The
  // job comes back when its place or turn is free now: the caller then runs it where
  // it is, holding the place or turn until it answers, and no other thread is woken
  // for it. Empty when it waits, or will never run.
  [[nodiscard]] Job wait(Job job) const;
  // The request needs no place after all: it leaves the queue at once, so that those
  // behind it need not wait for it, and runs its work where it is.
  void release() const;

 private:
  std::shared_ptr<Queue> queue_;
  uint64_t ticket_ = 0;
};

// The turn of a request of one lane, as a tool body of that lane takes it: the body's
// signature states its lane, so a body cannot be routed in another.
template <Lane L>
class LaneTurn {
 public:
  explicit LaneTurn(Turn turn) : turn_(std::move(turn)) {}
  [[nodiscard]] Turn::Job wait(Turn::Job job) const { return turn_.wait(std::move(job)); }
  void release() const { turn_.release(); }

 private:
  Turn turn_;
};

using HeavyTurn = LaneTurn<Lane::kHeavy>;
using WriteTurn = LaneTurn<Lane::kWrite>;

// What the layer knows of a request besides its message.
struct RequestContext {
  // The version the request is served in: the one its "_meta" names, else the one
  // the initialize answer agreed on (never the one the client asked for, which the
  // client was told it does not have), else none.
  std::optional<std::string> protocol_version;
  // The request's turn, when its lane waits for one.
  Turn turn;

  bool newer_protocol() const;
};

// Which framing a successful answer gets from the protocol version.
enum class ResultKind {
  kPlain,     // written as it is
  kComplete,  // tool and completion results: "resultType":"complete" in the newer protocol
  kList,      // list results: the marker and the caching members in the newer protocol
};

// A successful answer before framing.
struct Result {
  OrderedObject body;
  ResultKind kind = ResultKind::kPlain;
  // List results only: the "cacheScope"; absent gives the default, "private".
  std::optional<std::string> cache_scope;

  // The result's text as a request of `context`'s version receives it.
  std::string framed_text(const RequestContext& context) const;
  // The same, taking the body's buffer: a large answer is not copied again.
  std::string into_framed_text(const RequestContext& context) &&;
};

using Outcome = std::expected<Result, RpcError>;
// Receives a request's outcome exactly once, on any thread.
using Reply = std::move_only_function<void(Outcome)>;

// A request as its server took it when it was read: the lane it waits in, told from
// the message alone, and what answers it. What the server found to tell the lane (a
// call's route) is what answers, so nothing is looked up twice.
struct Prepared {
  Lane lane = Lane::kAtOnce;
  // Answers the request through the reply; called once, on a worker thread.
  std::move_only_function<void(RequestContext, Reply)> answer;
};

class ServerHandler {
 public:
  virtual ~ServerHandler() = default;

  // The server's description for the initialize handshake and "server/discover".
  virtual ServerInfo get_info() const = 0;

  // Answers one request through `reply`, now or later from another thread.
  virtual void handle_request(Request request, RequestContext context, Reply reply) = 0;

  // Takes a request on the thread that read it, before it runs. By default it runs at
  // once through handle_request.
  virtual Prepared prepare(Request request);

 protected:
  // The request in `lane`, answered through handle_request. The handler must outlive
  // the answer.
  Prepared answer_in(Lane lane, Request request);
};

}  // namespace ostrel::mcp

#endif  // OSTREL_SERVER_MCP_HANDLER_H_
