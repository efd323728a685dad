// The eraser's checks of its request and its sweep: which pen strokes of a canvas
// the eraser touches when it is dragged along a path with a radius. Works on the
// JSON of the element map alone; deciding about locks and removing is the eraser's.

#ifndef OSTREL_DRAWING_ERASER_SWEEP_H_
#define OSTREL_DRAWING_ERASER_SWEEP_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "params/drawing_params.h"
#include "support/error.h"

namespace ostrel::drawing {

// Point pairs (stroke points times path points) one sweep may test, over all brushes.
inline constexpr uint64_t kSweepBudget = 2'000'000;

// The checks made before the canvas is looked at, in this order: "Erasing requires
// confirm=true", "Supply strokeIds or an eraser path", "At most 1000 stroke
// IDs/path points", "Eraser radius must be in 0..1000", "Canvas coordinates must be
// finite and within +/-1,000,000".
Result<void> check_erase_request(const EraseCanvas& request);

// The ids, in id order, of the "brush" elements of `elements` (the element map's JSON)
// that come within radius of the path, a stroke's own half line width added. Any
// malformed brush fails the whole sweep, a stored number that is not finite (null in
// the JSON) included: the JSON reader's error for an "xywh" text that is not four
// numbers, "Invalid brush bounds", "Invalid brush lineWidth", "Invalid brush rotation",
// "Invalid brush points", "Invalid brush point count", "Invalid brush x", "Invalid
// brush y" or "Invalid brush coordinates", in that order of checking; so does going
// over kSweepBudget ("Eraser sweep is too complex; use strokeIds or a shorter path").
// REQUIRES: path non-empty and the request checked by check_erase_request.
Result<std::vector<std::string>> swept_brush_ids(const nlohmann::json& elements, std::span<const Pair> path,
                                                 double radius);

}  // namespace ostrel::drawing

#endif  // OSTREL_DRAWING_ERASER_SWEEP_H_
