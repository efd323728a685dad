/*
 * Places diagram nodes automatically. After validation, build_graph maps edges onto node indices,
 * and rank_layers gives each node a layer in Kahn's topological order. layout then turns layer and
 * place within the layer into box coordinates on a grid whose cells take the largest node size.
 * Nodes with explicit positions keep them but still occupy a slot. A cycle is accepted only when
 * every node is positioned, since then no computed coordinate is used.
 */
#include "edit/layout.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "edit/diagram_validation.h"
#include "params/limits.h"

namespace ostrel::edit {
namespace {

// Canvas units. kMargin shifts the first layer and slot away from the origin.
constexpr double kMargin = 100;
constexpr double kSlotGapTopToBottom = 80;
constexpr double kLayerGapTopToBottom = 100;
constexpr double kLayerGapLeftToRight = 120;
constexpr double kSlotGapLeftToRight = 80;

// Indexed by node. A parallel edge is listed again in successors and counted again in incoming,
// and a self-loop makes its node's incoming count never reach zero.
struct Graph {
  std::vector<std::vector<size_t>> successors;
  std::vector<size_t> incoming;
};

Result<Graph> build_graph(const std::vector<Node>& nodes, const std::vector<Edge>& edges) {
  std::unordered_map<std::string_view, size_t> index_of;
  index_of.reserve(nodes.size());
  // validate has made ids unique.
  for (size_t i = 0; i < nodes.size(); ++i) index_of.emplace(nodes[i].id, i);
  Graph graph{std::vector<std::vector<size_t>>(nodes.size()), std::vector<size_t>(nodes.size(), 0)};
  for (const Edge& edge : edges) {
    const auto source = index_of.find(edge.source);
    if (source == index_of.end()) return fail("Unknown source shape: " + edge.source);
    const auto target = index_of.find(edge.target);
    if (target == index_of.end()) return fail("Unknown target shape: " + edge.target);
    graph.successors[source->second].push_back(target->second);
    ++graph.incoming[target->second];
  }
  return graph;
}

// Each node's layer: the length of the longest edge path leading to it (Kahn's
// order). The second value tells whether every node was reached, i.e. no cycle.
std::pair<std::vector<size_t>, bool> rank_layers(Graph graph) {
  // The graph is taken by value because the loop consumes incoming. A node is queued only after
  // all its predecessors are popped, so its layer is final by then. With edges a→b, b→c and a→c, c
  // gets max(1, 2) = 2. Nodes on or behind a cycle are never popped, which leaves processed below
  // count.
  const size_t count = graph.incoming.size();
  std::vector<size_t> layer(count, 0);
  std::deque<size_t> queue;
  for (size_t i = 0; i < count; ++i) {
    if (graph.incoming[i] == 0) queue.push_back(i);
  }
  size_t processed = 0;
  while (!queue.empty()) {
    const size_t u = queue.front();
    queue.pop_front();
    ++processed;
    for (size_t v : graph.successors[u]) {
      layer[v] = std::max(layer[v], layer[u] + 1);
      if (--graph.incoming[v] == 0) queue.push_back(v);
    }
  }
  return {std::move(layer), processed == count};
}

}  // namespace

Result<std::vector<canvas::Box>> layout(const std::vector<Node>& nodes, const std::vector<Edge>& edges,
                                Direction direction) {
  if (auto valid = validate(nodes, edges); !valid) return std::unexpected(valid.error());
  if (nodes.empty()) return fail("A diagram requires at least one node");
  auto graph = build_graph(nodes, edges);
  if (!graph) return std::unexpected(graph.error());
  auto [layer, acyclic] = rank_layers(std::move(*graph));
  if (!acyclic && !std::ranges::all_of(nodes, [](const Node& node) { return node.position.has_value(); })) {
    return fail("Cyclic diagrams require explicit positions for every node");
  }

  const size_t layer_count = *std::ranges::max_element(layer) + 1;
  std::vector<std::vector<size_t>> layers(layer_count);
  for (size_t i = 0; i < nodes.size(); ++i) layers[layer[i]].push_back(i);
  size_t widest = 0;
  for (const auto& members : layers) widest = std::max(widest, members.size());

  // Cells never shrink below the defaults. Each computed box is at most one cell wide, and slots
  // and layers are a cell plus a gap apart, so computed boxes cannot overlap.
  double column_width = limits::kNodeWidthDefault;
  double row_height = limits::kNodeHeightDefault;
  for (const Node& node : nodes) {
    if (!node.size) continue;
    column_width = std::max(column_width, (*node.size)[0]);
    row_height = std::max(row_height, (*node.size)[1]);
  }

  std::vector<canvas::Box> boxes(nodes.size());
  for (size_t l = 0; l < layers.size(); ++l) {
    const size_t n = layers[l].size();
    for (size_t k = 0; k < n; ++k) {
      const size_t i = layers[l][k];
      const Node& node = nodes[i];
      canvas::Box& box = boxes[i];
      box.w = node.size ? (*node.size)[0] : limits::kNodeWidthDefault;
      box.h = node.size ? (*node.size)[1] : limits::kNodeHeightDefault;
      if (node.position) {
        box.x = (*node.position)[0];
        box.y = (*node.position)[1];
        continue;
      }
      // Centres shorter layers on the widest. With widest 3, a single node gets slot 1.0, and two
      // nodes get 0.5 and 1.5. widest is at least n, so the size_t subtraction cannot wrap.
      const double slot = static_cast<double>(widest - n) * 0.5 + static_cast<double>(k);
      const double rank = static_cast<double>(l);
      // Top to bottom puts slots along x and layers along y. Left to right swaps the axes and
      // their gaps.
      if (direction == Direction::kTopToBottom) {
        box.x = slot * (column_width + kSlotGapTopToBottom) + kMargin;
        box.y = rank * (row_height + kLayerGapTopToBottom) + kMargin;
      } else {
        box.x = rank * (column_width + kLayerGapLeftToRight) + kMargin;
        box.y = slot * (row_height + kSlotGapLeftToRight) + kMargin;
      }
    }
  }
  return boxes;
}

}  // namespace ostrel::edit
