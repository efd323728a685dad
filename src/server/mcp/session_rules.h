// The rules of one session, apart from threads and clocks: how far the reader may
// read ahead, when each request starts (at once, when one of the heavy places is free,
// or when its turn to write comes), and what the drain deadline changes. It takes
// events and gives decisions, which the service carries out; it is not thread-safe.
//
// - Read-ahead: a line is read while fewer than `max_pending_requests` requests wait
//   for their answers to be written, writes aside, and their lines and unwritten
//   answers, writes included, hold less than `max_pending_bytes`; always when nothing
//   is pending, and whatever the budget once the client closed the input and takes no
//   answers. Writes waiting their turn are held by bytes alone, so reads never wait
//   behind them for a count.
// - Places: at most `max_running_heavy` heavy requests run; the others wait in the
//   order read, and one starts only while the answers waiting to be written hold less
//   than `max_pending_bytes`.
// - Write turn: a write starts at once to check its arguments; a refused one answers
//   then and leaves the line. The one that passes hands over its job, which starts
//   once every write read before it has ended, one at a time. A cancelled write still
//   runs: only its answer is dropped.
// - Drain deadline: heavy requests still waiting never start and their answers are
//   not wanted; writes go on to their end, and the session ends after the last.

#ifndef OSTREL_SERVER_MCP_SESSION_RULES_H_
#define OSTREL_SERVER_MCP_SESSION_RULES_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "server/mcp/jsonrpc.h"

namespace ostrel::mcp {

struct SessionLimits {
  size_t max_pending_requests = 64;
  size_t max_pending_bytes = 64u << 20;
  size_t max_running_heavy = 4;
};

// How a request waits before it runs.
enum class Lane {
  kAtOnce,  // starts as soon as it is read
  kHeavy,   // waits for one of the heavy places
  kWrite,   // checks its arguments at once, then waits for its turn to write
};

// What to do after an event, by request number.
struct Decision {
  std::vector<uint64_t> start;  // requests to start, or writes whose turn came
  std::vector<uint64_t> drop;   // waiting requests that will never start
};

class SessionRules {
 public:
  explicit SessionRules(SessionLimits limits);

  // A request read from a line of `line_bytes`; returns its number. It starts at once
  // unless it is heavy and no place is free.
  uint64_t read_request(Lane lane, std::optional<RequestId> id, size_t line_bytes, Decision& decision);
  // A line the reader answers itself: it counts like a request until written.
  uint64_t read_own_answer(size_t bytes);
  // Write `seq` passed its checks and waits for its turn.
  Decision write_ready(uint64_t seq);
  // The answer of `seq` is ready, `bytes` long: the request leaves its place or its
  // turn, and its answer counts until written.
  Decision answered(uint64_t seq, size_t bytes);
  // The line of `seq` was written or dropped, or its request ended without one.
  Decision finished(uint64_t seq);
  // The answers of requests under `id` are no longer wanted; heavy ones still waiting
  // never start.
  Decision cancel(const RequestId& id);
  // The client closed its input and takes no answers: what it left is read at once,
  // whatever the budget, so that its end is seen.
  void client_gone();
  // The drain deadline has passed: heavy requests still waiting never start.
  Decision deadline_passed();

  // Whether another line may be read now.
  bool may_read() const;
  // Whether the answer of `seq` is still wanted.
  bool wanted(uint64_t seq) const;
  // Requests whose answers are still wanted.
  size_t awaited() const { return awaited_; }
  // Writes read that have not ended: the session ends only after the last.
  size_t writes_left() const { return write_line_.size(); }
  // The bytes of the lines and unwritten answers pending.
  size_t pending_bytes() const { return pending_bytes_; }

 private:
  struct Entry {
    Lane lane = Lane::kAtOnce;
    std::optional<RequestId> id;
    size_t bytes = 0;          // its line, then its answer too
    size_t answer_bytes = 0;   // its answer, once ready
    bool wanted = true;
    bool waiting = false;      // heavy, not started
    bool holds_place = false;  // heavy, running
    bool write_ready = false;  // its job waits for its turn
  };

  uint64_t add(Entry entry);
  void not_wanted(Entry& entry);
  // Frees what the request of `seq` holds: its place, or its turn.
  void leave(uint64_t seq, Entry& entry, Decision& decision);
  void start_heavy(Decision& decision);
  void start_write(Decision& decision);

  const SessionLimits limits_;
  std::map<uint64_t, Entry> entries_;
  uint64_t next_seq_ = 0;
  size_t counted_ = 0;  // entries that count against max_pending_requests
  size_t pending_bytes_ = 0;
  size_t answer_bytes_ = 0;
  size_t awaited_ = 0;
  std::deque<uint64_t> heavy_queue_;
  size_t heavy_running_ = 0;
  std::deque<uint64_t> write_line_;  // writes not ended, in the order read
  bool write_running_ = false;       // the front of the line holds the turn
  bool starting_heavy_ = true;
  bool past_budget_ = false;
};

}  // namespace ostrel::mcp

#endif  // OSTREL_SERVER_MCP_SESSION_RULES_H_
