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
constexpr double kMaxWorldCoordinate = 10'000'000'000;

constexpr const char* kTooMany = "At most " OSTREL_TEXT(OSTREL_ERASE_IDS_OR_POINTS_MAX) " stroke IDs/path points";

// A stored brush ready for the hit test.
struct SweptBrush {
  double line_width = 0;
  std::vector<canvas::Point> points;
};

// A number slot of a stored brush: its value, or none when it holds null, the JSON
// form of a stored number that is not finite.
enum class Slot { kNumber, kNotFinite, kOther };

Slot read_slot(const nlohmann::json& value, double& out) {
  if (value.is_null()) return Slot::kNotFinite;
  if (!value.is_number()) return Slot::kOther;
  out = value.get<double>();
  return std::isfinite(out) ? Slot::kNumber : Slot::kNotFinite;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The brush in canvas coordinates; none when a stored number of it is not finite.
Result<std::optional<SweptBrush>> read_brush(const nlohmann::json& brush) {
  const nlohmann::json* xywh = member(brush, "xywh");
  if (xywh == nullptr || !xywh->is_string()) return fail("Invalid brush bounds");
  auto box = canvas::read_xywh(xywh->get_ref<const std::string&>(), canvas::NullNumber::kNotFinite);
  if (!box) return std::unexpected(box.error());
  const double numbers[] = {box->x, box->y, box->w, box->h};
  for (const double number : numbers) {
    if (!std::isfinite(number)) return std::optional<SweptBrush>();
  }
  for (const double number : numbers) {
    if (std::fabs(number) > kMaxBoxNumber) return fail("Invalid brush bounds");
  }
  if (!(box->w > 0) || !(box->h > 0)) return fail("Invalid brush bounds");

  SweptBrush swept;
  const nlohmann::json* line_width = member(brush, "lineWidth");
  if (line_width == nullptr) return fail("Invalid brush lineWidth");
  switch (read_slot(*line_width, swept.line_width)) {
    case Slot::kNotFinite:
      return std::optional<SweptBrush>();
    case Slot::kOther:
      return fail("Invalid brush lineWidth");
    case Slot::kNumber:
      break;
  }
  if (!(swept.line_width > 0) || swept.line_width > kMaxLineWidth) return fail("Invalid brush lineWidth");

  double rotate = 0;
  if (const nlohmann::json* stored = member(brush, "rotate"); stored != nullptr && stored->is_number()) {
    rotate = stored->get<double>();
    if (!std::isfinite(rotate)) return std::optional<SweptBrush>();
  }
  const BrushPlacement placement(*box, rotate);

  const nlohmann::json* points = member(brush, "points");
  if (points == nullptr || !points->is_array()) return fail("Invalid brush points");
  if (points->empty() || points->size() > kMaxBrushPoints) return fail("Invalid brush point count");
  swept.points.reserve(points->size());
  for (const nlohmann::json& point : *points) {
    canvas::Point stored;
    const Slot sx = point.is_array() && !point.empty() ? read_slot(point[0], stored.x) : Slot::kOther;
    if (sx == Slot::kOther) return fail("Invalid brush x");
    const Slot sy = point.is_array() && point.size() > 1 ? read_slot(point[1], stored.y) : Slot::kOther;
    if (sy == Slot::kOther) return fail("Invalid brush y");
    if (sx == Slot::kNotFinite || sy == Slot::kNotFinite) return std::optional<SweptBrush>();
    const canvas::Point world = placement.world(stored);
    if (!std::isfinite(world.x) || !std::isfinite(world.y)) return std::optional<SweptBrush>();
    if (std::fabs(world.x) > kMaxWorldCoordinate || std::fabs(world.y) > kMaxWorldCoordinate) {
      return fail("Invalid brush coordinates");
    }
    swept.points.push_back(world);
  }
  return std::optional<SweptBrush>(std::move(swept));
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

Result<void> check_erase_request(const EraseCanvas& request) {
  if (!request.confirm) return fail("Erasing requires confirm=true");
  if (!request.stroke_ids.empty()) {
    if (request.stroke_ids.size() > limits::kEraseIdsOrPointsMax) return fail(kTooMany);
  } else if (request.path.empty()) {
    return fail("Supply strokeIds or an eraser path");
  }
  if (request.path.size() > limits::kEraseIdsOrPointsMax) return fail(kTooMany);
  if (!std::isfinite(request.radius) || request.radius < 0 || request.radius > limits::kEraseRadiusMax) {
    return fail("Eraser radius must be in 0.." OSTREL_TEXT(OSTREL_ERASE_RADIUS_MAX));
  }
  for (const Pair& point : request.path) {
    for (const double coordinate : point) {
      if (auto checked = canvas::check_coordinate(coordinate); !checked) return checked;
    }
  }
  return {};
}

Result<std::vector<std::string>> swept_brush_ids(const nlohmann::json& elements, std::span<const Pair> path,
                                                 double radius) {
  std::vector<canvas::Point> path_points;
  path_points.reserve(path.size());
  for (const Pair& point : path) path_points.push_back(canvas::point_of(point));

  std::vector<std::string> hits;
  uint64_t budget = 0;
  for (const auto& [id, element] : elements.items()) {
    const nlohmann::json* type = element.is_object() ? member(element, "type") : nullptr;
    if (type == nullptr || *type != "brush") continue;
    auto brush = read_brush(element);
    if (!brush) return std::unexpected(brush.error());
    if (!*brush) continue;
    budget = saturating_add(budget, static_cast<uint64_t>((*brush)->points.size()) * path_points.size());
    if (budget > kSweepBudget) return fail("Eraser sweep is too complex; use strokeIds or a shorter path");
    const double reach = (*brush)->line_width * 0.5 + radius;
    if (polylines_touch((*brush)->points, path_points, reach * reach)) hits.push_back(id);
  }
  return hits;
}

}  // namespace ostrel::drawing
