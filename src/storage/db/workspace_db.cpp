/*
 * Finds, opens and checks the SQLite database of a workspace. Storage::discover lists the folders
 * under the data directory's workspaces/local whose names pass is_valid_id and, when an id list is
 * set, appear on it, keeping each whose storage.db is a regular file with a canonical path under
 * the canonical root. open_workspace chains find_workspace_database (id check, discovery,
 * companion files), open_database (mode, busy timeout, query_only for reads), then check_schema
 * and check_space_id, and returns the connection only when every step passes.
 */
#include "storage/db/workspace_db.h"

#include <algorithm>
#include <span>
#include <system_error>

#include "params/id_rule.h"
#include "storage/storage.h"
#include "support/utf8_text.h"

namespace ostrel {
namespace storage {
namespace {

Error file_system_error(const std::error_code& ec) { return Error(ec.message()); }

// Component-wise, so "/a/bc" does not lie inside "/a/b".
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Walks root's components, requiring the path to match each one; a path equal to root counts as
  // inside.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// The least each table must hold; extra columns are allowed, and blobs has no required columns.
constexpr std::string_view kMetaColumns[] = {"space_id"};
constexpr std::string_view kSnapshotColumns[] = {"doc_id", "data", "updated_at"};
constexpr std::string_view kUpdateColumns[] = {"doc_id", "data", "created_at"};
constexpr std::string_view kClockColumns[] = {"doc_id", "timestamp"};

struct RequiredTable {
  Table table;
  std::span<const std::string_view> columns;
};

// Checked in this order, each table's columns in theirs.
constexpr RequiredTable kRequiredTables[] = {
    {Table::kMeta, kMetaColumns},
    {Table::kSnapshots, kSnapshotColumns},
    {Table::kUpdates, kUpdateColumns},
    {Table::kClocks, kClockColumns},
};

// SQLite opens these beside the database; one that is a FIFO or a device blocks that
// open without end, so the workspace is refused before SQLite opens anything.
constexpr std::string_view kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

Result<void> check_companion_files(const std::filesystem::path& database) {
  for (std::string_view suffix : kCompanionSuffixes) {
    std::filesystem::path companion = database;
    companion += suffix;
    std::error_code ec;
    // status follows links, so a link to a FIFO is refused as well; a companion whose status
    // cannot be read counts as absent.
    const auto status = std::filesystem::status(companion, ec);
    if (!std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) continue;
    return fail("Not a regular file beside the workspace database: " + to_text_lossy(companion.string()));
  }
  return {};
}

Result<std::string> query_space_id(sqlite::Connection& connection) {
  // An empty meta table fails with "Query returned no rows"; with several rows only the first is
  // read.
  auto row = connection.query_row("SELECT space_id FROM meta", {});
  if (!row) return std::unexpected(row.error());
  return row->text(0);
}

}  // namespace

Result<void> check_schema(sqlite::Connection& connection) {
  for (const RequiredTable& required : kRequiredTables) {
    auto columns = table_columns(connection, required.table);
    if (!columns) return std::unexpected(columns.error());
    for (std::string_view column : required.columns) {
      if (!columns->contains(std::string(column))) {
        return fail("Unsupported Ostrel storage schema: " + std::string(table_name(required.table)));
      }
    }
  }
  return {};
}

Result<void> check_space_id(sqlite::Connection& connection, std::string_view workspace_id) {
  auto space_id = query_space_id(connection);
  if (!space_id) return std::unexpected(space_id.error());
  // An exact byte comparison; the directory name and the stored id must be identical.
  if (*space_id != workspace_id) return fail("Workspace directory and SQLite space_id disagree");
  return {};
}

std::string_view table_name(Table table) {
  switch (table) {
    case Table::kMeta: return "meta";
    case Table::kSnapshots: return "snapshots";
    case Table::kUpdates: return "updates";
    case Table::kClocks: return "clocks";
    case Table::kBlobs: return "blobs";
  }
  // Reached only by a value outside the enum.
  return "meta";
}

Result<std::set<std::string>> table_columns(sqlite::Connection& connection, Table table) {
  // The name comes from table_name's fixed list, never from input.
  auto statement = connection.query("PRAGMA table_info(" + std::string(table_name(table)) + ")", {});
  if (!statement) return std::unexpected(statement.error());
  std::set<std::string> columns;
  for (;;) {
    auto has_row = statement->step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) break;
    // table_info gives one row per column, with the name in its second field.
    auto name = statement->text(1);
    if (!name) return std::unexpected(name.error());
    columns.insert(std::move(*name));
  }
  return columns;
}

Result<std::filesystem::path> find_workspace_database(const Storage& storage, std::string_view workspace_id) {
  // Discovery keeps only valid ids, so any other is unknown without looking.
  if (!is_valid_id(workspace_id)) {
    return fail("Unknown or disallowed local workspace: " + std::string(workspace_id));
  }
  // Discovery's paths are canonical, so the companion files are checked beside the real file, not
  // beside a link to it.
  auto workspaces = storage.discover();
  if (!workspaces) return std::unexpected(workspaces.error());
  const auto found = std::find_if(workspaces->begin(), workspaces->end(),
                                  [&](const Workspace& w) { return w.id == workspace_id; });
  if (found == workspaces->end()) {
    return fail("Unknown or disallowed local workspace: " + std::string(workspace_id));
  }
  if (auto checked = check_companion_files(found->path); !checked) return std::unexpected(checked.error());
  return std::move(found->path);
}

Result<sqlite::Connection> open_database(const std::filesystem::path& path, Access access, int busy_timeout_ms) {
  auto connection = sqlite::Connection::open(
      path, access == Access::kRead ? sqlite::OpenMode::kReadOnly : sqlite::OpenMode::kReadWrite);
  if (!connection) return connection;
  // The pragma below reads the schema: it is the first to wait for the database.
  if (auto set = connection->set_busy_timeout(busy_timeout_ms); !set) return std::unexpected(set.error());
  // Set only for reads: query_only makes SQLite refuse any statement that would change the
  // database.
  if (access == Access::kRead) {
    if (auto ran = connection->execute("PRAGMA query_only=ON;"); !ran) return std::unexpected(ran.error());
  }
  return connection;
}

Result<sqlite::Connection> open_workspace(const Storage& storage, std::string_view workspace_id,
                                          Access access) {
  auto path = find_workspace_database(storage, workspace_id);
  if (!path) return std::unexpected(path.error());
  auto connection = open_database(*path, access);
  if (!connection) return connection;
  // The schema is checked before the space id, so query_space_id runs only once meta is known to
  // have a space_id column.
  if (auto checked = check_schema(*connection); !checked) return std::unexpected(checked.error());
  if (auto checked = check_space_id(*connection, workspace_id); !checked) return std::unexpected(checked.error());
  return connection;
}

}  // namespace storage

Result<std::vector<Workspace>> Storage::discover() const {
  const std::filesystem::path root = data_dir_ / "workspaces/local";
  std::error_code ec;
  // A missing or unreadable root fails here, with a hint to set OSTREL_DATA_DIR and the system's
  // text as the cause.
  const std::filesystem::path canonical_root = std::filesystem::canonical(root, ec);
  if (ec) {
    return std::unexpected(Error::caused_by("No local workspaces at " + to_text_lossy(root.string()) +
                                                ". Set OSTREL_DATA_DIR to Ostrel's application data directory.",
                                            ec.message()));
  }
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return std::unexpected(storage::file_system_error(ec));
  std::vector<Workspace> found;
  // increment(ec) ends the loop on failure, and that error is returned after it.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    // symlink_status does not follow links, so a workspace folder that is a symbolic link is
    // skipped.
    const auto type = it->symlink_status(entry_ec);
    if (entry_ec) return std::unexpected(storage::file_system_error(entry_ec));
    if (!std::filesystem::is_directory(type)) continue;
    std::string id = to_text_lossy(it->path().filename().string());
    if (!is_valid_id(id)) continue;
    if (workspace_ids_ && !workspace_ids_->contains(id)) continue;
    const std::filesystem::path candidate = root / id / "storage.db";
    const auto target = std::filesystem::status(candidate, entry_ec);
    // A missing or non-regular storage.db is skipped silently, while a failure to canonicalize one
    // that exists fails the whole listing.
    if (entry_ec || !std::filesystem::is_regular_file(target)) continue;
    std::filesystem::path canonical = std::filesystem::canonical(candidate, entry_ec);
    if (entry_ec) return std::unexpected(storage::file_system_error(entry_ec));
    // A storage.db that is a link leading outside the canonical root is dropped.
    if (!storage::lies_inside(canonical, canonical_root)) continue;
    found.push_back(Workspace{std::move(id), std::move(canonical)});
  }
  if (ec) return std::unexpected(storage::file_system_error(ec));
  // Sorted by id, so the listing does not depend on the order the directory returns entries.
  std::sort(found.begin(), found.end(), [](const Workspace& a, const Workspace& b) { return a.id < b.id; });
  return found;
}

}  // namespace ostrel
