/*
 * Wraps the SQLite C interface in move-only owners whose failures come back as Error values. A
 * Connection and every Statement it prepares share one StatementCache: a statement that ends is
 * reset, unbound and parked there, and the next prepare of the same text takes it back instead of
 * compiling it again. Closing the connection marks the cache closed and finalizes what is parked,
 * so statements that outlive it finalize themselves. A Transaction runs BEGIN and, unless commit
 * has taken its connection pointer, rolls back when it ends. backup_to_file writes a ".partial"
 * copy, syncs it, renames it, then syncs the folder, in that order.
 */
#include "storage/db/sqlite.h"

#include <sqlite3.h>

#include <system_error>
#include <utility>

#include "storage/db/disk_sync.h"
#include "support/utf8_text.h"

namespace ostrel::sqlite {
namespace {

// Pages copied per sqlite3_backup_step call: a 1000-page database takes ten calls, the tenth
// copying the last 100 pages and returning SQLITE_DONE.
constexpr int kBackupPagesPerStep = 100;

// Enough for every statement text of one operation; a connection running more keeps the first.
constexpr size_t kKeptStatements = 16;

constexpr const char* kUnfinishedWrite =
    "The workspace database holds an interrupted write that a read-only connection cannot roll back; "
    "opening the workspace in Ostrel, or one write of this server with --enable-writes, rolls it back";

// SQLite's message, explained where it alone would mislead: a writer killed inside
// its commit leaves a hot journal, and read-only connections then report a write.
Error with_context(sqlite3* db, std::string message) {
  // Reads the connection's most recent error, so this must run before anything else touches db;
  // only this extended code gets the explanation, with SQLite's text kept as the cause.
  if (db != nullptr && sqlite3_extended_errcode(db) == SQLITE_READONLY_ROLLBACK) {
    return Error::caused_by(kUnfinishedWrite, std::move(message));
  }
  return Error(std::move(message));
}

// SQLite's own message: the connection's, which names the detail, else the code's.
Error sqlite_error(sqlite3* db, int code) {
  // With no handle, as for a prepare on a connection that has no statement cache, only the generic
  // text for the code is available.
  if (db != nullptr) return with_context(db, sqlite3_errmsg(db));
  return Error(sqlite3_errstr(code));
}

// Used only by column_type_error; any type not listed, which is SQLITE_BLOB, falls to "Blob".
const char* type_name(int type) {
  switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}

// Only kReadWriteCreate adds SQLITE_OPEN_CREATE, so the other two modes fail on a missing file;
// the trailing return covers a value outside the enum.
int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kReadOnly: return SQLITE_OPEN_READONLY;
    case OpenMode::kReadWrite: return SQLITE_OPEN_READWRITE;
    case OpenMode::kReadWriteCreate: return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  }
  return SQLITE_OPEN_READONLY;
}

// For statements without parameters or rows, such as BEGIN, COMMIT and ROLLBACK. The message
// sqlite3_exec allocates is copied into the Error before sqlite3_free releases it; without a
// message the code's generic text is used.
Result<void> run_plain(Connection& connection, const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(connection.raw(), sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  Error error = with_context(connection.raw(), message != nullptr ? message : sqlite3_errstr(rc));
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

// Copies the "main" database of source into a new file at path; the file's connection
// is closed when this returns.
Result<void> copy_database(Connection& source, const std::filesystem::path& path) {
  // The target is opened with create, so a file already at path is opened and its contents are
  // replaced by the copy rather than refused.
  auto target = Connection::open(path, OpenMode::kReadWriteCreate);
  if (!target) return std::unexpected(target.error());
  sqlite3_backup* backup = sqlite3_backup_init(target->raw(), "main", source.raw(), "main");
  if (backup == nullptr) return std::unexpected(Error(sqlite3_errmsg(target->raw())));
  int rc = SQLITE_OK;
  // OK means pages remain; DONE ends the copy; any other code, such as BUSY or LOCKED, stops the
  // loop at once.
  do {
    rc = sqlite3_backup_step(backup, kBackupPagesPerStep);
  } while (rc == SQLITE_OK);
  // Finish runs on every path to free the backup object; a step's failure is the one reported, and
  // finish's code only when stepping reached DONE.
  const int finish_rc = sqlite3_backup_finish(backup);
  if (rc == SQLITE_DONE && finish_rc == SQLITE_OK) return {};
  const int failure = rc != SQLITE_DONE ? rc : finish_rc;
  return std::unexpected(Error(sqlite3_errstr(failure)));
}

// The copy's steps after the copy itself, each failure naming the step and its path.
Result<void> sync_backup(const char* what, const std::filesystem::path& path) {
  // The system's error stays as the cause under a message naming the step ("file" or "folder") and
  // the path.
  auto synced = storage::sync_to_disk(path);
  if (synced) return {};
  const std::string message = std::string("Cannot sync backup ") + what + " " + to_text_lossy(path.string());
  return std::unexpected(Error::caused_by(message, synced.error()));
}

Result<void> rename_backup(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (!ec) return {};
  return std::unexpected(Error::caused_by(
      "Cannot rename backup file " + to_text_lossy(from.string()) + " to " + to_text_lossy(to.string()),
      ec.message()));
}

}  // namespace

// The finished statements of one connection, waiting for a prepare of their text.
struct StatementCache {
  // Checked by release: after close a statement that ends is finalized, because nothing would
  // drain the cache any more.
  bool open = true;  // false once the connection has closed
  // Parked statements, reset and unbound, at most kKeptStatements of them.
  std::vector<sqlite3_stmt*> idle;
};

// The moved-from statement is left with null pointers, so its destructor releases nothing.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::move(other.cache_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Statement::~Statement() { release(); }

// Parks the statement while the cache is open and holds fewer than 16; otherwise finalizes it.
// With 16 already parked, a 17th that ends is finalized. Reset puts it back before its first row
// and clear_bindings drops the old values, so the next prepare of this text starts fresh.
void Statement::release() {
  if (stmt_ == nullptr) return;
  if (cache_ != nullptr && cache_->open && cache_->idle.size() < kKeptStatements) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cache_->idle.push_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  cache_.reset();
}

Result<void> Statement::bind(std::initializer_list<Param> params) {
  // Example: a statement with ?1 and ?2 needs two params; passing one fails here before anything
  // is bound.
  const int needed = sqlite3_bind_parameter_count(stmt_);
  if (params.size() != static_cast<size_t>(needed)) {
    return fail("Wrong number of parameters passed to query. Got " + std::to_string(params.size()) +
                ", needed " + std::to_string(needed));
  }
  int index = 1;
  for (const Param& param : params) {
    int rc = SQLITE_OK;
    if (const auto* text = std::get_if<std::string_view>(&param)) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string_view need not outlive this
      // call.
      rc = sqlite3_bind_text64(stmt_, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* blob = std::get_if<std::span<const uint8_t>>(&param)) {
      // A null pointer would bind NULL, so an empty blob points at a real byte.
      static const uint8_t kEmpty = 0;
      const void* data = blob->empty() ? &kEmpty : blob->data();
      rc = sqlite3_bind_blob64(stmt_, index, data, blob->size(), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_int64(stmt_, index, std::get<int64_t>(param));
    }
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
    ++index;
  }
  return {};
}

// Any code besides ROW and DONE, such as BUSY or a constraint failure, comes back as an error with
// the connection's message.
Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(sqlite_error(db_, rc));
}

Error Statement::column_type_error(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return Error(std::string("Invalid column type ") + type_name(sqlite3_column_type(stmt_, column)) +
               " at index: " + std::to_string(column) + ", name: " + (name != nullptr ? name : ""));
}

// Copies out of SQLite's memory, so the result stays valid after the next step.
Result<Bytes> Statement::blob(int column) const {
  auto view = blob_view(column);
  if (!view) return std::unexpected(view.error());
  return Bytes(view->begin(), view->end());
}

Result<std::span<const uint8_t>> Statement::blob_view(int column) const {
  // No conversion: an integer, text or NULL column fails here rather than being read as bytes.
  if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) return std::unexpected(column_type_error(column));
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  // SQLite returns a null pointer for a zero-length blob; that becomes an empty span.
  if (data == nullptr) return std::span<const uint8_t>();
  return std::span<const uint8_t>(data, static_cast<size_t>(size));
}

Result<std::string> Statement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::unexpected(column_type_error(column));
  // sqlite3_column_text is called before sqlite3_column_bytes so the size is that of the text just
  // fetched; the bytes are then checked as UTF-8.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  std::string value = data != nullptr ? std::string(data, size) : std::string();
  if (auto fault = find_utf8_error(value)) return fail(fault->message());
  return value;
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  // Only NULL gives an empty optional; an integer, real or blob still fails through text.
  if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::optional<std::string>();
  return text(column);
}

Result<int64_t> Statement::integer(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::unexpected(column_type_error(column));
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<Connection> Connection::open(const std::filesystem::path& path, OpenMode mode) {
  // SQLite counts every allocation of every connection under one process-wide lock,
  // for figures nothing here reads: reads side by side would queue on it. Set before
  // SQLite starts, which the first open does.
  [[maybe_unused]] static const int untallied = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  // SQLite may read a name beginning "file:" as a URI with options; "./" keeps a
  // relative path a plain file name.
  const std::filesystem::path name = path.is_relative() ? std::filesystem::path(".") / path : path;
  // On failure SQLite may still return a handle carrying the message, so the error is read from it
  // before close_v2 frees it; closing a null handle does nothing.
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, open_flags(mode), nullptr);
  if (rc != SQLITE_OK) {
    Error error = sqlite_error(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  return Connection(db);
}

// Each connection gets a cache of its own, so statements are never handed between connections.
Connection::Connection(sqlite3* db) : db_(db), statements_(std::make_shared<StatementCache>()) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statements_(std::move(other.statements_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    statements_ = std::move(other.statements_);
  }
  return *this;
}

Connection::~Connection() { close(); }

// The cache is marked closed before draining, so a statement still alive finalizes itself instead
// of parking. db_ ends null, so a second close is harmless.
void Connection::close() {
  if (statements_ != nullptr) {
    statements_->open = false;
    for (sqlite3_stmt* stmt : statements_->idle) sqlite3_finalize(stmt);
    statements_->idle.clear();
  }
  // A statement still alive is finalized when it ends; close_v2 waits for that.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

Result<void> Connection::set_busy_timeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
  return {};
}

// Looks for a parked statement whose text, as given to SQLite, matches sql byte for byte; text
// differing only in whitespace is prepared anew. SQLITE_PREPARE_PERSISTENT tells SQLite the
// statement is meant to be kept.
Result<Statement> Connection::prepare(std::string_view sql) {
  if (statements_ == nullptr) return std::unexpected(sqlite_error(nullptr, SQLITE_MISUSE));  // moved from
  std::vector<sqlite3_stmt*>& idle = statements_->idle;
  for (auto it = idle.begin(); it != idle.end(); ++it) {
    if (sqlite3_sql(*it) != sql) continue;
    sqlite3_stmt* stmt = *it;
    idle.erase(it);
    return Statement(db_, stmt, statements_);
  }
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so sql need not be null-terminated; only its first statement is compiled
  // and any text after it is ignored.
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                    &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(sqlite_error(db_, rc));
  }
  return Statement(db_, stmt, statements_);
}

// The statement comes back unstepped; the caller's first step runs it.
Result<Statement> Connection::query(std::string_view sql, std::initializer_list<Param> params) {
  auto statement = prepare(sql);
  if (!statement) return statement;
  if (auto bound = statement->bind(params); !bound) return std::unexpected(bound.error());
  return statement;
}

// The statement comes back already on its first row, ready for column reads; later rows are never
// stepped to.
Result<Statement> Connection::query_row(std::string_view sql, std::initializer_list<Param> params) {
  auto statement = query(sql, params);
  if (!statement) return statement;
  auto has_row = statement->step();
  if (!has_row) return std::unexpected(has_row.error());
  if (!*has_row) return fail("Query returned no rows");
  return statement;
}

// Exactly one step: a statement that yields rows fails after its first row has been produced.
Result<void> Connection::execute(std::string_view sql, std::initializer_list<Param> params) {
  auto statement = query(sql, params);
  if (!statement) return std::unexpected(statement.error());
  auto has_row = statement->step();
  if (!has_row) return std::unexpected(has_row.error());
  if (*has_row) return fail("Execute returned results - did you mean to call query?");
  return {};
}

// An empty string when SQLite gives no name for "main".
std::string Connection::file_name() const {
  const char* name = sqlite3_db_filename(db_, "main");
  return name != nullptr ? name : "";
}

// Autocommit is off only inside an explicit transaction; a closed connection counts as having
// none.
bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

void Connection::rollback_if_open() {
  if (in_transaction()) (void)run_plain(*this, "ROLLBACK");
}

Result<Transaction> Transaction::begin(Connection& connection, TransactionKind kind) {
  // DEFERRED takes no lock until the first read or write; IMMEDIATE takes the write lock now, so a
  // busy database fails at begin.
  const char* sql = kind == TransactionKind::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
  if (auto begun = run_plain(connection, sql); !begun) return std::unexpected(begun.error());
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() {
  if (connection_ != nullptr) connection_->rollback_if_open();
}

Result<void> Transaction::commit() {
  // The pointer is cleared first so the destructor does not roll back again. A COMMIT that fails,
  // for example on SQLITE_BUSY, can leave the transaction open, hence the rollback.
  Connection* connection = std::exchange(connection_, nullptr);
  auto committed = run_plain(*connection, "COMMIT");
  if (!committed) connection->rollback_if_open();
  return committed;
}

Result<void> backup_to_file(Connection& source, const std::filesystem::path& destination) {
  // A copy cut short, by a failure or by a kill, stays under a name no one takes for a
  // database, and the rename is made only once the whole copy is on the disk.
  const std::filesystem::path partial = destination.string() + ".partial";
  // Each step runs only if the one before succeeded, so the rename never happens over an unsynced
  // copy.
  Result<void> made = copy_database(source, partial);
  if (made) made = sync_backup("file", partial);
  if (made) made = rename_backup(partial, destination);
  if (!made) {
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    // A copy stopped mid-write may leave SQLite's journal beside the partial file; both go so a
    // retry starts clean.
    std::filesystem::remove(partial.string() + "-journal", ignored);
    return made;
  }
  // parent_path is empty for a bare file name, so the current directory is synced; syncing the
  // folder makes the rename itself durable.
  const std::filesystem::path folder = destination.parent_path();
  return sync_backup("folder", folder.empty() ? "." : folder);
}

bool held_by_another(const Error& error) {
  // Matches only an error without causes whose text equals SQLite's for SQLITE_BUSY, as
  // sqlite_error builds from a busy connection; one wrapped by with_context has a cause and never
  // matches.
  return error.causes().empty() && error.message() == sqlite3_errstr(SQLITE_BUSY);
}

}  // namespace ostrel::sqlite
