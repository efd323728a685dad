// Applying one canvas edit to a document in memory: shapes, pen strokes, curves and
// connectors into the surface element map, link cards, media blocks and frames as
// canvas blocks, then the frame membership check and the deletions. The common core
// of the edit, pen and media tools; it touches neither the database nor any file.

#ifndef OSTREL_EDIT_CANVAS_EDIT_H_
#define OSTREL_EDIT_CANVAS_EDIT_H_

#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "canvas/geometry.h"
#include "crdt/doc.h"
#include "media/prepare_media.h"
#include "params/canvas_params.h"
#include "support/error.h"

namespace ostrel::edit {

// Element id to box.
using ShapeBoxes = std::unordered_map<std::string, canvas::Box>;

// The boxes of the shapes of `elements` (a snapshot's element map) that the edit does
// not delete. Fails with the errors of canvas::bounds for an unreadable box.
Result<ShapeBoxes> shape_bounds(const nlohmann::json& elements, const EditCanvas& edit);

// The ids of every object of the edit in the order of edit_object_ids.
std::vector<std::string> upserted_ids(const EditCanvas& edit);

// Checks that every object the edit names (and every frame member it gives) may be
// changed, writes shapes, strokes, curves, connectors, link cards, media blocks and
// frames in that order, checks frame membership, then deletes. Returns
// {"deletedIds", "importedMedia", "upsertedIds"}. The first failure ends the call and
// leaves what was written so far in doc: the caller drops doc on any failure.
// REQUIRES: edit passed validate_edit; media holds the prepared entries of
// edit.media, in order; the calling thread holds no transaction on doc.
Result<nlohmann::json> apply_canvas_edit(const crdt::Doc& doc, const EditCanvas& edit,
                                         const std::vector<media::Prepared>& media);

}  // namespace ostrel::edit

#endif  // OSTREL_EDIT_CANVAS_EDIT_H_
