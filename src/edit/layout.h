// The automatic layout of a new diagram: nodes ranked into layers by their longest
// path from a node without incoming edges, layers lined up top to bottom or left to
// right and centred on the widest one; given positions are kept.

#ifndef OSTREL_CANVAS_LAYOUT_H_
#define OSTREL_CANVAS_LAYOUT_H_

#include <vector>

#include "params/canvas_params.h"
#include "canvas/geometry.h"
#include "support/error.h"

namespace ostrel::canvas {

// One box per node, in node order. Runs validate first; then fails with "A diagram
// requires at least one node", "Unknown source shape: {}", "Unknown target shape:
// {}" or, for a cycle while a node has no position, "Cyclic diagrams require
// explicit positions for every node".
Result<std::vector<Box>> layout(const std::vector<Node>& nodes, const std::vector<Edge>& edges,
                                Direction direction);

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_LAYOUT_H_
