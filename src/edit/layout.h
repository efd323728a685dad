// The automatic layout of a new diagram: nodes ranked into layers by their longest
// path from a node without incoming edges, layers lined up top to bottom or left to
// right and centred on the widest one; given positions are kept.

#ifndef OSTREL_EDIT_LAYOUT_H_
#define OSTREL_EDIT_LAYOUT_H_

#include <vector>

#include "canvas/geometry.h"
#include "params/canvas_params.h"
#include "support/error.h"

namespace ostrel::edit {

// One box per node, in node order. Runs validate first; then fails with "A diagram
// requires at least one node", "Unknown source shape: {}", "Unknown target shape:
// {}" or, for a cycle while a node has no position, "Cyclic diagrams require
// explicit positions for every node".
Result<std::vector<canvas::Box>> layout(const std::vector<Node>& nodes, const std::vector<Edge>& edges,
                                Direction direction);

}  // namespace ostrel::edit

#endif  // OSTREL_EDIT_LAYOUT_H_
