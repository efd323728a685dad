// One canvas call on a large board, each in a fresh run of the built program, as a
// client that starts the program for one request sees it: reading the canvas, adding
// one shape and adding 200 shapes to boards of 1,000 and 10,000 elements (four pen
// strokes of 12 points to each shape), and reading a board of 1,000 pen strokes of
// 50 points. The time is that of the call alone (the handshake is not timed);
// "peak_MiB" is the process's resident peak (VmHWM), the largest over the runs. The
// boards are built once through the storage handle, untimed.
// The program is OSTREL_BINARY, or else ostrel-local-mcp beside this executable.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "params/canvas_params.h"
#include "storage/storage.h"
#include "testlib/mcp_client.h"
#include "testlib/process_memory.h"
#include "testlib/program_process.h"
#include "testlib/scratch_dir.h"
#include "testlib/storage_handle.h"

namespace {

using ostrel::Result;
namespace fs = std::filesystem;
using json = nlohmann::json;
using ostrel::testlib::Clock;

constexpr const char* kWorkspace = "basic";
constexpr const char* kBoard = "scale-board";
constexpr double kMiB = 1 << 20;
constexpr size_t kStrokesPerEdit = 1000;
constexpr size_t kShapesPerEdit = 200;

struct BoardShape {
  int strokes = 0;
  int shapes = 0;
  int points = 0;  // per stroke

  auto operator<=>(const BoardShape&) const = default;
};

std::string program_path() {
  if (const char* given = std::getenv("OSTREL_BINARY")) return given;
  return ostrel::testlib::beside_this_executable("ostrel-local-mcp");
}

template <class T>
void or_abort(const Result<T>& result, const char* what) {
  if (result) return;
  std::fprintf(stderr, "%s: %s\n", what, result.error().chain().c_str());
  std::abort();
}

// A copy of the basic fixture holding the board document; any failure aborts.
class Board {
 public:
  explicit Board(const BoardShape& shape) {
    auto dir = ostrel::testlib::ScratchDir::create("ostrel-canvas-scale-bench-");
    if (!dir || !ostrel::testlib::copy_tree_writable(fs::path(OSTREL_FIXTURES_DIR) / "basic", dir->path())) {
      std::abort();
    }
    dir_ = std::make_unique<ostrel::testlib::ScratchDir>(std::move(*dir));
    auto storage = ostrel::testlib::open_storage(dir_->path(), {.writes = true});
    or_abort(storage, "storage");
    or_abort(storage->create(kWorkspace, "Scale board", "", ostrel::Mode::kWideboard, kBoard), "board");
    std::vector<ostrel::Stroke> strokes;
    for (int i = 0; i < shape.strokes; ++i) {
      std::vector<std::vector<double>> points;
      for (int p = 0; p < shape.points; ++p) points.push_back({(i % 100) * 40.0 + p * 2, (i / 100) * 30.0 + p % 5});
      strokes.push_back(ostrel::Stroke{.id = "pen" + std::to_string(i), .points = std::move(points)});
    }
    for (size_t start = 0; start < strokes.size(); start += kStrokesPerEdit) {
      ostrel::EditCanvas edit{.workspace_id = kWorkspace, .document_id = kBoard};
      const size_t end = std::min(strokes.size(), start + kStrokesPerEdit);
      edit.strokes.assign(strokes.begin() + static_cast<ptrdiff_t>(start),
                          strokes.begin() + static_cast<ptrdiff_t>(end));
      or_abort(storage->edit_canvas(edit), "strokes");
    }
    for (int start = 0; start < shape.shapes; start += static_cast<int>(kShapesPerEdit)) {
      ostrel::EditCanvas edit{.workspace_id = kWorkspace, .document_id = kBoard};
      for (int i = start; i < std::min(shape.shapes, start + static_cast<int>(kShapesPerEdit)); ++i) {
        edit.nodes.push_back(ostrel::Node{.id = "shape" + std::to_string(i),
                                          .text = "Shape " + std::to_string(i),
                                          .position = ostrel::Pair{(i % 50) * 300.0, 20000.0 + (i / 50) * 200.0}});
      }
      or_abort(storage->edit_canvas(edit), "shapes");
    }
    database_bytes_ = fs::file_size(dir_->path() / "workspaces" / "local" / kWorkspace / "storage.db");
  }

  const fs::path& data_dir() const { return dir_->path(); }
  double database_mib() const { return static_cast<double>(database_bytes_) / kMiB; }

 private:
  std::unique_ptr<ostrel::testlib::ScratchDir> dir_;
  uintmax_t database_bytes_ = 0;
};

const Board& board(const BoardShape& shape) {
  static std::map<BoardShape, Board> boards;
  auto found = boards.find(shape);
  if (found == boards.end()) found = boards.try_emplace(shape, shape).first;
  return found->second;
}

struct Call {
  double seconds = 0;
  double peak_mib = 0;
  double answer_mib = 0;
};

// Starts the program over data_dir, opens a session and times one tool call, which
// must succeed; the process's resident peak is read once the answer is in.
Call fresh_call(const fs::path& data_dir, const std::string& tool, const json& arguments) {
  auto program = ostrel::testlib::ProgramProcess::start(
      {.program = program_path(),
       .environment = {"OSTREL_DATA_DIR=" + data_dir.string(), "OSTREL_ENABLE_WRITES=1"}});
  if (!program || !ostrel::testlib::open_session(*program, "bench")) std::abort();
  const auto start = Clock::now();
  program->send_line(ostrel::testlib::tool_call(1, tool, arguments));
  const auto answer = program->read_line(Clock::now() + std::chrono::minutes(5));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!answer || ostrel::testlib::is_tool_error(json::parse(*answer))) std::abort();
  const auto memory = ostrel::testlib::process_memory(program->pid());
  if (!memory) std::abort();
  program->finish(std::chrono::seconds(30));
  return {seconds, static_cast<double>(memory->peak_resident_bytes) / kMiB,
          static_cast<double>(answer->size()) / kMiB};
}

void run_fresh_calls(benchmark::State& state, const Board& board, const std::function<json()>& arguments,
                     const std::string& tool) {
  Call worst;
  for (auto _ : state) {
    const Call call = fresh_call(board.data_dir(), tool, arguments());
    state.SetIterationTime(call.seconds);
    worst.peak_mib = std::max(worst.peak_mib, call.peak_mib);
    worst.answer_mib = call.answer_mib;
  }
  state.counters["peak_MiB"] = worst.peak_mib;
  state.counters["answer_MiB"] = worst.answer_mib;
  state.counters["db_MiB"] = board.database_mib();
}

BoardShape mixed_board(int64_t elements) {
  return {.strokes = static_cast<int>(elements * 4 / 5), .shapes = static_cast<int>(elements / 5), .points = 12};
}

json canvas_arguments() { return {{"workspaceId", kWorkspace}, {"documentId", kBoard}}; }

// range(0) elements.
void BM_ReadCanvasFresh(benchmark::State& state) {
  run_fresh_calls(state, board(mixed_board(state.range(0))), canvas_arguments, "ostrel_read_canvas");
}
BENCHMARK(BM_ReadCanvasFresh)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// range(0) elements, range(1) new shapes a call; every call adds shapes of new ids.
void BM_AddShapesFresh(benchmark::State& state) {
  const int added = static_cast<int>(state.range(1));
  int next = 0;
  const auto arguments = [&] {
    json nodes = json::array();
    for (int i = 0; i < added; ++i, ++next) {
      nodes.push_back({{"id", "added" + std::to_string(next)},
                       {"text", "Added"},
                       {"position", {(next % 50) * 300.0, -1000.0 - (next / 50) * 200.0}}});
    }
    json edit = canvas_arguments();
    edit["nodes"] = std::move(nodes);
    return edit;
  };
  run_fresh_calls(state, board(mixed_board(state.range(0))), arguments, "ostrel_edit_canvas");
}
BENCHMARK(BM_AddShapesFresh)
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({10000, 200})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// 1,000 pen strokes of 50 points, about 1 MB of answer.
void BM_ReadPenBoardFresh(benchmark::State& state) {
  run_fresh_calls(state, board({.strokes = 1000, .shapes = 0, .points = 50}), canvas_arguments,
                  "ostrel_read_canvas");
}
BENCHMARK(BM_ReadPenBoardFresh)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
