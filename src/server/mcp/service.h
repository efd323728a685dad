// Serving one server over one transport: the initialize handshake, then a read loop
// that runs every request as its own task on the runtime and writes each answer as
// one line when it is ready, until the input ends. No lock the end needs is held
// while a write waits on the client, so the end keeps its time whatever the client
// reads.

#ifndef OSTREL_SERVER_MCP_SERVICE_H_
#define OSTREL_SERVER_MCP_SERVICE_H_

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/runtime.h"
#include "server/mcp/handler.h"
#include "server/mcp/transport.h"
#include "support/heap.h"

namespace ostrel::mcp {

// Why a running service ended.
enum class QuitReason { kInputClosed };

struct ServiceSession;

struct ServiceOptions {
  // After the input ends, how long requests in progress may still answer. The time
  // counts from the moment the client is seen to close the input, even when lines it
  // sent before are still unread then.
  std::chrono::milliseconds drain_timeout = std::chrono::seconds(5);
  // Requests whose answer is not written yet, and the bytes of their lines and of
  // their answers waiting to be written, beyond which no more input is read until
  // answers drain; a client that stops reading then meets a full pipe instead of a
  // server that grows without bound. A line is always read when none is pending.
  size_t max_pending_requests = 64;
  size_t max_pending_bytes = 64u << 20;
  // While requests run: the heap they hold (above its level when none ran) beyond
  // which no more input is read until one of them answers, and how many may run at
  // once at first. That number grows by one with each answer given at the limit while
  // the held heap is under half its bound, and never passes how many of the heaviest
  // requests seen fit in the bound. A line is always read when no request runs.
  size_t max_held_bytes = 192u << 20;
  size_t starting_running_requests = 4;
  std::function<std::optional<size_t>()> heap_in_use = heap_bytes_in_use;
};

class RunningService {
 public:
  // Reads the input until its end, dispatching each message, then gives the requests
  // in progress the drain time to answer and stops writing.
  QuitReason waiting();

  ~RunningService();

 private:
  friend std::expected<std::unique_ptr<RunningService>, std::string> serve_server(std::shared_ptr<ServerHandler>,
                                                                                  Transport&, runtime::Runtime&,
                                                                                  ServiceOptions);
  explicit RunningService(std::shared_ptr<ServiceSession> session);

  std::shared_ptr<ServiceSession> session_;
};

// Performs the handshake on the calling thread: the first message must be an
// "initialize" request, which the handler answers. The error is the handshake's
// failure, such as "connection closed: initialize request" when the input ends first.
// The transport and the runtime must outlive the returned service.
std::expected<std::unique_ptr<RunningService>, std::string> serve_server(std::shared_ptr<ServerHandler> handler,
                                                                         Transport& transport,
                                                                         runtime::Runtime& runtime,
                                                                         ServiceOptions options = {});

}  // namespace ostrel::mcp

#endif  // OSTREL_SERVER_MCP_SERVICE_H_
