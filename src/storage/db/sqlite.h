// A thin layer over the SQLite C interface: connections, prepared statements with
// positional parameters only, transactions and the online backup. Failures come back
// as Error values carrying SQLite's own message or the layer's fixed texts.

#ifndef OSTREL_STORAGE_DB_SQLITE_H_
#define OSTREL_STORAGE_DB_SQLITE_H_

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ostrel::sqlite {

struct StatementCache;

using Bytes = std::vector<uint8_t>;

// A value bound to one positional parameter: text, blob or 64-bit integer.
using Param = std::variant<std::string_view, std::span<const uint8_t>, int64_t>;

enum class OpenMode {
  kReadOnly,
  kReadWrite,        // an existing file only
  kReadWriteCreate,  // creates the file when missing
};

enum class TransactionKind { kDeferred, kImmediate };

// A prepared statement of one connection. Column reads refer to the current row.
// When it ends it goes back, reset and unbound, to its connection for the next
// prepare of the same text.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds params to parameters 1..n. Fails unless n is the statement's parameter count.
  Result<void> bind(std::initializer_list<Param> params);

  // Advances: true when a row is current, false when the statement is done.
  Result<bool> step();

  // Typed reads of the current row; a stored value of another type fails with
  // "Invalid column type {} at index: {}, name: {}", text that is not UTF-8 with
  // the decoder's message.
  Result<Bytes> blob(int column) const;
  // The blob in SQLite's own memory, valid until the next step or reset; fails as blob does.
  Result<std::span<const uint8_t>> blob_view(int column) const;
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<int64_t> integer(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt, std::shared_ptr<StatementCache> cache)
      : db_(db), stmt_(stmt), cache_(std::move(cache)) {}
  Error column_type_error(int column) const;
  void release();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::shared_ptr<StatementCache> cache_;  // where it goes back to
};

// An open database connection, closed when destroyed (SQLite then rolls back any
// transaction still open).
class Connection {
 public:
  // Opens the file at path, always as a file name, never as a URI; kReadOnly and
  // kReadWrite never create it.
  static Result<Connection> open(const std::filesystem::path& path, OpenMode mode);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Result<void> set_busy_timeout(int milliseconds);

  // Prepares one statement, or takes back a finished one of the same text: a kept
  // statement is re-prepared by SQLite itself when the schema has changed.
  Result<Statement> prepare(std::string_view sql);

  // Prepares and binds; the caller steps through the rows.
  Result<Statement> query(std::string_view sql, std::initializer_list<Param> params);

  // The statement on its first row; no row fails with "Query returned no rows".
  Result<Statement> query_row(std::string_view sql, std::initializer_list<Param> params);

  // Runs a statement that yields no row; one that yields a row fails with
  // "Execute returned results - did you mean to call query?".
  Result<void> execute(std::string_view sql, std::initializer_list<Param> params = {});

  // True while a transaction is open (SQLite's autocommit test is false).
  bool in_transaction() const;

  // Runs "ROLLBACK" when a transaction is open; a failure of it is ignored.
  void rollback_if_open();

  // The file name of the "main" database as SQLite resolved it.
  std::string file_name() const;

  sqlite3* raw() const { return db_; }

 private:
  explicit Connection(sqlite3* db);
  void close();

  sqlite3* db_ = nullptr;
  std::shared_ptr<StatementCache> statements_;  // shared with its statements, which may end last
};

// Whether `error` is SQLite's for a database another connection holds (SQLITE_BUSY): a
// failure of the moment, not of the database.
bool held_by_another(const Error& error);

// A transaction begun on a connection: rolled back when it ends uncommitted.
// REQUIRES: the connection outlives the transaction.
class Transaction {
 public:
  // Runs "BEGIN DEFERRED" or "BEGIN IMMEDIATE".
  static Result<Transaction> begin(Connection& connection, TransactionKind kind);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // REQUIRES: not yet committed.
  // Runs "COMMIT"; when that fails and a transaction is still open, "ROLLBACK", and
  // the error of the COMMIT is returned.
  Result<void> commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;  // null once committed or moved from
};

// Copies the "main" database of source into a new file at destination with the
// online backup, 100 pages a step; a busy or locked source ends it with that error.
// The copy is made as destination + ".partial", synced, and renamed to destination,
// whose folder is synced last: destination holds a whole copy or does not exist. A
// failure before the rename removes the partial file and returns that failure's error:
// SQLite's for the copy; "Cannot sync backup file {partial}", "Cannot rename backup
// file {partial} to {destination}" or, after it, "Cannot sync backup folder {folder}",
// each with the system's text as the cause.
Result<void> backup_to_file(Connection& source, const std::filesystem::path& destination);

}  // namespace ostrel::sqlite

#endif  // OSTREL_STORAGE_DB_SQLITE_H_
