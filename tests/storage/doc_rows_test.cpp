/*
 * Tests the row helpers of a workspace database. read_doc_rows and query_doc_exists gather one
 * document's snapshot and update rows. DocRowReader repeats those reads with reused statements and
 * adds a digest. rows_digest hashes a DocRows. append_update adds an update row and moves the
 * document's clock forward in the clocks table. Each DocRowsTest gets a fresh workspace "ws"; rows
 * are seeded with exec_sql and checked with query_rows on separate connections, so the assertions
 * see what reached the file.
 */
#include "storage/docs/doc_rows.h"

#include <gtest/gtest.h>

#include "storage/docs/clock.h"
#include "storage/storage_fixture.h"

namespace ostrel::storage {
namespace {

using testing::exec_sql;
using testing::query_rows;
using Rows = std::vector<std::vector<std::string>>;

class DocRowsTest : public ::testing::Test {
 protected:
  // dir_ is declared before db_, so it is built first and add_workspace can run in db_'s
  // initializer.
  DocRowsTest() : db_(dir_.add_workspace("ws")) {}

  // A read-write connection to the workspace file, separate from the ones exec_sql and query_rows
  // open.
  sqlite::Connection open() {
    auto connection = sqlite::Connection::open(db_, sqlite::OpenMode::kReadWrite);
    EXPECT_TRUE(connection);
    return std::move(*connection);
  }

  testing::TempDataDir dir_;
  std::filesystem::path db_;
};

TEST_F(DocRowsTest, ReadsTheSnapshotThenUpdatesInClockOrder) {
  // The updates are inserted out of clock order and mixed with another document's rows. The
  // expected {1}, {2}, {3} can therefore only come from filtering by doc_id and sorting by
  // created_at, not from insertion order.
  exec_sql(db_, "INSERT INTO snapshots VALUES ('d', x'aa', 'x'), ('other', x'ff', 'x');"
                "INSERT INTO updates VALUES ('d', x'03', '2024-05-01 10:00:00.300'),"
                " ('d', x'01', '2024-05-01 10:00:00.100'), ('other', x'ee', '2024-05-01 10:00:00.200'),"
                " ('d', x'02', '2024-05-01 10:00:00.200');");
  sqlite::Connection connection = open();
  auto rows = read_doc_rows(connection, "d");
  ASSERT_TRUE(rows) << rows.error().chain();
  EXPECT_EQ(rows->snapshot, sqlite::Bytes{0xaa});
  EXPECT_EQ(rows->updates, (std::vector<sqlite::Bytes>{{1}, {2}, {3}}));
  EXPECT_FALSE(rows->empty());
}

// Covers the three ways a document can be stored. An update without a snapshot leaves snapshot as
// nullopt. An unknown id gives an empty DocRows rather than an error. query_doc_exists agrees in
// each case.
TEST_F(DocRowsTest, SnapshotOnlyUpdatesOnlyAndNothingStored) {
  exec_sql(db_, "INSERT INTO snapshots VALUES ('snap', x'', 'x');"
                "INSERT INTO updates VALUES ('upd', x'0000', '2024-05-01 10:00:00.000');");
  sqlite::Connection connection = open();
  auto snap = read_doc_rows(connection, "snap");
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->snapshot, sqlite::Bytes{});  // a stored empty blob is a snapshot
  EXPECT_TRUE(snap->updates.empty());
  EXPECT_FALSE(snap->empty());
  auto upd = read_doc_rows(connection, "upd");
  ASSERT_TRUE(upd);
  EXPECT_FALSE(upd->snapshot);
  EXPECT_EQ(upd->updates.size(), 1u);
  auto none = read_doc_rows(connection, "none");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(query_doc_exists(connection, "snap").value());
  EXPECT_TRUE(query_doc_exists(connection, "upd").value());
  EXPECT_FALSE(query_doc_exists(connection, "none").value());
}

// A data value that is not a blob fails the whole read with an error naming SQLite's column type,
// index 0 and the column name. For nullupd, its valid first update does not rescue the read.
TEST_F(DocRowsTest, DataThatIsNotABlobFailsWithTheColumnType) {
  exec_sql(db_, "INSERT INTO snapshots VALUES ('textsnap', 'abc', 'x');"
                "INSERT INTO updates VALUES ('nullupd', x'01', '2024-05-01 10:00:00.000'),"
                " ('nullupd', NULL, '2024-05-01 10:00:00.001');");
  sqlite::Connection connection = open();
  EXPECT_EQ(read_doc_rows(connection, "textsnap").error().chain(), "Invalid column type Text at index: 0, name: data");
  EXPECT_EQ(read_doc_rows(connection, "nullupd").error().chain(), "Invalid column type Null at index: 0, name: data");
}

// FixtureCopy gives a private copy of the shared "bad" fixture, opened read-only. One unreadable
// document must not stop "good" in the same file from reading.
TEST_F(DocRowsTest, NullDataInTheSharedBadFixtureFailsToRead) {
  testing::FixtureCopy bad("bad");
  auto connection =
      sqlite::Connection::open(bad.path() / "workspaces/local/bad/storage.db", sqlite::OpenMode::kReadOnly);
  ASSERT_TRUE(connection);
  auto rows = read_doc_rows(*connection, "nulldata");
  ASSERT_FALSE(rows);
  EXPECT_TRUE(rows.error().message().starts_with("Invalid column type")) << rows.error().chain();
  EXPECT_TRUE(read_doc_rows(*connection, "good"));
}

// One reader goes through documents of every shape in turn, reusing its statements,
// and each gives what read_doc_rows gives, errors included, and a digest that is the
// digest of those rows.
TEST_F(DocRowsTest, ReaderGivesWhatReadDocRowsGivesForEachDocumentInTurn) {
  exec_sql(db_, "INSERT INTO snapshots VALUES ('d', x'aa', 'x'), ('snap', x'', 'x'), ('textsnap', 'abc', 'x');"
                "INSERT INTO updates VALUES ('d', x'02', '2024-05-01 10:00:00.200'),"
                " ('d', x'01', '2024-05-01 10:00:00.100'), ('upd', x'0000', '2024-05-01 10:00:00.000'),"
                " ('nullupd', x'01', '2024-05-01 10:00:00.000'), ('nullupd', NULL, '2024-05-01 10:00:00.001');");
  sqlite::Connection connection = open();
  DocRowReader reader(connection);
  RowsHasher hasher;
  // The list comes back to d, none and snap after error cases, so reusing statements must not
  // carry rows or an error from one document into the next.
  for (const char* id : {"d", "snap", "textsnap", "upd", "none", "nullupd", "d", "none", "snap"}) {
    const Result<DocRows> expected = read_doc_rows(connection, id);
    const Result<DocRows> read = reader.read(id);
    const Result<std::optional<RowsDigest>> digest = reader.digest(id, hasher);
    ASSERT_EQ(read.has_value(), expected.has_value()) << id;
    ASSERT_EQ(digest.has_value(), expected.has_value()) << id;
    if (!expected) {
      EXPECT_EQ(read.error().chain(), expected.error().chain()) << id;
      EXPECT_EQ(digest.error().chain(), expected.error().chain()) << id;
      continue;
    }
    EXPECT_EQ(read->snapshot, expected->snapshot) << id;
    EXPECT_EQ(read->updates, expected->updates) << id;
    ASSERT_TRUE(digest->has_value()) << id;
    // The reader's digest must equal rows_digest over what read_doc_rows returned, computed with
    // the same hasher.
    EXPECT_EQ(**digest, rows_digest(hasher, *expected).value()) << id;
  }
}

// Lists that would hash alike if rows were simply joined, or the snapshot not told apart.
TEST(RowsDigest, DifferentRowListsGiveDifferentDigests) {
  using sqlite::Bytes;
  // Neighbouring entries differ in one way only: nullopt against an empty snapshot, one empty
  // update against two, {1,2} as snapshot against update, split into {1},{2}, swapped order, or a
  // trailing zero byte against a trailing empty update.
  const std::vector<DocRows> lists = {
      {std::nullopt, {}},
      {Bytes{}, {}},
      {std::nullopt, {Bytes{}}},
      {std::nullopt, {Bytes{}, Bytes{}}},
      {Bytes{1, 2}, {}},
      {std::nullopt, {Bytes{1, 2}}},
      {std::nullopt, {Bytes{1}, Bytes{2}}},
      {Bytes{1}, {Bytes{2}}},
      {std::nullopt, {Bytes{2}, Bytes{1}}},
      {std::nullopt, {Bytes{1, 2, 0}}},
      {std::nullopt, {Bytes{1, 2}, Bytes{}}},
  };
  RowsHasher hasher;
  std::vector<RowsDigest> digests;
  for (const DocRows& rows : lists) digests.push_back(rows_digest(hasher, rows).value());
  // Every pair is compared, which is 55 pairs for the 11 lists.
  for (size_t i = 0; i < digests.size(); ++i) {
    for (size_t j = i + 1; j < digests.size(); ++j) EXPECT_NE(digests[i], digests[j]) << i << " " << j;
  }
  EXPECT_EQ(rows_digest(hasher, lists[7]).value(), digests[7]);  // the same rows again, the same digest
}

TEST_F(DocRowsTest, AppendWritesTheSameClockToTheRowAndTheClocksTable) {
  sqlite::Connection connection = open();
  const auto before = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const sqlite::Bytes update{0, 0};
  ASSERT_TRUE(append_update(connection, "d", update));
  ASSERT_TRUE(append_update(connection, "d", update));
  ASSERT_TRUE(append_update(connection, "e", update));
  const Rows rows = query_rows(db_, "SELECT doc_id, data, created_at FROM updates ORDER BY rowid");
  ASSERT_EQ(rows.size(), 3u);
  // query_rows renders blobs as SQL literals, so the stored bytes {0,0} read back as x'0000'.
  EXPECT_EQ(rows[0][1], "x'0000'");
  const ClockTime first = parse_clock(rows[0][2]).value();
  const ClockTime second = parse_clock(rows[1][2]).value();
  EXPECT_GE(first, before);
  // Two appends to d can land in the same millisecond, yet their clocks must still be at least 1
  // ms apart.
  EXPECT_GE(second - first, std::chrono::milliseconds(1));
  // 23 characters is "YYYY-MM-DD HH:MM:SS.mmm", which is millisecond precision.
  EXPECT_EQ(rows[0][2].size(), 23u);
  // clocks keeps one row per document, and its value is the same string as that document's newest
  // update row.
  EXPECT_EQ(query_rows(db_, "SELECT doc_id, timestamp FROM clocks ORDER BY doc_id"),
            (Rows{{"d", rows[1][2]}, {"e", rows[2][2]}}));
}

TEST_F(DocRowsTest, NewClockIsOneMillisecondAfterALastClockAheadOfNow) {
  struct Case {
    const char* last;
    const char* next;
  };
  // Each last clock lies far ahead of real time, so the next clock is derived from it by adding 1
  // ms. The cases show a missing fraction becoming .001, .123456 counting as .123 and becoming
  // .124, a carry across a year boundary, and three fraction digits always written.
  const Case cases[] = {
      {"2999-05-01 10:00:00", "2999-05-01 10:00:00.001"},
      {"2999-05-01 10:00:00.123456", "2999-05-01 10:00:00.124"},
      {"2999-12-31 23:59:59.999", "3000-01-01 00:00:00.000"},
      {"9999-12-31 23:59:59.998", "9999-12-31 23:59:59.999"},
  };
  sqlite::Connection connection = open();
  for (const Case& c : cases) {
    // INSERT OR REPLACE keeps one last clock for d per case, because doc_id is the key of clocks
    // here.
    exec_sql(db_, std::string("INSERT OR REPLACE INTO clocks VALUES ('d', '") + c.last + "')");
    ASSERT_TRUE(append_update(connection, "d", sqlite::Bytes{1}));
    EXPECT_EQ(query_rows(db_, "SELECT timestamp FROM clocks WHERE doc_id='d'"), (Rows{{c.next}})) << c.last;
    EXPECT_EQ(query_rows(db_, "SELECT created_at FROM updates ORDER BY rowid DESC LIMIT 1"), (Rows{{c.next}}));
  }
}

TEST_F(DocRowsTest, BadLastClockFailsAndWritesNothing) {
  sqlite::Connection connection = open();
  // Two unreadable last clocks: an ISO form with T and Z that the clock parser rejects, and a blob
  // where text is expected.
  exec_sql(db_, "INSERT INTO clocks VALUES ('d', '2024-05-01T10:00:00Z'), ('n', x'01')");
  auto appended = append_update(connection, "d", sqlite::Bytes{1});
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().message(), "Unsupported SQLite clock timestamp");
  EXPECT_EQ(appended.error().causes().size(), 1u);
  auto numeric = append_update(connection, "n", sqlite::Bytes{1});
  ASSERT_FALSE(numeric);
  // The error names the column max(timestamp), so the last clock is read through an aggregate over
  // clocks.
  EXPECT_EQ(numeric.error().chain(), "Invalid column type Blob at index: 0, name: max(timestamp)");
  // Neither failure may leave an update row behind or change either stored clock.
  EXPECT_EQ(query_rows(db_, "SELECT count(*) FROM updates"), (Rows{{"0"}}));
  EXPECT_EQ(query_rows(db_, "SELECT timestamp FROM clocks ORDER BY doc_id"), (Rows{{"2024-05-01T10:00:00Z"}, {"x'01'"}}));
}

// "10000-01-01 ..." would sort before every older clock and could not be read back.
TEST_F(DocRowsTest, ClockThatWouldPassYear9999FailsAndWritesNothing) {
  sqlite::Connection connection = open();
  // Both last clocks lie in the final millisecond of year 9999, so any next clock would fall in
  // year 10000.
  for (const char* last : {"9999-12-31 23:59:59.999", "9999-12-31 23:59:59.9995"}) {
    exec_sql(db_, std::string("INSERT OR REPLACE INTO clocks VALUES ('d', '") + last + "')");
    auto appended = append_update(connection, "d", sqlite::Bytes{1});
    ASSERT_FALSE(appended) << last;
    EXPECT_EQ(appended.error().chain(), "Clock of d would pass 9999-12-31 23:59:59.999");
    EXPECT_EQ(query_rows(db_, "SELECT count(*) FROM updates"), (Rows{{"0"}}));
    EXPECT_EQ(query_rows(db_, "SELECT timestamp FROM clocks"), (Rows{{last}}));
  }
}

TEST_F(DocRowsTest, AppendWithoutAUniqueClockKeyFailsWithSqlitesError) {
  // This clocks table has no primary key or unique constraint, so append_update's ON CONFLICT
  // upsert fails with SQLite's own message.
  const auto db = dir_.add_workspace("loose", {.clocks = "CREATE TABLE clocks (doc_id TEXT, timestamp TEXT)"});
  auto connection = sqlite::Connection::open(db, sqlite::OpenMode::kReadWrite);
  ASSERT_TRUE(connection);
  auto appended = append_update(*connection, "d", sqlite::Bytes{1});
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().chain(),
            "ON CONFLICT clause does not match any PRIMARY KEY or UNIQUE constraint");
}

}  // namespace
}  // namespace ostrel::storage
