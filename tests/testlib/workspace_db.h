// Workspace databases made for tests and benchmarks: the desktop application's
// tables (each replaceable, to make a broken one), the meta row, and rows filled in
// one transaction, at workspaces/local/<id>/storage.db under a data directory.

#ifndef OSTREL_TESTS_TESTLIB_WORKSPACE_DB_H_
#define OSTREL_TESTS_TESTLIB_WORKSPACE_DB_H_

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"
#include "testlib/workspace_rows.h"

namespace ostrel::testlib {

// The statement of workspace_schema.sql that creates the table or index `name`.
// REQUIRES: the file has one.
const std::string& schema_statement(std::string_view name);

// The tables of a workspace database; an empty statement leaves the table out.
struct WorkspaceSchema {
  std::string meta = schema_statement("meta");
  std::string snapshots = schema_statement("snapshots");
  std::string updates = schema_statement("updates");
  std::string clocks = schema_statement("clocks");
  std::string blobs = schema_statement("blobs");  // an empty statement leaves it out, as old workspaces do
  std::string updates_index{};            // e.g. kUpdatesIndex, for large fills
  std::optional<std::string> space_id{};  // the meta row; absent: the workspace id
  bool meta_row = true;
};

// The index large workspaces keep on their update rows, and the media table.
inline const std::string& kUpdatesIndex = schema_statement("updates_doc");
inline const std::string& kBlobsTable = schema_statement("blobs");

// data_dir / "workspaces/local" / id / "storage.db"
std::filesystem::path workspace_db_path(const std::filesystem::path& data_dir, const std::string& id);

// Creates the workspace's folder and database with schema and its meta row, then runs
// fill (when given) inside one transaction. Returns the database path.
Result<std::filesystem::path> create_workspace_db(const std::filesystem::path& data_dir, const std::string& id,
                                                  const WorkspaceSchema& schema = {},
                                                  const std::function<void(WorkspaceRows&)>& fill = {});

// Adds `count` media rows of `bytes` random bytes each, keyed key_prefix + 1, 2, ...:
// ballast that makes a workspace database large.
Result<void> add_random_blobs(const std::filesystem::path& db, int count, size_t bytes, std::string_view key_prefix);

}  // namespace ostrel::testlib

#endif  // OSTREL_TESTS_TESTLIB_WORKSPACE_DB_H_
