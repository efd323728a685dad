#include "storage/workspace_meta.h"

#include <string>

#include "documents/root_json.h"
#include "storage/active_pages.h"
#include "storage/doc_rows.h"
#include "storage/load_doc.h"
#include "storage/row_cache.h"

namespace ostrel::storage {
namespace {

// A few workspaces' worth: each entry holds the root rows and their JSON.
constexpr size_t kCachedWorkspaces = 4;

RowCache<WorkspaceRegistry>& registry_cache() {
  static RowCache<WorkspaceRegistry> cache(kCachedWorkspaces);
  return cache;
}

Result<nlohmann::json> meta_of(std::string_view workspace_id, const DocRows& rows) {
  auto doc = build_doc(workspace_id, rows);
  if (!doc) return std::unexpected(doc.error());
  if (!*doc) return fail("Document not stored locally: " + std::string(workspace_id));
  return documents::root_json(**doc, "meta");
}

}  // namespace

Result<nlohmann::json> load_workspace_meta(sqlite::Connection& connection, std::string_view workspace_id) {
  auto rows = read_doc_rows(connection, workspace_id);
  if (!rows) return std::unexpected(rows.error());
  auto meta = meta_of(workspace_id, *rows);
  if (!meta) return meta;
  if (auto registry = active_pages(*meta); !registry) return std::unexpected(registry.error());
  return meta;
}

Result<std::shared_ptr<const WorkspaceRegistry>> load_workspace_registry(sqlite::Connection& connection,
                                                                          std::string_view workspace_id) {
  auto rows = read_doc_rows(connection, workspace_id);
  if (!rows) return std::unexpected(rows.error());
  // One entry per database file and workspace, so that workspaces do not evict each other's.
  std::string key = connection.file_name() + '\0' + std::string(workspace_id);
  if (auto cached = registry_cache().find(key, *rows)) return cached;
  auto meta = meta_of(workspace_id, *rows);
  if (!meta) return std::unexpected(meta.error());
  auto registry = std::make_shared<WorkspaceRegistry>();
  registry->meta = std::move(*meta);
  auto active = active_pages(registry->meta);
  if (!active) return std::unexpected(active.error());
  registry->active = std::move(*active);
  std::shared_ptr<const WorkspaceRegistry> shared = std::move(registry);
  registry_cache().store(std::move(key), std::move(*rows), shared);
  return shared;
}

}  // namespace ostrel::storage
