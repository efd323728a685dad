/*
 * Finds which stored pen strokes an eraser path touches. check_erase_request checks the request on
 * its own. swept_brush_ids then walks the element map, turns each "brush" element into canvas
 * coordinates through read_brush, and tests it against the path with polylines_touch, at a reach
 * of half the line width plus the radius. A running count of point pairs, capped by kSweepBudget,
 * stops sweeps that would test too many pairs. Any malformed brush fails the whole call instead of
 * being skipped.
 */
#include "drawing/eraser_sweep.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>

#include "canvas/canvas_limits.h"
#include "canvas/geometry.h"
#include "drawing/eraser_geometry.h"
#include "params/limits.h"

namespace ostrel::drawing {
namespace {

// Bounds of a stored brush, beyond which it is not one the app wrote.
constexpr double kMaxBoxNumber = 2'000'001'000;
constexpr double kMaxLineWidth = 1000;
constexpr size_t kMaxBrushPoints = 100'000;
// Checked on each point after rotation, so it bounds where a point lands on the canvas whatever
// its stored offset.
constexpr double kMaxWorldCoordinate = 10'000'000'000;

// Built by string-literal concatenation of the macro's text, so the message needs no formatting at
// run time.
constexpr const char* kTooMany = "At most " OSTREL_TEXT(OSTREL_ERASE_IDS_OR_POINTS_MAX) " stroke IDs/path points";

// A stored brush ready for the hit test.
struct SweptBrush {
  double line_width = 0;
  // Canvas coordinates with the rotation already applied; never empty once read_brush succeeds.
  std::vector<canvas::Point> points;
};

// A pointer into object rather than a copy, or null when the key is absent, so callers can test
// presence and type in one step.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The number at `index` of a stored point; none when the point is not an array, is too
// short, or holds something else there. A stored NaN or infinity reads as null here,
// so such a point is refused rather than passed over.
std::optional<double> point_number(const nlohmann::json& point, size_t index) {
  // The size test comes before the index, since reading past the end of a const array is not
  // allowed; is_number accepts integers as well as floats.
  if (!point.is_array() || point.size() <= index || !point[index].is_number()) return std::nullopt;
  return point[index].get<double>();
}

// The brush in canvas coordinates. A brush the sweep cannot place fails the whole sweep:
// erasing around it could leave a stroke that lies under the path.
Result<SweptBrush> read_brush(const nlohmann::json& brush) {
  const nlohmann::json* xywh = member(brush, "xywh");
  if (xywh == nullptr || !xywh->is_string()) return fail("Invalid brush bounds");
  // The reader's own error is passed on unchanged, so an "xywh" text that is not four numbers
  // reports that error and not "Invalid brush bounds".
  auto box = canvas::read_xywh(xywh->get_ref<const std::string&>());
  if (!box) return std::unexpected(box.error());
  for (const double number : {box->x, box->y, box->w, box->h}) {
    if (!std::isfinite(number) || std::fabs(number) > kMaxBoxNumber) return fail("Invalid brush bounds");
  }
  // A box of zero width or height is refused as well as a negative one.
  if (!(box->w > 0) || !(box->h > 0)) return fail("Invalid brush bounds");

  SweptBrush swept;
  const nlohmann::json* line_width = member(brush, "lineWidth");
  if (line_width == nullptr || !line_width->is_number()) return fail("Invalid brush lineWidth");
  swept.line_width = line_width->get<double>();
  // Half of this width is added to the eraser radius later, so it must be positive and no more
  // than kMaxLineWidth.
  if (!std::isfinite(swept.line_width) || !(swept.line_width > 0) || swept.line_width > kMaxLineWidth) {
    return fail("Invalid brush lineWidth");
  }

  // A missing or non-numeric rotate reads as no rotation, unlike the other members, whose absence
  // fails; a non-finite value fails because BrushPlacement requires a finite rotation.
  double rotate = 0;
  if (const nlohmann::json* stored = member(brush, "rotate"); stored != nullptr && stored->is_number()) {
    rotate = stored->get<double>();
  }
  if (!std::isfinite(rotate)) return fail("Invalid brush rotation");
  const BrushPlacement placement(*box, rotate);

  const nlohmann::json* points = member(brush, "points");
  if (points == nullptr || !points->is_array()) return fail("Invalid brush points");
  // Refusing an empty list meets polylines_touch's need for a non-empty polyline; the upper bound
  // caps what the next line reserves.
  if (points->empty() || points->size() > kMaxBrushPoints) return fail("Invalid brush point count");
  swept.points.reserve(points->size());
  for (const nlohmann::json& point : *points) {
    const std::optional<double> x = point_number(point, 0);
    if (!x) return fail("Invalid brush x");
    const std::optional<double> y = point_number(point, 1);
    if (!y) return fail("Invalid brush y");
    const canvas::Point world = placement.world({*x, *y});
    // Even with a finite box and finite point, the rotated result can overflow or land far out;
    // such a brush fails the sweep rather than being dropped.
    if (!std::isfinite(world.x) || !std::isfinite(world.y) || std::fabs(world.x) > kMaxWorldCoordinate ||
        std::fabs(world.y) > kMaxWorldCoordinate) {
      return fail("Invalid brush coordinates");
    }
    swept.points.push_back(world);
  }
  return swept;
}

// Clamps at the maximum instead of wrapping, so the budget test still fires after a huge sum; e.g.
// a = max - 1 and b = 5 give max.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

Result<void> check_erase_request(const EraseCanvas& request) {
  if (!request.confirm) return fail("Erasing requires confirm=true");
  // With stroke ids given, the path may be empty; without them a path is required. The path's size
  // is checked below either way.
  if (!request.stroke_ids.empty()) {
    if (request.stroke_ids.size() > limits::kEraseIdsOrPointsMax) return fail(kTooMany);
  } else if (request.path.empty()) {
    return fail("Supply strokeIds or an eraser path");
  }
  if (request.path.size() > limits::kEraseIdsOrPointsMax) return fail(kTooMany);
  // isfinite comes first, so a NaN radius fails before the range comparisons.
  if (!std::isfinite(request.radius) || request.radius < 0 || request.radius > limits::kEraseRadiusMax) {
    return fail("Eraser radius must be in 0.." OSTREL_TEXT(OSTREL_ERASE_RADIUS_MAX));
  }
  // Every coordinate of every path point is checked, and the first failure is returned.
  for (const Pair& point : request.path) {
    for (const double coordinate : point) {
      if (auto checked = canvas::check_coordinate(coordinate); !checked) return checked;
    }
  }
  return {};
}

Result<std::vector<std::string>> swept_brush_ids(const nlohmann::json& elements, std::span<const Pair> path,
                                                 double radius) {
  // The path is converted once, outside the loop over elements.
  std::vector<canvas::Point> path_points;
  path_points.reserve(path.size());
  for (const Pair& point : path) path_points.push_back(canvas::point_of(point));

  std::vector<std::string> hits;
  uint64_t budget = 0;
  // The object's items come in key order, which gives the hits their id order.
  for (const auto& [id, element] : elements.items()) {
    // Entries that are not objects, or whose type is not "brush", are skipped, not failed.
    const nlohmann::json* type = element.is_object() ? member(element, "type") : nullptr;
    if (type == nullptr || *type != "brush") continue;
    auto brush = read_brush(element);
    if (!brush) return std::unexpected(brush.error());
    // This brush's pairs are added before the test. E.g. a 1,000-point stroke on a 1,000-point
    // path adds 1,000,000: two such brushes reach 2,000,000 exactly, and a third goes over.
    budget = saturating_add(budget, static_cast<uint64_t>(brush->points.size()) * path_points.size());
    if (budget > kSweepBudget) return fail("Eraser sweep is too complex; use strokeIds or a shorter path");
    // Compared squared because segment_distance_squared returns squared distances; e.g. lineWidth
    // 4 and radius 3 give reach 5 and threshold 25.
    const double reach = brush->line_width * 0.5 + radius;
    if (polylines_touch(brush->points, path_points, reach * reach)) hits.push_back(id);
  }
  return hits;
}

}  // namespace ostrel::drawing
