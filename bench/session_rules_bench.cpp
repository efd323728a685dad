// The session's rules with many writes waiting their turn: one write ending and one
// more arriving, and a read passing beside them, cost the same whatever the number
// waiting. A client that sends writes faster than they run must not make each later
// event slower.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "server/mcp/session_rules.h"

namespace ostrel::mcp {
namespace {

RequestId id_of(uint64_t n) { return *RequestId::from_json(n); }

void BM_SessionRulesEventsBesideWaitingWrites(benchmark::State& state) {
  const auto waiting = static_cast<uint64_t>(state.range(0));
  SessionRules rules({.max_pending_requests = 64, .max_pending_bytes = SIZE_MAX, .max_running_heavy = 4});
  uint64_t next_id = 0;
  const auto write = [&] {
    const uint64_t seq = rules.read_request(Lane::kWrite, id_of(next_id++), 220);
    return rules.job_waits(seq);
  };
  for (uint64_t i = 0; i < waiting; ++i) write();
  uint64_t running = 0;  // the first write holds the turn
  for (auto _ : state) {
    // The running write ends, which starts the next; one more arrives behind them all.
    Decision decision;
    rules.answered(running, 100, decision);
    rules.finished(running);
    benchmark::DoNotOptimize(decision);
    running = decision.start.front();
    benchmark::DoNotOptimize(write());
    // A read beside them, and a cancel that finds nothing.
    const uint64_t read = rules.read_request(Lane::kAtOnce, id_of(next_id++), 80);
    rules.answered(read, 100, decision);
    rules.finished(read);
    benchmark::DoNotOptimize(rules.cancel(id_of(next_id)));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionRulesEventsBesideWaitingWrites)->Arg(100)->Arg(10'000)->Arg(200'000);

}  // namespace
}  // namespace ostrel::mcp
