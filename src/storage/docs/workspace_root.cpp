/*
 * Loads the root document once and works out its meta JSON and active registry from that same
 * copy. Both are returned together, so an edit on the document matches the registry it was checked
 * against.
 */
#include "storage/docs/workspace_root.h"

#include <utility>

#include "documents/root_json.h"
#include "storage/docs/render_active_document.h"

namespace ostrel::storage {

Result<WorkspaceRoot> load_workspace_root(sqlite::Connection& connection, std::string_view workspace_id) {
  auto doc = load_stored_doc(connection, workspace_id);
  if (!doc) return std::unexpected(doc.error());
  auto meta = documents::root_json(*doc, "meta");
  if (!meta) return std::unexpected(meta.error());
  // Filled in place on the heap, because the active entries point into registry->meta.
  auto registry = std::make_unique<WorkspaceRegistry>();
  if (auto filled = fill_workspace_registry(*registry, std::move(*meta)); !filled) {
    return std::unexpected(filled.error());
  }
  return WorkspaceRoot{std::move(*doc), std::move(registry)};
}

}  // namespace ostrel::storage
