#include <gtest/gtest.h>

#include "storage/db/sqlite.h"
#include "storage/docs/doc_rows.h"
#include "storage/storage_fixture.h"

namespace ostrel::storage {
namespace {

// The size is told by SQLite without reading the rows; it must match what reading the
// rows gives, for a document and for the whole workspace, text and empty rows aside.
TEST(StoredSizeTest, MatchesTheBytesOfTheRowsAReadLoads) {
  testing::TempDataDir dir;
  const auto db = dir.add_workspace("ws");
  testing::exec_sql(db,
                    "INSERT INTO snapshots VALUES ('d', x'aabbcc', 'x'), ('other', x'ff', 'x'), ('null', NULL, 'x');"
                    "INSERT INTO updates VALUES ('d', x'0102', '2024-05-01 10:00:00.100'),"
                    " ('d', x'', '2024-05-01 10:00:00.200'), ('u', x'01020304', '2024-05-01 10:00:00.300');");
  const Storage storage = testing::make_storage(dir.path());
  auto connection = sqlite::Connection::open(db, sqlite::OpenMode::kReadOnly);
  ASSERT_TRUE(connection);
  uint64_t all = 0;
  for (const char* doc : {"d", "other", "u", "null", "absent"}) {
    auto rows = read_doc_rows(*connection, doc);
    const uint64_t loaded = rows ? rows->bytes() : 0;  // a NULL snapshot does not load
    all += loaded;
    auto told = storage.stored_size("ws", doc);
    ASSERT_TRUE(told) << told.error().chain();
    EXPECT_EQ(*told, loaded) << doc;
  }
  EXPECT_EQ(all, 10u);
  auto whole = storage.stored_size("ws", std::nullopt);
  ASSERT_TRUE(whole) << whole.error().chain();
  EXPECT_EQ(*whole, all);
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
