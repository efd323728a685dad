// Peak memory of the program over stdio, read from /proc: a client that sends a
// flood of requests without reading until it has sent them all (or the server stops
// taking them), then reads every answer; and one request carrying a 60 MiB argument.
// Each case reports "peak_MiB" (resident peak above idle) besides the time.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/fixture_program.h"
#include "testlib/mcp_client.h"
#include "testlib/process_memory.h"
#include "testlib/program_process.h"

namespace {

using ostrel::testlib::Clock;

constexpr double kMiB = 1 << 20;

// The program over a copy of the basic fixture, with a session open.
struct Session {
  Session() : served(ostrel::bench::serve_basic_fixture("ostrel-memory-bench-", false)) {
    idle = ostrel::testlib::process_memory(served.program.pid()).value().resident_bytes;
  }

  double peak_above_idle_mib() {
    const auto memory = ostrel::testlib::process_memory(served.program.pid());
    return memory ? static_cast<double>(memory->peak_resident_bytes - idle) / kMiB : -1;
  }

  ostrel::bench::FixtureProgram served;
  size_t idle = 0;
};

// range(0) requests, every sixth a read of a fixture document, the rest pings.
void BM_FloodWithoutReading(benchmark::State& state) {
  const int64_t requests = state.range(0);
  double peak = 0;
  for (auto _ : state) {
    Session session;
    std::atomic<bool> all_sent = false;
    std::thread sender([&] {
      for (int64_t id = 1; id <= requests; ++id) {
        const std::string line =
            id % 6 == 0 ? ostrel::testlib::tool_call(id, "ostrel_read_document",
                                                     {{"workspaceId", "basic"}, {"documentId", "doc"}})
                        : nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}}.dump();
        if (!session.served.program.send_line(line)) return;
      }
      all_sent = true;
    });
    for (int i = 0; i < 30 && !all_sent; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int64_t answered = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (answered < requests && session.served.program.read_line(deadline)) ++answered;
    sender.join();
    if (answered != requests) state.SkipWithError("not every request was answered");
    peak = session.peak_above_idle_mib();
    session.served.program.finish(std::chrono::seconds(30));
  }
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_FloodWithoutReading)->Arg(240000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One read whose document id is 60 MiB long.
void BM_SixtyMiBRequest(benchmark::State& state) {
  const std::string line = ostrel::testlib::tool_call(
      1, "ostrel_read_document", {{"workspaceId", "basic"}, {"documentId", std::string(60u << 20, 'a')}});
  double peak = 0;
  for (auto _ : state) {
    Session session;
    session.served.program.send_line(line);
    if (!session.served.program.read_line(Clock::now() + std::chrono::seconds(120))) state.SkipWithError("no answer");
    peak = session.peak_above_idle_mib();
    session.served.program.finish(std::chrono::seconds(30));
  }
  state.counters["peak_MiB"] = peak;
  state.counters["line_MiB"] = static_cast<double>(line.size()) / kMiB;
}
BENCHMARK(BM_SixtyMiBRequest)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
