// The limits of a diagram's nodes and edges, checked before anything is built:
// counts, ids, label sizes, colours, font sizes, positions, sizes and edge end ids.
// Diagram creation and the canvas edit share them.

#ifndef OSTREL_EDIT_DIAGRAM_VALIDATION_H_
#define OSTREL_EDIT_DIAGRAM_VALIDATION_H_

#include <cstddef>
#include <vector>

#include "params/canvas_params.h"
#include "support/error.h"

namespace ostrel::edit {

// Success, or the first failing check in this order: counts, then per node and
// per edge its id (rule, then uniqueness) and label length, then the labels'
// total, then per node its colours, font size, position and size, then per edge
// its end ids and colour.
Result<void> validate(const std::vector<Node>& nodes, const std::vector<Edge>& edges);

}  // namespace ostrel::edit

#endif  // OSTREL_EDIT_DIAGRAM_VALIDATION_H_
