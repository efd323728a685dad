/*
 * Turns a free curve into a connector element. curve_edge describes the curve as an edge between
 * two placeholder ends, and curve_props builds the connector properties from that edge, then
 * overwrites both ends with absolute canvas positions.
 */
#include "drawing/free_curve.h"

#include "canvas/color_rules.h"
#include "canvas/connector.h"
#include "canvas/geometry.h"

namespace ostrel::drawing {

Edge curve_edge(const Curve& curve) {
  return Edge{
      .id = curve.id,
      .source = "curve-source",
      .target = "curve-target",
      .text = curve.label,
      .routing = Routing::kCurve,
      .start_endpoint = curve.start_arrow ? Endpoint::kArrow : Endpoint::kNone,
      .end_endpoint = curve.end_arrow ? Endpoint::kArrow : Endpoint::kNone,
      .stroke_color = curve.stroke,
  };
}

nlohmann::json curve_props(const Curve& curve) {
  const auto [source_x, source_y] = curve.source;
  const auto [target_x, target_y] = curve.target;
  // Each end is given as a box of zero size at its point, so the connector model sees each end as
  // a single point.
  nlohmann::json props = canvas::edge_props(curve_edge(curve), canvas::Box{source_x, source_y, 0, 0},
                                            canvas::Box{target_x, target_y, 0, 0});
  // Bound to no element: the ends are absolute canvas points.
  props["source"] = {{"position", {source_x, source_y}}};
  props["target"] = {{"position", {target_x, target_y}}};
  props["strokeWidth"] = curve.stroke_width.value_or(2.0);
  // A label colour is written only when the curve gives one, falling back to kLabelColor inside
  // color_json.
  if (curve.label_color) props["labelStyle"]["color"] = canvas::color_json(curve.label_color, canvas::kLabelColor);
  return props;
}

}  // namespace ostrel::drawing
