/*
 * Range checks for canvas numbers: coordinates are bounded by absolute value, extents must be
 * positive and bounded, and NaN or infinity fails either check with a fixed message.
 */
#include "canvas/canvas_limits.h"

#include <cmath>

#include "params/limits.h"

namespace ostrel::canvas {

Result<void> check_coordinate(double value) {
  if (!std::isfinite(value) || std::fabs(value) > limits::kCanvasCoordinateMax) {
    return fail("Canvas coordinates must be finite and within +/-1,000,000");
  }
  return {};
}

Result<void> check_extent(double value) {
  // Zero and negative extents fail: 0.0 is refused, 0.001 passes.
  if (!std::isfinite(value) || !(value > 0.0) || value > limits::kCanvasExtentMax) {
    return fail("Canvas width/height must be finite and in (0," OSTREL_TEXT(OSTREL_CANVAS_EXTENT_MAX) "]");
  }
  return {};
}

bool in_range(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

}  // namespace ostrel::canvas
