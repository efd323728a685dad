#include "canvas/canvas_limits.h"

#include <cmath>

namespace ostrel::canvas {

Result<void> check_coordinate(double value) {
  if (!std::isfinite(value) || std::fabs(value) > 1'000'000.0) {
    return fail("Canvas coordinates must be finite and within +/-1,000,000");
  }
  return {};
}

Result<void> check_extent(double value) {
  if (!std::isfinite(value) || !(value > 0.0) || value > 20'000.0) {
    return fail("Canvas width/height must be finite and in (0,20000]");
  }
  return {};
}

bool in_range(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

}  // namespace ostrel::canvas
