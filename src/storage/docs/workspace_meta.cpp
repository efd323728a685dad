/*
 * Builds the workspace root from its rows, takes its "meta" map as JSON, and checks that
 * active_pages finds the registry in it. WorkspaceRegistry pairs that JSON with pointers into it.
 * fill_workspace_registry therefore stores meta first and only then works out the active entries
 * from the stored copy.
 */
#include "storage/docs/workspace_meta.h"

#include <string>
#include <utility>

#include "documents/root_json.h"
#include "storage/docs/active_pages.h"
#include "storage/docs/doc_rows.h"
#include "storage/docs/load_doc.h"

namespace ostrel::storage {
namespace {

Result<nlohmann::json> meta_of(std::string_view workspace_id, const DocRows& rows) {
  auto doc = build_doc(workspace_id, rows);
  if (!doc) return std::unexpected(doc.error());
  // A root document with no rows is an error here rather than an empty meta.
  if (!*doc) return fail("Document not stored locally: " + std::string(workspace_id));
  return documents::root_json(**doc, "meta");
}

}  // namespace

Result<nlohmann::json> load_workspace_meta(sqlite::Connection& connection, std::string_view workspace_id) {
  auto rows = read_doc_rows(connection, workspace_id);
  if (!rows) return std::unexpected(rows.error());
  auto meta = meta_of(workspace_id, *rows);
  if (!meta) return meta;
  // Only checked here; the active entries are dropped and worked out again by whoever needs them.
  if (auto registry = active_pages(*meta); !registry) return std::unexpected(registry.error());
  return meta;
}

Result<void> fill_workspace_registry(WorkspaceRegistry& registry, nlohmann::json meta) {
  // Moved in before active_pages runs, since the pointers it gives point into registry.meta and
  // would not stay valid if taken from the argument.
  registry.meta = std::move(meta);
  auto active = active_pages(registry.meta);
  if (!active) return std::unexpected(active.error());
  registry.active = std::move(*active);
  return {};
}

Result<std::shared_ptr<const WorkspaceRegistry>> build_workspace_registry(std::string_view workspace_id,
                                                                           const DocRows& rows) {
  auto meta = meta_of(workspace_id, rows);
  if (!meta) return std::unexpected(meta.error());
  // On the heap, so that meta keeps its address, and the pointers in active stay valid, while the
  // registry is shared.
  auto registry = std::make_shared<WorkspaceRegistry>();
  if (auto filled = fill_workspace_registry(*registry, std::move(*meta)); !filled) {
    return std::unexpected(filled.error());
  }
  return registry;
}

}  // namespace ostrel::storage
