// Writes answer lines to the transport from a thread of its own, in the order they
// are queued, small lines queued together in one write: no request task ever waits
// on a client that reads slowly or not at all. At the end, lines not yet begun are
// dropped, and a line already begun is finished while the client keeps taking it, so
// that only a client that stops reading sees a line cut short. Only a thread left
// waiting on such a client outlives the writer.

#ifndef OSTREL_SERVER_MCP_LINE_WRITER_H_
#define OSTREL_SERVER_MCP_LINE_WRITER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "server/mcp/transport.h"

namespace ostrel::mcp {

class LineWriter {
 public:
  using Clock = std::chrono::steady_clock;
  // The stall time of a writer whose owner names none: the service's own default.
  static constexpr Clock::duration kDefaultStall = std::chrono::seconds(1);
  // Runs once per line: true when the line was written whole, false when it was
  // dropped. Runs on the writer's thread, or on the caller of push or close. Never
  // runs for a line still being written when close gave up on it.
  using Done = std::move_only_function<void(bool written)>;

  // Starts the thread, which shares the transport: a write given up on may still
  // return into it after the writer and its owner are gone. `stall` is how long a
  // piece may wait on the client at the writer's end when close has not run.
  explicit LineWriter(std::shared_ptr<Transport> transport, Clock::duration stall = kDefaultStall);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  // Closes as close(now, stall, forever) unless close gave up on a write, then joins
  // the thread. A thread still waiting in a write given up on, one the client stopped
  // taking, is left to it, and ends without touching the writer when that write returns.
  ~LineWriter();

  // Queues `line` and returns its number: lines are numbered from 0 in the order
  // pushed. Once the writer is closed or a write has failed, the line is dropped at
  // once. `done` may be empty. REQUIRES: the caller holds no lock that `done` takes.
  uint64_t push(std::string line, Done done);

  // True while a write waits on a client that has taken nothing for `stall`.
  bool stalled(Clock::duration stall) const;

  enum class LineState { kPending, kWritten, kDropped };

  // Waits until line `number` is written or dropped, or `deadline` passes; after it
  // only while a write in progress takes each piece within `stall` of the later of the
  // deadline and the piece before, until `last_call` at most. Drops nothing: a line
  // still pending then stays queued.
  LineState wait_for(uint64_t number, Clock::time_point deadline, Clock::duration stall,
                     Clock::time_point last_call);

  // Waits until every queued line is written or `deadline` passes, then drops the
  // lines not begun and every later one. A line begun by then is still finished while
  // each piece of it is taken within `stall` of the later of the deadline and the piece
  // before, until `last_call` at most. True when no write is left waiting on the
  // client. REQUIRES: as push.
  bool close(Clock::time_point deadline, Clock::duration stall, Clock::time_point last_call);

 private:
  struct State;  // shared with the thread, which may outlive the writer

  static void run(std::shared_ptr<State> state, std::shared_ptr<Transport> transport);

  std::shared_ptr<State> state_;
  Clock::duration stall_;
  std::thread thread_;
};

}  // namespace ostrel::mcp

#endif  // OSTREL_SERVER_MCP_LINE_WRITER_H_
