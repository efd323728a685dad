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
#include "server/mcp/ordered_object.h"
#include "server/mcp/server_info.h"

namespace ostrel::mcp {

// Where a write waits for its turn. The write checks its arguments first, on its
// request's own thread: a refused one answers then and never takes a turn. One that
// passes hands its job to `take`, which starts it once every write read before it has
// ended, one at a time; meanwhile the request holds its job and nothing else. Empty
// outside a service that keeps a line of writes: the job then starts at once.
class WriteTurn {
 public:
  using Start = std::move_only_function<void()>;

  // What keeps the line of writes.
  class Line {
   public:
    virtual ~Line() = default;
    virtual void take_turn(uint64_t ticket, Start start) = 0;
  };

  WriteTurn() = default;
  WriteTurn(std::shared_ptr<Line> line, uint64_t ticket) : line_(std::move(line)), ticket_(ticket) {}

  // Called at most once per request.
  void take(Start start) const;

 private:
  std::shared_ptr<Line> line_;
  uint64_t ticket_ = 0;
};

// What the layer knows of a request besides its message.
struct RequestContext {
  // The version the request is served in: the one its "_meta" names, else the one
  // the initialize answer agreed on (never the one the client asked for, which the
  // client was told it does not have), else none.
  std::optional<std::string> protocol_version;
  // The request's turn, when it is weighed as a write.
  WriteTurn write_turn;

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

// How a request waits before it runs: heavy requests (a whole document, a large
// answer) run only a few at a time; writes run one at a time, each in its turn; light
// ones never wait, for either.
enum class Weight { kLight, kHeavy, kWrite };

class ServerHandler {
 public:
  virtual ~ServerHandler() = default;

  // The server's description for the initialize handshake and "server/discover".
  virtual ServerInfo get_info() const = 0;

  // Answers one request through `reply`, now or later from another thread.
  virtual void handle_request(Request request, RequestContext context, Reply reply) = 0;

  // The weight of a request, told from its message alone before it runs.
  virtual Weight weigh(const Request& request) const;
};

}  // namespace ostrel::mcp

#endif  // OSTREL_SERVER_MCP_HANDLER_H_
