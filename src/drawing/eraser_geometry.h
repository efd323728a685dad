// The geometry of the eraser: where a stored pen stroke lies on the canvas once its
// rotation is applied, and how close two polylines come to each other.

#ifndef OSTREL_DRAWING_ERASER_GEOMETRY_H_
#define OSTREL_DRAWING_ERASER_GEOMETRY_H_

#include <span>

#include "canvas/geometry.h"

namespace ostrel::drawing {

// A stroke's box and its rotation about the box centre, with the sine and cosine
// taken once for all of its points.
class BrushPlacement {
 public:
  // REQUIRES: box and rotation finite.
  BrushPlacement(const canvas::Box& box, double rotate_degrees);

  // The canvas point of a stroke point stored relative to the box origin.
  canvas::Point world(canvas::Point stored) const;

 private:
  double x_, y_, cx_, cy_, sin_, cos_;
};

// The squared distance between the segments a-b and c-d: 0 when they cross, else
// the smallest squared distance of an end point to the other segment. A segment
// of length zero is a point; distances that are not a number are passed over.
double segment_distance_squared(canvas::Point a, canvas::Point b, canvas::Point c, canvas::Point d);

// True when some segment of `stroke` comes within the squared distance `threshold`
// of some segment of `path`. A polyline of n points has max(n - 1, 1) segments: one
// point is a segment of length zero. Stops at the first such pair.
// REQUIRES: both polylines non-empty.
bool polylines_touch(std::span<const canvas::Point> stroke, std::span<const canvas::Point> path, double threshold);

}  // namespace ostrel::drawing

#endif  // OSTREL_DRAWING_ERASER_GEOMETRY_H_
