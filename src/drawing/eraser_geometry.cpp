#include "drawing/eraser_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace ostrel::drawing {

using canvas::Point;

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;
// Below this the segments count as parallel: the crossing test would divide by ~0.
constexpr double kParallel = 2.220446049250313e-16;

double cross(Point p, Point q) { return p.x * q.y - p.y * q.x; }
double dot(Point p, Point q) { return p.x * q.x + p.y * q.y; }
Point minus(Point p, Point q) { return {p.x - q.x, p.y - q.y}; }

double point_segment_distance_squared(Point p, Point x, Point y) {
  const Point along = minus(y, x);
  const Point from = minus(p, x);
  const double length_squared = dot(along, along);
  double k = 0;
  if (length_squared != 0) k = std::clamp(dot(from, along) / length_squared, 0.0, 1.0);
  const Point offset{from.x - k * along.x, from.y - k * along.y};
  return dot(offset, offset);
}

// The segment from point i to its successor; the last point pairs with itself.
Point segment_end(std::span<const Point> line, size_t i) { return line[std::min(i + 1, line.size() - 1)]; }

size_t segment_count(std::span<const Point> line) { return std::max<size_t>(line.size() - 1, 1); }

}  // namespace

BrushPlacement::BrushPlacement(const canvas::Box& box, double rotate_degrees)
    : x_(box.x), y_(box.y), cx_(box.x + box.w * 0.5), cy_(box.y + box.h * 0.5) {
  const double angle = rotate_degrees * kDegreesToRadians;
  sin_ = std::sin(angle);
  cos_ = std::cos(angle);
}

Point BrushPlacement::world(Point stored) const {
  const double dx = (stored.x + x_) - cx_;
  const double dy = (stored.y + y_) - cy_;
  // Evaluated in exactly this order, so that a hit on the edge of the threshold is
  // decided the same way wherever the canvas is erased.
  return {(cos_ * dx + cx_) - sin_ * dy, dy * cos_ + (dx * sin_ + cy_)};
}

double segment_distance_squared(Point a, Point b, Point c, Point d) {
  const Point u = minus(b, a);
  const Point v = minus(d, c);
  const Point w = minus(c, a);
  const double den = cross(u, v);
  if (std::fabs(den) > kParallel) {
    const double t = cross(w, v) / den;
    const double s = cross(w, u) / den;
    if (t >= 0 && t <= 1 && s >= 0 && s <= 1) return 0;
  }
  double best = std::numeric_limits<double>::infinity();
  for (const double candidate : {point_segment_distance_squared(a, c, d), point_segment_distance_squared(b, c, d),
                                 point_segment_distance_squared(c, a, b), point_segment_distance_squared(d, a, b)}) {
    if (candidate < best) best = candidate;  // false for NaN, which is passed over
  }
  return best;
}

bool polylines_touch(std::span<const Point> stroke, std::span<const Point> path, double threshold) {
  for (size_t i = 0; i < segment_count(stroke); ++i) {
    for (size_t j = 0; j < segment_count(path); ++j) {
      if (segment_distance_squared(stroke[i], segment_end(stroke, i), path[j], segment_end(path, j)) <= threshold) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace ostrel::drawing
