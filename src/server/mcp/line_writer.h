// Writes answer lines to the transport from a thread of its own, in the order they
// are queued, small lines queued together in one write: no request task waits on a
// client that reads slowly or not at all, and the end of the service can give up on
// a write that the client never takes.

#ifndef OSTREL_SERVER_MCP_LINE_WRITER_H_
#define OSTREL_SERVER_MCP_LINE_WRITER_H_

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "server/mcp/transport.h"

namespace ostrel::mcp {

class LineWriter {
 public:
  // Runs once per line: true when the line was written whole, false when it was
  // dropped (a line that went out with others in a write given up counts as dropped).
  // Runs on the writer's thread, or on the caller of push, write_or_push or stop.
  using Done = std::move_only_function<void(bool written)>;

  // Starts the thread. The transport must outlive the writer.
  explicit LineWriter(Transport& transport);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  ~LineWriter();

  // Queues `line`. Once the writer has stopped or a write has failed, the line is
  // dropped at once. REQUIRES: the caller holds no lock that `done` takes.
  void push(std::string line, Done done);

  // Writes `line` on the calling thread when nothing is queued or being written,
  // else queues it as push does. The caller may then wait on the client, alone: any
  // other line meanwhile is queued. REQUIRES: as push.
  void write_or_push(std::string line, Done done);

  // Waits until no line is queued or being written, or `deadline` passes.
  void wait_written(std::chrono::steady_clock::time_point deadline);

  // Gives up the write in progress, drops every queued and later line and joins the
  // thread. Idempotent. REQUIRES: not called from a `done`.
  void stop();

 private:
  struct Line {
    std::string text;
    Done done;
  };

  void run();

  Transport& transport_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Line> queue_;
  bool writing_ = false;
  bool open_ = true;  // false once stopped or a write failed
  bool stopped_ = false;  // stop() has told the transport
  std::thread thread_;
};

}  // namespace ostrel::mcp

#endif  // OSTREL_SERVER_MCP_LINE_WRITER_H_
