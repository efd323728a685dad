// Cost of turning a large canvas edit's arguments into its parameter value, and of
// building the largest input schema document from scratch.

#include <cstdint>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "params/tool_params.h"

namespace {

// An edit with n shapes, n connectors and n strokes of 100 points each.
nlohmann::json make_edit_arguments(int64_t n) {
  // Every element of each shape, connector and stroke below goes into these three arrays, so the
  // result has n of each.
  nlohmann::json nodes = nlohmann::json::array();
  nlohmann::json edges = nlohmann::json::array();
  nlohmann::json strokes = nlohmann::json::array();
  for (int64_t i = 0; i < n; ++i) {
    // The node id is reused as each edge's source, and every edge targets n0, so for i = 0 the
    // edge runs from n0 back to n0.
    const std::string id = "n" + std::to_string(i);
    nodes.push_back({{"id", id},
                     {"text", "Label " + id},
                     {"shape", "ellipse"},
                     {"position", {i * 10.5, i * 3.25}},
                     {"fillColor", {{"light", "#eef2ff"}, {"dark", "#1e293b"}}},
                     {"fontSize", 18}});
    edges.push_back({{"id", "e" + std::to_string(i)}, {"source", id}, {"target", "n0"}, {"endEndpoint", "arrow"}});
    nlohmann::json points = nlohmann::json::array();
    // Each point is three numbers; at n = 1000 the edit carries 100,000 points, or 300,000
    // numbers.
    for (int p = 0; p < 100; ++p) points.push_back({p * 1.5, p * 0.5, 0.5});
    strokes.push_back({{"id", "s" + std::to_string(i)}, {"points", std::move(points)}, {"color", "#000000"}});
  }
  return {{"workspaceId", "w"}, {"documentId", "d"}, {"nodes", nodes}, {"edges", edges}, {"strokes", strokes}};
}

void BM_DecodeEditCanvas(benchmark::State& state) {
  // Built once, outside the timed loop, so each iteration measures only the decoding.
  const std::optional<nlohmann::json> arguments = make_edit_arguments(state.range(0));
  for (auto _ : state) {
    auto edit = ostrel::decode_parameters<ostrel::EditCanvas>(arguments);
    benchmark::DoNotOptimize(edit);
  }
  // Three items per n, one shape, connector and stroke each: Arg(1000) counts 3,000 items per
  // iteration, and stroke points are not counted apart.
  state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}
BENCHMARK(BM_DecodeEditCanvas)->Arg(10)->Arg(1000);

void BM_BuildEditCanvasSchema(benchmark::State& state) {
  for (auto _ : state) {
    // The schema is built anew on every iteration, and DoNotOptimize keeps the result from being
    // dropped.
    nlohmann::json schema = ostrel::input_schema_for<ostrel::EditCanvas>();
    benchmark::DoNotOptimize(schema);
  }
}
BENCHMARK(BM_BuildEditCanvasSchema);

}  // namespace
