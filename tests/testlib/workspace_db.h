// Workspace databases made for tests and benchmarks: the desktop application's
// tables (each replaceable, to make a broken one), the meta row, and rows filled in
// one transaction, at workspaces/local/<id>/storage.db under a data directory.

#ifndef OSTREL_TESTS_TESTLIB_WORKSPACE_DB_H_
#define OSTREL_TESTS_TESTLIB_WORKSPACE_DB_H_

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/error.h"
#include "testlib/workspace_rows.h"

namespace ostrel::testlib {

// The tables of a workspace database; an empty statement leaves the table out.
struct WorkspaceSchema {
  std::string meta = "CREATE TABLE meta (space_id TEXT NOT NULL)";
  std::string snapshots = "CREATE TABLE snapshots (doc_id TEXT PRIMARY KEY NOT NULL, data BLOB, updated_at TEXT NOT NULL)";
  std::string updates = "CREATE TABLE updates (doc_id TEXT NOT NULL, data BLOB, created_at TEXT NOT NULL)";
  std::string clocks = "CREATE TABLE clocks (doc_id TEXT PRIMARY KEY NOT NULL, timestamp TEXT NOT NULL)";
  std::string blobs =
      "CREATE TABLE blobs (key TEXT PRIMARY KEY NOT NULL, data BLOB NOT NULL, mime TEXT NOT NULL, "
      "size INTEGER NOT NULL, created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP, deleted_at TEXT)";
  std::string updates_index{};            // e.g. an index on updates, for large fills
  std::optional<std::string> space_id{};  // the meta row; absent: the workspace id
  bool meta_row = true;
};

// The index large workspaces keep on their update rows.
inline constexpr const char* kUpdatesIndex = "CREATE INDEX updates_doc ON updates (doc_id, created_at)";

// data_dir / "workspaces/local" / id / "storage.db"
std::filesystem::path workspace_db_path(const std::filesystem::path& data_dir, const std::string& id);

// Creates the workspace's folder and database with schema and its meta row, then runs
// fill (when given) inside one transaction. Returns the database path.
Result<std::filesystem::path> create_workspace_db(const std::filesystem::path& data_dir, const std::string& id,
                                                  const WorkspaceSchema& schema = {},
                                                  const std::function<void(WorkspaceRows&)>& fill = {});

}  // namespace ostrel::testlib

#endif  // OSTREL_TESTS_TESTLIB_WORKSPACE_DB_H_
