#include "storage/storage_fixture.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>


namespace ostrel::testing {
namespace {

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-storage-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Canonical, so that paths the program resolves compare equal to ours.
  return std::filesystem::canonical(pattern);
}

struct Db {
  explicit Db(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
  }
  ~Db() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

}  // namespace

TempDataDir::TempDataDir() : path_(make_temp_dir()) {}

TempDataDir::~TempDataDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDataDir::add_workspace(const std::string& id, const WorkspaceSchema& schema) {
  const std::filesystem::path dir = workspaces() / id;
  std::filesystem::create_directories(dir);
  const std::filesystem::path db = dir / "storage.db";
  std::string sql;
  for (const std::string* table : {&schema.meta, &schema.snapshots, &schema.updates, &schema.clocks}) {
    if (!table->empty()) sql += *table + ";";
  }
  exec_sql(db, sql);
  if (schema.meta_row) {
    exec_sql(db, "INSERT INTO meta(space_id) VALUES ('" + schema.space_id.value_or(id) + "')");
  }
  return db;
}

FixtureCopy::FixtureCopy(const std::string& name) : path_(make_temp_dir()) {
  std::filesystem::copy(std::filesystem::path(OSTREL_SHARED_DIR) / "fixtures" / name, path_,
                        std::filesystem::copy_options::recursive);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
}

FixtureCopy::~FixtureCopy() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Storage make_storage(const std::filesystem::path& data_dir, const StorageOptions& options) {
  std::map<std::string, std::string> env{{"OSTREL_DATA_DIR", data_dir.string()}};
  if (options.writes) env["OSTREL_ENABLE_WRITES"] = "1";
  if (options.workspace_ids) env["OSTREL_WORKSPACE_IDS"] = *options.workspace_ids;
  auto storage = Storage::from_env(
      [&env](const char* name) -> std::optional<std::string> {
        auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
      },
      [] { return std::optional<std::filesystem::path>(); });
  if (!storage) throw std::runtime_error(storage.error().chain());
  storage->set_process_lister([processes = options.processes] { return Result<std::vector<std::string>>(processes); });
  return std::move(*storage);
}

void exec_sql(const std::filesystem::path& db, const std::string& sql) {
  Db handle(db);
  char* message = nullptr;
  if (sqlite3_exec(handle.db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : "?";
    sqlite3_free(message);
    throw std::runtime_error(text + " in " + sql);
  }
}

std::vector<std::vector<std::string>> query_rows(const std::filesystem::path& db, const std::string& sql) {
  Db handle(db);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(handle.db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(handle.db));
  }
  std::vector<std::vector<std::string>> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_NULL:
          row.emplace_back("NULL");
          break;
        case SQLITE_BLOB: {
          std::ostringstream hex;
          hex << "x'";
          const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
          for (int k = 0; k < sqlite3_column_bytes(stmt, i); ++k) {
            static const char kDigits[] = "0123456789abcdef";
            hex << kDigits[bytes[k] >> 4] << kDigits[bytes[k] & 15];
          }
          hex << "'";
          row.push_back(hex.str());
          break;
        }
        default:
          row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace ostrel::testing
