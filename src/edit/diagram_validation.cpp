#include "edit/diagram_validation.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "canvas/canvas_limits.h"
#include "canvas/color_rules.h"
#include "params/id_rule.h"

namespace ostrel::edit {
namespace {

constexpr size_t kMaxLabelBytes = 2000;
constexpr size_t kMaxLabelsBytes = 100000;

// Checks one id and label, and counts the label into total.
Result<void> check_object(std::string_view id, std::string_view label, std::unordered_set<std::string_view>& seen,
                          size_t& total) {
  if (!is_valid_id(id)) return fail("Invalid surface element ID: " + std::string(id));
  if (!seen.insert(id).second) return fail("Duplicate node/edge ID: " + std::string(id));
  if (label.size() > kMaxLabelBytes) return fail("Element label is longer than 2000 UTF-8 bytes: " + std::string(id));
  total += label.size();
  return {};
}

Result<void> check_node_values(const Node& node) {
  for (const std::optional<Color>* color : {&node.fill_color, &node.stroke_color, &node.text_color}) {
    if (auto checked = canvas::check_optional_color(*color); !checked) return checked;
  }
  if (node.font_size && !canvas::in_range(*node.font_size, 8, 72)) return fail("fontSize must be 8..72");
  if (node.position && !(canvas::in_range((*node.position)[0], -1000000, 1000000) &&
                         canvas::in_range((*node.position)[1], -1000000, 1000000))) {
    return fail("Invalid node position");
  }
  if (node.size && !(canvas::in_range((*node.size)[0], 20, 10000) && canvas::in_range((*node.size)[1], 20, 10000))) {
    return fail("Node dimensions must be 20..10000");
  }
  return {};
}

}  // namespace

Result<void> validate(const std::vector<Node>& nodes, const std::vector<Edge>& edges) {
  if (nodes.size() > kMaxNodes || edges.size() > kMaxEdges) return fail("At most 200 nodes and 500 edges per call");
  std::unordered_set<std::string_view> seen;
  seen.reserve(nodes.size() + edges.size());
  size_t total = 0;
  for (const Node& node : nodes) {
    if (auto checked = check_object(node.id, node.text, seen, total); !checked) return checked;
  }
  for (const Edge& edge : edges) {
    if (auto checked = check_object(edge.id, edge.text, seen, total); !checked) return checked;
  }
  if (total > kMaxLabelsBytes) return fail("Combined labels must be at most 100000 UTF-8 bytes");
  for (const Node& node : nodes) {
    if (auto checked = check_node_values(node); !checked) return checked;
  }
  for (const Edge& edge : edges) {
    if (!is_valid_id(edge.source) || !is_valid_id(edge.target)) return fail("Invalid connector endpoint ID");
    if (auto checked = canvas::check_optional_color(edge.stroke_color); !checked) return checked;
  }
  return {};
}

}  // namespace ostrel::edit
