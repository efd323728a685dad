#include <gtest/gtest.h>

#include <filesystem>

#include "storage/db/sqlite.h"
#include "storage/db/workspace_db.h"
#include "storage/handle/read_transaction.h"
#include "storage/docs/doc_rows.h"
#include "storage/storage_fixture.h"

namespace ostrel::storage {
namespace {

// A document's size is told by SQLite without reading its rows; it must match what
// reading the rows gives, text and empty rows aside. The workspace's is the size of
// its database's pages, which bounds every row a search reads.
TEST(StoredSizeTest, MatchesTheBytesOfTheRowsAReadLoadsAndBoundsTheWorkspace) {
  testing::TempDataDir dir;
  const auto db = dir.add_workspace("ws");
  testing::exec_sql(db,
                    "INSERT INTO snapshots VALUES ('d', x'aabbcc', 'x'), ('other', x'ff', 'x'), ('null', NULL, 'x');"
                    "INSERT INTO updates VALUES ('d', x'0102', '2024-05-01 10:00:00.100'),"
                    " ('d', x'', '2024-05-01 10:00:00.200'), ('u', x'01020304', '2024-05-01 10:00:00.300');"
                    "INSERT INTO updates VALUES ('big', zeroblob(100000), '2024-05-01 10:00:00.400');");
  const Storage storage = testing::make_storage(dir.path());
  auto connection = sqlite::Connection::open(db, sqlite::OpenMode::kReadOnly);
  ASSERT_TRUE(connection);
  uint64_t all = 0;
  for (const char* doc : {"d", "other", "u", "null", "absent", "big"}) {
    auto rows = read_doc_rows(*connection, doc);
    const uint64_t loaded = rows ? rows->bytes() : 0;  // a NULL snapshot does not load
    all += loaded;
    auto told = storage.stored_size("ws", doc);
    ASSERT_TRUE(told) << told.error().chain();
    EXPECT_EQ(*told, loaded) << doc;
  }
  EXPECT_EQ(all, 100010u);
  auto whole = storage.stored_size("ws", std::nullopt);
  ASSERT_TRUE(whole) << whole.error().chain();
  EXPECT_EQ(*whole, std::filesystem::file_size(db));
  EXPECT_GE(*whole, all);
}

// A weighing never waits for the database: while another connection holds it, it
// fails at once; the connection it used, kept for the next read, waits as reads do.
TEST(StoredSizeTest, FailsAtOnceWhileTheDatabaseIsHeldAndLeavesReadsWaiting) {
  testing::TempDataDir dir;
  const auto db = dir.add_workspace("ws");
  const Storage storage = testing::make_storage(dir.path());
  const auto busy_timeout = [&](OnBusy on_busy) {
    return with_read_transaction(
        storage, "ws",
        [](sqlite::Connection& connection) -> Result<int64_t> {
          auto row = connection.query_row("PRAGMA busy_timeout", {});
          if (!row) return std::unexpected(row.error());
          return row->integer(0);
        },
        on_busy);
  };
  EXPECT_EQ(busy_timeout(OnBusy::kFail).value_or(-1), 0);
  EXPECT_EQ(busy_timeout(OnBusy::kWait).value_or(-1), kBusyTimeoutMs) << "the kept connection waits again";
  ASSERT_TRUE(storage.stored_size("ws", "d"));

  auto holder = sqlite::Connection::open(db, sqlite::OpenMode::kReadWrite);
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->execute("BEGIN EXCLUSIVE"));
  for (const auto& document : {std::optional<std::string_view>("d"), std::optional<std::string_view>()}) {
    auto refused = storage.stored_size("ws", document);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().chain().find("database is locked"), std::string::npos) << refused.error().chain();
  }
  ASSERT_TRUE(holder->execute("ROLLBACK"));
  EXPECT_TRUE(storage.stored_size("ws", std::nullopt));
}

TEST(StoredSizeTest, FailsAsAReadOfTheWorkspaceDoes) {
  testing::TempDataDir dir;
  dir.add_workspace("ws");
  const Storage storage = testing::make_storage(dir.path(), {.workspace_ids = "ws"});
  for (const auto& document : {std::optional<std::string_view>("d"), std::optional<std::string_view>()}) {
    auto refused = storage.stored_size("other", document);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().chain(), "Unknown or disallowed local workspace: other");
  }
}

}  // namespace
}  // namespace ostrel::storage
