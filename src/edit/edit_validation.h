// The checks of a whole canvas edit request before anything of it is written: ids,
// counts, limits, colours and link addresses, in a fixed order, first failure wins.
// They read the request only; no document, no database.

#ifndef OSTREL_EDIT_EDIT_VALIDATION_H_
#define OSTREL_EDIT_EDIT_VALIDATION_H_

#include <string_view>
#include <vector>

#include "params/canvas_params.h"
#include "support/error.h"

namespace ostrel::edit {

// Success, or the first failure in this order: the document id; the object counts;
// the nodes and edges as a diagram; the media items; every object id then every
// delete id (rule, uniqueness across the whole edit); confirmDelete; then strokes,
// curves, frames and links, each in request order. The message of a link URL that does
// not parse carries the parser's error as its cause; every other failure is one message.
Result<void> validate_edit(const EditCanvas& edit);

// The ids of the objects to upsert: nodes, edges, strokes, curves, frames, links and
// media, each kind in request order. Views into edit.
std::vector<std::string_view> edit_object_ids(const EditCanvas& edit);

}  // namespace ostrel::edit

#endif  // OSTREL_EDIT_EDIT_VALIDATION_H_
