// A writer killed inside its commit leaves a hot journal beside the database. Reads
// must explain why they fail until a writing connection rolls it back, and that
// roll-back must restore the last committed state.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "storage/db/sqlite.h"
#include "storage/db/workspace_db.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"

namespace ostrel::storage {
namespace {

namespace fs = std::filesystem;

int64_t update_rows(sqlite::Connection& connection) {
  auto row = connection.query_row("SELECT count(*) FROM updates", {});
  EXPECT_TRUE(row) << row.error().chain();
  return row ? row->integer(0).value_or(-1) : -1;
}

// Leaves db as a writer killed mid-commit would: pages of an uncommitted transaction
// already in the file and the journal holding their originals, with no lock held.
void leave_hot_journal(const fs::path& db) {
  const fs::path journal = db.string() + "-journal";
  const fs::path saved = db.parent_path() / "saved";
  fs::create_directories(saved);
  {
    auto writer = sqlite::Connection::open(db, sqlite::OpenMode::kReadWrite);
    ASSERT_TRUE(writer) << writer.error().chain();
    // A tiny page cache makes SQLite spill changed pages into the file before COMMIT.
    ASSERT_TRUE(writer->execute("PRAGMA cache_size=2"));
    auto txn = sqlite::Transaction::begin(*writer, sqlite::TransactionKind::kImmediate);
    ASSERT_TRUE(txn) << txn.error().chain();
    const std::string blob(4096, 'x');
    for (int i = 0; i < 200; ++i) {
      auto inserted = writer->execute("INSERT INTO updates (doc_id, data, created_at) VALUES (?, ?, ?)",
                                      {std::string_view("doc"), std::string_view(blob), int64_t{i}});
      ASSERT_TRUE(inserted) << inserted.error().chain();
    }
    ASSERT_TRUE(fs::exists(journal));
    fs::copy_file(db, saved / "db");
    fs::copy_file(journal, saved / "journal");
  }  // the transaction rolls back and the connection closes
  fs::copy_file(saved / "db", db, fs::copy_options::overwrite_existing);
  fs::copy_file(saved / "journal", journal, fs::copy_options::overwrite_existing);
}

TEST(HotJournal, ReadsExplainTheInterruptedWriteAndAWritingOpenRecoversIt) {
  testing::TempDataDir dir;
  const fs::path db = dir.add_workspace("ws");
  testing::exec_sql(db, "INSERT INTO updates (doc_id, data, created_at) VALUES ('doc', x'00', 1)");
  leave_hot_journal(db);
  if (::testing::Test::HasFatalFailure()) return;
  const Storage storage = testing::make_storage(dir.path());

  auto refused = open_workspace(storage, "ws", Access::kRead);
  ASSERT_FALSE(refused);
  const std::string message = refused.error().chain();
  EXPECT_EQ(message.rfind("The workspace database holds an interrupted write", 0), 0u) << message;
  EXPECT_NE(message.find("--enable-writes"), std::string::npos) << message;
  EXPECT_EQ(refused.error().causes(), std::vector<std::string>{"attempt to write a readonly database"});

  auto writer = open_workspace(storage, "ws", Access::kWrite);
  ASSERT_TRUE(writer) << writer.error().chain();
  EXPECT_EQ(update_rows(*writer), 1);

  auto reader = open_workspace(storage, "ws", Access::kRead);
  ASSERT_TRUE(reader) << reader.error().chain();
  EXPECT_EQ(update_rows(*reader), 1);
  EXPECT_FALSE(fs::exists(db.string() + "-journal"));
}

}  // namespace
}  // namespace ostrel::storage
