// Peak memory of the program over stdio when a client pipelines heavy canvas reads:
// 200 reads of a board of 1,000 pen strokes of 50 points (about 1 MB of answer each),
// sent without waiting, by a client that reads the answers as they come or only once
// it has sent every request. Reports "peak_MiB" (the process's resident peak) and
// "idle_MiB" (resident once the session is open) besides the time.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "bench/fixture_program.h"
#include "testlib/mcp_client.h"
#include "testlib/pen_board.h"
#include "testlib/process_memory.h"
#include "testlib/program_process.h"

namespace {

using ostrel::testlib::Clock;

constexpr double kMiB = 1 << 20;
constexpr int kReads = 200;

// range(0): 1 when the client reads while it sends, 0 when it reads only afterwards.
void BM_PipelinedCanvasReads(benchmark::State& state) {
  const bool read_at_once = state.range(0) == 1;
  double peak = 0;
  double idle = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ostrel::bench::FixtureProgram served =
        ostrel::bench::serve_basic_fixture("ostrel-canvas-session-bench-", false, [](const auto& data_dir) {
          if (!ostrel::testlib::store_pen_board(data_dir, "basic", "pens", 1000, 50)) std::abort();
        });
    idle = static_cast<double>(ostrel::testlib::process_memory(served.program.pid()).value().resident_bytes) / kMiB;
    state.ResumeTiming();

    std::atomic<bool> all_sent = false;
    std::thread sender([&] {
      for (int64_t id = 1; id <= kReads; ++id) {
        if (!served.program.send_line(ostrel::testlib::tool_call(
                id, "ostrel_read_canvas", {{"workspaceId", "basic"}, {"documentId", "pens"}}))) {
          return;
        }
      }
      all_sent = true;
    });
    if (!read_at_once) {
      while (!all_sent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int answered = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(600);
    while (answered < kReads) {
      const auto line = served.program.read_line(deadline);
      if (!line) break;
      const nlohmann::json answer = nlohmann::json::parse(*line);
      const nlohmann::json* result = ostrel::testlib::structured(answer);
      if (result == nullptr || (*result)["elementCount"] != 1000) break;
      ++answered;
    }
    sender.join();
    if (answered != kReads) state.SkipWithError("not every read was answered with the board");
    state.PauseTiming();
    const auto memory = ostrel::testlib::process_memory(served.program.pid());
    peak = memory ? static_cast<double>(memory->peak_resident_bytes) / kMiB : -1;
    served.program.finish(std::chrono::seconds(30));
    state.ResumeTiming();
  }
  state.counters["peak_MiB"] = peak;
  state.counters["idle_MiB"] = idle;
}
BENCHMARK(BM_PipelinedCanvasReads)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
