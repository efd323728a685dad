// Serving one server over one transport: the initialize handshake, then a read loop
// that starts every request as a task on the runtime as soon as it is read, holds the
// jobs requests hand over until their place or turn comes (heavy jobs a few at a time,
// writes one at a time in the order read), and sends each answer as one line when it
// is ready, until the input ends. The rules of when a job starts and how far the
// reader reads ahead are session_rules.h's.
//
// The end of a session: the read loop reads every line the client wrote before it
// closed the input, and the drain time starts when it meets the end of the input.
// Until the drain deadline, requests in progress answer as usual; then the answers not
// yet begun are dropped, heavy jobs still waiting for a place never start, and a line
// already begun is finished while the client takes it. Every write read still runs to
// its commit or rollback, in its turn, its answer dropped; the service ends after the
// last. Other work already handed to the runtime goes on until the runtime shuts
// down, which waits for running jobs.

#ifndef OSTREL_SERVER_MCP_SERVICE_H_
#define OSTREL_SERVER_MCP_SERVICE_H_

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "runtime/runtime.h"
#include "server/mcp/handler.h"
#include "server/mcp/transport.h"

namespace ostrel::mcp {

// Why a running service ended.
enum class QuitReason { kInputClosed };

struct ServiceSession;

struct ServiceOptions {
  // After the input ends, how long requests in progress may still answer; what is not
  // sent by then is dropped. An answer whose line has begun is still finished while
  // the client takes a piece of it within `stall_timeout` of the deadline and of the
  // piece before, for at most one more drain time.
  std::chrono::milliseconds drain_timeout = std::chrono::seconds(5);
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(1);
  // Requests whose answer is not sent yet, writes aside, and what they and their
  // unsent answers hold, writes included, beyond which no more input is read until
  // answers drain; a client that stops reading then meets a full pipe instead of a
  // server that grows without bound. A request holds its line `line_weight` times over
  // (the arguments decoded from it) and `request_bytes` besides, until it ends; an
  // answer holds its bytes until sent. Writes waiting their turn count by what they
  // hold alone, so reads never wait behind them for a count. A line is always read
  // when nothing is pending. Once the client has closed the input and a line has
  // waited `stall_timeout` on it, the lines it left are read whatever the budget, so
  // that its end is seen: they are no more than what its pipe holds.
  size_t max_pending_requests = 64;
  size_t max_pending_bytes = 64u << 20;
  // Measured: a small pen call waiting its turn keeps 1.6 KiB for a 221-byte line, a
  // large one 2.2 to 2.8 times its line.
  size_t request_bytes = 1024;
  size_t line_weight = 3;
  // Heavy jobs that run at once; later ones wait in the order read, and one starts
  // only while the answers waiting to be sent are under max_pending_bytes. Requests of
  // other lanes, and heavy ones that run without a place, never wait for them.
  size_t max_running_heavy = 4;
};

class RunningService {
 public:
  // Reads the input until its end, dispatching each message, then gives the requests
  // in progress the drain time to answer, stops sending, and returns once every write
  // read has ended.
  QuitReason waiting();

 private:
  friend std::expected<std::unique_ptr<RunningService>, std::string> serve_server(std::shared_ptr<ServerHandler>,
                                                                                  std::shared_ptr<Transport>,
                                                                                  runtime::Runtime&, ServiceOptions);
  explicit RunningService(std::shared_ptr<ServiceSession> session);

  std::shared_ptr<ServiceSession> session_;
};

// Performs the handshake on the calling thread: the first message must be an
// "initialize" request, which the handler answers. The error is the handshake's
// failure, such as "connection closed: initialize request" when the input ends first.
// Once the client has closed the input, the handshake's answer has the drain time to
// be sent, counted once from when that is seen; a line begun by then is finished
// while the client takes it, and a sent answer leaves a working session. The
// runtime must outlive the returned service; the transport is shared with the thread
// that sends answers.
std::expected<std::unique_ptr<RunningService>, std::string> serve_server(std::shared_ptr<ServerHandler> handler,
                                                                         std::shared_ptr<Transport> transport,
                                                                         runtime::Runtime& runtime,
                                                                         ServiceOptions options = {});

}  // namespace ostrel::mcp

#endif  // OSTREL_SERVER_MCP_SERVICE_H_
