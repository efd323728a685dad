/*
 * Builds workspace databases for tests from the statements in the schema file. parse_schema splits
 * that file once into statements keyed by the name each creates, and schema_statement serves them.
 * create_workspace_db runs the chosen statements, writes the meta row and lets a callback add rows
 * inside one transaction. add_random_blobs pads an existing database with media rows.
 */
#include "testlib/workspace_db.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <system_error>

#include "storage/db/sqlite.h"
#include "testlib/workspace_schema_sql.h"

namespace ostrel::testlib {
namespace {

// Each statement of the schema file by the name it creates ("CREATE TABLE meta (...)"
// under "meta"), without its semicolon; comment lines are dropped.
std::map<std::string, std::string, std::less<>> parse_schema() {
  // Lines that begin with '--' are dropped and the rest are joined with spaces, so a statement
  // spread over several lines becomes one piece for the ';' split below.
  std::string text;
  const std::string_view all(kWorkspaceSchemaSql);
  for (size_t start = 0; start < all.size();) {
    size_t end = all.find('\n', start);
    if (end == std::string_view::npos) end = all.size();
    const std::string_view line = all.substr(start, end - start);
    if (!line.starts_with("--")) text.append(line).push_back(' ');
    start = end + 1;
  }
  std::map<std::string, std::string, std::less<>> statements;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string statement = text.substr(start, end - start);
    // An all-space piece is erased whole, because find_first_not_of gives npos, and the empty
    // piece is then skipped.
    statement.erase(0, statement.find_first_not_of(' '));
    statement.erase(statement.find_last_not_of(' ') + 1);
    start = end + 1;
    if (statement.empty()) continue;
    // CREATE TABLE <name> ... / CREATE INDEX <name> ...
    const size_t name_at = statement.find(' ', statement.find(' ') + 1) + 1;
    statements.emplace(statement.substr(name_at, statement.find(' ', name_at) - name_at), statement);
  }
  return statements;
}

}  // namespace

const std::string& schema_statement(std::string_view name) {
  // Parsed on first use and shared by every later call, including the WorkspaceSchema defaults and
  // the inline constants in the header.
  static const auto statements = parse_schema();
  const auto found = statements.find(name);
  if (found == statements.end()) std::abort();  // a test helper asked for a table the file lacks
  return found->second;
}

std::filesystem::path workspace_db_path(const std::filesystem::path& data_dir, const std::string& id) {
  return data_dir / "workspaces/local" / id / "storage.db";
}

Result<std::filesystem::path> create_workspace_db(const std::filesystem::path& data_dir, const std::string& id,
                                                  const WorkspaceSchema& schema,
                                                  const std::function<void(WorkspaceRows&)>& fill) {
  const std::filesystem::path db = workspace_db_path(data_dir, id);
  std::error_code ec;
  // Makes workspaces/local/<id> and any missing parents; a folder that already exists is not an
  // error.
  std::filesystem::create_directories(db.parent_path(), ec);
  if (ec) return std::unexpected(Error::caused_by("Cannot make " + db.parent_path().string(), ec.message()));
  auto connection = sqlite::Connection::open(db, sqlite::OpenMode::kReadWriteCreate);
  if (!connection) return std::unexpected(Error::caused_by("Cannot create " + db.string(), connection.error()));
  // The fixed order runs the index statement last, after every table it could refer to; empty
  // entries are skipped.
  for (const std::string* table :
       {&schema.meta, &schema.snapshots, &schema.updates, &schema.clocks, &schema.blobs, &schema.updates_index}) {
    if (table->empty()) continue;
    if (auto made = connection->execute(*table); !made) {
      return std::unexpected(Error::caused_by("Cannot run " + *table, made.error()));
    }
  }
  // The meta row uses space_id when it is set, otherwise the workspace id; it is inserted into the
  // meta table, so it needs that table to have been created.
  if (schema.meta_row) {
    const std::string space_id = schema.space_id.value_or(id);
    if (auto inserted = connection->execute("INSERT INTO meta(space_id) VALUES (?1)", {space_id}); !inserted) {
      return std::unexpected(Error::caused_by("Cannot write the meta row", inserted.error()));
    }
  }
  // Without a fill, no transaction is begun.
  if (!fill) return db;
  if (auto begun = connection->execute("BEGIN"); !begun) return std::unexpected(begun.error());
  WorkspaceRows rows(*connection);
  fill(rows);
  // The first failed append is returned before COMMIT, so none of the filled rows are committed.
  if (rows.error()) return std::unexpected(*rows.error());
  if (auto committed = connection->execute("COMMIT"); !committed) return std::unexpected(committed.error());
  return db;
}

Result<void> add_random_blobs(const std::filesystem::path& db, int count, size_t bytes, std::string_view key_prefix) {
  auto connection = sqlite::Connection::open(db, sqlite::OpenMode::kReadWrite);
  if (!connection) return std::unexpected(connection.error());
  // A recursive CTE counts i upward from 1; each row is keyed key_prefix || i and holds
  // randomblob(bytes) with size set to bytes. For count 3 and prefix "b", the keys are b1, b2 and
  // b3.
  return connection->execute(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?1)"
      " INSERT INTO blobs (key, data, mime, size) SELECT ?2 || i, randomblob(?3), 'application/octet-stream', ?3 FROM n",
      {int64_t{count}, key_prefix, static_cast<int64_t>(bytes)});
}

}  // namespace ostrel::testlib
