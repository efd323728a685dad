// Cost of the largest diagram the limits allow (200 nodes, 500 edges, labels filling
// the combined limit): its validation, its layout in both directions, building it in
// memory, creating it through the storage handle, and creating and reading it back
// through the program over stdio.

#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench/bench_workspace.h"
#include "bench/fixture_program.h"
#include "crdt/state_vector.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/updates/encoder.h"
#include "edit/diagram_validation.h"
#include "edit/layout.h"
#include "storage/docs/doc_rows.h"
#include "storage/ops/create_diagram.h"
#include "testlib/mcp_client.h"
#include "testlib/program_process.h"

namespace {

using nlohmann::json;
using ostrel::CreateDiagram;
using ostrel::testlib::Clock;
using ostrel::testlib::ProgramProcess;

constexpr int kNodes = 200;
constexpr int kEdges = 500;
// 700 labels of 142 bytes: 99,400 bytes, just within the combined limit.
constexpr size_t kLabelBytes = 142;

// An acyclic diagram: each edge runs from a node to one a few places after it.
CreateDiagram largest_diagram(const std::string& workspace_id, const std::string& document_id) {
  CreateDiagram request{.workspace_id = workspace_id, .title = "Largest", .document_id = document_id};
  for (int i = 0; i < kNodes; ++i) {
    request.nodes.push_back(ostrel::Node{.id = "n" + std::to_string(i), .text = std::string(kLabelBytes, 'n')});
  }
  for (int e = 0; e < kEdges; ++e) {
    const int source = e % 190;
    const int target = source + 1 + e % 7 + e / 190;
    request.edges.push_back(ostrel::Edge{.id = "e" + std::to_string(e),
                                         .source = "n" + std::to_string(source),
                                         .target = "n" + std::to_string(target),
                                         .text = std::string(kLabelBytes, 'e')});
  }
  return request;
}

// The request as tool arguments.
json arguments_of(const CreateDiagram& request) {
  json nodes = json::array();
  for (const auto& node : request.nodes) nodes.push_back({{"id", node.id}, {"text", node.text}});
  json edges = json::array();
  for (const auto& edge : request.edges) {
    edges.push_back({{"id", edge.id}, {"source", edge.source}, {"target", edge.target}, {"text", edge.text}});
  }
  return {{"workspaceId", request.workspace_id},
          {"title", request.title},
          {"documentId", *request.document_id},
          {"nodes", std::move(nodes)},
          {"edges", std::move(edges)}};
}

void BM_ValidateLargestDiagram(benchmark::State& state) {
  const CreateDiagram request = largest_diagram("bench", "d");
  for (auto _ : state) {
    if (!ostrel::edit::validate(request.nodes, request.edges)) std::abort();
  }
}
BENCHMARK(BM_ValidateLargestDiagram)->Unit(benchmark::kMicrosecond);

void BM_LayoutLargestDiagram(benchmark::State& state) {
  CreateDiagram request = largest_diagram("bench", "d");
  request.direction = state.range(0) == 0 ? ostrel::Direction::kTopToBottom : ostrel::Direction::kLeftToRight;
  for (auto _ : state) {
    auto boxes = ostrel::edit::layout(request.nodes, request.edges, request.direction);
    if (!boxes) std::abort();
    benchmark::DoNotOptimize(boxes->data());
  }
}
BENCHMARK(BM_LayoutLargestDiagram)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Layout, the new document, 700 element upserts, and the update that would be stored.
void BM_BuildLargestDiagram(benchmark::State& state) {
  const CreateDiagram request = largest_diagram("bench", "d");
  for (auto _ : state) {
    auto doc = ostrel::storage::build_diagram(request, "d", "Largest");
    if (!doc) std::abort();
    const crdt::Transaction txn = doc->transact();
    benchmark::DoNotOptimize(crdt::encode_state_diff_v1(txn, crdt::StateVector()));
  }
}
BENCHMARK(BM_BuildLargestDiagram)->Unit(benchmark::kMillisecond);

void fill_workspace(ostrel::bench::WorkspaceRows& rows) {
  crdt::Doc root;
  const crdt::MapRef meta = root.get_or_insert_map("meta");
  {
    crdt::TransactionMut txn = root.transact_mut();
    meta.insert(txn, "name", "Bench");
    meta.insert(txn, "pages", crdt::ArrayPrelim());
  }
  const crdt::Transaction txn = root.transact();
  if (!ostrel::storage::append_update(rows.connection(), "bench", crdt::encode_state_diff_v1(txn, crdt::StateVector()))) {
    std::abort();
  }
}

// The whole write: checks, build, backup, three appended updates, readback, commit.
// Each iteration creates one more diagram in the same workspace.
void BM_CreateLargestDiagram(benchmark::State& state) {
  const ostrel::bench::BenchWorkspace workspace("bench", fill_workspace, ostrel::bench::BenchWorkspace::Writes::kOn);
  int next = 0;
  for (auto _ : state) {
    auto created = workspace.storage().create_diagram(largest_diagram("bench", "d" + std::to_string(next++)));
    if (!created || (*created)["alreadyExists"] != false) std::abort();
  }
}
BENCHMARK(BM_CreateLargestDiagram)->Unit(benchmark::kMillisecond)->Iterations(20);

// Sends one request line and times it to its answer, which must not be an error.
double timed_call(ProgramProcess& program, const std::string& request) {
  const auto start = Clock::now();
  program.send_line(request);
  const auto answer = program.read_line();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (!answer || ostrel::testlib::is_tool_error(json::parse(*answer))) std::abort();
  return elapsed;
}

void BM_CreateLargestDiagramOverStdio(benchmark::State& state) {
  ostrel::bench::FixtureProgram session = ostrel::bench::serve_basic_fixture("ostrel-diagram-bench-", true);
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string request = ostrel::testlib::tool_call(
        next + 1, "ostrel_create_diagram", arguments_of(largest_diagram("basic", "d" + std::to_string(next))));
    ++next;
    state.ResumeTiming();
    state.SetIterationTime(timed_call(session.program, request));
  }
  session.program.finish(std::chrono::seconds(30));
}
BENCHMARK(BM_CreateLargestDiagramOverStdio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ReadLargestCanvasOverStdio(benchmark::State& state) {
  ostrel::bench::FixtureProgram session = ostrel::bench::serve_basic_fixture("ostrel-diagram-bench-", true);
  timed_call(session.program,
             ostrel::testlib::tool_call(1, "ostrel_create_diagram", arguments_of(largest_diagram("basic", "big"))));
  const std::string read =
      ostrel::testlib::tool_call(2, "ostrel_read_canvas", {{"workspaceId", "basic"}, {"documentId", "big"}});
  for (auto _ : state) state.SetIterationTime(timed_call(session.program, read));
  session.program.finish(std::chrono::seconds(30));
}
BENCHMARK(BM_ReadLargestCanvasOverStdio)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
