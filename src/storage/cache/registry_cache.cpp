#include "storage/cache/registry_cache.h"

#include <string>

#include "storage/docs/doc_rows.h"

namespace ostrel::storage {

Result<std::shared_ptr<const WorkspaceRegistry>> load_workspace_registry(RegistryCache& cache,
                                                                          sqlite::Connection& connection,
                                                                          std::string_view workspace_id) {
  auto rows = read_doc_rows(connection, workspace_id);
  if (!rows) return std::unexpected(rows.error());
  // One entry per database file and workspace, so that workspaces do not evict each other's.
  std::string key = connection.file_name() + '\0' + std::string(workspace_id);
  return cache.get(std::move(key), std::move(*rows),
                   [workspace_id](const DocRows& stored) { return build_workspace_registry(workspace_id, stored); });
}

}  // namespace ostrel::storage
