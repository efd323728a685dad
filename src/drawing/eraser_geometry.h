// The geometry of the eraser: where a stored pen stroke lies on the canvas once its
// rotation is applied, and how close two polylines come to each other.

#ifndef OSTREL_DRAWING_ERASER_GEOMETRY_H_
#define OSTREL_DRAWING_ERASER_GEOMETRY_H_

#include <span>

namespace ostrel::drawing {

// A point in absolute canvas coordinates.
struct Point {
  double x = 0;
  double y = 0;

  bool operator==(const Point&) const = default;
};

// A stroke's box and its rotation about the box centre, with the sine and cosine
// taken once for all of its points.
class BrushPlacement {
 public:
  // REQUIRES: all arguments finite.
  BrushPlacement(double x, double y, double w, double h, double rotate_degrees);

  // The canvas point of a stroke point stored relative to the box origin.
  Point world(double px, double py) const;

 private:
  double x_, y_, cx_, cy_, sin_, cos_;
};

// The squared distance between the segments a-b and c-d: 0 when they cross, else
// the smallest squared distance of an end point to the other segment. A segment
// of length zero is a point; distances that are not a number are passed over.
double segment_distance_squared(Point a, Point b, Point c, Point d);

// True when some segment of `stroke` comes within the squared distance `threshold`
// of some segment of `path`. A polyline of n points has max(n - 1, 1) segments: one
// point is a segment of length zero. Stops at the first such pair.
// REQUIRES: both polylines non-empty.
bool polylines_touch(std::span<const Point> stroke, std::span<const Point> path, double threshold);

}  // namespace ostrel::drawing

#endif  // OSTREL_DRAWING_ERASER_GEOMETRY_H_
