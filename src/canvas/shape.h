// Shape elements: the full property set of a native shape built from a diagram
// node and its box, every style key included, so an update resets them all.

#ifndef OSTREL_CANVAS_SHAPE_H_
#define OSTREL_CANVAS_SHAPE_H_

#include <nlohmann/json.hpp>

#include "params/canvas_params.h"
#include "canvas/geometry.h"

namespace ostrel::canvas {

// The 24 properties of a "shape" element for node placed in box.
// REQUIRES: node passed validate (valid colours, font size within 8..72).
nlohmann::json shape_props(const Node& node, const Box& box);

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_SHAPE_H_
