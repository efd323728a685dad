// The writes that change the canvas of an existing document: the canvas edit (also
// behind the pen and media tools) and the eraser. Each runs inside the write gate, appends the
// document's change and then its registry entry's new "updatedDate" as two update
// rows, and reads the document back before it commits.

#ifndef OSTREL_STORAGE_OPS_CANVAS_WRITE_H_
#define OSTREL_STORAGE_OPS_CANVAS_WRITE_H_

#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "params/canvas_params.h"
#include "params/drawing_params.h"
#include "storage/db/sqlite.h"
#include "support/error.h"

namespace ostrel::storage {

// The edit body, inside the gate's immediate transaction: the document must be an
// active, stored, renderable entry of the workspace, and so must every document a
// link card targets; then the media files are read from data_dir's import folder and
// stored as blob rows, and apply_canvas_edit runs. Returns {"canvasBlockCount",
// "deletedIds", "documentId", "elementCount", "importedMedia", "upsertedIds",
// "workspaceId"}.
Result<nlohmann::json> edit_canvas_txn(sqlite::Connection& connection, const std::filesystem::path& data_dir,
                                       std::string_view workspace_id, std::string_view document_id,
                                       const EditCanvas& request);

// The erase body: as the edit body, with erase_strokes as the change. Returns
// {"canvasBlockCount", "deletedIds", "documentId", "elementCount",
// "skippedLockedIds", "wholeStrokeErasure", "workspaceId"}.
Result<nlohmann::json> erase_canvas_txn(sqlite::Connection& connection, std::string_view workspace_id,
                                        std::string_view document_id, const EraseCanvas& request);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_OPS_CANVAS_WRITE_H_
