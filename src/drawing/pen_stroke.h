// Pen strokes as native "brush" elements: the box around a stroke's points and the
// points relative to that box.

#ifndef OSTREL_DRAWING_PEN_STROKE_H_
#define OSTREL_DRAWING_PEN_STROKE_H_

#include <nlohmann/json.hpp>

#include "params/canvas_params.h"
#include "params/drawing_params.h"

namespace ostrel::drawing {

// The properties of the brush element of stroke: "type", "xywh" (the points' bounds
// grown by half the line width on every side), "points" relative to that box,
// "lineWidth", "color" and "rotate".
// REQUIRES: stroke passed the edit validation (1 or more points of 2 or 3 numbers).
nlohmann::json brush_props(const Stroke& stroke);

}  // namespace ostrel::drawing

#endif  // OSTREL_DRAWING_PEN_STROKE_H_
