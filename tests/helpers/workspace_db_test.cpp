// The shared workspace helpers: scratch folders and fixture copies, workspace
// databases and their fill, and reading rows back with SQLite directly.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "crdt/types/map.h"
#include "testlib/scratch_dir.h"
#include "testlib/sql_file.h"
#include "testlib/workspace_db.h"
#include "testlib/workspace_rows.h"

namespace ostrel::testlib {
namespace {

namespace fs = std::filesystem;

// Throws on failure so each test gets a usable directory without checking.
ScratchDir scratch() {
  auto made = ScratchDir::create("ostrel-helpers-");
  if (!made) throw std::runtime_error(made.error().chain());
  return std::move(*made);
}

TEST(ScratchDir, IsRemovedWithItsContentOnlyByItsLastOwner) {
  fs::path kept;
  fs::path replaced;
  {
    ScratchDir owner = scratch();
    replaced = owner.path();
    {
      ScratchDir first = scratch();
      kept = first.path();
      std::ofstream(kept / "file") << "x";
      // Move-assigning drops the directory owner held before, so only replaced is deleted while
      // kept lives on under its new owner.
      owner = std::move(first);
    }
    EXPECT_FALSE(fs::exists(replaced));
    EXPECT_TRUE(fs::exists(kept / "file"));
    EXPECT_EQ(owner.path(), kept);
    // The stored path is already canonical.
    EXPECT_EQ(kept, fs::canonical(kept));
  }
  // The last owner leaving scope deletes the directory with its file.
  EXPECT_FALSE(fs::exists(kept));
}

TEST(ScratchDir, CopiesOfReadOnlyTreesAreWritable) {
  const ScratchDir dir = scratch();
  const fs::path source = dir.path() / "source";
  fs::create_directories(source / "inner");
  std::ofstream(source / "inner" / "data") << "content";
  // The source file is made owner-read-only, so the copy has to add write permission itself.
  fs::permissions(source / "inner" / "data", fs::perms::owner_read);
  ASSERT_TRUE(copy_tree_writable(source, dir.path() / "copy"));
  const fs::path copied = dir.path() / "copy" / "inner" / "data";
  EXPECT_NE(fs::status(copied).permissions() & fs::perms::owner_write, fs::perms::none);
  std::ifstream in(copied);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "content");

  // A missing source is an error, not an empty copy.
  const auto missing = copy_tree_writable(dir.path() / "absent", dir.path() / "other");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().chain().find("Cannot copy"), std::string::npos);
}

TEST(WorkspaceDb, FillsInOneTransactionWithClocksInRowOrder) {
  const ScratchDir dir = scratch();
  crdt::Doc doc;
  const crdt::MapRef map = doc.get_or_insert_map("m");
  // Passing kUpdatesIndex as the index schema is what creates the updates_doc index checked at the
  // end.
  const auto db = create_workspace_db(dir.path(), "ws", {.updates_index = kUpdatesIndex}, [&](WorkspaceRows& rows) {
    for (int i = 0; i < 1002; ++i) {
      // Each edit is one update row, with rows alternating between two document ids.
      rows.append(i % 2 == 0 ? "even" : "odd", edit(doc, [&](crdt::TransactionMut& txn) { map.insert(txn, "k", i); }));
    }
    rows.append("whole", whole_update(doc));
  });
  ASSERT_TRUE(db) << db.error().chain();
  EXPECT_EQ(*db, workspace_db_path(dir.path(), "ws"));
  EXPECT_EQ(query_rows(*db, "SELECT space_id FROM meta").value(), SqlRows{{"ws"}});
  const SqlRows clocks = query_rows(*db, "SELECT created_at FROM updates ORDER BY rowid").value();
  // 1002 edit rows plus the whole-document row make 1003.
  ASSERT_EQ(clocks.size(), 1003u);
  // Clocks start at a fixed time and step 1 ms per row, so row 1001 is 1.001 seconds after row 0.
  EXPECT_EQ(clocks[0][0], "2024-05-01 00:00:00.000");
  EXPECT_EQ(clocks[1001][0], "2024-05-01 00:00:01.001");
  // A plain string comparison orders these because every timestamp has the same fixed-width
  // format.
  for (size_t i = 1; i < clocks.size(); ++i) ASSERT_LT(clocks[i - 1][0], clocks[i][0]) << i;
  EXPECT_EQ(query_rows(*db, "SELECT count(*) FROM sqlite_master WHERE name='updates_doc'").value(), SqlRows{{"1"}});
}

TEST(WorkspaceDb, BrokenSchemasAndFailedFillsAreErrors) {
  const ScratchDir dir = scratch();
  // An empty updates schema leaves no updates table, so the first append fails; rows keeps that
  // error, further appends are still callable, and create reports it.
  const auto no_updates = create_workspace_db(dir.path(), "a", {.updates = ""}, [](WorkspaceRows& rows) {
    rows.append("doc", {1, 2});
    rows.append("doc", {3});
    EXPECT_TRUE(rows.error().has_value());
  });
  ASSERT_FALSE(no_updates);
  EXPECT_NE(no_updates.error().chain().find("Cannot append an update row"), std::string::npos);

  // With an empty meta schema, writing the meta row fails.
  const auto no_meta = create_workspace_db(dir.path(), "b", {.meta = ""});
  ASSERT_FALSE(no_meta);
  EXPECT_NE(no_meta.error().chain().find("Cannot write the meta row"), std::string::npos);

  // A quote in the id is data, not SQL.
  const auto quoted = create_workspace_db(dir.path(), "it's");
  ASSERT_TRUE(quoted) << quoted.error().chain();
  EXPECT_EQ(query_rows(*quoted, "SELECT space_id FROM meta").value(), SqlRows{{"it's"}});
}

TEST(SqlFile, RendersEveryColumnTypeAndBindsParameters) {
  const ScratchDir dir = scratch();
  const fs::path db = dir.path() / "t.db";
  ASSERT_TRUE(exec_sql(db, "CREATE TABLE t (k TEXT, v); INSERT INTO t VALUES ('n', NULL), ('b', x'00ff10'),"
                           "('i', 42), ('r', 1.5), ('s', 'text')"));
  // NULL renders as the word NULL, blobs as x'hex', and numbers as their decimal text.
  EXPECT_EQ(query_rows(db, "SELECT k, v FROM t ORDER BY rowid").value(),
            (SqlRows{{"n", "NULL"}, {"b", "x'00ff10'"}, {"i", "42"}, {"r", "1.5"}, {"s", "text"}}));
  // ?1 and ?2 take the parameters in list order; the result order comes from ORDER BY k.
  EXPECT_EQ(query_rows(db, "SELECT v FROM t WHERE k=?1 OR k=?2 ORDER BY k", {"s", "i"}).value(),
            (SqlRows{{"42"}, {"text"}}));
  // The first column of each row, joined by newlines with none after the last.
  EXPECT_EQ(query_column_text(db, "SELECT k FROM t WHERE rowid < 3"), "n\nb");
}

TEST(SqlFile, FailuresAreErrorsAndNoFileIsMade) {
  const ScratchDir dir = scratch();
  const fs::path db = dir.path() / "t.db";
  ASSERT_TRUE(exec_sql(db, "CREATE TABLE t (v)"));
  const struct {
    fs::path db;
    std::string sql;
    std::string message;
  } cases[] = {
      {dir.path() / "absent.db", "SELECT 1", "Cannot open"},
      {db, "SELECT absent_column FROM t", "no such column"},
      // Fails while stepping, after the statement was prepared.
      {db, "SELECT abs(-9223372036854775807 - 1)", "step failed: integer overflow"},
  };
  // Each failure comes back as an error whose text contains the expected part of SQLite's message.
  for (const auto& c : cases) {
    const auto rows = query_rows(c.db, c.sql);
    ASSERT_FALSE(rows) << c.sql;
    EXPECT_NE(rows.error().chain().find(c.message), std::string::npos) << rows.error().chain();
  }
  // Querying a missing database file does not create it.
  EXPECT_FALSE(fs::exists(dir.path() / "absent.db"));
  const auto bad = exec_sql(db, "INSERT INTO missing VALUES (1)");
  ASSERT_FALSE(bad);
  // The error text is SQLite's message followed by " in " and the statement.
  EXPECT_EQ(bad.error().chain(), "no such table: missing in INSERT INTO missing VALUES (1)");
}

}  // namespace
}  // namespace ostrel::testlib
