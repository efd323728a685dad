// Calls share a workspace's connection, decoded registry and document modes between
// them; each call must still see the database as it is at that moment, whatever
// another process or this one changed in between, even when the number and size of
// the rows stay equal or the file is another one under the same name.

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/transact.h"
#include "crdt/types/map.h"
#include "storage/page_workspace.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"
#include "testlib/workspace_rows.h"

namespace ostrel {
namespace {

using nlohmann::json;
using testing::PageSpec;
using testing::query_rows;
using testing::registry_update;

// Rows written by one client keep their length when only a text of equal length changes.
constexpr crdt::ClientID kClient = crdt::ClientID::from_number(7);

// The properties document giving doc_id that primary mode, as one update.
std::vector<uint8_t> properties_update(const std::string& doc_id, const std::string& mode) {
  crdt::Options options = crdt::Options::with_random_ids();
  options.client_id = kClient;
  crdt::Doc doc(std::move(options));
  const crdt::MapRef entry = doc.get_or_insert_map(doc_id);
  {
    crdt::TransactionMut txn = doc.transact_mut();
    entry.insert(txn, "primaryMode", mode);
  }
  return testlib::whole_update(doc);
}

// Runs one statement on its own connection, as the desktop application would.
void change(const std::filesystem::path& db, std::string_view sql, std::initializer_list<sqlite::Param> params) {
  auto connection = sqlite::Connection::open(db, sqlite::OpenMode::kReadWrite);
  ASSERT_TRUE(connection);
  auto done = connection->execute(sql, params);
  ASSERT_TRUE(done) << done.error().chain();
}

// "id:title:mode" of each listed document.
std::vector<std::string> summaries(const Result<json>& listed) {
  EXPECT_TRUE(listed) << listed.error().chain();
  std::vector<std::string> out;
  if (!listed) return out;
  for (const json& document : (*listed)["documents"]) {
    out.push_back(document["id"].get<std::string>() + ":" + document["title"].get<std::string>() + ":" +
                  document["mode"].get<std::string>());
  }
  return out;
}

const std::vector<PageSpec> kPages = {{"a", "Alpha", "first"}, {"b", "Beta", "second"}};

// Workspace "ws" with pages "a" and "b", "b" a "wideboard"; each document one row.
class FreshReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = add_page_workspace(dir_, "ws", kPages);
    change(db_, "UPDATE updates SET data=?1 WHERE doc_id='ws'", {registry_update(kPages, kClient)});
    change(db_, "INSERT INTO updates(doc_id,data,created_at) VALUES ('db$docProperties',?1,'2024-05-01 10:00:00.000')",
           {properties_update("b", "wideboard")});
    storage_.emplace(testing::make_storage(dir_.path()));
  }

  std::vector<std::string> list() { return summaries(storage_->list_documents("ws", 0, 100)); }

  // The data of doc_id's one update row.
  sqlite::Bytes stored_update(const std::string& doc_id) {
    auto connection = sqlite::Connection::open(db_, sqlite::OpenMode::kReadOnly);
    EXPECT_TRUE(connection);
    auto row = connection->query_row("SELECT data FROM updates WHERE doc_id=?", {std::string_view(doc_id)});
    EXPECT_TRUE(row) << row.error().chain();
    return row ? row->blob(0).value_or(sqlite::Bytes{}) : sqlite::Bytes{};
  }

  // The Markdown of page id as read now, or the error's chain.
  std::string read(const std::string& id) {
    auto read = storage_->read_document("ws", id, 0, 1000);
    return read ? (*read)["markdown"].get<std::string>() : read.error().chain();
  }

  // The rowid, length and clock of each update row of doc_id: what a replacement in place keeps.
  testlib::SqlRows row_shape(const std::string& doc_id) {
    return query_rows(db_, "SELECT rowid, length(data), created_at FROM updates WHERE doc_id='" + doc_id + "'");
  }

  testing::TempDataDir dir_;
  std::filesystem::path db_;
  std::optional<Storage> storage_;
};

TEST_F(FreshReadsTest, RegistryRowReplacedInPlaceIsSeenByTheNextCall) {
  EXPECT_EQ(list(), (std::vector<std::string>{"a:Alpha:page", "b:Beta:wideboard"}));
  const testlib::SqlRows before = row_shape("ws");
  // Same row, same length, same clock: only the bytes tell the titles apart.
  change(db_, "UPDATE updates SET data=?1 WHERE doc_id='ws'",
         {registry_update({{"a", "Gamma", "first"}, {"b", "Beta", "second"}}, kClient)});
  ASSERT_EQ(row_shape("ws"), before);
  EXPECT_EQ(list(), (std::vector<std::string>{"a:Gamma:page", "b:Beta:wideboard"}));
}

TEST_F(FreshReadsTest, PropertiesRowReplacedInPlaceIsSeenByListingAndReading) {
  EXPECT_EQ(list(), (std::vector<std::string>{"a:Alpha:page", "b:Beta:wideboard"}));
  const testlib::SqlRows before = row_shape("db$docProperties");
  change(db_, "UPDATE updates SET data=?1 WHERE doc_id='db$docProperties'", {properties_update("a", "wideboard")});
  ASSERT_EQ(row_shape("db$docProperties"), before);
  EXPECT_EQ(list(), (std::vector<std::string>{"a:Alpha:wideboard", "b:Beta:page"}));
  auto read = storage_->read_document("ws", "a", 0, 1000);
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ((*read)["mode"], "wideboard");
}

TEST_F(FreshReadsTest, EntryTrashedBetweenCallsIsNoLongerReadListedOrSearched) {
  ASSERT_TRUE(storage_->read_document("ws", "b", 0, 1000));
  auto found = storage_->search("ws", "second", 0, 10);
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ((*found)["total"], 1);
  change(db_, "UPDATE updates SET data=?1 WHERE doc_id='ws'",
         {registry_update({{"a", "Alpha", "first"}, {"b", "Beta", "second", true}})});
  auto read = storage_->read_document("ws", "b", 0, 1000);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().chain(), "Document is not active in this workspace: b");
  EXPECT_EQ(list(), (std::vector<std::string>{"a:Alpha:page"}));
  found = storage_->search("ws", "second", 0, 10);
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ((*found)["total"], 0);
}

TEST_F(FreshReadsTest, RegistryMovedIntoASnapshotAndThenRemovedIsSeen) {
  EXPECT_EQ(list(), (std::vector<std::string>{"a:Alpha:page", "b:Beta:wideboard"}));
  // What compaction does: the same kind of state, now one snapshot and no update rows.
  change(db_, "INSERT INTO snapshots(doc_id,data,updated_at) VALUES ('ws',?1,'2024-05-02 10:00:00.000')",
         {registry_update({{"b", "Beta", "second"}})});
  change(db_, "DELETE FROM updates WHERE doc_id='ws'", {});
  EXPECT_EQ(list(), (std::vector<std::string>{"b:Beta:wideboard"}));
  change(db_, "DELETE FROM snapshots WHERE doc_id='ws'", {});
  auto listed = storage_->list_documents("ws", 0, 100);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().chain(), "Document not stored locally: ws");
  // And back: a cached failure would hide it.
  change(db_, "INSERT INTO updates(doc_id,data,created_at) VALUES ('ws',?1,'2024-05-03 10:00:00.000')",
         {registry_update(kPages)});
  EXPECT_EQ(list(), (std::vector<std::string>{"a:Alpha:page", "b:Beta:wideboard"}));
}

TEST_F(FreshReadsTest, PageRowReplacedInPlaceIsSeenByTheNextRead) {
  EXPECT_EQ(read("a"), "# Alpha\n\nfirst");
  EXPECT_EQ(read("a"), "# Alpha\n\nfirst");
  const testlib::SqlRows before = row_shape("a");
  // The text's bytes changed inside the stored update: a valid row of the same length.
  sqlite::Bytes data = stored_update("a");
  const std::string_view from = "first";
  const auto at = std::search(data.begin(), data.end(), from.begin(), from.end());
  ASSERT_NE(at, data.end());
  at[3] = '5';
  change(db_, "UPDATE updates SET data=?1 WHERE doc_id='a'", {data});
  ASSERT_EQ(row_shape("a"), before);
  EXPECT_EQ(read("a"), "# Alpha\n\nfir5t");
}

TEST_F(FreshReadsTest, PageRowsRemovedAndPutBackAreSeen) {
  const sqlite::Bytes data = stored_update("a");
  EXPECT_EQ(read("a"), "# Alpha\n\nfirst");
  change(db_, "DELETE FROM updates WHERE doc_id='a'", {});
  EXPECT_EQ(read("a"), "Document not stored locally: a");
  change(db_, "INSERT INTO updates(doc_id,data,created_at) VALUES ('a',?1,'2024-05-03 10:00:00.000')", {data});
  EXPECT_EQ(read("a"), "# Alpha\n\nfirst");
}

// Another database renamed over the file (a backup put back), the file deleted, and
// a new one made in its place: a connection kept from before would read the old file.
TEST_F(FreshReadsTest, DatabaseFileReplacedDeletedOrMadeAgainIsSeen) {
  EXPECT_EQ(read("a"), "# Alpha\n\nfirst");
  testing::TempDataDir other;
  std::filesystem::rename(add_page_workspace(other, "ws", {{"a", "Alpha", "renamed over"}}), db_);
  EXPECT_EQ(read("a"), "# Alpha\n\nrenamed over");
  EXPECT_EQ(list(), (std::vector<std::string>{"a:Alpha:page"}));

  std::filesystem::remove(db_);
  EXPECT_EQ(read("a"), "Unknown or disallowed local workspace: ws");

  testing::TempDataDir third;
  std::filesystem::rename(add_page_workspace(third, "ws", {{"a", "Alpha", "made again"}}), db_);
  EXPECT_EQ(read("a"), "# Alpha\n\nmade again");
}

// A connection kept between calls re-checks what opening checks once the file has
// changed in place under it, also when the change keeps the file's size and lands
// within the clock tick of its last modification time.
TEST(FreshReads, SchemaOrSpaceIdChangedInPlaceFailsTheNextCall) {
  struct Case {
    const char* change;
    const char* message;
  };
  const Case cases[] = {
      {"ALTER TABLE updates RENAME COLUMN created_at TO made_at", "Unsupported Ostrel storage schema: updates"},
      {"DROP TABLE clocks", "Unsupported Ostrel storage schema: clocks"},
      {"UPDATE meta SET space_id='other'", "Workspace directory and SQLite space_id disagree"},
  };
  for (const Case& c : cases) {
    testing::TempDataDir dir;
    const std::filesystem::path db = add_page_workspace(dir, "ws", kPages);
    const Storage storage = testing::make_storage(dir.path());
    ASSERT_TRUE(storage.read_document("ws", "a", 0, 1000)) << c.change;
    const auto size = std::filesystem::file_size(db);
    const auto modified = std::filesystem::last_write_time(db);
    change(db, c.change, {});
    ASSERT_EQ(std::filesystem::file_size(db), size) << c.change;
    std::filesystem::last_write_time(db, modified);
    auto read = storage.read_document("ws", "a", 0, 1000);
    ASSERT_FALSE(read) << c.change;
    EXPECT_EQ(read.error().chain(), c.message);
  }
}

// The write takes its own connection while the reads' is kept: it must neither wait
// for that one nor be missed by the next read.
TEST_F(FreshReadsTest, WriteByThisProgramBetweenReadsIsSeen) {
  storage_.emplace(testing::make_storage(dir_.path(), {.writes = true}));
  EXPECT_EQ(list(), (std::vector<std::string>{"a:Alpha:page", "b:Beta:wideboard"}));
  auto created = storage_->create("ws", "Gamma", "third", Mode::kWideboard, "c");
  ASSERT_TRUE(created) << created.error().chain();
  EXPECT_EQ(list(), (std::vector<std::string>{"a:Alpha:page", "b:Beta:wideboard", "c:Gamma:wideboard"}));
  auto read = storage_->read_document("ws", "c", 0, 1000);
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ((*read)["title"], "Gamma");
  EXPECT_EQ((*read)["mode"], "wideboard");
}

// More workspaces than are kept between calls, listed from many threads at once: each
// call answers for its own workspace.
TEST(FreshReads, ParallelCallsOverManyWorkspacesEachGetTheirOwn) {
  constexpr int kWorkspaces = 9;
  testing::TempDataDir dir;
  for (int w = 0; w < kWorkspaces; ++w) {
    add_page_workspace(dir, "w" + std::to_string(w), {{"p", "Title " + std::to_string(w), "text"}});
  }
  const Storage storage = testing::make_storage(dir.path());
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        const int w = (t + round) % kWorkspaces;
        auto listed = storage.list_documents("w" + std::to_string(w), 0, 10);
        if (!listed || (*listed)["documents"][0]["title"] != "Title " + std::to_string(w)) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace ostrel
