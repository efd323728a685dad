/*
 * Lists the workspaces, each read in its own read transaction through with_read_transaction. A
 * workspace that cannot be read becomes a warning while the others are still listed. The meta
 * loader is passed in; Storage::list_workspaces passes load_workspace_meta.
 */
#include "storage/listing.h"

#include "storage/active_pages.h"
#include "storage/item_warning.h"
#include "storage/read_transaction.h"
#include "storage/storage.h"
#include "storage/workspace_meta.h"

namespace ostrel {
namespace storage {

Result<nlohmann::json> list_workspaces(const Storage& storage, const MetaLoader& load_meta) {
  auto discovered = storage.discover();
  // A discovery failure is the only failure of the whole call.
  if (!discovered) return std::unexpected(discovered.error());
  nlohmann::json workspaces = nlohmann::json::array();
  nlohmann::json warnings = nlohmann::json::array();
  for (const Workspace& workspace : *discovered) {
    auto listed = with_read_transaction(storage, workspace.id, [&](sqlite::Connection& connection) -> Result<nlohmann::json> {
      auto meta = load_meta(connection, workspace.id);
      if (!meta) return std::unexpected(meta.error());
      // documentCount is the number of active pages derived from meta, not the number of stored
      // rows.
      auto active = active_pages(*meta);
      if (!active) return std::unexpected(active.error());
      const auto name = meta->find("name");
      return nlohmann::json{{"id", workspace.id},
                            {"name", name != meta->end() ? *name : nlohmann::json(nullptr)},
                            {"documentCount", active->size()}};
    });
    if (listed) {
      workspaces.push_back(std::move(*listed));
    } else {
      // Any error of the open, the checks, the meta or the count lands here, keyed by
      // "workspaceId".
      warnings.push_back(item_warning("workspaceId", workspace.id, listed.error()));
    }
  }
  return nlohmann::json{{"warnings", std::move(warnings)},
                        {"workspaces", std::move(workspaces)},
                        {"writesEnabled", storage.writes_enabled()}};
}

}  // namespace storage

Result<nlohmann::json> Storage::list_workspaces() const {
  return storage::list_workspaces(*this, storage::load_workspace_meta);
}

}  // namespace ostrel
