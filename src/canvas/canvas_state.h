// A read-only JSON snapshot of one document's canvas: its native elements, its whole
// block map, where the surface block stands and which blocks are its direct
// children. The canvas edits decide on it instead of walking the shared maps.

#ifndef OSTREL_CANVAS_CANVAS_STATE_H_
#define OSTREL_CANVAS_CANVAS_STATE_H_

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "crdt/doc.h"
#include "support/error.h"

namespace ostrel::canvas {

// Owns copies: later changes of the document do not show in it.
struct CanvasState {
  nlohmann::json elements;  // element id -> element map as JSON
  nlohmann::json blocks;    // block id -> block map as JSON: the "blocks" root map, less what SnapshotParts leaves out
  std::string surface_id;   // the key of the surface block in blocks
  std::set<std::string> surface_children;  // the text items of the surface's "sys:children"
};

// How much of the canvas a snapshot converts. The element map is the bulk of a
// canvas and stands in the blocks a second time, under the surface's
// "prop:elements", where no decision reads it: callers that only decide may leave
// that copy out, callers that only run the canvas checks (protections, membership,
// shape boxes, deletion) may keep of each element what those read, and callers that
// need the blocks alone may leave out the elements too.
enum class SnapshotParts {
  kWhole,
  kWithoutSurfaceElements,  // every surface block's "prop:elements" left out of blocks
  kForChecks,               // as kWithoutSurfaceElements, elements as checked_element_map_json
  kBlocksOnly,              // as kWithoutSurfaceElements, and elements empty
};

// The snapshot of doc. Fails with the errors of elements(), the conversion's error,
// "Missing Yjs map: blocks", "Invalid document blocks", "Missing surface", "Invalid
// surface children" or "Invalid surface elements", in that order of checking. The
// lighter parts convert block by block and so accept content nested a level or two
// deeper than the whole conversion does; the canvas operations refuse such a
// document before they take a snapshot, when they check that it renders.
// REQUIRES: the calling thread holds no transaction on doc.
Result<CanvasState> load_canvas_state(const crdt::Doc& doc, SnapshotParts parts = SnapshotParts::kWhole);

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_CANVAS_STATE_H_
