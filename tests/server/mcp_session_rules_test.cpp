// The session's rules as a table of events and the decisions they give: no threads,
// no clocks.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/mcp/session_rules.h"

namespace ostrel::mcp {
namespace {

enum class Event { kLight, kHeavy, kWrite, kOwnAnswer, kReady, kAnswered, kFinished, kCancel, kGone, kDeadline };

// One event; `n` is the request's number (for reads, the id it carries: reads are
// numbered from 0 in order). What follows is what must hold after it.
struct Step {
  Event event;
  uint64_t n = 0;
  size_t bytes = 1;
  std::vector<uint64_t> start = {};
  std::vector<uint64_t> drop = {};
  std::optional<bool> may_read = std::nullopt;
  std::optional<size_t> writes_left = std::nullopt;
  std::optional<size_t> awaited = std::nullopt;
};

struct Case {
  std::string name;
  SessionLimits limits;
  std::vector<Step> steps;
};

RequestId id_of(uint64_t n) { return *RequestId::from_json(n); }

Decision apply(SessionRules& rules, const Step& step) {
  Decision decision;
  const auto read = [&](Lane lane) {
    const uint64_t seq = rules.read_request(lane, id_of(step.n), step.bytes, decision);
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
      EXPECT_EQ(rules.read_own_answer(step.bytes), step.n);
      break;
    case Event::kReady:
      return rules.write_ready(step.n);
    case Event::kAnswered:
      return rules.answered(step.n, step.bytes);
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

constexpr SessionLimits kRoomy{.max_pending_requests = 64, .max_pending_bytes = 1000, .max_running_heavy = 2};

const Case kCases[] = {
    {"light requests start at once, heavy ones a few at a time in the order read",
     kRoomy,
     {
         {Event::kHeavy, 0, 1, {0}},
         {Event::kHeavy, 1, 1, {1}},
         {Event::kHeavy, 2, 1, {}},
         {Event::kLight, 3, 1, {3}},
         {Event::kHeavy, 4, 1, {}},
         {.event = Event::kAnswered, .n = 1, .bytes = 10, .start = {2}},
         {.event = Event::kFinished, .n = 1, .start = {}},
         {.event = Event::kAnswered, .n = 0, .bytes = 10, .start = {4}},
     }},
    {"a heavy request waits while unwritten answers fill the byte budget",
     kRoomy,
     {
         {Event::kLight, 0, 1, {0}},
         {.event = Event::kAnswered, .n = 0, .bytes = 1000},
         {Event::kHeavy, 1, 1, {}},
         {.event = Event::kFinished, .n = 0, .start = {1}},
     }},
    {"writes run one at a time in the order read, whatever order their checks end in",
     kRoomy,
     {
         {.event = Event::kWrite, .n = 0, .start = {0}, .writes_left = 1},
         {.event = Event::kWrite, .n = 1, .start = {1}},
         {.event = Event::kWrite, .n = 2, .start = {2}, .writes_left = 3},
         {.event = Event::kReady, .n = 2, .start = {}},
         {.event = Event::kReady, .n = 1, .start = {}},
         {.event = Event::kReady, .n = 0, .start = {0}},
         {.event = Event::kAnswered, .n = 0, .start = {1}, .writes_left = 2},
         {.event = Event::kFinished, .n = 0, .start = {}},
         {.event = Event::kAnswered, .n = 1, .start = {2}},
         {.event = Event::kAnswered, .n = 2, .start = {}, .writes_left = 0},
     }},
    {"a write refused by its checks leaves the line and lets the next one go",
     kRoomy,
     {
         {.event = Event::kWrite, .n = 0, .start = {0}},
         {.event = Event::kWrite, .n = 1, .start = {1}},
         {.event = Event::kReady, .n = 1, .start = {}},
         {.event = Event::kAnswered, .n = 0, .start = {1}, .writes_left = 1},
     }},
    {"heavy requests and writes do not wait for each other",
     {.max_pending_requests = 64, .max_pending_bytes = 1000, .max_running_heavy = 1},
     {
         {Event::kHeavy, 0, 1, {0}},
         {.event = Event::kWrite, .n = 1, .start = {1}},
         {.event = Event::kReady, .n = 1, .start = {1}},
         {Event::kHeavy, 2, 1, {}},
         {.event = Event::kAnswered, .n = 1, .start = {}},
         {.event = Event::kAnswered, .n = 0, .start = {2}},
     }},
    {"waiting writes count against the read-ahead by their bytes, never by their number",
     {.max_pending_requests = 2, .max_pending_bytes = 1000, .max_running_heavy = 4},
     {
         {.event = Event::kWrite, .n = 0, .bytes = 100, .start = {0}},
         {.event = Event::kWrite, .n = 1, .bytes = 100, .start = {1}},
         {.event = Event::kWrite, .n = 2, .bytes = 100, .start = {2}, .may_read = true},
         {.event = Event::kLight, .n = 3, .bytes = 10, .start = {3}, .may_read = true},
         {.event = Event::kHeavy, .n = 4, .bytes = 10, .start = {4}, .may_read = false},
         {.event = Event::kAnswered, .n = 3, .bytes = 10, .may_read = false},
         {.event = Event::kFinished, .n = 3, .may_read = true},
         {.event = Event::kWrite, .n = 5, .bytes = 700, .start = {5}, .may_read = false},
         {.event = Event::kFinished, .n = 4, .may_read = false},
         {.event = Event::kAnswered, .n = 0, .bytes = 10, .may_read = false},
         {.event = Event::kFinished, .n = 0, .may_read = true},
     }},
    {"lines the reader answers itself count like requests until written",
     {.max_pending_requests = 2, .max_pending_bytes = 1000, .max_running_heavy = 4},
     {
         {.event = Event::kOwnAnswer, .n = 0, .bytes = 10, .may_read = true, .awaited = 1},
         {.event = Event::kOwnAnswer, .n = 1, .bytes = 10, .may_read = false},
         {.event = Event::kFinished, .n = 0, .may_read = true, .awaited = 1},
     }},
    {"a line is read when nothing is pending, whatever its size, and past the budget once the client is gone",
     {.max_pending_requests = 1, .max_pending_bytes = 10, .max_running_heavy = 4},
     {
         {.event = Event::kLight, .n = 0, .bytes = 500, .start = {0}, .may_read = false},
         {.event = Event::kFinished, .n = 0, .may_read = true},
         {.event = Event::kLight, .n = 1, .bytes = 5, .start = {1}, .may_read = false},
         {.event = Event::kGone, .may_read = true},
     }},
    {"a cancelled heavy request never starts; a cancelled write still runs in its turn",
     {.max_pending_requests = 64, .max_pending_bytes = 1000, .max_running_heavy = 1},
     {
         {Event::kHeavy, 0, 1, {0}},
         {Event::kHeavy, 1, 1, {}},
         {Event::kHeavy, 2, 1, {}},
         {.event = Event::kCancel, .n = 1, .drop = {1}, .awaited = 2},
         {.event = Event::kWrite, .n = 3, .start = {3}},
         {.event = Event::kCancel, .n = 3, .drop = {}, .awaited = 2},
         {.event = Event::kReady, .n = 3, .start = {3}},
         {.event = Event::kFinished, .n = 3, .writes_left = 0},
         {.event = Event::kFinished, .n = 1},
         {.event = Event::kAnswered, .n = 0, .start = {2}},
     }},
    {"at the drain deadline waiting heavy requests are dropped and writes go on",
     {.max_pending_requests = 64, .max_pending_bytes = 1000, .max_running_heavy = 1},
     {
         {Event::kHeavy, 0, 1, {0}},
         {Event::kHeavy, 1, 1, {}},
         {.event = Event::kWrite, .n = 2, .start = {2}},
         {.event = Event::kWrite, .n = 3, .start = {3}},
         {.event = Event::kReady, .n = 2, .start = {2}},
         {.event = Event::kDeadline, .drop = {1}, .writes_left = 2, .awaited = 3},
         {.event = Event::kAnswered, .n = 0, .start = {}},
         {.event = Event::kReady, .n = 3, .start = {}},
         {.event = Event::kAnswered, .n = 2, .start = {3}},
         {.event = Event::kAnswered, .n = 3, .writes_left = 0},
     }},
    {"a write whose job is handed over after it ended never runs",
     kRoomy,
     {
         {.event = Event::kWrite, .n = 0, .start = {0}},
         {.event = Event::kAnswered, .n = 0, .writes_left = 0},
         {.event = Event::kReady, .n = 0, .start = {}, .drop = {0}},
     }},
};

TEST(SessionRulesTest, DecidesAsTheTableSays) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SessionRules rules(c.limits);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      const Decision decision = apply(rules, step);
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
  SessionRules rules({.max_pending_requests = 3, .max_pending_bytes = 100, .max_running_heavy = 1});
  Decision ignored;
  const uint64_t light = rules.read_request(Lane::kAtOnce, id_of(1), 40, ignored);
  const uint64_t heavy = rules.read_request(Lane::kHeavy, id_of(2), 40, ignored);
  const uint64_t waiting = rules.read_request(Lane::kHeavy, id_of(3), 40, ignored);
  const uint64_t write = rules.read_request(Lane::kWrite, id_of(4), 40, ignored);
  const uint64_t own = rules.read_own_answer(40);
  EXPECT_FALSE(rules.may_read());
  rules.write_ready(write);
  rules.cancel(id_of(3));
  rules.answered(light, 500);
  rules.answered(heavy, 500);
  rules.answered(write, 500);
  for (const uint64_t seq : {light, heavy, waiting, write, own}) rules.finished(seq);
  EXPECT_EQ(rules.pending_bytes(), 0u);
  EXPECT_EQ(rules.awaited(), 0u);
  EXPECT_EQ(rules.writes_left(), 0u);
  EXPECT_TRUE(rules.may_read());
  // The places are free again: the next heavy request starts at once.
  Decision next;
  const uint64_t later = rules.read_request(Lane::kHeavy, id_of(5), 1, next);
  EXPECT_EQ(next.start, std::vector<uint64_t>{later});
}

}  // namespace
}  // namespace ostrel::mcp
