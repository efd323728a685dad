/*
 * Exercises the sqlite wrapper's Connection, Statement, Transaction and backup_to_file against a
 * small file database that the fixture fills before each test with one row per stored type. Each
 * test opens its own Connection through the fixture. It runs SQL through query, query_row, execute
 * or prepare, then checks the results or the exact text of the error chain. Seeding and checking
 * use exec_sql and query_rows from the storage fixture, which take the file's path rather than a
 * Connection, so they see only what reached the file.
 */
#include "storage/db/sqlite.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "storage/storage_fixture.h"

namespace ostrel::sqlite {
namespace {

using testing::exec_sql;
using testing::query_rows;
using Rows = std::vector<std::vector<std::string>>;

class SqliteTest : public ::testing::Test {
 protected:
  // Each test gets a new TempDataDir, so the file is created here. Column v has no declared type,
  // so each row keeps the storage class of its value. The 'bad' row stores text whose second byte
  // is not valid UTF-8, for the decode error checked below.
  void SetUp() override {
    exec_sql(db_, "CREATE TABLE t (k TEXT PRIMARY KEY, v);"
                  "INSERT INTO t VALUES ('null', NULL), ('int', 7), ('real', 1.5), ('text', 'hi'),"
                  " ('blob', x'0102'), ('bad', CAST(x'61ff' AS TEXT));");
  }

  // Records a non-fatal failure with the error chain when the open fails. kReadWrite opens only an
  // existing file, which SetUp has made.
  Connection open(OpenMode mode = OpenMode::kReadWrite) {
    auto connection = Connection::open(db_, mode);
    EXPECT_TRUE(connection) << connection.error().chain();
    return std::move(*connection);
  }

  // The statement positioned on the row of key k.
  Statement row(Connection& connection, std::string_view k) {
    // query_row hands back a statement already stepped onto the first match, so callers read
    // columns at once. No match at all is an error rather than an empty statement.
    auto statement = connection.query_row("SELECT v FROM t WHERE k=?", {k});
    EXPECT_TRUE(statement) << statement.error().chain();
    return std::move(*statement);
  }

  // Must stay declared before db_, because db_'s initializer reads dir_.path() and members are
  // built in declaration order.
  testing::TempDataDir dir_;
  std::filesystem::path db_ = dir_.path() / "t.db";
};

// A missing file fails in both non-creating modes with SQLite's open text. Only kReadWriteCreate
// makes the file.
TEST_F(SqliteTest, OpenNeverCreatesUnlessAsked) {
  const auto missing = dir_.path() / "missing.db";
  for (OpenMode mode : {OpenMode::kReadOnly, OpenMode::kReadWrite}) {
    auto connection = Connection::open(missing, mode);
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().chain(), "unable to open database file");
  }
  // Checked after both failed attempts, to show that neither left an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(Connection::open(missing, OpenMode::kReadWriteCreate));
  EXPECT_TRUE(std::filesystem::exists(missing));
}

// A name shaped like a SQLite URI must open as a plain file named literally, which holds only if
// URI parsing is off for this open. The working directory is switched so the relative name lands
// in the temporary folder.
TEST_F(SqliteTest, RelativeNamesAreFilesNeverUris) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  const bool opened = Connection::open("file:x.db?mode=memory", OpenMode::kReadWriteCreate).has_value();
  // The outcome is stored and the directory restored before any check, so a failure cannot leave
  // later tests running inside the temporary folder.
  std::filesystem::current_path(previous);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "file:x.db?mode=memory"));
}

TEST_F(SqliteTest, TypedReadsRefuseOtherStoredTypesWithTheColumnNamed) {
  Connection connection = open();
  EXPECT_EQ(row(connection, "text").text(0).value(), "hi");
  EXPECT_EQ(row(connection, "int").integer(0).value(), 7);
  EXPECT_EQ(row(connection, "blob").blob(0).value(), (Bytes{1, 2}));
  // optional_text turns NULL into nullopt instead of an error and passes text through; a blob is
  // still refused, as the table below shows.
  EXPECT_EQ(row(connection, "null").optional_text(0).value(), std::nullopt);
  EXPECT_EQ(row(connection, "text").optional_text(0).value(), "hi");

  struct Case {
    const char* key;
    const char* read;
    const char* message;
  };
  // Each case reads the column as a type other than the one stored, and the error names the stored
  // type, index and column. The last case asks for the right type, text, but the bytes do not
  // decode, so the error becomes a UTF-8 one that gives the offending byte's index.
  const Case cases[] = {
      {"null", "blob", "Invalid column type Null at index: 0, name: v"},
      {"text", "blob", "Invalid column type Text at index: 0, name: v"},
      {"int", "text", "Invalid column type Integer at index: 0, name: v"},
      {"real", "integer", "Invalid column type Real at index: 0, name: v"},
      {"blob", "optional_text", "Invalid column type Blob at index: 0, name: v"},
      {"bad", "text", "invalid utf-8 sequence of 1 bytes from index 1"},
  };
  for (const Case& c : cases) {
    Statement statement = row(connection, c.key);
    const std::string read = c.read;
    // Starts as a sentinel, so an unrecognised read name fails the comparison against 'none'
    // instead of passing.
    Error error("none");
    if (read == "blob") error = statement.blob(0).error();
    if (read == "text") error = statement.text(0).error();
    if (read == "integer") error = statement.integer(0).error();
    if (read == "optional_text") error = statement.optional_text(0).error();
    EXPECT_EQ(error.chain(), c.message) << c.key;
  }
}

// The first four messages come from checks in the wrapper itself. The last two are SQLite's own
// messages, passed through as the whole chain.
TEST_F(SqliteTest, LayerErrorsCarryTheirFixedTexts) {
  Connection connection = open();
  auto none = connection.query_row("SELECT v FROM t WHERE k=?", {std::string_view("absent")});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().chain(), "Query returned no rows");

  // execute refuses any statement that yields rows, so a query cannot run with its results
  // silently dropped.
  auto rows = connection.execute("SELECT v FROM t");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().chain(), "Execute returned results - did you mean to call query?");

  // The count is checked in both directions: too few values for two placeholders, then one value
  // for a statement that has none.
  auto too_few = connection.execute("INSERT INTO t VALUES (?1, ?2)", {std::string_view("k")});
  ASSERT_FALSE(too_few);
  EXPECT_EQ(too_few.error().chain(), "Wrong number of parameters passed to query. Got 1, needed 2");

  auto too_many = connection.query("SELECT 1", {int64_t{1}});
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().chain(), "Wrong number of parameters passed to query. Got 1, needed 0");

  auto bad_sql = connection.execute("SELEC 1");
  ASSERT_FALSE(bad_sql);
  EXPECT_EQ(bad_sql.error().chain(), "near \"SELEC\": syntax error");

  // 'int' is already a key from SetUp, so the primary key rejects this row.
  auto duplicate = connection.execute("INSERT INTO t VALUES ('int', 1)");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().chain(), "UNIQUE constraint failed: t.k");
}

// A finished statement goes back to its connection for the next prepare of its text:
// that one must start from the first row with nothing bound, see a changed schema, and
// a statement may still end after its connection.
TEST_F(SqliteTest, StatementTakenBackStartsAfresh) {
  Connection connection = open();
  constexpr std::string_view kKeys = "SELECT k FROM t ORDER BY k";
  {
    auto first = connection.query(kKeys, {});
    // Two steps leave it on 'blob', the second key in order, when the block ends.
    ASSERT_TRUE(first && first->step().value());
    ASSERT_TRUE(first->step().value());
    EXPECT_EQ(first->text(0).value(), "blob");
  }  // left on its second row
  auto again = connection.query(kKeys, {});
  // If the reused statement were not reset, this first step would carry on to the third key
  // instead of giving 'bad'.
  ASSERT_TRUE(again && again->step().value());
  EXPECT_EQ(again->text(0).value(), "bad");

  constexpr std::string_view kValue = "SELECT v FROM t WHERE k=?";
  // This leaves 'text' bound on the cached statement. An unbound ? compares as NULL and matches no
  // row, so the next prepare must return nothing.
  EXPECT_EQ(connection.query_row(kValue, {std::string_view("text")})->text(0).value(), "hi");
  auto unbound = connection.prepare(kValue);
  ASSERT_TRUE(unbound);
  EXPECT_FALSE(unbound->step().value()) << "the parameter of the earlier use stayed bound";

  constexpr std::string_view kColumns = "SELECT * FROM t WHERE k='int'";
  // Before the ALTER, t has only two columns, so index 2 is out of range. Afterwards the same SQL
  // text must be prepared against the new schema.
  EXPECT_FALSE(connection.query_row(kColumns, {})->text(2));
  ASSERT_TRUE(connection.execute("ALTER TABLE t ADD COLUMN w DEFAULT 'added'"));
  EXPECT_EQ(connection.query_row(kColumns, {})->text(2).value(), "added");

  // The optional lets the connection be destroyed while outliving is still in scope; the test
  // passes if that teardown order does not crash.
  std::optional<Connection> short_lived(open());
  auto outliving = short_lived->query(kKeys, {});
  ASSERT_TRUE(outliving);
  short_lived.reset();
}

TEST_F(SqliteTest, ParametersBindAsTextBlobAndIntegerNeverAsSql) {
  Connection connection = open();
  // Bound as text, this key is stored verbatim. Spliced into the SQL, it would close the string
  // and drop the table.
  const std::string hostile = "x'); DROP TABLE t; --";
  const Bytes empty;
  ASSERT_TRUE(connection.execute("INSERT INTO t VALUES (?1, ?2)", {hostile, int64_t{-5}}));
  ASSERT_TRUE(connection.execute("INSERT INTO t VALUES (?1, ?2)", {std::string_view("empty"), empty}));
  // The lookup doubles the quote to match the stored key inside a literal. Finding integer -5
  // shows that the table survived and that the int64_t was bound as an integer.
  EXPECT_EQ(query_rows(db_, "SELECT v, typeof(v) FROM t WHERE k='" + std::string("x''); DROP TABLE t; --") + "'"),
            (Rows{{"-5", "integer"}}));
  // An empty blob stays a blob, not NULL.
  EXPECT_EQ(query_rows(db_, "SELECT typeof(v), length(v) FROM t WHERE k='empty'"), (Rows{{"blob", "0"}}));
}

// Dropping a Transaction without commit rolls back its work and ends the transaction, while commit
// keeps the work.
TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
  Connection connection = open();
  {
    auto transaction = Transaction::begin(connection, TransactionKind::kImmediate);
    ASSERT_TRUE(transaction);
    EXPECT_TRUE(connection.in_transaction());
    ASSERT_TRUE(connection.execute("DELETE FROM t"));
  }
  EXPECT_FALSE(connection.in_transaction());
  // Still 6, SetUp's rows, so the DELETE inside the dropped transaction never reached the file.
  EXPECT_EQ(query_rows(db_, "SELECT count(*) FROM t"), (Rows{{"6"}}));

  auto transaction = Transaction::begin(connection, TransactionKind::kDeferred);
  ASSERT_TRUE(transaction);
  ASSERT_TRUE(connection.execute("DELETE FROM t WHERE k='int'"));
  ASSERT_TRUE(transaction->commit());
  EXPECT_FALSE(connection.in_transaction());
  // 5 after committing the delete of one row.
  EXPECT_EQ(query_rows(db_, "SELECT count(*) FROM t"), (Rows{{"5"}}));
}

// A failed commit must not leave the transaction open. The wrapper rolls back and returns SQLite's
// error from the COMMIT.
TEST_F(SqliteTest, FailedCommitRollsBackAndReturnsTheCommitError) {
  // A deferred foreign key lets the statement pass and fails the COMMIT, which then
  // leaves the transaction open.
  exec_sql(db_, "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                "CREATE TABLE child (p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);");
  Connection connection = open();
  ASSERT_TRUE(connection.execute("PRAGMA foreign_keys=ON"));
  auto transaction = Transaction::begin(connection, TransactionKind::kImmediate);
  ASSERT_TRUE(transaction);
  ASSERT_TRUE(connection.execute("INSERT INTO child VALUES (42)"));
  auto committed = transaction->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().chain(), "FOREIGN KEY constraint failed");
  // Nothing in child reaches the file, so the insert was rolled back rather than left pending.
  EXPECT_FALSE(connection.in_transaction());
  EXPECT_EQ(query_rows(db_, "SELECT count(*) FROM child"), (Rows{{"0"}}));
}

// Opening read-only is enough for SQLite itself to refuse the write.
TEST_F(SqliteTest, ReadOnlyConnectionRefusesWrites) {
  Connection connection = open(OpenMode::kReadOnly);
  auto written = connection.execute("DELETE FROM t");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().chain(), "attempt to write a readonly database");
}

TEST_F(SqliteTest, BackupCopiesTheWholeDatabase) {
  // 300 blobs of 4000 random bytes each make 1,200,000 bytes over many pages. The count and the
  // length sum show that every one was copied.
  exec_sql(db_, "CREATE TABLE big (b BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300)"
                " INSERT INTO big SELECT randomblob(4000) FROM n;");
  Connection connection = open();
  const auto copy = dir_.path() / "copy.db";
  ASSERT_TRUE(backup_to_file(connection, copy));
  EXPECT_EQ(query_rows(copy, "SELECT count(*), sum(length(b)) FROM big"), (Rows{{"300", "1200000"}}));
  EXPECT_EQ(query_rows(copy, "SELECT k FROM t ORDER BY k"), query_rows(db_, "SELECT k FROM t ORDER BY k"));
  EXPECT_EQ(query_rows(copy, "PRAGMA integrity_check"), (Rows{{"ok"}}));
}

TEST_F(SqliteTest, BackupOfALockedSourceEndsWithTheBusyError) {
  Connection holder = open();
  // An exclusive transaction with a pending write keeps other connections from reading, so the
  // backup ends with SQLite's busy text.
  ASSERT_TRUE(holder.execute("BEGIN EXCLUSIVE"));
  ASSERT_TRUE(holder.execute("DELETE FROM t WHERE k='int'"));
  Connection connection = open();
  auto copied = backup_to_file(connection, dir_.path() / "copy.db");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().chain(), "database is locked");
}

TEST_F(SqliteTest, BackupIntoAMissingFolderFails) {
  Connection connection = open();
  // The folder 'no' does not exist and backup_to_file does not create it, so opening the copy
  // fails.
  auto copied = backup_to_file(connection, dir_.path() / "no" / "copy.db");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().chain(), "unable to open database file");
}

TEST_F(SqliteTest, BackupThatCannotTakeItsNameSaysWhereAndLeavesNoFile) {
  Connection connection = open();
  // A folder holding a file stands where the copy is to be renamed to.
  const auto copy = dir_.path() / "copy.db";
  std::filesystem::create_directory(copy);
  exec_sql(copy / "inside.db", "CREATE TABLE x (y)");
  const auto partial = dir_.path() / "copy.db.partial";
  auto copied = backup_to_file(connection, copy);
  ASSERT_FALSE(copied);
  // message() carries the wrapper's text with both paths, and causes() carries only the system's
  // is-a-directory reason.
  EXPECT_EQ(copied.error().message(), "Cannot rename backup file " + partial.string() + " to " + copy.string());
  EXPECT_EQ(copied.error().causes(), std::vector{std::generic_category().message(EISDIR)});
  // Neither the partial copy nor its journal may remain after the failure.
  EXPECT_FALSE(std::filesystem::exists(partial));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "copy.db.partial-journal"));
  // The folder standing in the way and the database inside it are left untouched.
  EXPECT_TRUE(std::filesystem::is_directory(copy));
  EXPECT_EQ(query_rows(copy / "inside.db", "SELECT count(*) FROM x"), (Rows{{"0"}}));
}

}  // namespace
}  // namespace ostrel::sqlite
