// The bounds every placed canvas object keeps to, shared by the edit and media checks:
// coordinates within a million units of the origin, extents up to 20,000 units (the
// numbers are the tools' limits).

#ifndef OSTREL_CANVAS_CANVAS_LIMITS_H_
#define OSTREL_CANVAS_CANVAS_LIMITS_H_

#include "support/error.h"

namespace ostrel::canvas {

// True for a finite value within [low, high].
bool in_range(double value, double low, double high);

// Succeeds for a finite value of absolute value at most 1,000,000.
Result<void> check_coordinate(double value);

// Succeeds for a finite value greater than 0 and at most 20,000.
Result<void> check_extent(double value);

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_CANVAS_LIMITS_H_
