/*
 * Implements the storage test helpers as thin wrappers over testlib calls. Each call goes through
 * or_throw, so a failure throws and stops the test instead of returning an error. TempDataDir and
 * FixtureCopy each own a ScratchDir from scratch_dir. FixtureCopy fills its copy with a writable
 * copy of the named folder under OSTREL_FIXTURES_DIR.
 */
#include "storage/storage_fixture.h"

#include <fstream>
#include <sstream>

#include "testlib/or_throw.h"

namespace ostrel::testing {
namespace {

testlib::ScratchDir scratch_dir() { return testlib::or_throw(testlib::ScratchDir::create("ostrel-storage-")); }

}  // namespace

TempDataDir::TempDataDir() : dir_(scratch_dir()) {}

std::filesystem::path TempDataDir::add_workspace(const std::string& id, const WorkspaceSchema& schema) {
  return testlib::or_throw(testlib::create_workspace_db(path(), id, schema));
}

FixtureCopy::FixtureCopy(const std::string& name) : dir_(scratch_dir()) {
  testlib::or_throw(testlib::copy_tree_writable(std::filesystem::path(OSTREL_FIXTURES_DIR) / name, path()));
}

Storage make_storage(const std::filesystem::path& data_dir, const StorageOptions& options) {
  return testlib::or_throw(testlib::open_storage(data_dir, options));
}

void exec_sql(const std::filesystem::path& db, const std::string& sql) { testlib::or_throw(testlib::exec_sql(db, sql)); }

testlib::SqlRows query_rows(const std::filesystem::path& db, const std::string& sql) {
  return testlib::or_throw(testlib::query_rows(db, sql));
}

testlib::SqlRows update_and_clock_rows(const std::filesystem::path& db) {
  // Update rows stay in rowid order and the clock rows, sorted by doc_id, are appended to the same
  // list, so one comparison covers both tables; hex(data) lets blobs compare as text.
  testlib::SqlRows rows = query_rows(db, "SELECT doc_id, hex(data), created_at FROM updates ORDER BY rowid");
  for (auto& row : query_rows(db, "SELECT doc_id, timestamp FROM clocks ORDER BY doc_id")) rows.push_back(row);
  return rows;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace ostrel::testing
