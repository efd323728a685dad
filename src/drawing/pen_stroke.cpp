/*
 * Builds a brush element from a pen stroke. A first pass finds the bounds of the points, the box
 * grows those bounds by half the line width, and a second pass rewrites each point relative to the
 * box origin, leaving any third number as it is.
 */
#include "drawing/pen_stroke.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "canvas/color_rules.h"
#include "canvas/geometry.h"

namespace ostrel::drawing {

nlohmann::json brush_props(const Stroke& stroke) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  double min_x = kInfinity;
  double min_y = kInfinity;
  double max_x = -kInfinity;
  double max_y = -kInfinity;
  // std::min and std::max keep the running value when the new one is NaN.
  for (const auto& point : stroke.points) {
    if (point.size() >= 1) {
      min_x = std::min(min_x, point[0]);
      max_x = std::max(max_x, point[0]);
    }
    if (point.size() >= 2) {
      min_y = std::min(min_y, point[1]);
      max_y = std::max(max_y, point[1]);
    }
  }
  const double width = stroke.line_width;
  // E.g. points from (10,20) to (30,25) with width 4 give x=8, y=18, w=24, h=9.
  const canvas::Box box{min_x - width / 2, min_y - width / 2, (max_x - min_x) + width, (max_y - min_y) + width};

  nlohmann::json points = nlohmann::json::array();
  for (const auto& point : stroke.points) {
    nlohmann::json relative = nlohmann::json::array();
    for (size_t i = 0; i < point.size(); ++i) {
      // Subtracting the box origin, not the smallest point, puts every point at least half a line
      // width inside the box; in the example above (10,20) becomes (2,2).
      relative.push_back(i == 0 ? point[i] - box.x : i == 1 ? point[i] - box.y : point[i]);
    }
    points.push_back(std::move(relative));
  }
  return {
      {"color", canvas::color_json(stroke.color, canvas::kPenColor)},
      {"lineWidth", width},
      {"points", std::move(points)},
      {"rotate", 0},
      {"type", "brush"},
      {"xywh", canvas::write_xywh(box)},
  };
}

}  // namespace ostrel::drawing
