// Cost of the largest canvas writes: an edit of 1,000 objects of every kind (shapes,
// connectors, strokes, curves, link cards, frames) on an empty board, and an eraser
// sweep over a board of 1,000 pen strokes of 50 points with the longest path the
// sweep budget allows. Each runs through the storage handle, where the time minus
// the request's validation is the time the write lock is held, and through the
// program over stdio.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/fixture_program.h"
#include "edit/edit_validation.h"
#include "edit/tool_requests.h"
#include "storage/storage.h"
#include "testlib/mcp_client.h"
#include "testlib/pen_board.h"
#include "testlib/program_process.h"
#include "testlib/scratch_dir.h"
#include "testlib/storage_handle.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ostrel::testlib::Clock;

constexpr const char* kWorkspace = "basic";
constexpr int kStrokes = 1000;
constexpr int kStrokePoints = 50;
// 1,000 strokes of 50 points against 40 path points: exactly the sweep budget.
constexpr int kPathPoints = 40;

// Same prefix-and-number ids as the protection benchmark, taking int indices: id("n", 7) is "n7".
std::string id(const char* prefix, int i) { return prefix + std::to_string(i); }

// The most shapes (200) and connectors (500) an edit may carry, 150 strokes, 50
// curves, 50 link cards (half to the document "doc") and 50 frames of 4 shapes each.
ostrel::EditCanvas thousand_objects(const std::string& document_id) {
  // 200 + 500 + 150 + 50 + 50 + 50 objects make the 1,000 ids that BM_EditThousandObjects expects
  // back in upsertedIds.
  ostrel::EditCanvas edit{.workspace_id = kWorkspace, .document_id = document_id};
  for (int i = 0; i < 200; ++i) {
    edit.nodes.push_back(ostrel::Node{.id = id("n", i),
                                      .text = "Shape " + std::to_string(i),
                                      .position = ostrel::Pair{(i % 20) * 300.0, (i / 20) * 200.0}});
  }
  for (int i = 0; i < 500; ++i) {
    // Edge i leaves node i mod 200 and targets the node 1 + i/200 further on, so the first 200
    // edges link neighbours, the next 200 skip one and the last 100 skip two; edge 450, for
    // example, runs from n50 to n53.
    const int source = i % 200;
    edit.edges.push_back(
        ostrel::Edge{.id = id("e", i), .source = id("n", source), .target = id("n", (source + 1 + i / 200) % 200)});
  }
  for (int i = 0; i < 150; ++i) {
    std::vector<std::vector<double>> points;
    // Each stroke is a 20-point line with y from 5000 to 5057, shifted 10 units along x per
    // stroke.
    for (int p = 0; p < 20; ++p) points.push_back({i * 10.0 + p, 5000.0 + p * 3});
    edit.strokes.push_back(ostrel::Stroke{.id = id("s", i), .points = std::move(points)});
  }
  for (int i = 0; i < 50; ++i) {
    edit.curves.push_back(
        ostrel::Curve{.id = id("c", i), .source = {i * 40.0, 6000}, .target = {i * 40.0 + 30, 6100}, .label = "c"});
  }
  for (int i = 0; i < 50; ++i) {
    // Even indices get an external URL and odd ones the document "doc", 25 of each.
    ostrel::LinkTarget target =
        i % 2 == 0 ? ostrel::LinkTarget{ostrel::LinkTarget::External{"https://example.com/" + std::to_string(i)}}
                   : ostrel::LinkTarget{ostrel::LinkTarget::Document{"doc"}};
    edit.links.push_back(ostrel::Link{.id = id("l", i), .target = std::move(target), .position = {i * 500.0, 7000}});
  }
  for (int i = 0; i < 50; ++i) {
    std::vector<std::string> children;
    // Frame i holds shapes n(4i) to n(4i+3), so the 50 frames cover n0 to n199 once each.
    for (int c = 0; c < 4; ++c) children.push_back(id("n", i * 4 + c));
    edit.frames.push_back(ostrel::Frame{
        .id = id("f", i), .title = id("Frame ", i), .bounds = {i * 100.0, 8000, 90, 90}, .child_ids = children});
  }
  return edit;
}

// 1,000 horizontal strokes of 50 points, 10 units apart.
ostrel::DrawPen thousand_strokes(const std::string& document_id) {
  return ostrel::testlib::pen_strokes(kWorkspace, document_id, kStrokes, kStrokePoints);
}

// A vertical zigzag beside the strokes that crosses the last hundred of them.
ostrel::EraseCanvas sweep(const std::string& document_id) {
  ostrel::EraseCanvas erase{.workspace_id = kWorkspace, .document_id = document_id, .radius = 2, .confirm = true};
  // Even points sit at x 90 and odd ones at x 110, stepping 25 in y from 9000 to 9975, so every
  // segment crosses x 100 on a diagonal.
  for (int p = 0; p < kPathPoints; ++p) erase.path.push_back({p % 2 == 0 ? 90.0 : 110.0, 9000.0 + p * 25});
  return erase;
}

// Rebuilds the tool's JSON arguments from only the fields thousand_objects sets; position and
// child_ids are dereferenced, so every node and frame must carry them.
json edit_arguments(const ostrel::EditCanvas& edit) {
  json nodes = json::array();
  for (const auto& n : edit.nodes) nodes.push_back({{"id", n.id}, {"text", n.text}, {"position", *n.position}});
  json edges = json::array();
  for (const auto& e : edit.edges) edges.push_back({{"id", e.id}, {"source", e.source}, {"target", e.target}});
  json strokes = json::array();
  for (const auto& s : edit.strokes) strokes.push_back({{"id", s.id}, {"points", s.points}});
  json curves = json::array();
  for (const auto& c : edit.curves) {
    curves.push_back({{"id", c.id}, {"source", c.source}, {"target", c.target}, {"label", c.label}});
  }
  json links = json::array();
  for (const auto& l : edit.links) {
    json target = std::holds_alternative<ostrel::LinkTarget::External>(l.target.variant)
                      ? json{{"kind", "external"}, {"url", std::get<0>(l.target.variant).url}}
                      : json{{"kind", "document"}, {"documentId", std::get<1>(l.target.variant).document_id}};
    links.push_back({{"id", l.id}, {"target", target}, {"position", l.position}});
  }
  json frames = json::array();
  for (const auto& f : edit.frames) {
    frames.push_back({{"id", f.id}, {"title", f.title}, {"bounds", f.bounds}, {"childIds", *f.child_ids}});
  }
  return {{"workspaceId", edit.workspace_id},
          {"documentId", edit.document_id},
          {"nodes", nodes},
          {"edges", edges},
          {"strokes", strokes},
          {"curves", curves},
          {"links", links},
          {"frames", frames}};
}

json pen_arguments(const ostrel::DrawPen& pen) {
  json strokes = json::array();
  for (const auto& s : pen.strokes) strokes.push_back({{"id", s.id}, {"points", s.points}});
  return {{"workspaceId", pen.workspace_id}, {"documentId", pen.document_id}, {"strokes", strokes}};
}

json erase_arguments(const ostrel::EraseCanvas& erase) {
  // sweep always sets confirm, so sending a literal true matches the request used through storage.
  return {{"workspaceId", erase.workspace_id},
          {"documentId", erase.document_id},
          {"path", erase.path},
          {"radius", erase.radius},
          {"confirm", true}};
}

// A copy of the basic fixture with writes enabled, and its storage handle.
struct FixtureData {
  ostrel::testlib::ScratchDir dir;
  ostrel::Storage storage;
};

// Copies the basic fixture into a new scratch folder and opens storage with writes on; any failure
// aborts, so no benchmark times a partial setup.
FixtureData fixture_data() {
  auto dir = ostrel::testlib::ScratchDir::create("ostrel-canvas-bench-");
  if (!dir || !ostrel::testlib::copy_tree_writable(fs::path(OSTREL_FIXTURES_DIR) / "basic", dir->path())) std::abort();
  auto storage = ostrel::testlib::open_storage(dir->path(), {.writes = true, .system_processes = true});
  if (!storage) std::abort();
  // dir is declared before storage, so the handle is destroyed before the folder is.
  return FixtureData{std::move(*dir), std::move(*storage)};
}

// A new empty board, untimed.
std::string new_board(const ostrel::Storage& storage, int n) {
  // The caller's n keeps each iteration on a board of its own, named board0, board1 and so on.
  const std::string document_id = id("board", n);
  if (!storage.create(kWorkspace, "Bench board", "", ostrel::Mode::kWideboard, document_id)) std::abort();
  return document_id;
}

void BM_ValidateThousandObjectEdit(benchmark::State& state) {
  const ostrel::EditCanvas edit = thousand_objects("board");
  for (auto _ : state) {
    // Any rejection aborts, so the timing holds only for an edit that passes.
    if (!ostrel::edit::validate_edit(edit)) std::abort();
  }
}
BENCHMARK(BM_ValidateThousandObjectEdit)->Unit(benchmark::kMillisecond);

void BM_EditThousandObjects(benchmark::State& state) {
  FixtureData data = fixture_data();
  int next = 0;
  for (auto _ : state) {
    // Creating the board and building the edit sit outside the timing; only edit_canvas is
    // measured.
    state.PauseTiming();
    const ostrel::EditCanvas edit = thousand_objects(new_board(data.storage, next++));
    state.ResumeTiming();
    auto result = data.storage.edit_canvas(edit);
    // The answer must name all 1,000 objects as upserted, or the run aborts.
    if (!result || (*result)["upsertedIds"].size() != 1000) std::abort();
  }
}
BENCHMARK(BM_EditThousandObjects)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EraseSweepOverThousandStrokes(benchmark::State& state) {
  FixtureData data = fixture_data();
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string board = new_board(data.storage, next++);
    // The 1,000 strokes are written untimed through into_edit; only the erase is timed, and it
    // must delete something.
    if (!data.storage.edit_canvas(ostrel::edit::into_edit(thousand_strokes(board)))) std::abort();
    const ostrel::EraseCanvas erase = sweep(board);
    state.ResumeTiming();
    auto result = data.storage.erase_canvas(erase);
    if (!result || (*result)["deletedIds"].empty()) std::abort();
  }
}
BENCHMARK(BM_EraseSweepOverThousandStrokes)->Unit(benchmark::kMillisecond)->Iterations(5);

// The program over its own copy of the basic fixture with writes enabled.
struct StdioSession {
  // Each session starts its own program over its own fixture copy; next_id numbers the requests
  // from 1 in sending order.
  ostrel::bench::FixtureProgram served = ostrel::bench::serve_basic_fixture("ostrel-canvas-bench-", true);
  int next_id = 1;

  // Sends one tool call and waits for its answer, which must not be an error;
  // returns the seconds it took.
  double call(const std::string& tool, const json& arguments) {
    const std::string request = ostrel::testlib::tool_call(next_id++, tool, arguments);
    const auto start = Clock::now();
    served.program.send_line(request);
    // The next line read is taken as this request's answer, which holds because call waits for it
    // before anything else is sent.
    const auto answer = served.program.read_line();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (!answer || ostrel::testlib::is_tool_error(json::parse(*answer))) std::abort();
    return elapsed;
  }

  std::string new_board(int n) {
    const std::string document_id = id("board", n);
    // Goes through call, so a failed creation aborts, but its time is discarded.
    call("ostrel_create_document", {{"workspaceId", kWorkspace},
                                    {"title", "Bench board"},
                                    {"content", ""},
                                    {"mode", "wideboard"},
                                    {"documentId", document_id}});
    return document_id;
  }
};

void BM_EditThousandObjectsOverStdio(benchmark::State& state) {
  StdioSession session;
  int next = 0;
  for (auto _ : state) {
    const json arguments = edit_arguments(thousand_objects(session.new_board(next++)));
    // With manual time, only the edit call counts; building the arguments and creating the board
    // are left out.
    state.SetIterationTime(session.call("ostrel_edit_canvas", arguments));
  }
  // The program is finished after the loop, given up to 30 seconds to exit.
  session.served.program.finish(std::chrono::seconds(30));
}
BENCHMARK(BM_EditThousandObjectsOverStdio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EraseSweepOverThousandStrokesOverStdio(benchmark::State& state) {
  StdioSession session;
  int next = 0;
  for (auto _ : state) {
    const std::string board = session.new_board(next++);
    // The pen strokes are drawn in a separate call whose time is discarded; only the erase sets
    // the iteration time.
    session.call("ostrel_draw_pen", pen_arguments(thousand_strokes(board)));
    state.SetIterationTime(session.call("ostrel_erase_canvas", erase_arguments(sweep(board))));
  }
  session.served.program.finish(std::chrono::seconds(30));
}
BENCHMARK(BM_EraseSweepOverThousandStrokesOverStdio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
