/*
 * Validates a batch of diagram nodes and edges before anything is built, stopping at the first
 * failure. check_object serves nodes and edges with one seen-set and one running label total, so a
 * node and an edge may not share an id and all their labels count against the same limit. Per-node
 * values and edge endpoints are checked only after every id and label has passed.
 */
#include "edit/diagram_validation.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "canvas/canvas_limits.h"
#include "canvas/color_rules.h"
#include "params/id_rule.h"
#include "params/limits.h"

namespace ostrel::edit {
namespace {

// Checks one id and label, and counts the label into total.
Result<void> check_object(std::string_view id, std::string_view label, std::unordered_set<std::string_view>& seen,
                          size_t& total) {
  // The id rule is tested before uniqueness; the set stores views into the caller's ids, which
  // outlive it.
  if (!is_valid_id(id)) return fail("Invalid surface element ID: " + std::string(id));
  if (!seen.insert(id).second) return fail("Duplicate node/edge ID: " + std::string(id));
  // Lengths are in bytes, so a label of multi-byte characters reaches the limit in fewer
  // characters.
  if (label.size() > limits::kLabelMaxBytes) {
    return fail("Element label is longer than " OSTREL_TEXT(OSTREL_LABEL_MAX_BYTES) " UTF-8 bytes: " + std::string(id));
  }
  total += label.size();
  return {};
}

// Each optional value is checked only when present; position and size need both components in
// range.
Result<void> check_node_values(const Node& node) {
  for (const std::optional<Color>* color : {&node.fill_color, &node.stroke_color, &node.text_color}) {
    if (auto checked = canvas::check_optional_color(*color); !checked) return checked;
  }
  if (node.font_size && !canvas::in_range(*node.font_size, limits::kFontSizeMin, limits::kFontSizeMax)) {
    return fail("fontSize must be " OSTREL_TEXT(OSTREL_FONT_SIZE_MIN) ".." OSTREL_TEXT(OSTREL_FONT_SIZE_MAX));
  }
  const auto is_coordinate = [](double value) {
    return canvas::in_range(value, -limits::kCanvasCoordinateMax, limits::kCanvasCoordinateMax);
  };
  if (node.position && !(is_coordinate((*node.position)[0]) && is_coordinate((*node.position)[1]))) {
    return fail("Invalid node position");
  }
  const auto is_side = [](double value) { return canvas::in_range(value, limits::kNodeSideMin, limits::kNodeSideMax); };
  if (node.size && !(is_side((*node.size)[0]) && is_side((*node.size)[1]))) {
    return fail("Node dimensions must be " OSTREL_TEXT(OSTREL_NODE_SIDE_MIN) ".." OSTREL_TEXT(OSTREL_NODE_SIDE_MAX));
  }
  return {};
}

}  // namespace

Result<void> validate(const std::vector<Node>& nodes, const std::vector<Edge>& edges) {
  if (nodes.size() > limits::kDiagramNodesMax || edges.size() > limits::kDiagramEdgesMax) {
    return fail("At most " OSTREL_TEXT(OSTREL_DIAGRAM_NODES_MAX) " nodes and "
                OSTREL_TEXT(OSTREL_DIAGRAM_EDGES_MAX) " edges per call");
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(nodes.size() + edges.size());
  size_t total = 0;
  for (const Node& node : nodes) {
    if (auto checked = check_object(node.id, node.text, seen, total); !checked) return checked;
  }
  for (const Edge& edge : edges) {
    if (auto checked = check_object(edge.id, edge.text, seen, total); !checked) return checked;
  }
  // The total is compared only after every label has passed its own limit.
  if (total > limits::kLabelsMaxBytes) {
    return fail("Combined labels must be at most " OSTREL_TEXT(OSTREL_LABELS_MAX_BYTES) " UTF-8 bytes");
  }
  for (const Node& node : nodes) {
    if (auto checked = check_node_values(node); !checked) return checked;
  }
  for (const Edge& edge : edges) {
    // Endpoints are checked only against the id rule here; whether they name existing shapes is
    // decided when connectors are written.
    if (!is_valid_id(edge.source) || !is_valid_id(edge.target)) return fail("Invalid connector endpoint ID");
    if (auto checked = canvas::check_optional_color(edge.stroke_color); !checked) return checked;
  }
  return {};
}

}  // namespace ostrel::edit
