#include "testlib/workspace_db.h"

#include <system_error>

#include "storage/sqlite.h"

namespace ostrel::testlib {

std::filesystem::path workspace_db_path(const std::filesystem::path& data_dir, const std::string& id) {
  return data_dir / "workspaces/local" / id / "storage.db";
}

Result<std::filesystem::path> create_workspace_db(const std::filesystem::path& data_dir, const std::string& id,
                                                  const WorkspaceSchema& schema,
                                                  const std::function<void(WorkspaceRows&)>& fill) {
  const std::filesystem::path db = workspace_db_path(data_dir, id);
  std::error_code ec;
  std::filesystem::create_directories(db.parent_path(), ec);
  if (ec) return std::unexpected(Error::caused_by("Cannot make " + db.parent_path().string(), ec.message()));
  auto connection = sqlite::Connection::open(db, sqlite::OpenMode::kReadWriteCreate);
  if (!connection) return std::unexpected(Error::caused_by("Cannot create " + db.string(), connection.error()));
  for (const std::string* table :
       {&schema.meta, &schema.snapshots, &schema.updates, &schema.clocks, &schema.blobs, &schema.updates_index}) {
    if (table->empty()) continue;
    if (auto made = connection->execute(*table); !made) {
      return std::unexpected(Error::caused_by("Cannot run " + *table, made.error()));
    }
  }
  if (schema.meta_row) {
    const std::string space_id = schema.space_id.value_or(id);
    if (auto inserted = connection->execute("INSERT INTO meta(space_id) VALUES (?1)", {space_id}); !inserted) {
      return std::unexpected(Error::caused_by("Cannot write the meta row", inserted.error()));
    }
  }
  if (!fill) return db;
  if (auto begun = connection->execute("BEGIN"); !begun) return std::unexpected(begun.error());
  WorkspaceRows rows(*connection);
  fill(rows);
  if (rows.error()) return std::unexpected(*rows.error());
  if (auto committed = connection->execute("COMMIT"); !committed) return std::unexpected(committed.error());
  return db;
}

}  // namespace ostrel::testlib
