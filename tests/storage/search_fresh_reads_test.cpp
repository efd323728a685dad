// Searches keep each document's search text between calls; each search must still
// answer exactly as a fresh process would for the database as it is at that moment,
// whatever another connection changed in between, even when a row keeps its rowid,
// length and clock.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/transact.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/types/text.h"
#include "storage/docs/build_document.h"
#include "storage/docs/load_doc.h"
#include "storage/handle/shared.h"
#include "storage/page_workspace.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"
#include "testlib/mcp_client.h"
#include "testlib/or_throw.h"
#include "testlib/program_process.h"
#include "testlib/workspace_rows.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::exec_sql;
using testing::PageSpec;
using testing::query_rows;

const std::vector<std::string> kQueries = {"apple", "mango", "pear", "plum", "a"};

// The answers of a new program process over data_dir to one search per query.
std::vector<json> fresh_process_searches(const fs::path& data_dir, const std::string& workspace) {
  testlib::ProgramProcess program = testlib::or_throw(testlib::ProgramProcess::start(
      {.program = OSTREL_BINARY_PATH,
       .environment = {"HOME=" + data_dir.string(), "OSTREL_DATA_DIR=" + data_dir.string()}}));
  const auto deadline = testlib::Clock::now() + std::chrono::seconds(60);
  testlib::or_throw(testlib::open_session(program, "fresh-reads", deadline));
  std::vector<json> answers;
  for (size_t i = 0; i < kQueries.size(); ++i) {
    program.send_line(testlib::tool_call(static_cast<int64_t>(i) + 1, "ostrel_search_documents",
                                         {{"workspaceId", workspace}, {"query", kQueries[i]}}));
    const json answer = json::parse(program.read_line(deadline).value_or("null"));
    const json* value = testlib::structured(answer);
    answers.push_back(value != nullptr ? *value : answer);
  }
  program.finish(std::chrono::seconds(10));
  return answers;
}

// Runs one statement on its own connection, as the desktop application would.
void change(const fs::path& db, std::string_view sql, std::initializer_list<sqlite::Param> params) {
  auto connection = testlib::or_throw(sqlite::Connection::open(db, sqlite::OpenMode::kReadWrite));
  testlib::or_throw(connection.execute(sql, params));
}

// Every update row of doc_id, in clock order.
std::vector<sqlite::Bytes> update_rows(const fs::path& db, const std::string& doc_id) {
  auto connection = testlib::or_throw(sqlite::Connection::open(db, sqlite::OpenMode::kReadOnly));
  return testlib::or_throw(storage::query_updates(connection, doc_id));
}

// The document as stored now.
crdt::Doc stored_doc(const fs::path& db, const std::string& doc_id) {
  auto connection = testlib::or_throw(sqlite::Connection::open(db, sqlite::OpenMode::kReadOnly));
  std::optional<crdt::Doc> doc = testlib::or_throw(storage::load_doc(connection, doc_id));
  if (!doc) throw std::runtime_error("not stored: " + doc_id);
  return std::move(*doc);
}

// The update of adding a paragraph of text to the page's note, as the application does.
std::vector<uint8_t> paragraph_added(const crdt::Doc& doc, const std::string& doc_id, const std::string& text) {
  const crdt::MapRef blocks = doc.get_or_insert_map("blocks");
  return testlib::edit(doc, [&](crdt::TransactionMut& txn) {
    const std::string block = doc_id + "-" + text;
    const crdt::MapRef paragraph = storage::insert_block(blocks, txn, block, "ostrel:paragraph", 1, {});
    paragraph.insert(txn, "prop:type", "text");
    paragraph.insert(txn, "prop:text", crdt::TextPrelim(text));
    const crdt::MapRef note(blocks.get(txn, doc_id + "-note")->as_branch());
    crdt::ArrayRef(note.get(txn, "sys:children")->as_branch()).push_back(txn, block);
  });
}

// The rowid, length and clock of each update row of doc_id: what a replacement in place keeps.
testlib::SqlRows row_shape(const fs::path& db, const std::string& doc_id) {
  return query_rows(db, "SELECT rowid, length(data), created_at FROM updates WHERE doc_id='" + doc_id + "'");
}

// Replaces the bytes `from` by `to` (of the same length) in doc_id's one update row.
void patch_row_in_place(const fs::path& db, const std::string& doc_id, std::string_view from, std::string_view to) {
  const std::vector<sqlite::Bytes> rows = update_rows(db, doc_id);
  ASSERT_EQ(rows.size(), 1u);
  std::string bytes(rows[0].begin(), rows[0].end());
  const size_t at = bytes.find(from);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, from.size(), to);
  const sqlite::Bytes patched(bytes.begin(), bytes.end());
  change(db, "UPDATE updates SET data=?1 WHERE doc_id=?2", {patched, std::string_view(doc_id)});
}

const std::vector<PageSpec> kPages = {{"a", "Alpha", "apple pie"}, {"b", "Beta", "apple tart"}, {"c", "Gamma", "cherry"}};

class SearchFreshReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = add_page_workspace(dir_, "ws", kPages);
    storage_.emplace(testing::make_storage(dir_.path()));
  }

  // Every query searched twice in this process, the second time from what the first
  // kept, and each answer compared with a fresh process's.
  void expect_searches_as_a_fresh_process(const std::string& step) {
    const std::vector<json> fresh = fresh_process_searches(dir_.path(), "ws");
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < kQueries.size(); ++i) {
        const Result<json> result = storage_->search("ws", kQueries[i], 0, 20);
        ASSERT_TRUE(result) << step << ": " << result.error().chain();
        EXPECT_EQ(*result, fresh[i]) << step << ", pass " << pass << ", query " << kQueries[i];
      }
    }
  }

  size_t kept_documents() const {
    return storage_->shared().searches.documents(fs::canonical(db_).string() + '\0' + "ws");
  }

  testing::TempDataDir dir_;
  fs::path db_;
  std::optional<Storage> storage_;
};

TEST_F(SearchFreshReadsTest, EachChangeFromAnotherConnectionIsSeenByTheNextSearch) {
  const sqlite::Bytes original_a = update_rows(db_, "a").at(0);
  struct Step {
    const char* name;
    std::function<void()> change;
    size_t kept_after;  // documents kept once the step's searches ran: failures are not kept
  };
  const Step steps[] = {
      {"nothing changed", [] {}, 3},
      {"a row replaced in place",
       [&] {
         const testlib::SqlRows before = row_shape(db_, "a");
         patch_row_in_place(db_, "a", "apple", "mango");
         ASSERT_EQ(row_shape(db_, "a"), before);
       },
       3},
      {"a row added",
       [&] {
         change(db_, "INSERT INTO updates(doc_id,data,created_at) VALUES ('b',?1,'2024-05-02 10:00:00.000')",
                {paragraph_added(stored_doc(db_, "b"), "b", "pear")});
       },
       3},
      {"the document moved into a snapshot that says more",
       [&] {
         crdt::Doc c = stored_doc(db_, "c");
         (void)paragraph_added(c, "c", "plum");
         change(db_, "INSERT INTO snapshots(doc_id,data,updated_at) VALUES ('c',?1,'2024-05-02 10:00:00.000')",
                {testlib::whole_update(c)});
         change(db_, "DELETE FROM updates WHERE doc_id='c'", {});
       },
       3},
      {"a row that no longer decodes",
       [&] { change(db_, "UPDATE updates SET data=x'ff' WHERE doc_id='a'", {}); }, 2},
      {"the row mended", [&] { change(db_, "UPDATE updates SET data=?1 WHERE doc_id='a'", {original_a}); }, 3},
      {"the document's rows removed", [&] { change(db_, "DELETE FROM snapshots WHERE doc_id='c'", {}); }, 2},
      {"the document trashed",
       [&] {
         change(db_, "UPDATE updates SET data=?1 WHERE doc_id='ws'",
                {testing::registry_update({kPages[0], {"b", "Beta", "apple tart", true}, kPages[2]})});
       },
       1},
  };
  for (const Step& step : steps) {
    step.change();
    if (HasFatalFailure()) return;
    expect_searches_as_a_fresh_process(step.name);
    EXPECT_EQ(kept_documents(), step.kept_after) << step.name;
  }
}

TEST_F(SearchFreshReadsTest, ADocumentThatFailsStaysAWarningAtEveryCall) {
  change(db_, "UPDATE updates SET data=x'ff' WHERE doc_id='b'", {});
  for (int call = 0; call < 3; ++call) {
    const Result<json> result = storage_->search("ws", "apple", 0, 20);
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ((*result)["partial"], true);
    EXPECT_EQ((*result)["warnings"], json::parse(R"([{"documentId":"b","error":"Invalid Yjs data for b"}])"));
    EXPECT_EQ((*result)["total"], 1);
  }
}

// More threads than workspaces, each search checked against its own workspace's pages.
TEST(SearchFreshReads, ParallelSearchesOverSeveralWorkspacesEachGetTheirOwn) {
  constexpr int kWorkspaces = 5;
  testing::TempDataDir dir;
  for (int w = 0; w < kWorkspaces; ++w) {
    const std::string n = std::to_string(w);
    add_page_workspace(dir, "w" + n, {{"p", "Page " + n, "shared word of w" + n}, {"q", "Other", "nothing"}});
  }
  const Storage storage = testing::make_storage(dir.path());
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        const std::string n = std::to_string((t + round) % kWorkspaces);
        auto found = storage.search("w" + n, "SHARED", 0, 10);
        if (!found || (*found)["total"] != 1 ||
            (*found)["results"][0]["snippet"] != "# Page " + n + "\n\nshared word of w" + n) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace ostrel
