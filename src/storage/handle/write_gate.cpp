#include "storage/handle/write_gate.h"

#include "crdt/doc.h"
#include "storage/db/desktop_app.h"
#include "storage/db/disk_sync.h"
#include "storage/db/workspace_db.h"
#include "storage/handle/shared.h"
#include "support/utf8_text.h"

namespace ostrel {
namespace storage {

Result<nlohmann::json> with_write_gate(const Storage& storage, std::string_view workspace_id,
                                       const WriteBody& body) {
  if (!storage.writes_enabled()) {
    return fail("Writes disabled. Set OSTREL_ENABLE_WRITES=1 and quit Ostrel Desktop before writing.");
  }
  // Declared first so that it is released last: after the rollback and the close.
  auto guard = storage.shared().write_lock.acquire();
  if (!guard) return std::unexpected(guard.error());
  if (auto closed = ensure_ostrel_closed(storage.process_lister()); !closed) {
    return std::unexpected(closed.error());
  }
  auto connection = open_workspace(storage, workspace_id, Access::kWrite);
  if (!connection) return std::unexpected(connection.error());

  // A new folder's entry is synced before a backup is renamed into it, or a crash
  // could lose the folder with the backup.
  const std::filesystem::path folder = storage.data_dir() / "mcp-backups";
  if (auto made = create_folders_synced(folder); !made) return std::unexpected(made.error());
  const std::filesystem::path backup =
      folder / (std::string(workspace_id) + "-" + crdt::random_uuid_v4() + ".db");
  if (auto copied = sqlite::backup_to_file(*connection, backup); !copied) return std::unexpected(copied.error());
  if (auto closed = ensure_ostrel_closed(storage.process_lister()); !closed) {
    return std::unexpected(closed.error());
  }

  // From here on every early return rolls back through the transaction's end.
  auto transaction = sqlite::Transaction::begin(*connection, sqlite::TransactionKind::kImmediate);
  if (!transaction) return std::unexpected(transaction.error());
  auto result = body(*connection);
  if (!result) return std::unexpected(result.error());
  if (!result->is_object()) return fail("Invalid write result");
  (*result)["backupPath"] = to_text_lossy(backup.string());
  (*result)["reopenOstrel"] = true;
  if (auto closed = ensure_ostrel_closed(storage.process_lister()); !closed) {
    return std::unexpected(closed.error());
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error());
  return result;
}

}  // namespace storage

Result<nlohmann::json> Storage::with_write_gate(std::string_view workspace_id, const WriteBody& body) const {
  return storage::with_write_gate(*this, workspace_id, body);
}

}  // namespace ostrel
