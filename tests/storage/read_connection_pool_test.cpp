/*
 * Checks when a ReadConnectionPool hands back a kept SQLite connection instead of opening a new
 * one. take returns a connection with a reused flag, and give_back offers it back for keeping. A
 * kept connection is reused only while its database file is unchanged. The pool keeps at most its
 * capacity and drops the least recently used, and it keeps no connection left inside a transaction
 * or opened on a WAL database. A kept connection must also leave the file free for another
 * connection to lock exclusively.
 */
#include "storage/db/read_connection_pool.h"

#include <chrono>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "storage/handle/shared.h"
#include "storage/page_workspace.h"
#include "storage/storage.h"

namespace ostrel::storage {
namespace {

namespace fs = std::filesystem;
using testing::exec_sql;
using testing::TempDataDir;

// Takes a connection from pool and gives it back after one read; whether it was kept.
bool read_once(ReadConnectionPool& pool, const fs::path& db) {
  auto read = pool.take(db);
  EXPECT_TRUE(read) << read.error().chain();
  if (!read) return false;
  // The query makes the connection actually read the file before it is given back.
  EXPECT_TRUE(read->connection.query_row("SELECT count(*) FROM meta", {}));
  const bool reused = read->reused;
  pool.give_back(db, std::move(*read));
  return reused;
}

TEST(ReadConnectionPool, KeptConnectionServesOnlyTheUnchangedFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& db, TempDataDir& dir)> change;
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&, TempDataDir&) {}},
      {"modification time",
       [](const fs::path& db, TempDataDir&) {
         // Only the time changes and the bytes stay the same, yet the third read is still expected
         // to open a fresh connection.
         fs::last_write_time(db, fs::last_write_time(db) + std::chrono::seconds(1));
       }},
      {"renamed over",
       [](const fs::path& db, TempDataDir& dir) {
         const fs::path other = dir.path() / "other.db";
         fs::copy_file(db, other);
         // The copy replaces the database under the same path with identical bytes.
         fs::rename(other, db);
       }},
      {"deleted and made again",
       [](const fs::path& db, TempDataDir& dir) {
         const fs::path saved = dir.path() / "saved.db";
         fs::copy_file(db, saved);
         fs::remove(db);
         fs::copy_file(saved, db);
       }},
  };
  for (const Case& c : cases) {
    TempDataDir dir;
    const fs::path db = dir.add_workspace("ws");
    ReadConnectionPool pool(4);
    EXPECT_FALSE(read_once(pool, db)) << c.name;
    EXPECT_TRUE(read_once(pool, db)) << c.name;
    c.change(db, dir);
    // Only the unchanged case expects the third read to reuse; every change must make the pool
    // open a fresh connection.
    const bool unchanged = std::string_view(c.name) == "nothing";
    EXPECT_EQ(read_once(pool, db), unchanged) << c.name;
    // The pool still holds one connection afterwards, so the stale one is not kept beside the new
    // one.
    EXPECT_EQ(pool.size(), 1u) << c.name;
  }
}

TEST(ReadConnectionPool, KeepsAFewConnectionsOutsideTransactionsAndNoneToAWalDatabase) {
  TempDataDir dir;
  const fs::path a = dir.add_workspace("a");
  const fs::path b = dir.add_workspace("b");
  const fs::path c = dir.add_workspace("c");
  ReadConnectionPool pool(2);
  for (const fs::path& db : {a, b, c}) read_once(pool, db);
  EXPECT_EQ(pool.size(), 2u);
  EXPECT_FALSE(read_once(pool, a)) << "the least recently used goes first";
  // c was used after b, so keeping a pushed out b, and c is still kept.
  EXPECT_TRUE(read_once(pool, c));

  auto open = pool.take(b);
  ASSERT_TRUE(open);
  // The open BEGIN leaves the connection inside a transaction as it is given back.
  ASSERT_TRUE(open->connection.execute("BEGIN"));
  pool.give_back(b, std::move(*open));
  EXPECT_FALSE(read_once(pool, b)) << "a connection inside a transaction is not kept";

  const fs::path wal = dir.add_workspace("wal");
  exec_sql(wal, "PRAGMA journal_mode=WAL");
  // Neither read reuses, so a connection to a WAL-mode database is not kept even after a first
  // read.
  EXPECT_FALSE(read_once(pool, wal));
  EXPECT_FALSE(read_once(pool, wal));
}

// The desktop application writes with its own connection between our calls; a kept
// connection must hold no lock then, or that write would wait or fail.
TEST(ReadConnectionPool, KeptConnectionLetsAnotherConnectionWriteAtOnce) {
  TempDataDir dir;
  const fs::path db = testing::add_page_workspace(dir, "ws", {{"a", "Alpha", "first"}});
  const Storage storage = testing::make_storage(dir.path());
  ASSERT_TRUE(storage.read_document("ws", "a", 0, 100));
  ASSERT_EQ(storage.shared().read_connections.size(), 1u);
  auto writer = sqlite::Connection::open(db, sqlite::OpenMode::kReadWrite);
  ASSERT_TRUE(writer);
  // A zero busy timeout makes the writer fail at once instead of waiting if the kept reader held
  // any lock.
  ASSERT_TRUE(writer->set_busy_timeout(0));
  auto exclusive = writer->execute("BEGIN EXCLUSIVE");
  ASSERT_TRUE(exclusive) << exclusive.error().chain();
  EXPECT_TRUE(writer->execute("INSERT INTO meta VALUES ('x')"));
  EXPECT_TRUE(writer->execute("COMMIT"));
}

}  // namespace
}  // namespace ostrel::storage
