#include "drawing/eraser_sweep.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>

#include "canvas/geometry.h"
#include "drawing/eraser_geometry.h"

namespace ostrel::drawing {
namespace {

constexpr size_t kMaxIdsOrPoints = 1000;
constexpr double kMaxRadius = 1000;
constexpr double kMaxPathCoordinate = 1'000'000;
constexpr double kMaxBoxNumber = 2'000'001'000;
constexpr double kMaxLineWidth = 1000;
constexpr size_t kMaxBrushPoints = 100'000;
constexpr double kMaxWorldCoordinate = 10'000'000'000;

// A stored brush ready for the hit test.
struct SweptBrush {
  double line_width = 0;
  std::vector<Point> points;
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
  for (const double number : *box) {
    if (!std::isfinite(number)) return std::optional<SweptBrush>();
  }
  const auto [x, y, w, h] = *box;
  for (const double number : *box) {
    if (std::fabs(number) > kMaxBoxNumber) return fail("Invalid brush bounds");
  }
  if (!(w > 0) || !(h > 0)) return fail("Invalid brush bounds");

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
  const BrushPlacement placement(x, y, w, h, rotate);

  const nlohmann::json* points = member(brush, "points");
  if (points == nullptr || !points->is_array()) return fail("Invalid brush points");
  if (points->empty() || points->size() > kMaxBrushPoints) return fail("Invalid brush point count");
  swept.points.reserve(points->size());
  for (const nlohmann::json& point : *points) {
    double px = 0;
    double py = 0;
    const Slot sx = point.is_array() && !point.empty() ? read_slot(point[0], px) : Slot::kOther;
    if (sx == Slot::kOther) return fail("Invalid brush x");
    const Slot sy = point.is_array() && point.size() > 1 ? read_slot(point[1], py) : Slot::kOther;
    if (sy == Slot::kOther) return fail("Invalid brush y");
    if (sx == Slot::kNotFinite || sy == Slot::kNotFinite) return std::optional<SweptBrush>();
    const Point world = placement.world(px, py);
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
    if (request.stroke_ids.size() > kMaxIdsOrPoints) return fail("At most 1000 stroke IDs/path points");
  } else if (request.path.empty()) {
    return fail("Supply strokeIds or an eraser path");
  }
  if (request.path.size() > kMaxIdsOrPoints) return fail("At most 1000 stroke IDs/path points");
  if (!std::isfinite(request.radius) || request.radius < 0 || request.radius > kMaxRadius) {
    return fail("Eraser radius must be in 0..1000");
  }
  for (const Pair& point : request.path) {
    for (const double coordinate : point) {
      if (!std::isfinite(coordinate) || std::fabs(coordinate) > kMaxPathCoordinate) {
        return fail("Canvas coordinates must be finite and within +/-1,000,000");
      }
    }
  }
  return {};
}

Result<std::vector<std::string>> swept_brush_ids(const nlohmann::json& elements, std::span<const Pair> path,
                                                 double radius) {
  std::vector<Point> path_points;
  path_points.reserve(path.size());
  for (const Pair& point : path) path_points.push_back({point[0], point[1]});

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
