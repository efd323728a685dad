/*
 * Tests store_media_blobs and blob_columns against scratch workspace databases. BlobWorkspace
 * creates a workspace with a chosen blobs table. Its store opens write-enabled storage, runs
 * store_media_blobs inside an immediate transaction, and commits only on success, returning "ok"
 * or the error chain. Its exec and rows go straight to the database file, to set up rows and to
 * inspect them. BlobStorageTest gives each test one BlobWorkspace, while the schema tests build
 * their own workspaces or a bare connection.
 */
#include "storage/ops/blob_storage.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "media/blob_key.h"
#include "storage/db/workspace_db.h"
#include "storage/storage.h"
#include "testlib/or_throw.h"
#include "testlib/scratch_dir.h"
#include "testlib/sql_file.h"
#include "testlib/storage_handle.h"
#include "testlib/workspace_db.h"

namespace ostrel::storage {
namespace {

using testlib::or_throw;
using testlib::SqlRows;

// Builds an attachment whose blob_key is derived from its bytes alone, so two calls with equal
// content get equal keys whatever mime they carry.
media::Prepared prepared_of(const std::string& content, const std::string& mime) {
  media::Prepared prepared{.block_id = "b", .flavour = "ostrel:attachment", .mime = mime};
  prepared.bytes.assign(content.begin(), content.end());
  prepared.blob_key = media::blob_key(prepared.bytes);
  return prepared;
}

// The blob "x'..'" form of text, as query_rows shows blobs.
std::string hex_of(const std::string& content) {
  // Each byte becomes two lowercase hex digits, high nibble first: a byte of value 171 gives
  // kDigits[10] = 'a', then kDigits[11] = 'b'.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex = "x'";
  for (unsigned char c : content) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex + "'";
}

// A workspace whose blobs table the test chooses, written as an edit writes it: through
// the workspace checks, inside an immediate transaction.
class BlobWorkspace {
 public:
  // Defaults to the standard schema's blobs table; the schema tests pass their own CREATE TABLE
  // text instead.
  explicit BlobWorkspace(const std::string& blobs_table = testlib::WorkspaceSchema{}.blobs)
      : dir_(or_throw(testlib::ScratchDir::create("blobs-"))),
        db_(or_throw(testlib::create_workspace_db(dir_.path(), "ws", {.blobs = blobs_table}))) {}

  // store_media_blobs in one transaction, committed when it succeeds; its error chain
  // or "ok".
  std::string store(const std::vector<media::Prepared>& prepared) {
    // Each call opens its own storage and write connection, separate from the db_ path that exec
    // and rows use.
    const Storage storage = or_throw(testlib::open_storage(dir_.path(), {.writes = true}));
    auto connection = or_throw(storage::open_workspace(storage, "ws", storage::Access::kWrite));
    auto transaction = or_throw(sqlite::Transaction::begin(connection, sqlite::TransactionKind::kImmediate));
    auto stored = store_media_blobs(connection, prepared);
    // On error it returns before commit, so nothing from this call is committed; the conflict test
    // relies on earlier entries of the list being undone.
    if (!stored) return stored.error().chain();
    or_throw(transaction.commit());
    return "ok";
  }

  void exec(const std::string& sql) { or_throw(testlib::exec_sql(db_, sql)); }
  SqlRows rows(const std::string& sql) { return or_throw(testlib::query_rows(db_, sql)); }

 private:
  // dir_ must stay declared before db_, because db_'s initializer calls dir_.path() and members
  // are initialized in declaration order.
  testlib::ScratchDir dir_;
  std::filesystem::path db_;
};

class BlobStorageTest : public ::testing::Test {
 protected:
  // Despite the name, this returns "ok" when the store succeeds and the error chain otherwise.
  std::string failure(const std::vector<media::Prepared>& prepared) { return workspace_.store(prepared); }
  void exec(const std::string& sql) { workspace_.exec(sql); }
  SqlRows rows(const std::string& sql) { return workspace_.rows(sql); }
  // Rows come in rowid order, which is insertion order. created_at is checked separately, since
  // its value comes from the table default.
  SqlRows blobs() { return rows("SELECT key, data, mime, size, deleted_at FROM blobs ORDER BY rowid"); }

  BlobWorkspace workspace_;
};

// The repeated pdf entry yields no second row. Rows follow first-seen order, size is the byte
// count ("%PDF" gives 4, "hello" gives 5), and deleted_at is NULL.
TEST_F(BlobStorageTest, InsertsOneLiveRowPerKey) {
  const media::Prepared pdf = prepared_of("%PDF", "application/pdf");
  const media::Prepared text = prepared_of("hello", "text/plain");
  ASSERT_EQ(failure({pdf, text, pdf}), "ok");
  EXPECT_EQ(blobs(), (SqlRows{{pdf.blob_key, hex_of("%PDF"), "application/pdf", "4", "NULL"},
                              {text.blob_key, hex_of("hello"), "text/plain", "5", "NULL"}}));
  // created_at is never written: the table's default fills it.
  EXPECT_EQ(rows("SELECT count(*) FROM blobs WHERE created_at IS NOT NULL AND created_at != ''"), SqlRows{{"2"}});
}

// The preloaded row is soft-deleted but has the same key, bytes and mime. Storing reuses it,
// clearing deleted_at and keeping created_at as inserted. A second store still leaves exactly one
// live row.
TEST_F(BlobStorageTest, ReusesAnIdenticalRowAndMakesADeletedOneLive) {
  const media::Prepared pdf = prepared_of("%PDF", "application/pdf");
  exec("INSERT INTO blobs(key,data,mime,size,created_at,deleted_at) VALUES ('" + pdf.blob_key +
       "', x'25504446', 'application/pdf', 4, '2024-01-02 03:04:05', '2024-05-06 07:08:09')");
  ASSERT_EQ(failure({pdf}), "ok");
  EXPECT_EQ(rows("SELECT key, mime, size, created_at, deleted_at FROM blobs"),
            (SqlRows{{pdf.blob_key, "application/pdf", "4", "2024-01-02 03:04:05", "NULL"}}));
  ASSERT_EQ(failure({pdf}), "ok");
  EXPECT_EQ(rows("SELECT count(*), deleted_at FROM blobs"), (SqlRows{{"1", "NULL"}}));
}

// The preloaded row shares pdf's key but has another mime. "other" is stored first in the same
// transaction, and its row is gone after the failure, leaving only the preloaded row.
TEST_F(BlobStorageTest, RefusesARowOfTheKeyWithOtherContentOrMimeType) {
  const media::Prepared pdf = prepared_of("%PDF", "application/pdf");
  const media::Prepared other = prepared_of("other", "text/plain");
  const std::string conflict = "Existing blob conflicts with imported content or MIME type";
  exec("INSERT INTO blobs(key,data,mime,size) VALUES ('" + pdf.blob_key + "', x'25504446', 'image/png', 4)");
  EXPECT_EQ(failure({other, pdf}), conflict);
  // The caller rolls back: the earlier entry's row went with it.
  EXPECT_EQ(rows("SELECT count(*) FROM blobs"), SqlRows{{"1"}});

  // Now the mime matches but the data differs from the prepared bytes, so differing content alone
  // is enough to conflict.
  exec("UPDATE blobs SET mime='application/pdf', data=x'2550444600'");
  EXPECT_EQ(failure({pdf}), conflict);
}

// The preloaded row records a size that does not match its data. The store fails on reading it
// back, and deleted_at remains "gone" afterwards.
TEST_F(BlobStorageTest, ReadsEveryRowBack) {
  const media::Prepared pdf = prepared_of("%PDF", "application/pdf");
  exec("INSERT INTO blobs(key,data,mime,size,deleted_at) VALUES ('" + pdf.blob_key +
       "', x'25504446', 'application/pdf', 5, 'gone')");
  EXPECT_EQ(failure({pdf}), "Media blob readback failed");
  EXPECT_EQ(rows("SELECT deleted_at FROM blobs"), SqlRows{{"gone"}});

  // With size fixed but data stored as text, reading column 0 fails with the type error shown.
  exec("UPDATE blobs SET size=4, data='%PDF'");
  EXPECT_EQ(failure({pdf}), "Invalid column type Text at index: 0, name: data");
}

// An empty list succeeds even without a blobs table, so no schema check happens. A single entry
// then reaches the check and fails.
TEST_F(BlobStorageTest, AnEmptyListRunsNoStatement) {
  exec("DROP TABLE blobs");
  EXPECT_EQ(failure({}), "ok");
  EXPECT_EQ(failure({prepared_of("x", "text/plain")}), "Unsupported Ostrel blob storage schema");
}

TEST(BlobStorageSchema, NeedsTheSixColumnsAndIgnoresOthers) {
  const std::string columns[] = {"key TEXT", "data BLOB", "mime TEXT", "size INTEGER", "created_at TEXT",
                                 "deleted_at TEXT"};
  // left_out runs from 0 to 6 inclusive. The value 6 matches no index, so that pass keeps all six
  // columns, and only that pass expects "ok"; the extra column never causes a failure.
  for (size_t left_out = 0; left_out <= std::size(columns); ++left_out) {
    std::string table = "CREATE TABLE blobs (extra TEXT";
    for (size_t i = 0; i < std::size(columns); ++i) {
      if (i != left_out) table += ", " + columns[i];
    }
    table += ")";
    BlobWorkspace workspace(table);
    EXPECT_EQ(workspace.store({prepared_of("x", "text/plain")}),
              left_out == std::size(columns) ? "ok" : "Unsupported Ostrel blob storage schema")
        << table;
  }
}

TEST(BlobStorageSchema, CollectsTheNameOfEveryTableInfoRow) {
  const testlib::ScratchDir dir = or_throw(testlib::ScratchDir::create("blobs-"));
  auto connection = or_throw(sqlite::Connection::open(dir.path() / "t.db", sqlite::OpenMode::kReadWriteCreate));
  or_throw(connection.execute("CREATE TABLE blobs (key TEXT, \"odd name\" BLOB)"));
  auto table_info = or_throw(connection.query("PRAGMA table_info(blobs)", {}));
  EXPECT_EQ(or_throw(blob_columns(table_info)), (std::set<std::string>{"key", "odd name"}));

  auto no_table = or_throw(connection.query("PRAGMA table_info(missing)", {}));
  EXPECT_TRUE(or_throw(blob_columns(no_table)).empty());
}

}  // namespace
}  // namespace ostrel::storage
