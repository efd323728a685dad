// Latency of the program over stdio as a client sees it: from process start to the
// initialize answer, and a request's round trip on a running session. Each case
// reports the median ("p50_us") besides the mean.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testlib/mcp_client.h"
#include "testlib/program_process.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using ostrel::testlib::Clock;
using ostrel::testlib::ProgramProcess;

// The program, built beside this executable, over data_dir; standard error discarded.
ProgramProcess start_program(const fs::path& data_dir) {
  auto started = ProgramProcess::start({.program = ostrel::testlib::beside_this_executable("ostrel-local-mcp"),
                                        .environment = {"OSTREL_DATA_DIR=" + data_dir.string()}});
  if (!started) std::abort();
  return std::move(*started);
}

void report_median(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
}

void BM_StartToInitializeAnswer(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path();
  const std::string initialize = ostrel::testlib::initialize_request("bench");
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    ProgramProcess program = start_program(dir);
    program.send_line(initialize);
    const auto answer = program.read_line();
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (!answer) state.SkipWithError("no initialize answer");
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
    program.finish(std::chrono::seconds(30));
  }
  report_median(state, micros);
}
BENCHMARK(BM_StartToInitializeAnswer)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// One request's round trip on an initialized session over `data_dir`.
void round_trip(benchmark::State& state, const std::string& request,
                const fs::path& data_dir = fs::temp_directory_path()) {
  ProgramProcess program = start_program(data_dir);
  if (!ostrel::testlib::open_session(program, "bench")) {
    state.SkipWithError("no session");
    return;
  }
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    program.send_line(request);
    const auto answer = program.read_line();
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (!answer) state.SkipWithError("no answer");
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
  }
  report_median(state, micros);
  program.finish(std::chrono::seconds(30));
}

void BM_ToolsListRoundTrip(benchmark::State& state) {
  round_trip(state, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
}
BENCHMARK(BM_ToolsListRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PingRoundTrip(benchmark::State& state) { round_trip(state, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"); }
BENCHMARK(BM_PingRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A read of the fixture's page document, its Markdown rendered from the stored rows.
void BM_ReadDocumentRoundTrip(benchmark::State& state) {
  auto copy = ostrel::testlib::ScratchDir::create("ostrel-stdio-bench-");
  if (!copy || !ostrel::testlib::copy_tree_writable(fs::path(OSTREL_FIXTURES_DIR) / "basic", copy->path())) {
    state.SkipWithError("no fixture copy");
    return;
  }
  round_trip(state,
             ostrel::testlib::tool_call(1, "ostrel_read_document", {{"workspaceId", "basic"}, {"documentId", "doc"}}),
             copy->path());
}
BENCHMARK(BM_ReadDocumentRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
