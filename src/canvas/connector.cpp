/*
 * Builds the properties of a connector element between two shape boxes. edge_props picks the
 * facing side with facing_side and uses it for a source anchor the edge leaves out. It uses the
 * opposite side for a missing target anchor, then maps anchors to fractional positions and
 * endpoints to style names around fixed label and stroke styling.
 */
#include "canvas/connector.h"

#include <cmath>

#include "canvas/color_rules.h"

namespace ostrel::canvas {
namespace {

// The anchor's point in fractions of the bound box's width and height.
nlohmann::json anchor_position(Anchor anchor) {
  // Positions are [x, y] fractions of the box: kRight is [1.0, 0.5], the middle of the right edge.
  // kLeft, and any value outside the named cases, falls through to [0.0, 0.5].
  switch (anchor) {
    case Anchor::kTop:
      return {0.5, 0.0};
    case Anchor::kRight:
      return {1.0, 0.5};
    case Anchor::kBottom:
      return {0.5, 1.0};
    case Anchor::kLeft:
      break;
  }
  return {0.0, 0.5};
}

Anchor opposite(Anchor anchor) {
  switch (anchor) {
    case Anchor::kTop:
      return Anchor::kBottom;
    case Anchor::kRight:
      return Anchor::kLeft;
    case Anchor::kBottom:
      return Anchor::kTop;
    case Anchor::kLeft:
      break;
  }
  return Anchor::kRight;
}

const char* endpoint_style(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::kArrow:
      return "Arrow";
    case Endpoint::kCircle:
      return "Circle";
    case Endpoint::kDiamond:
      return "Diamond";
    case Endpoint::kTriangle:
      return "Triangle";
    case Endpoint::kNone:
      break;
  }
  return "None";
}

}  // namespace

Anchor facing_side(const Box& from, const Box& to) {
  const double dx = to.centre_x() - from.centre_x();
  const double dy = to.centre_y() - from.centre_y();
  // Horizontal wins only on a strictly larger distance: dx = 30, dy = 20 gives kRight, while dx =
  // 30, dy = -30 gives kTop.
  if (std::abs(dx) > std::abs(dy)) return dx > 0 ? Anchor::kRight : Anchor::kLeft;
  return dy >= 0 ? Anchor::kBottom : Anchor::kTop;
}

nlohmann::json edge_props(const Edge& edge, const Box& source, const Box& target) {
  const Anchor facing = facing_side(source, target);
  const Anchor source_anchor = edge.source_anchor.value_or(facing);
  // Each default is chosen on its own: with the target to the right, an edge naming only a source
  // anchor still gets the target on kLeft.
  const Anchor target_anchor = edge.target_anchor.value_or(opposite(facing));
  return nlohmann::json{
      {"frontEndpointStyle", endpoint_style(edge.start_endpoint)},
      {"labelConstraints", {{"hasMaxWidth", true}, {"maxWidth", 280}}},
      {"labelDisplay", true},
      {"labelOffset", {{"anchor", "center"}, {"distance", 0.5}}},
      {"labelStyle",
       {{"color", color_json(std::nullopt, kLabelColor)},
        {"fontFamily", "gantrix:surface:Inter"},
        {"fontSize", 16},
        {"fontStyle", "normal"},
        {"fontWeight", "400"},
        {"textAlign", "center"}}},
      // The canvas stores the routing by its position in the enumeration.
      {"mode", static_cast<int>(edge.routing)},
      {"rearEndpointStyle", endpoint_style(edge.end_endpoint.value_or(Endpoint::kArrow))},
      {"rough", false},
      {"roughness", 1.4},
      {"source", {{"id", edge.source}, {"position", anchor_position(source_anchor)}}},
      {"stroke", color_json(edge.stroke_color, kLineColor)},
      {"strokeStyle", "solid"},
      {"strokeWidth", 2},
      {"target", {{"id", edge.target}, {"position", anchor_position(target_anchor)}}},
      {"text", edge.text},
      {"type", "connector"},
  };
}

}  // namespace ostrel::canvas
