// Test support: temporary data directories holding small workspace databases, each
// built by one call, and storage handles over them that see no real processes.
// Failures throw, so that the test reports them and stops.

#ifndef OSTREL_TESTS_STORAGE_STORAGE_FIXTURE_H_
#define OSTREL_TESTS_STORAGE_STORAGE_FIXTURE_H_

#include <filesystem>
#include <string>
#include <vector>

#include "storage/storage.h"
#include "testlib/scratch_dir.h"
#include "testlib/sql_file.h"
#include "testlib/storage_handle.h"
#include "testlib/workspace_db.h"

namespace ostrel::testing {

using testlib::StorageOptions;
using testlib::WorkspaceSchema;

// The refusal of every write while writes are not enabled.
inline constexpr const char* kWritesDisabled =
    "Writes disabled. Set OSTREL_ENABLE_WRITES=1 and quit Ostrel Desktop before writing.";

// A data directory under the system's temporary folder, removed at the end.
class TempDataDir {
 public:
  TempDataDir();

  const std::filesystem::path& path() const { return dir_.path(); }
  // data dir / "workspaces/local"
  std::filesystem::path workspaces() const { return path() / "workspaces/local"; }
  std::filesystem::path backups() const { return path() / "mcp-backups"; }

  // Writes workspaces/local/<id>/storage.db and returns its path.
  std::filesystem::path add_workspace(const std::string& id, const WorkspaceSchema& schema = {});

 private:
  testlib::ScratchDir dir_;
};

// A copy of one of the shared fixture data directories ("basic" or "bad") in a
// temporary folder, removed at the end.
class FixtureCopy {
 public:
  explicit FixtureCopy(const std::string& name);

  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  testlib::ScratchDir dir_;
};

// A handle over data_dir built through Storage::from_env.
Storage make_storage(const std::filesystem::path& data_dir, const StorageOptions& options = {});

// Runs statements on a database file, creating it when missing.
void exec_sql(const std::filesystem::path& db, const std::string& sql);

// The rows of a query, each column as text ("NULL" for null, "x'..'" for a blob).
testlib::SqlRows query_rows(const std::filesystem::path& db, const std::string& sql);

// Every update row in append order, then every clock row: what a write may change in
// the rows of documents.
testlib::SqlRows update_and_clock_rows(const std::filesystem::path& db);

// The file's bytes.
std::string read_file(const std::filesystem::path& file);

}  // namespace ostrel::testing

#endif  // OSTREL_TESTS_STORAGE_STORAGE_FIXTURE_H_
