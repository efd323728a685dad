// The eraser: removes whole pen strokes of a loaded document, named by id or touched
// by a path swept with a radius; locked strokes named by id refuse the erase, locked
// strokes the sweep touches are left and reported.

#ifndef OSTREL_EDIT_ERASE_STROKES_H_
#define OSTREL_EDIT_ERASE_STROKES_H_

#include <nlohmann/json.hpp>

#include "crdt/doc.h"
#include "params/drawing_params.h"
#include "support/error.h"

namespace ostrel::edit {

// Checks the request (check_erase_request), refuses canvases holding a group
// ("Erasing grouped canvases is not supported; ungroup in Ostrel first") or with
// unsound frame membership, checks every explicit id ("Invalid brush ID: {}",
// "Eraser stroke ID {} does not reference a brush", the lock refusals; ids naming
// nothing are ignored), sweeps the path (swept_brush_ids: one damaged brush anywhere on
// the canvas fails the whole call), then deletes the strokes with their connectors.
// Returns {"deletedIds", "skippedLockedIds", "wholeStrokeErasure": true}, both lists
// ascending. Changes doc only in its last step.
// REQUIRES: the calling thread holds no transaction on doc.
Result<nlohmann::json> erase_strokes(const crdt::Doc& doc, const EraseCanvas& request);

}  // namespace ostrel::edit

#endif  // OSTREL_EDIT_ERASE_STROKES_H_
