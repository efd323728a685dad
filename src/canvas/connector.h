// Connector elements: the full property set of a native connector bound to two
// shapes, its ends on the sides of the boxes that face each other unless the edge
// names its anchors.

#ifndef OSTREL_CANVAS_CONNECTOR_H_
#define OSTREL_CANVAS_CONNECTOR_H_

#include <nlohmann/json.hpp>

#include "params/canvas_params.h"
#include "canvas/geometry.h"

namespace ostrel::canvas {

// The side of `from` that faces `to`: along the larger centre distance, "bottom"
// when the two are equal (also for the same centre).
Anchor facing_side(const Box& from, const Box& to);

// The 16 properties of a "connector" element for edge between the two boxes.
// REQUIRES: edge passed validate (valid ids and colour).
nlohmann::json edge_props(const Edge& edge, const Box& source, const Box& target);

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_CONNECTOR_H_
