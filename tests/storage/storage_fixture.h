// Test support: temporary data directories holding small workspace databases, each
// built by one call, and storage handles over them that see no real processes.

#ifndef OSTREL_TESTS_STORAGE_STORAGE_FIXTURE_H_
#define OSTREL_TESTS_STORAGE_STORAGE_FIXTURE_H_

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "storage/storage.h"

namespace ostrel::testing {

// The tables of a workspace database; an empty statement leaves the table out.
struct WorkspaceSchema {
  std::string meta = "CREATE TABLE meta (space_id TEXT NOT NULL)";
  std::string snapshots = "CREATE TABLE snapshots (doc_id TEXT PRIMARY KEY NOT NULL, data BLOB, updated_at TEXT NOT NULL)";
  std::string updates = "CREATE TABLE updates (doc_id TEXT NOT NULL, data BLOB, created_at TEXT NOT NULL)";
  std::string clocks = "CREATE TABLE clocks (doc_id TEXT PRIMARY KEY NOT NULL, timestamp TEXT NOT NULL)";
  std::optional<std::string> space_id{};  // the meta row; absent: the workspace id
  bool meta_row = true;
};

// A data directory under the system's temporary folder, removed at the end.
class TempDataDir {
 public:
  TempDataDir();
  ~TempDataDir();
  TempDataDir(const TempDataDir&) = delete;
  TempDataDir& operator=(const TempDataDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // data dir / "workspaces/local"
  std::filesystem::path workspaces() const { return path_ / "workspaces/local"; }
  std::filesystem::path backups() const { return path_ / "mcp-backups"; }

  // Writes workspaces/local/<id>/storage.db and returns its path.
  std::filesystem::path add_workspace(const std::string& id, const WorkspaceSchema& schema = {});

 private:
  std::filesystem::path path_;
};

// A copy of one of the shared fixture data directories ("basic" or "bad") in a
// temporary folder, removed at the end.
class FixtureCopy {
 public:
  explicit FixtureCopy(const std::string& name);
  ~FixtureCopy();
  FixtureCopy(const FixtureCopy&) = delete;
  FixtureCopy& operator=(const FixtureCopy&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct StorageOptions {
  bool writes = false;
  std::optional<std::string> workspace_ids{};  // OSTREL_WORKSPACE_IDS
  std::vector<std::string> processes{};        // what the process lister reports
};

// A handle over data_dir built through Storage::from_env.
Storage make_storage(const std::filesystem::path& data_dir, const StorageOptions& options = {});

// Runs statements on a database file, creating it when missing.
void exec_sql(const std::filesystem::path& db, const std::string& sql);

// The rows of a query, each column as text ("NULL" for null, "x'..'" for a blob).
std::vector<std::vector<std::string>> query_rows(const std::filesystem::path& db, const std::string& sql);

// The file's bytes.
std::string read_file(const std::filesystem::path& file);

}  // namespace ostrel::testing

#endif  // OSTREL_TESTS_STORAGE_STORAGE_FIXTURE_H_
