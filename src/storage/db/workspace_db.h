// The databases of the local workspaces: finding one under the data directory, and
// opening it read-only or read-write once it has shown the tables the program relies
// on and declared itself to belong to the requested workspace.

#ifndef OSTREL_STORAGE_DB_WORKSPACE_DB_H_
#define OSTREL_STORAGE_DB_WORKSPACE_DB_H_

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "storage/db/sqlite.h"
#include "storage/workspace.h"
#include "support/error.h"

namespace ostrel {

class Storage;

namespace storage {

enum class Access { kRead, kWrite };

// How long a connection waits for a database another connection holds.
inline constexpr int kBusyTimeoutMs = 3000;

// The tables of a workspace database whose columns the program checks. Only these
// names ever reach "PRAGMA table_info".
enum class Table { kMeta, kSnapshots, kUpdates, kClocks, kBlobs };

// The database's name of table.
std::string_view table_name(Table table);

// Discovers the workspace and opens its database without creating it: kRead
// read-only with "PRAGMA query_only=ON;", kWrite read-write; busy timeout 3000 ms;
// schema and space_id checked. No transaction is open on the result. A journal, WAL
// or shared-memory file beside the database that is not a regular file refuses the
// workspace before SQLite opens anything.
Result<sqlite::Connection> open_workspace(const Storage& storage, std::string_view workspace_id,
                                          Access access);

// The steps of open_workspace, for callers that keep connections between calls.
// The canonical path of the workspace's database, once the id is allowed and
// discovered and the files beside the database are regular files.
Result<std::filesystem::path> find_workspace_database(const Storage& storage, std::string_view workspace_id);
// Opens the database at path as open_workspace does, without its checks, waiting up to
// busy_timeout_ms for the database while another connection holds it.
Result<sqlite::Connection> open_database(const std::filesystem::path& path, Access access,
                                         int busy_timeout_ms = kBusyTimeoutMs);
// Fails with "Unsupported Ostrel storage schema: {}" naming the first table that
// lacks a column the program reads.
Result<void> check_schema(sqlite::Connection& connection);
// Fails with "Workspace directory and SQLite space_id disagree" unless the meta
// table names workspace_id.
Result<void> check_space_id(sqlite::Connection& connection, std::string_view workspace_id);

// The column names of table; empty when the table does not exist.
Result<std::set<std::string>> table_columns(sqlite::Connection& connection, Table table);

}  // namespace storage
}  // namespace ostrel

#endif  // OSTREL_STORAGE_DB_WORKSPACE_DB_H_
