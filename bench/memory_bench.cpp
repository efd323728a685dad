// Peak memory of the program over stdio, read from /proc: a client that sends a
// flood of requests without reading until it has sent them all (or the server stops
// taking them), then reads every answer; and one request carrying a 60 MiB argument.
// Each case reports "peak_MiB" (resident peak above idle) besides the time.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "testlib/mcp_client.h"
#include "testlib/process_memory.h"
#include "testlib/program_process.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using ostrel::testlib::Clock;
using ostrel::testlib::ProgramProcess;

constexpr double kMiB = 1 << 20;

// The program over a copy of the basic fixture, with a session open.
struct Session {
  Session()
      : dir(ostrel::testlib::ScratchDir::create("ostrel-memory-bench-").value()),
        program(start(dir.path())) {
    if (!ostrel::testlib::copy_tree_writable(fs::path(OSTREL_FIXTURES_DIR) / "basic", dir.path())) std::abort();
    if (!ostrel::testlib::open_session(program, "bench")) std::abort();
    idle = ostrel::testlib::process_memory(program.pid()).value().resident_bytes;
  }

  static ProgramProcess start(const fs::path& data_dir) {
    auto started = ProgramProcess::start({.program = ostrel::testlib::beside_this_executable("ostrel-local-mcp"),
                                          .environment = {"OSTREL_DATA_DIR=" + data_dir.string()}});
    if (!started) std::abort();
    return std::move(*started);
  }

  double peak_above_idle_mib() {
    const auto memory = ostrel::testlib::process_memory(program.pid());
    return memory ? static_cast<double>(memory->peak_resident_bytes - idle) / kMiB : -1;
  }

  ostrel::testlib::ScratchDir dir;
  ProgramProcess program;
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
        if (!session.program.send_line(line)) return;
      }
      all_sent = true;
    });
    for (int i = 0; i < 30 && !all_sent; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int64_t answered = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (answered < requests && session.program.read_line(deadline)) ++answered;
    sender.join();
    if (answered != requests) state.SkipWithError("not every request was answered");
    peak = session.peak_above_idle_mib();
    session.program.finish(std::chrono::seconds(30));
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
    session.program.send_line(line);
    if (!session.program.read_line(Clock::now() + std::chrono::seconds(120))) state.SkipWithError("no answer");
    peak = session.peak_above_idle_mib();
    session.program.finish(std::chrono::seconds(30));
  }
  state.counters["peak_MiB"] = peak;
  state.counters["line_MiB"] = static_cast<double>(line.size()) / kMiB;
}
BENCHMARK(BM_SixtyMiBRequest)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
