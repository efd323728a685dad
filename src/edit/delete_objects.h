// Removing canvas objects from a loaded document: shapes, connectors and pen strokes of
// the surface, and the canvas blocks directly under it, together with every connector
// bound to a removed object. Members of a removed frame stay on the canvas.

#ifndef OSTREL_EDIT_DELETE_OBJECTS_H_
#define OSTREL_EDIT_DELETE_OBJECTS_H_

#include <string>
#include <vector>

#include "canvas/canvas_state.h"
#include "crdt/doc.h"
#include "support/error.h"

namespace ostrel::edit {

// Deletes ids from doc (in memory) and returns every deleted id, the bound connectors
// included, ascending by bytes. An id that names nothing is listed and changes nothing.
// Refuses, changing nothing, an object that is neither a shape, connector or brush
// element nor a canvas block under the surface, one that a group or lock protects, and
// a block of another version than 1 or holding nested blocks. Frames that lose members
// keep the rest in the flattened "prop:childElementIds.<id>" form. A failure after the
// checks may leave doc partly changed; callers then drop it.
// REQUIRES: the calling thread holds no transaction on doc.
Result<std::vector<std::string>> delete_canvas_objects(const crdt::Doc& doc, const std::vector<std::string>& ids);

// The same, deciding on `state` in place of a fresh snapshot of doc.
// REQUIRES: state equals load_canvas_state(doc) of any parts but the blocks alone;
// no transaction on doc held.
Result<std::vector<std::string>> delete_canvas_objects(const crdt::Doc& doc, const canvas::CanvasState& state,
                                                       const std::vector<std::string>& ids);

}  // namespace ostrel::edit

#endif  // OSTREL_EDIT_DELETE_OBJECTS_H_
