// The session's rules as a table of events and the decisions they give: no threads,
// no clocks.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/mcp/session_rules.h"

namespace ostrel::mcp {
namespace {

// Each event maps in apply to one SessionRules call: the first three read a request into the
// heavy, at-once or write lane, kOwnAnswer reads a line the reader answers itself, and the rest
// report what happened to a request already read. Their effect comes back as a Decision or as the
// counts a Step may check.
enum class Event {
  kLight,
  kHeavy,
  kWrite,
  kOwnAnswer,
  // The request's job is ready to start; the table expects its Decision to start it, queue it
  // (empty start) or drop it if it was cancelled or the drain deadline passed.
  kWaits,
  // Used in the table for a heavy request found small: it runs without taking a heavy place, and
  // the jobs queued behind it may start in the same Decision.
  kReleased,
  kAnswered,
  kFinished,
  kCancel,
  kGone,
  kDeadline,
};

// One event; `n` is the request's number (for reads, the id it carries: reads are
// numbered from 0 in order). What follows is what must hold after it.
struct Step {
  Event event;
  // For read events this is the id sent and also the sequence number apply expects back; for
  // kCancel it is only an id, so a number never read (99 in one case) is allowed; for the other
  // events it is a sequence number.
  uint64_t n = 0;
  // Line size for read events and answer size for kAnswered; the default of 1 keeps byte budgets
  // out of cases that test ordering only.
  size_t bytes = 1;
  // Unlike the optional fields, start and drop are compared on every step, so leaving them empty
  // asserts that nothing starts and nothing is dropped.
  std::vector<uint64_t> start = {};
  std::vector<uint64_t> drop = {};
  // Checked only when set, so a case states just the counts it is about.
  std::optional<bool> may_read = std::nullopt;
  std::optional<size_t> writes_left = std::nullopt;
  std::optional<size_t> awaited = std::nullopt;
  // Only kAnswered reads this: false means the request was cancelled and its answer is no longer
  // wanted.
  std::optional<bool> wanted = std::nullopt;  // what an answer event reports
};

// Each case runs on a fresh SessionRules built from its limits, and its steps run in order against
// that one object.
struct Case {
  std::string name;
  SessionLimits limits;
  std::vector<Step> steps;
};

// Relies on from_json accepting every number the table uses, since the result is dereferenced
// directly.
RequestId id_of(uint64_t n) { return *RequestId::from_json(n); }

// Events that produce a Decision return it directly. Reads, kGone and kAnswered return the local
// one, which stays empty except for kAnswered, where answered fills it through its third argument.
Decision apply(SessionRules& rules, const Step& step) {
  Decision decision;
  const auto read = [&](Lane lane) {
    const uint64_t seq = rules.read_request(lane, id_of(step.n), step.bytes);
    // The table numbers its reads 0, 1, 2 and so on in order of appearance, so a step's n must
    // equal the count of reads before it.
    EXPECT_EQ(seq, step.n) << "reads are numbered in order";
  };
  switch (step.event) {
    case Event::kLight:
      read(Lane::kAtOnce);
      break;
    case Event::kHeavy:
      read(Lane::kHeavy);
      break;
    case Event::kWrite:
      read(Lane::kWrite);
      break;
    case Event::kOwnAnswer:
      // Own answers take a sequence number from the same counter as requests, so they also need n
      // equal to their position among reads.
      EXPECT_EQ(rules.read_own_answer(step.bytes), step.n);
      break;
    case Event::kWaits:
      return rules.job_waits(step.n);
    case Event::kReleased:
      return rules.released(step.n);
    case Event::kAnswered: {
      const bool wanted = rules.answered(step.n, step.bytes, decision);
      // The returned flag is checked only when the step states one; otherwise only the Decision
      // filled in is compared.
      if (step.wanted) {
        EXPECT_EQ(wanted, *step.wanted);
      }
      break;
    }
    case Event::kFinished:
      return rules.finished(step.n);
    case Event::kCancel:
      return rules.cancel(id_of(step.n));
    case Event::kGone:
      rules.client_gone();
      break;
    case Event::kDeadline:
      return rules.deadline_passed();
  }
  return decision;
}

// In the first case with two places, jobs 0 and 1 start when they wait and 2 and 4 queue.
// Answering 1 starts 2, answering 0 starts 4, and finishing 1 starts nothing, so the table expects
// a place to free on the answer, not on finish.
constexpr SessionLimits kRoomy{.max_pending_requests = 64, .max_pending_bytes = 1000, .max_running_heavy = 2};
constexpr SessionLimits kFourPlaces{.max_pending_requests = 64, .max_pending_bytes = 1000, .max_running_heavy = 4};
// One place means a second heavy job queues until the first answers, which most ordering cases
// rely on.
constexpr SessionLimits kOnePlace{.max_pending_requests = 64, .max_pending_bytes = 1000, .max_running_heavy = 1};

// The steps spell out, event by event, the Decision and counts each rule must give, with no
// threads or clocks. A failing step therefore points at one transition of the rules.
const Case kCases[] = {
    {"heavy jobs run a few at a time in the order read, while requests of every lane start at once",
     kRoomy,
     {
         {Event::kHeavy, 0},
         {Event::kHeavy, 1},
         {Event::kHeavy, 2},
         {Event::kLight, 3},
         {Event::kHeavy, 4},
         {.event = Event::kWaits, .n = 0, .start = {0}},
         {.event = Event::kWaits, .n = 1, .start = {1}},
         {.event = Event::kWaits, .n = 2, .start = {}},
         {.event = Event::kWaits, .n = 4, .start = {}},
         {.event = Event::kAnswered, .n = 1, .bytes = 10, .start = {2}},
         {.event = Event::kFinished, .n = 1, .start = {}},
         {.event = Event::kAnswered, .n = 0, .bytes = 10, .start = {4}},
     }},
    {"a small heavy request runs and answers without a place, beside places held and jobs waiting",
     kOnePlace,
     {
         {Event::kHeavy, 0},
         {.event = Event::kWaits, .n = 0, .start = {0}},
         {Event::kHeavy, 1},
         {.event = Event::kWaits, .n = 1, .start = {}},
         {Event::kHeavy, 2},
         {.event = Event::kReleased, .n = 2, .start = {}},
         {.event = Event::kAnswered, .n = 2, .bytes = 10, .start = {}, .wanted = true},
         {.event = Event::kFinished, .n = 2, .start = {}},
         {.event = Event::kAnswered, .n = 0, .bytes = 10, .start = {1}},
     }},
    {"places go in the order read, whatever order the weighings end in; one found small leaves the queue at once",
     kOnePlace,
     {
         {Event::kHeavy, 0},
         {Event::kHeavy, 1},
         {Event::kHeavy, 2},
         {Event::kHeavy, 3},
         {.event = Event::kWaits, .n = 3, .start = {}},
         {.event = Event::kWaits, .n = 1, .start = {}},
         {.event = Event::kReleased, .n = 0, .start = {1}},
         {.event = Event::kWaits, .n = 2, .start = {}},
         {.event = Event::kAnswered, .n = 1, .bytes = 10, .start = {2}},
         {.event = Event::kAnswered, .n = 0, .bytes = 10, .start = {}},
         {.event = Event::kAnswered, .n = 2, .bytes = 10, .start = {3}},
     }},
    {"a request whose weighing ends with places free starts with the jobs waiting behind it, in one event",
     kFourPlaces,
     {
         {Event::kHeavy, 0},
         {Event::kHeavy, 1},
         {Event::kHeavy, 2},
         {Event::kHeavy, 3},
         {Event::kHeavy, 4},
         {Event::kHeavy, 5},
         {.event = Event::kWaits, .n = 1, .start = {}},
         {.event = Event::kWaits, .n = 2, .start = {}},
         {.event = Event::kWaits, .n = 4, .start = {}},
         {.event = Event::kWaits, .n = 0, .start = {0, 1, 2}},
         {.event = Event::kWaits, .n = 3, .start = {3}},
         {.event = Event::kWaits, .n = 5, .start = {}},
         {.event = Event::kAnswered, .n = 3, .bytes = 10, .start = {4}},
         {.event = Event::kAnswered, .n = 0, .bytes = 10, .start = {5}},
     }},
    {"one found small as others wait behind it lets them take every place free",
     kRoomy,
     {
         {Event::kHeavy, 0},
         {Event::kHeavy, 1},
         {Event::kHeavy, 2},
         {Event::kHeavy, 3},
         {.event = Event::kWaits, .n = 1, .start = {}},
         {.event = Event::kWaits, .n = 2, .start = {}},
         {.event = Event::kWaits, .n = 3, .start = {}},
         {.event = Event::kReleased, .n = 0, .start = {1, 2}},
         {.event = Event::kAnswered, .n = 0, .bytes = 10, .start = {}, .wanted = true},
         {.event = Event::kAnswered, .n = 2, .bytes = 10, .start = {3}},
     }},
    {"a heavy request that answers while it weighs, or is cancelled, leaves the queue for the ones behind it",
     kRoomy,
     {
         {Event::kHeavy, 0},
         {Event::kHeavy, 1},
         {Event::kHeavy, 2},
         {.event = Event::kWaits, .n = 2, .start = {}},
         {.event = Event::kCancel, .n = 0, .drop = {}, .awaited = 2},
         {.event = Event::kWaits, .n = 1, .start = {1, 2}},
         {.event = Event::kWaits, .n = 0, .drop = {0}},
         {Event::kHeavy, 3},
         {Event::kHeavy, 4},
         {.event = Event::kWaits, .n = 4, .start = {}},
         {.event = Event::kAnswered, .n = 3, .bytes = 10, .start = {}, .wanted = true},
         {.event = Event::kAnswered, .n = 1, .bytes = 10, .start = {4}},
     }},
    {"a cancel that arrives after its request ended, or for an id never read, changes nothing",
     kOnePlace,
     {
         {Event::kHeavy, 0},
         {.event = Event::kWaits, .n = 0, .start = {0}},
         {Event::kWrite, 1},
         {.event = Event::kWaits, .n = 1, .start = {1}},
         {Event::kLight, 2},
         {.event = Event::kAnswered, .n = 0, .bytes = 10},
         {.event = Event::kFinished, .n = 0},
         {.event = Event::kAnswered, .n = 1, .bytes = 10},
         {.event = Event::kFinished, .n = 1, .writes_left = 0},
         {.event = Event::kCancel, .n = 0, .drop = {}, .awaited = 1},
         {.event = Event::kCancel, .n = 1, .drop = {}, .awaited = 1},
         {.event = Event::kCancel, .n = 99, .drop = {}, .awaited = 1},
         {Event::kHeavy, 3},
         {.event = Event::kWaits, .n = 3, .start = {3}},
         {.event = Event::kAnswered, .n = 2, .bytes = 10, .wanted = true},
     }},
    {"a heavy job waits while unsent answers fill the byte budget",
     kRoomy,
     {
         {Event::kLight, 0},
         {.event = Event::kAnswered, .n = 0, .bytes = 1000},
         {Event::kHeavy, 1},
         {.event = Event::kWaits, .n = 1, .start = {}},
         {.event = Event::kFinished, .n = 0, .start = {1}},
     }},
    {"writes run one at a time in the order read, whatever order their checks end in",
     kRoomy,
     {
         {.event = Event::kWrite, .n = 0, .writes_left = 1},
         {.event = Event::kWrite, .n = 1},
         {.event = Event::kWrite, .n = 2, .writes_left = 3},
         {.event = Event::kWaits, .n = 2, .start = {}},
         {.event = Event::kWaits, .n = 1, .start = {}},
         {.event = Event::kWaits, .n = 0, .start = {0}},
         {.event = Event::kAnswered, .n = 0, .start = {1}, .writes_left = 2},
         {.event = Event::kFinished, .n = 0, .start = {}},
         {.event = Event::kAnswered, .n = 1, .start = {2}},
         {.event = Event::kAnswered, .n = 2, .start = {}, .writes_left = 0},
     }},
    {"a write refused by its checks leaves the queue and lets the next one go",
     kRoomy,
     {
         {Event::kWrite, 0},
         {Event::kWrite, 1},
         {.event = Event::kWaits, .n = 1, .start = {}},
         {.event = Event::kAnswered, .n = 0, .start = {1}, .writes_left = 1},
     }},
    {"heavy jobs and writes do not wait for each other",
     kOnePlace,
     {
         {Event::kHeavy, 0},
         {.event = Event::kWaits, .n = 0, .start = {0}},
         {Event::kWrite, 1},
         {.event = Event::kWaits, .n = 1, .start = {1}},
         {Event::kHeavy, 2},
         {.event = Event::kWaits, .n = 2, .start = {}},
         {.event = Event::kAnswered, .n = 1, .start = {}},
         {.event = Event::kAnswered, .n = 0, .start = {2}},
     }},
    // Each request counts its line twice and 50 bytes besides; an answer its bytes.
    {"waiting writes count against the read-ahead by what they hold, never by their number",
     {.max_pending_requests = 2,
      .max_pending_bytes = 1000,
      .max_running_heavy = 4,
      .request_bytes = 50,
      .line_weight = 2},
     {
         {.event = Event::kWrite, .n = 0, .bytes = 100},
         {.event = Event::kWrite, .n = 1, .bytes = 100},
         {.event = Event::kWrite, .n = 2, .bytes = 100, .may_read = true},        // 750 held
         {.event = Event::kLight, .n = 3, .bytes = 10, .may_read = true},         // 820
         {.event = Event::kHeavy, .n = 4, .bytes = 10, .may_read = false},        // two reads pending
         {.event = Event::kAnswered, .n = 3, .bytes = 10, .may_read = false},     // 900
         {.event = Event::kFinished, .n = 3, .may_read = true},                   // 820, one read
         {.event = Event::kWrite, .n = 5, .bytes = 100, .may_read = false},       // 1070
         {.event = Event::kFinished, .n = 4, .may_read = false},                  // 1000
         {.event = Event::kAnswered, .n = 0, .bytes = 10, .may_read = false},     // 1010
         {.event = Event::kFinished, .n = 0, .may_read = true},                   // 750
     }},
    {"lines the reader answers itself count like requests until sent",
     {.max_pending_requests = 2, .max_pending_bytes = 1000, .max_running_heavy = 4},
     {
         {.event = Event::kOwnAnswer, .n = 0, .bytes = 10, .may_read = true, .awaited = 1},
         {.event = Event::kOwnAnswer, .n = 1, .bytes = 10, .may_read = false},
         {.event = Event::kFinished, .n = 0, .may_read = true, .awaited = 1},
     }},
    {"a line is read when nothing is pending, whatever its size, and past the budget once the client is gone",
     {.max_pending_requests = 1, .max_pending_bytes = 10, .max_running_heavy = 4},
     {
         {.event = Event::kLight, .n = 0, .bytes = 500, .may_read = false},
         {.event = Event::kFinished, .n = 0, .may_read = true},
         {.event = Event::kLight, .n = 1, .bytes = 5, .may_read = false},
         {.event = Event::kGone, .may_read = true},
     }},
    {"a cancelled heavy job never starts, also one handed over after the cancel; a cancelled write still runs",
     kOnePlace,
     {
         {Event::kHeavy, 0},
         {.event = Event::kWaits, .n = 0, .start = {0}},
         {Event::kHeavy, 1},
         {.event = Event::kWaits, .n = 1, .start = {}},
         {Event::kHeavy, 2},
         {.event = Event::kWaits, .n = 2, .start = {}},
         {.event = Event::kCancel, .n = 1, .drop = {1}, .awaited = 2},
         {Event::kWrite, 3},
         {.event = Event::kCancel, .n = 3, .drop = {}, .awaited = 2},
         {.event = Event::kWaits, .n = 3, .start = {3}},
         {.event = Event::kFinished, .n = 3, .writes_left = 0},
         {.event = Event::kFinished, .n = 1},
         {Event::kHeavy, 4},
         {.event = Event::kCancel, .n = 4, .drop = {}},
         {.event = Event::kWaits, .n = 4, .drop = {4}},
         {.event = Event::kAnswered, .n = 0, .start = {2}},
     }},
    {"an answer no longer wanted finishes its request in the same event",
     kRoomy,
     {
         {.event = Event::kLight, .n = 0, .bytes = 10},
         {.event = Event::kCancel, .n = 0, .awaited = 0},
         {.event = Event::kAnswered, .n = 0, .bytes = 500, .may_read = true, .wanted = false},
         {.event = Event::kLight, .n = 1, .bytes = 1000, .may_read = false},
         {.event = Event::kFinished, .n = 0, .may_read = false},
         {.event = Event::kAnswered, .n = 1, .bytes = 10, .wanted = true},
     }},
    {"at the drain deadline waiting heavy jobs are dropped, later ones never start, and writes go on",
     kOnePlace,
     {
         {Event::kHeavy, 0},
         {.event = Event::kWaits, .n = 0, .start = {0}},
         {Event::kHeavy, 1},
         {.event = Event::kWaits, .n = 1, .start = {}},
         {Event::kWrite, 2},
         {Event::kWrite, 3},
         {Event::kHeavy, 4},
         {.event = Event::kWaits, .n = 2, .start = {2}},
         {.event = Event::kDeadline, .drop = {1}, .writes_left = 2, .awaited = 3},
         {.event = Event::kAnswered, .n = 0, .start = {}},
         {.event = Event::kWaits, .n = 4, .drop = {4}, .awaited = 3},
         {.event = Event::kWaits, .n = 3, .start = {}},
         {.event = Event::kAnswered, .n = 2, .start = {3}},
         {.event = Event::kAnswered, .n = 3, .writes_left = 0},
     }},
    {"a write whose job is handed over after it ended never runs",
     kRoomy,
     {
         {Event::kWrite, 0},
         {.event = Event::kAnswered, .n = 0, .writes_left = 0},
         {.event = Event::kWaits, .n = 0, .start = {}, .drop = {0}},
     }},
};

// SCOPED_TRACE adds the case name and step index to any failure message, so one test can cover the
// whole table.
TEST(SessionRulesTest, DecidesAsTheTableSays) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Built fresh per case so no pending counts, queues or cancels leak from one case into the
    // next.
    SessionRules rules(c.limits);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      const Decision decision = apply(rules, step);
      // The vectors are compared element by element, so the table lists started sequence numbers
      // in the order the rules are expected to emit them, as in {0, 1, 2} for jobs queued in read
      // order.
      EXPECT_EQ(decision.start, step.start);
      EXPECT_EQ(decision.drop, step.drop);
      if (step.may_read) {
        EXPECT_EQ(rules.may_read(), *step.may_read);
      }
      if (step.writes_left) {
        EXPECT_EQ(rules.writes_left(), *step.writes_left);
      }
      if (step.awaited) {
        EXPECT_EQ(rules.awaited(), *step.awaited);
      }
    }
  }
}

// Whatever happens to the requests, once each has finished nothing is pending: the
// counts that hold back the reader go back to zero.
TEST(SessionRulesTest, EveryCountReturnsToZeroOnceEveryRequestFinished) {
  // Counted as the read-ahead case's comment describes, a 40-byte line here weighs 3 * 40 + 7 =
  // 127, already past the 100-byte budget, and five reads exceed the three requests allowed.
  SessionRules rules({.max_pending_requests = 3,
                      .max_pending_bytes = 100,
                      .max_running_heavy = 1,
                      .request_bytes = 7,
                      .line_weight = 3});
  // Reads cover every lane plus an own answer, so each kind of pending entry has to be released
  // for the counts to reach zero.
  const uint64_t light = rules.read_request(Lane::kAtOnce, id_of(1), 40);
  const uint64_t heavy = rules.read_request(Lane::kHeavy, id_of(2), 40);
  const uint64_t waiting = rules.read_request(Lane::kHeavy, id_of(3), 40);
  const uint64_t write = rules.read_request(Lane::kWrite, id_of(4), 40);
  const uint64_t own = rules.read_own_answer(40);
  // The reader is held back here, which makes the final may_read check show that finishing
  // everything lifted the hold.
  EXPECT_FALSE(rules.may_read());
  // With one place, heavy starts and waiting queues behind it; the write waits in its own lane.
  rules.job_waits(heavy);
  rules.job_waits(waiting);
  rules.job_waits(write);
  // Cancelling the queued heavy job by its id (3) is the case whose clean-up is least obvious: it
  // never runs but was read and counted.
  rules.cancel(id_of(3));
  Decision ignored;
  // Answers of 500 bytes each push pending bytes far past the budget; the wanted ones stay counted
  // until finished.
  EXPECT_TRUE(rules.answered(light, 500, ignored));
  EXPECT_TRUE(rules.answered(heavy, 500, ignored));
  EXPECT_TRUE(rules.answered(write, 500, ignored));
  // The cancelled job reports its answer as not wanted. Per the table, such an answer finishes its
  // request in the same event, which is why waiting is left out of the finished loop below.
  EXPECT_FALSE(rules.answered(waiting, 50, ignored));
  // The own answer is finished like a request; finishing it is what releases its share of the
  // read-ahead.
  for (const uint64_t seq : {light, heavy, write, own}) rules.finished(seq);
  // Zero bytes, zero awaited and zero writes left after a cancel, an unwanted answer and oversized
  // answers show that none of these paths leaves a count behind.
  EXPECT_EQ(rules.pending_bytes(), 0u);
  EXPECT_EQ(rules.awaited(), 0u);
  EXPECT_EQ(rules.writes_left(), 0u);
  EXPECT_TRUE(rules.may_read());
  // The place is free again: the next heavy job starts at once.
  const uint64_t later = rules.read_request(Lane::kHeavy, id_of(5), 1);
  // A one-byte line stays under every limit, and starting at once shows the heavy place taken by
  // job 2 was returned.
  EXPECT_EQ(rules.job_waits(later).start, std::vector<uint64_t>{later});
}

}  // namespace
}  // namespace ostrel::mcp
