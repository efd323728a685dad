/*
 * Loads a workspace's root document from the database and returns its "meta" map, but only after
 * checking that the map carries an active-document registry.
 */
#include "storage/workspace_meta.h"

#include <string>

#include "documents/root_json.h"
#include "storage/active_pages.h"
#include "storage/load_doc.h"

namespace ostrel::storage {

Result<nlohmann::json> load_workspace_meta(sqlite::Connection& connection, std::string_view workspace_id) {
  auto doc = load_doc(connection, workspace_id);
  if (!doc) return std::unexpected(doc.error());
  // A successful load that found nothing stored gets its own error.
  if (!*doc) return fail("Document not stored locally: " + std::string(workspace_id));
  auto meta = documents::root_json(**doc, "meta");
  if (!meta) return meta;
  // The registry is only validated here; its value is discarded.
  if (auto registry = active_pages(*meta); !registry) return std::unexpected(registry.error());
  return meta;
}

}  // namespace ostrel::storage
