/*
 * Runs SQL against a SQLite file for tests. exec_sql runs a script that returns nothing;
 * query_rows prepares one statement, binds text parameters and returns every row as strings;
 * query_column_text joins the first column of those rows. Handle and Statement close the
 * connection and finalize the statement when they leave scope, on every return path. Each call
 * opens its own connection, waits up to 10 seconds on a locked database, and turns any failure
 * into an error that names the SQL.
 */
#include "testlib/sql_file.h"

#include <sqlite3.h>

namespace ostrel::testlib {
namespace {

constexpr int kBusyTimeoutMs = 10000;

// An open connection, closed at the end of the scope.
class Handle {
 public:
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // sqlite3_open_v2 sets db_ even when opening fails, unless memory ran out, so the destructor
  // closes it either way; closing a null handle does nothing.
  ~Handle() { sqlite3_close(db_); }

  Result<void> open(const std::filesystem::path& path, int flags) {
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      return std::unexpected(Error::caused_by("Cannot open " + path.string(), message()));
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    return {};
  }
  // db_ stays null only when SQLite could not allocate a connection, hence the fixed text.
  std::string message() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory"; }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// One statement, finalized at the end of the scope.
struct Statement {
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt); }
  sqlite3_stmt* stmt = nullptr;
};

// A blob with bytes 0x1F 0xA0 becomes x'1fa0', the SQL literal form; a NULL becomes the word NULL,
// which tells it apart from an empty string.
std::string column_text(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_BLOB: {
      static const char kDigits[] = "0123456789abcdef";
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
      const int size = sqlite3_column_bytes(stmt, column);
      std::string hex = "x'";
      for (int k = 0; k < size; ++k) {
        hex += kDigits[bytes[k] >> 4];
        hex += kDigits[bytes[k] & 15];
      }
      return hex + "'";
    }
    default:
      // Integers and reals come back as SQLite's own text conversion of them.
      return reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  }
}

}  // namespace

Result<void> exec_sql(const std::filesystem::path& db, const std::string& sql) {
  Handle handle;
  // SQLITE_OPEN_CREATE makes the file when it is missing, so a setup script can build a database
  // from nothing; query_rows opens without that flag.
  if (auto opened = handle.open(db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE); !opened) return opened;
  char* message = nullptr;
  // sqlite3_exec runs each statement in sql in turn and stops at the first failure.
  if (sqlite3_exec(handle.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : handle.message();
    sqlite3_free(message);
    return fail(text + " in " + sql);
  }
  return {};
}

Result<SqlRows> query_rows(const std::filesystem::path& db, const std::string& sql,
                           const std::vector<std::string>& bound) {
  Handle handle;
  if (auto opened = handle.open(db, SQLITE_OPEN_READWRITE); !opened) return std::unexpected(opened.error());
  Statement statement;
  if (sqlite3_prepare_v2(handle.get(), sql.c_str(), -1, &statement.stmt, nullptr) != SQLITE_OK) {
    return fail(handle.message() + " in " + sql);
  }
  for (size_t i = 0; i < bound.size(); ++i) {
    // Parameters are numbered from 1. Each value is bound as text whatever the column type, and
    // SQLITE_TRANSIENT makes SQLite take its own copy.
    if (sqlite3_bind_text(statement.stmt, static_cast<int>(i + 1), bound[i].c_str(), -1, SQLITE_TRANSIENT) !=
        SQLITE_OK) {
      return fail(handle.message() + " binding parameter " + std::to_string(i + 1) + " of " + sql);
    }
  }
  SqlRows rows;
  int step = SQLITE_ROW;
  // step keeps the last result so that a normal end can be told apart from an error.
  while ((step = sqlite3_step(statement.stmt)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(statement.stmt); ++i) row.push_back(column_text(statement.stmt, i));
    rows.push_back(std::move(row));
  }
  if (step != SQLITE_DONE) return fail("step failed: " + handle.message() + " in " + sql);
  return rows;
}

std::string query_column_text(const std::filesystem::path& db, const std::string& sql,
                              const std::vector<std::string>& bound) {
  auto rows = query_rows(db, sql, bound);
  // On failure the error chain's text is returned in place of the column values.
  if (!rows) return rows.error().chain();
  std::string text;
  for (const auto& row : *rows) {
    if (!text.empty()) text += "\n";
    // Rows ("a","1") and ("b","2") give "a", a newline, then "b"; only the first column is used.
    text += row.empty() ? "" : row.front();
  }
  return text;
}

}  // namespace ostrel::testlib
