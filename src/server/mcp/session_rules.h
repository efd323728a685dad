// The rules of one session, apart from threads and clocks: how far the reader may
// read ahead, when a job handed over starts (when one of the heavy places is free, or
// when its turn to write comes), and what the drain deadline changes. It takes events
// and gives decisions, which the service carries out; it is not thread-safe. Every
// event costs time logarithmic in the requests pending, never a walk over them.
//
// - Read-ahead: a line is read while fewer than `max_pending_requests` requests wait
//   for their answers to be sent, writes aside, and what they all hold, writes
//   included, is less than `max_pending_bytes`: each request counts its line
//   `line_weight` times over, for the arguments decoded from it, plus `request_bytes`
//   for the rest it keeps; then also its answer, until sent. A line is always read
//   when nothing is pending, and whatever the budget once the client closed the input
//   and takes no answers. Writes waiting their turn count by what they hold alone, so
//   reads never wait behind them for a count.
// - Every request starts as soon as it is read. A heavy one joins the queue for places
//   then, and weighs its work: found small, it leaves the queue and runs without a
//   place; large (or not weighed), it hands its job over to wait in the queue, and
//   when that job may start at once the same event starts it, and those behind it.
//   Places go in the queue's order, by one rule: at most `max_running_heavy` run, a
//   job starts only once every request before it in the queue has left or started,
//   and only while the answers waiting to be sent hold less than `max_pending_bytes`.
// - Write turn: a write checks its arguments at once; a refused one answers then and
//   leaves the queue. The one that passes hands over its job, which starts once every
//   write read before it has ended, one at a time. A cancelled write still runs: only
//   its answer is dropped.
// - Drain deadline: heavy jobs still waiting never start and their answers are not
//   wanted; writes go on to their end, and the session ends after the last.

#ifndef OSTREL_SERVER_MCP_SESSION_RULES_H_
#define OSTREL_SERVER_MCP_SESSION_RULES_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/mcp/jsonrpc.h"
#include "server/mcp/lane.h"

namespace ostrel::mcp {

struct SessionLimits {
  size_t max_pending_requests = 64;
  size_t max_pending_bytes = 64u << 20;
  size_t max_running_heavy = 4;
  // What a request keeps besides its line, and how many times its line it keeps
  // decoded, as the read-ahead counts them.
  size_t request_bytes = 0;
  size_t line_weight = 1;
};

// What to do after an event, by request number.
struct Decision {
  std::vector<uint64_t> start;  // jobs whose place or turn came
  std::vector<uint64_t> drop;   // jobs that will never start
};

class SessionRules {
 public:
  explicit SessionRules(SessionLimits limits);

  // A request read from a line of `line_bytes`, which starts at once; returns its number.
  uint64_t read_request(Lane lane, std::optional<RequestId> id, size_t line_bytes);
  // A line the reader answers itself: it counts like a request until sent.
  uint64_t read_own_answer(size_t bytes);
  // The request `seq` handed over its job to wait for its place or its turn.
  Decision job_waits(uint64_t seq);
  // The heavy request `seq` needs no place: it leaves the queue and runs where it is.
  Decision released(uint64_t seq);
  // The answer of `seq` is ready, `bytes` long. When it is still wanted, the request
  // leaves its place or its turn, its answer counts until sent, and this is true. When
  // it is not, the request has finished and this is false: its answer is dropped.
  bool answered(uint64_t seq, size_t bytes, Decision& decision);
  // The answer of `seq` was sent or dropped, or its request ended without one.
  Decision finished(uint64_t seq);
  // The answers of requests under `id` are no longer wanted; heavy jobs still waiting
  // never start.
  Decision cancel(const RequestId& id);
  // The client closed its input and takes no answers: what it left is read at once,
  // whatever the budget, so that its end is seen.
  void client_gone();
  // The drain deadline has passed: heavy jobs still waiting never start.
  Decision deadline_passed();

  // Whether another line may be read now.
  bool may_read() const;
  // Requests whose answers are still wanted.
  size_t awaited() const { return awaited_; }
  // Writes read that have not ended: the session ends only after the last.
  size_t writes_left() const { return write_queue_.size(); }
  // What the pending requests and unsent answers hold, as counted.
  size_t pending_bytes() const { return pending_bytes_; }

 private:
  enum class Stage {
    kRunning,      // started, its job not handed over; a heavy one may be in the queue
    kWaiting,      // its job waits in the queue for a place, or for its turn
    kHoldsPlace,   // its heavy job runs in a place
    kHoldsTurn,    // its write job runs in its turn
    kLeft,         // answered, or its job dropped: it holds nothing
  };

  struct Entry {
    Lane lane = Lane::kAtOnce;
    std::optional<std::string> id;  // the id's text, while a cancel may find it
    size_t bytes = 0;               // what it holds, its answer included once ready
    size_t answer_bytes = 0;
    bool wanted = true;
    Stage stage = Stage::kRunning;
  };

  using Entries = std::map<uint64_t, Entry>;

  uint64_t add(Entry entry);
  void not_wanted(Entry& entry);
  void forget_id(uint64_t seq, Entry& entry);
  void finish(Entries::iterator it, Decision& decision);
  // Frees what the request of `seq` holds: its place, its turn, its job's wait.
  void leave(uint64_t seq, Entry& entry, Decision& decision);
  // Takes the request of `seq` out of the queue for places, if it is in it.
  void leave_queue(uint64_t seq, Decision& decision);
  // Whether the first in the queue may take a place now.
  bool place_free() const;
  void start_heavy(Decision& decision);
  void start_write(Decision& decision);

  const SessionLimits limits_;
  Entries entries_;
  // (id text, number) of requests whose answers are wanted, for cancel.
  std::set<std::pair<std::string, uint64_t>> by_id_;
  uint64_t next_seq_ = 0;
  size_t counted_ = 0;  // entries that count against max_pending_requests
  size_t pending_bytes_ = 0;
  size_t answer_bytes_ = 0;
  size_t awaited_ = 0;
  // Heavy requests in the queue for places, in the order read: weighing, or their
  // jobs waiting.
  std::set<uint64_t> heavy_queue_;
  size_t heavy_running_ = 0;
  std::set<uint64_t> write_queue_;  // writes not ended, in the order read
  bool write_running_ = false;      // the first of write_queue_ holds the turn
  bool starting_heavy_ = true;
  bool past_budget_ = false;
};

}  // namespace ostrel::mcp

#endif  // OSTREL_SERVER_MCP_SESSION_RULES_H_
