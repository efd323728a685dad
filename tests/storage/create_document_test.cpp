/*
 * Tests document creation in workspace "ws" through Storage::create, create_document and
 * write_new_document. They cover argument checks, the write gate, the stored rows, idempotent
 * repeats, refusals and rollback after injected failures. They also cover the root clock's upper
 * limit and creations killed at random moments. Each CreateDocumentTest owns a temporary data
 * directory with a write-enabled Storage, and each test first seeds the root registry with
 * store_root, sometimes adding pages with store_page. The test then calls create and inspects the
 * database through stored_rows, backup_count, rendered and stored_mode, which read back through a
 * read-only workspace connection. The last test runs the same calls against a copied fixture
 * workspace and checks it against its manifest.
 */
#include "storage/ops/create_document.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/update.h"
#include "documents/markdown.h"
#include "documents/root_json.h"
#include "storage/db/workspace_db.h"
#include "storage/docs/build_document.h"
#include "storage/docs/doc_rows.h"
#include "storage/docs/load_doc.h"
#include "storage/docs/primary_mode.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"
#include "testlib/workspace_rows.h"

namespace ostrel::storage {
namespace {

using nlohmann::json;
using testing::make_storage;
using testing::query_rows;
using Rows = std::vector<std::vector<std::string>>;

// Tests compare the whole error chain against this text, so any change to the wording breaks them.
constexpr const char* kDifferent = "documentId already exists with different content or mode; nothing was changed";
constexpr const char* kInactive = "documentId belongs to an inactive/internal document; choose a new ID";
using testing::kWritesDisabled;

// One registry entry seeded by store_root. When trash is unset, no "trash" key is written at all;
// true or false is written as an explicit value.
struct Entry {
  std::string id;
  std::optional<bool> trash{};
};

// Opens a fresh read-write connection for each call and appends one update row for doc_id. Any
// failure is thrown so that the seeding step aborts the test with the error chain instead of
// passing silently.
void append(const std::filesystem::path& db, std::string_view doc_id, const std::vector<uint8_t>& update) {
  auto connection = sqlite::Connection::open(db, sqlite::OpenMode::kReadWrite);
  if (!connection) throw std::runtime_error(connection.error().chain());
  if (auto appended = append_update(*connection, doc_id, update); !appended) {
    throw std::runtime_error(appended.error().chain());
  }
}

// Stores the root document of workspace ws: "meta" with a name and a registry of
// entries, or with "pages" as a plain list when plain_pages is set.
void store_root(const std::filesystem::path& db, const std::vector<Entry>& entries, bool plain_pages = false,
                const std::string& name = "Work") {
  crdt::Doc root;
  const crdt::MapRef meta = root.get_or_insert_map("meta");
  {
    crdt::TransactionMut txn = root.transact_mut();
    meta.insert(txn, "name", name);
    if (plain_pages) {
      // The list is stored as a plain value rather than a shared array, which is how
      // RegistryThatIsNotASharedArrayIsRefused provokes the "must be a Y.Array" refusal.
      meta.insert(txn, "pages", crdt::Any(crdt::Any::Array{crdt::Any(crdt::Any::Map{{"id", "x"}})}));
    } else {
      const crdt::ArrayRef pages = meta.insert(txn, "pages", crdt::ArrayPrelim());
      for (const Entry& entry : entries) {
        crdt::MapPrelim fields{{"id", crdt::Any(entry.id)}, {"title", crdt::Any(entry.id + " title")}};
        // An explicit false is written as given, so Entry{"kept", false} yields an active entry
        // that still carries a trash key.
        if (entry.trash) fields.insert("trash", crdt::Any(*entry.trash));
        pages.push_back(txn, std::move(fields));
      }
    }
  }
  // The root is stored as one whole-state row under doc id "ws", the workspace's own id; later
  // tests count this seed as the first row of updates.
  append(db, "ws", testlib::whole_update(root));
}

// Stores a built page document under id.
void store_page(const std::filesystem::path& db, const std::string& id, const std::string& title,
                const std::string& content) {
  // Stores the document's rows without touching the registry, so store_page("orphan", ...) yields
  // a stored document that has no entry.
  auto doc = build_document(id, title, content, Mode::kPage);
  if (!doc) throw std::runtime_error(doc.error().chain());
  append(db, id, testlib::whole_update(*doc));
}

class CreateDocumentTest : public ::testing::Test {
 protected:
  // dir_ is declared before db_ and storage_, so it is constructed first; add_workspace creates
  // "ws" and returns its database path.
  CreateDocumentTest() : db_(dir_.add_workspace("ws")), storage_(make_storage(dir_.path(), {.writes = true})) {}

  Result<json> create(std::string_view title, std::string_view content, Mode mode,
                      std::optional<std::string_view> id) {
    return storage_.create("ws", title, content, mode, id);
  }
  // Returns "succeeded" on success, so that an EXPECT_EQ against an error text reports a visible
  // mismatch rather than reading a missing error.
  std::string failure(std::string_view title, std::string_view content, Mode mode,
                      std::optional<std::string_view> id) {
    auto result = create(title, content, mode, id);
    return result ? "succeeded" : result.error().chain();
  }
  // Everything a write may change.
  Rows stored_rows() { return testing::update_and_clock_rows(db_); }
  // Several tests expect this to grow by one on every request that passes the gate, even when
  // nothing is then written.
  size_t backup_count() { return testlib::entry_count(dir_.backups()); }
  sqlite::Connection reader() {
    auto connection = open_workspace(storage_, "ws", Access::kRead);
    if (!connection) throw std::runtime_error(connection.error().chain());
    return std::move(*connection);
  }
  // load_doc yields a result holding an optional; a read error and an absent document both throw.
  crdt::Doc stored(std::string_view id) {
    sqlite::Connection connection = reader();
    auto doc = load_doc(connection, id);
    if (!doc || !*doc) throw std::runtime_error("not loadable: " + std::string(id));
    return std::move(**doc);
  }
  documents::RenderedDocument rendered(std::string_view id) {
    auto page = documents::render(stored(id));
    if (!page) throw std::runtime_error(page.error().chain());
    return *page;
  }
  // The mode comes from the primaryMode recorded for id in the shared properties document, not
  // from the document itself.
  std::string stored_mode(std::string_view id) {
    sqlite::Connection connection = reader();
    auto properties = load_doc(connection, kDocPropertiesId);
    if (!properties) throw std::runtime_error(properties.error().chain());
    return primary_mode(*properties, id);
  }

  testing::TempDataDir dir_;
  std::filesystem::path db_;
  Storage storage_;
};

// Each case breaks at most one rule, and the two cases that break two rules show the order. An
// empty title with 100001 bytes of content gets the title message, and 100001 bytes with an empty
// id gets the content message. Requests that pass every check reach the gate and get
// kWritesDisabled.
TEST_F(CreateDocumentTest, ArgumentsAreCheckedInOrderBeforeTheGate) {
  store_root(db_, {});
  // Writes are off: a request whose arguments pass meets the gate's first refusal.
  const Storage read_only = make_storage(dir_.path());
  const std::string letters500(500, 'a');
  // 500 two-byte characters pass, so the title limit counts characters, not UTF-8 bytes.
  const std::string accented500 = [] {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "é";
    return text;
  }();
  const std::string title_message = "title must contain 1..500 characters";
  const std::string content_message = "content must be at most 100000 UTF-8 bytes";
  const std::string id_message = "documentId must contain 1..128 ASCII letters, digits, underscores or hyphens";
  struct Case {
    std::string title;
    std::string content;
    Mode mode;
    std::optional<std::string> id;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"   ", "", Mode::kPage, "d", title_message},
      {"\u3000\t\n", "", Mode::kPage, "d", title_message},
      {" " + std::string(499, 'a') + " ", "", Mode::kPage, "d", title_message},
      {letters500 + "b", "", Mode::kPage, "d", title_message},
      {"", std::string(100001, 'x'), Mode::kPage, "", title_message},
      {letters500, "", Mode::kPage, "d", kWritesDisabled},
      {accented500, "", Mode::kPage, "d", kWritesDisabled},
      {"T", std::string(100000, 'x'), Mode::kPage, "d", kWritesDisabled},
      {"T", std::string(100001, 'x'), Mode::kPage, "", content_message},
      {"T", "", Mode::kPage, std::string(128, 'z'), kWritesDisabled},
      {"T", "", Mode::kWideboard, "A_b-9", kWritesDisabled},
      {"T", "", Mode::kPage, std::string(129, 'z'), id_message},
      {"T", "", Mode::kPage, "", id_message},
      {"T", "", Mode::kPage, "a.b", id_message},
      {"T", "", Mode::kPage, "a b", id_message},
      {"T", "", Mode::kPage, "é", id_message},
      {"T", "", Mode::kPage, std::nullopt, kWritesDisabled},
  };
  for (const Case& c : cases) {
    // Titles and ids are cut to 20 characters so that the traces of long cases stay readable.
    SCOPED_TRACE(c.title.substr(0, 20) + " / " + std::string(wire_name(c.mode)) + " / " + c.id.value_or("(none)").substr(0, 20));
    auto result = create_document(read_only, "ws", c.title, c.content, c.mode,
                                  c.id ? std::optional<std::string_view>(*c.id) : std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(), c.expected);
  }
  // No request got past the gate, so no backup directory was created and only the seed row exists.
  EXPECT_FALSE(std::filesystem::exists(dir_.backups()));
  EXPECT_EQ(query_rows(db_, "SELECT count(*) FROM updates"), (Rows{{"1"}}));
}

TEST_F(CreateDocumentTest, CreatesAPageThatListsAndRendersWithItsMode) {
  store_root(db_, {{"first"}});
  store_page(db_, "first", "First", "one");
  // The title is trimmed before storing: "  Plan \t" is stored and reported as "Plan". The content
  // is kept as given.
  auto result = create("  Plan \t", "Hello\nthere", Mode::kPage, "p1");
  ASSERT_TRUE(result) << result.error().chain();
  ASSERT_TRUE((*result)["backupPath"].is_string());
  const std::filesystem::path backup = (*result)["backupPath"].get<std::string>();
  EXPECT_EQ(backup.parent_path(), dir_.backups());
  EXPECT_TRUE(std::filesystem::is_regular_file(backup));
  // nlohmann::json orders object keys, so comparing dumps checks the exact key set and values
  // regardless of the literal's order.
  EXPECT_EQ(result->dump(), json({{"alreadyExists", false},
                                  {"backupPath", backup.string()},
                                  {"documentId", "p1"},
                                  {"mode", "page"},
                                  {"reopenOstrel", true},
                                  {"title", "Plan"},
                                  {"workspaceId", "ws"}})
                                .dump());

  const documents::RenderedDocument page = rendered("p1");
  EXPECT_EQ(page.title, "Plan");
  EXPECT_EQ(page.markdown, "# Plan\n\nHello\nthere");
  EXPECT_EQ(stored_mode("p1"), "page");

  auto listed = storage_.list_documents("ws", 0, 50);
  ASSERT_TRUE(listed) << listed.error().chain();
  const json& documents = (*listed)["documents"];
  // The new document is listed after the existing "first", in registry order.
  ASSERT_EQ(documents.size(), 2u);
  EXPECT_EQ(documents[0]["id"], "first");
  EXPECT_EQ(documents[1]["id"], "p1");
  EXPECT_EQ(documents[1]["title"], "Plan");
  EXPECT_EQ(documents[1]["mode"], "page");
  EXPECT_EQ(documents[1]["createdAt"], documents[1]["updatedAt"]);
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // createdAt is in epoch milliseconds and must fall within 60 s of the test's clock.
  EXPECT_NEAR(documents[1]["createdAt"].get<double>(), static_cast<double>(now_ms), 60000.0);
}

TEST_F(CreateDocumentTest, CreatesAnEmptyCanvasAndAGeneratedId) {
  store_root(db_, {});
  auto board = create("Board", "", Mode::kWideboard, "b1");
  ASSERT_TRUE(board) << board.error().chain();
  const documents::RenderedDocument page = rendered("b1");
  // A wideboard with no content renders only its title heading.
  EXPECT_EQ(page.markdown, "# Board");
  EXPECT_EQ(page.block_count, 2u);
  EXPECT_EQ(stored_mode("b1"), "wideboard");

  auto generated = create("Notes", "x", Mode::kPage, std::nullopt);
  ASSERT_TRUE(generated) << generated.error().chain();
  const std::string id = (*generated)["documentId"];
  // A generated id has the 36-character UUID text form, with the version digit '4' at index 14.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(rendered(id).markdown, "# Notes\n\nx");
  EXPECT_EQ(stored_mode("b1"), "wideboard");  // the second entry left the first alone
}

// After the seed row, one creation appends exactly three rows: the document, then
// db$docProperties, then the root registry edit.
TEST_F(CreateDocumentTest, AppendsThreeRowsInOrderEachDecodingToWhatWasBuilt) {
  // A long name makes the whole root large, so a row carrying it would show.
  store_root(db_, {}, false, std::string(20000, 'n'));
  ASSERT_TRUE(create("T", "Body", Mode::kPage, "p1"));
  const Rows rows = query_rows(db_, "SELECT doc_id, data, created_at FROM updates ORDER BY rowid");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1][0], "p1");
  EXPECT_EQ(rows[2][0], "db$docProperties");
  EXPECT_EQ(rows[3][0], "ws");
  // The root's clock follows its earlier one; each clocks row holds its last update's clock.
  EXPECT_GT(rows[3][2], rows[0][2]);
  // Keeps only the documents whose clocks timestamp equals their newest created_at; all three
  // written documents must appear.
  EXPECT_EQ(query_rows(db_, "SELECT c.doc_id FROM clocks c JOIN updates u ON u.doc_id = c.doc_id "
                            "GROUP BY c.doc_id HAVING c.timestamp = max(u.created_at) ORDER BY c.doc_id"),
            (Rows{{"db$docProperties"}, {"p1"}, {"ws"}}));
  // The registry edit carries the new entry, not the root's earlier content.
  EXPECT_LT(std::stoi(query_rows(db_, "SELECT length(data) FROM updates WHERE rowid = 4")[0][0]), 1000);

  // Each row decodes with our decoder and rebuilds the document as built.
  sqlite::Connection connection = reader();
  auto document_rows = query_updates(connection, "p1");
  ASSERT_TRUE(document_rows);
  ASSERT_EQ(document_rows->size(), 1u);
  auto decoded = crdt::Update::decode_v1((*document_rows)[0]);
  ASSERT_TRUE(decoded);
  crdt::Doc copy;
  {
    crdt::TransactionMut txn = copy.transact_mut();
    ASSERT_TRUE(txn.apply_update(std::move(*decoded)));
    // No pending blocks means the single row applied on its own, without depending on any other
    // update.
    EXPECT_FALSE(txn.store().pending_blocks);
  }
  auto built = build_document("p1", "T", "Body", Mode::kPage);
  ASSERT_TRUE(built);
  // The stored blocks must match a fresh build_document with the same arguments, compared as JSON.
  auto copied_blocks = documents::root_json(copy, "blocks");
  auto built_blocks = documents::root_json(*built, "blocks");
  ASSERT_TRUE(copied_blocks && built_blocks);
  EXPECT_EQ(*copied_blocks, *built_blocks);

  auto properties = documents::root_json(stored("db$docProperties"), "p1");
  ASSERT_TRUE(properties);
  EXPECT_EQ(*properties, (json{{"id", "p1"}, {"primaryMode", "page"}}));
  auto meta = documents::root_json(stored("ws"), "meta");
  ASSERT_TRUE(meta);
  // The new entry is appended last. It has an empty tags array, equal create and update dates, and
  // no trash key.
  const json& entry = (*meta)["pages"].back();
  EXPECT_EQ(entry["id"], "p1");
  EXPECT_EQ(entry["title"], "T");
  EXPECT_EQ(entry["tags"], json::array());
  EXPECT_EQ(entry["createDate"], entry["updatedDate"]);
  EXPECT_FALSE(entry.contains("trash"));
}

TEST_F(CreateDocumentTest, IdenticalRepeatAnswersAlreadyExistsAndWritesNothing) {
  store_root(db_, {});
  struct Case {
    std::string id;
    std::string title;
    std::string content;
    Mode mode;
  };
  // Case b2 has a single space as its content, so a wideboard repeat also has to match a non-empty
  // content exactly.
  for (const Case& c : {Case{"p1", "Plan", "Hello\n\nworld", Mode::kPage}, Case{"p2", "Empty", "", Mode::kPage},
                        Case{"b1", "Board", "", Mode::kWideboard}, Case{"b2", "Noted board", " ", Mode::kWideboard}}) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(create(c.title, c.content, c.mode, c.id));
    const Rows before = stored_rows();
    const size_t backups = backup_count();
    // The title is compared after trimming, as it was stored.
    auto again = create(" " + c.title + "\n", c.content, c.mode, c.id);
    ASSERT_TRUE(again) << again.error().chain();
    ASSERT_TRUE((*again)["backupPath"].is_string());
    json expected{{"alreadyExists", true}, {"backupPath", (*again)["backupPath"]}, {"documentId", c.id},
                  {"mode", wire_name(c.mode)},        {"reopenOstrel", true},                 {"workspaceId", "ws"}};
    EXPECT_EQ(again->dump(), expected.dump());
    EXPECT_EQ(stored_rows(), before);
    // Nothing was written, but a backup was still taken for the repeat.
    EXPECT_EQ(backup_count(), backups + 1);
  }
}

TEST_F(CreateDocumentTest, SameIdWithOtherTitleContentOrModeIsRefused) {
  store_root(db_, {});
  ASSERT_TRUE(create("Plan", "Hello", Mode::kPage, "p1"));
  ASSERT_TRUE(create("Board", "", Mode::kWideboard, "b1"));
  const Rows before = stored_rows();
  struct Case {
    std::string id;
    std::string title;
    std::string content;
    Mode mode;
  };
  // Each case changes one thing against a stored document. The cases are a new title, a trailing
  // space in the content (content is not trimmed), empty content, the other mode, and "board" for
  // "Board", which shows the title comparison is case-sensitive.
  for (const Case& c : {Case{"p1", "Plan 2", "Hello", Mode::kPage}, Case{"p1", "Plan", "Hello ", Mode::kPage},
                        Case{"p1", "Plan", "", Mode::kPage}, Case{"p1", "Plan", "Hello", Mode::kWideboard},
                        Case{"b1", "Board", "", Mode::kPage}, Case{"b1", "Board", "x", Mode::kWideboard},
                        Case{"b1", "board", "", Mode::kWideboard}}) {
    SCOPED_TRACE(c.id + " " + c.title + " " + c.content + " " + std::string(wire_name(c.mode)));
    EXPECT_EQ(failure(c.title, c.content, c.mode, c.id), kDifferent);
  }
  EXPECT_EQ(stored_rows(), before);
}

TEST_F(CreateDocumentTest, IdsOfInactiveOrInternalDocumentsAreRefused) {
  // "twice" has a trashed entry followed by an untrashed one and is still refused, so the trashed
  // entry decides. "orphan" has rows but no entry, and "ws" is the root's own id.
  store_root(db_, {{"old", true}, {"twice", true}, {"twice"}, {"kept", false}});
  store_page(db_, "old", "Old", "gone");
  store_page(db_, "twice", "Twice", "x");
  store_page(db_, "orphan", "Orphan", "no entry");
  store_page(db_, "kept", "Kept", "here");
  const Rows before = stored_rows();
  for (const char* id : {"old", "twice", "orphan", "ws"}) {
    SCOPED_TRACE(id);
    // Refusal comes before any content comparison: ("Old", "gone") is exactly what "old" holds,
    // and it is still refused.
    EXPECT_EQ(failure("Old", "gone", Mode::kPage, id), kInactive);
  }
  // "kept" is active (trash false): an identical request is recognised.
  auto kept = create("Kept", "here", Mode::kPage, "kept");
  ASSERT_TRUE(kept) << kept.error().chain();
  EXPECT_EQ((*kept)["alreadyExists"], true);
  EXPECT_EQ(stored_rows(), before);
}

TEST_F(CreateDocumentTest, TrashedEntryWithoutRowsFailsTheReadbackAndChangesNothing) {
  // The trashed entry decides for its id, so a new entry of that id would never be
  // active; the readback catches it and the write is rolled back.
  store_root(db_, {{"gone", true}});
  const Rows before = stored_rows();
  // The registry gains an entry but the trashed entry still rules the id. The active check on the
  // readback therefore fails and the write is rolled back.
  EXPECT_EQ(failure("Gone", "", Mode::kPage, "gone"), "Document is not active in this workspace: gone");
  EXPECT_EQ(stored_rows(), before);
}

// Each case injects a fault that strikes later in the write sequence. In every case the rows must
// match their state before the request, and one backup must have been taken.
TEST_F(CreateDocumentTest, AFailureAfterAnyAppendLeavesTheDatabaseAsItWas) {
  struct Case {
    std::string name;
    std::string sql;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // The document row is in; the properties append finds a clock it cannot read.
      {"properties clock", "INSERT INTO clocks(doc_id, timestamp) VALUES ('db$docProperties', 'yesterday')",
       "Unsupported SQLite clock timestamp"},
      // Two rows are in; the root's row is refused.
      {"root row", "CREATE TRIGGER refuse BEFORE INSERT ON updates WHEN NEW.doc_id = 'ws' "
                   "BEGIN SELECT RAISE(ABORT, 'injected failure'); END",
       "injected failure"},
      // All three rows are in; the clocks upsert of the root is refused.
      {"root clock", "CREATE TRIGGER refuse BEFORE UPDATE ON clocks WHEN NEW.doc_id = 'ws' "
                     "BEGIN SELECT RAISE(ABORT, 'injected failure'); END",
       "injected failure"},
  };
  store_root(db_, {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::exec_sql(db_, c.sql);
    const Rows before = stored_rows();
    const size_t backups = backup_count();
    const std::string error = failure("T", "x", Mode::kPage, "p1");
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    EXPECT_EQ(stored_rows(), before);
    EXPECT_EQ(backup_count(), backups + 1);
    // Removes the injected clock row and any trigger so that the next case starts from the seeded
    // state.
    testing::exec_sql(db_, "DELETE FROM clocks WHERE doc_id = 'db$docProperties'; DROP TRIGGER IF EXISTS refuse");
  }
  // The lock was released on every path: the same request now succeeds.
  auto created = create("T", "x", Mode::kPage, "p1");
  ASSERT_TRUE(created) << created.error().chain();
  EXPECT_EQ(rendered("p1").markdown, "# T\n\nx");
}

// Every creation appends to the root document, so its clock reaching the last
// millisecond of year 9999 refuses the write whole instead of storing a clock that
// sorts first and breaks every later write.
TEST_F(CreateDocumentTest, RootClockAtTheLastMillisecondRefusesTheWholeCreation) {
  store_root(db_, {});
  // The clock is set 1 ms below the limit; this creation advances the root clock by 1 ms, from
  // .998 to .999.
  testing::exec_sql(db_, "UPDATE clocks SET timestamp = '9999-12-31 23:59:59.998' WHERE doc_id = 'ws'");
  auto last_room = create("T", "x", Mode::kPage, "p1");
  ASSERT_TRUE(last_room) << last_room.error().chain();
  EXPECT_EQ(query_rows(db_, "SELECT timestamp FROM clocks WHERE doc_id = 'ws'"),
            (Rows{{"9999-12-31 23:59:59.999"}}));

  const Rows before = stored_rows();
  // Advancing past .999 is refused, and the document rows appended earlier in the same creation
  // are discarded with it.
  EXPECT_EQ(failure("T", "y", Mode::kPage, "p2"), "Clock of ws would pass 9999-12-31 23:59:59.999");
  EXPECT_EQ(stored_rows(), before);
  EXPECT_EQ(rendered("p1").markdown, "# T\n\nx");
}

TEST_F(CreateDocumentTest, ReadbackThatDiffersFromTheBuiltDocumentFailsAndChangesNothing) {
  store_root(db_, {});
  // A trigger swaps the stored row for another document of the same id.
  for (const auto& [title, content] : {std::pair<std::string, std::string>{"Other", "x"}, {"T", "y"}}) {
    SCOPED_TRACE(title + " " + content);
    auto other = build_document("p1", title, content, Mode::kPage);
    ASSERT_TRUE(other);
    // Encodes the update as lowercase hex, high nibble first, for a SQLite blob literal x'...'.
    std::string hex;
    for (uint8_t byte : testlib::whole_update(*other)) {
      static const char kDigits[] = "0123456789abcdef";
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 15];
    }
    // The trigger rewrites the just-inserted p1 row, so the readback sees the other document while
    // the insert itself succeeds.
    testing::exec_sql(db_, "CREATE TRIGGER swap AFTER INSERT ON updates WHEN NEW.doc_id = 'p1' BEGIN "
                           "UPDATE updates SET data = x'" + hex + "' WHERE rowid = NEW.rowid; END");
    const Rows before = stored_rows();
    EXPECT_EQ(failure("T", "x", Mode::kPage, "p1"), "Created document readback failed");
    EXPECT_EQ(stored_rows(), before);
    testing::exec_sql(db_, "DROP TRIGGER swap");
  }
}

// Diagrams hand over a document they built themselves and no content: a repeat is
// recognised by its "blocks" map alone.
TEST_F(CreateDocumentTest, DocumentWithoutContentIsComparedByItsBlocks) {
  store_root(db_, {});
  // Builds wideboard d1 and adds shape s1 with the given label to the surface's "prop:elements"
  // value map. The content is nullopt, so only the blocks can tell two requests apart.
  const auto diagram = [](const std::string& label) {
    auto doc = build_document("d1", "Flow", "", Mode::kWideboard);
    if (!doc) throw std::runtime_error(doc.error().chain());
    const crdt::MapRef blocks = doc->get_or_insert_map("blocks");
    crdt::TransactionMut txn = doc->transact_mut();
    const auto surface = blocks.get(txn, "d1-surface");
    const crdt::MapRef elements(crdt::MapRef(surface->as_branch()).get(txn, "prop:elements")->as_branch());
    const crdt::MapRef value(elements.get(txn, "value")->as_branch());
    value.insert(txn, "s1", crdt::MapPrelim{{"type", crdt::Any("shape")}, {"text", crdt::Any(label)}});
    return NewDocument{"d1", "Flow", "wideboard", *doc, std::nullopt};
  };
  auto created = write_new_document(storage_, "ws", diagram("start"));
  ASSERT_TRUE(created) << created.error().chain();
  EXPECT_EQ(rendered("d1").markdown, "# Flow\n\n[Canvas shape s1] start");
  const Rows before = stored_rows();
  auto again = write_new_document(storage_, "ws", diagram("start"));
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ((*again)["alreadyExists"], true);
  // Only the shape's text differs, yet it is refused as different content.
  auto changed = write_new_document(storage_, "ws", diagram("stop"));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().chain(), kDifferent);
  EXPECT_EQ(stored_rows(), before);
}

TEST_F(CreateDocumentTest, RegistryThatIsNotASharedArrayIsRefused) {
  store_root(db_, {}, /*plain_pages=*/true);
  const Rows before = stored_rows();
  EXPECT_EQ(failure("T", "", Mode::kPage, "p1"), "Unsupported registry: pages must be a Y.Array");
  EXPECT_EQ(stored_rows(), before);
}

TEST_F(CreateDocumentTest, WorkspaceWithoutRootDocumentIsRefused) {
  EXPECT_EQ(failure("T", "", Mode::kPage, "p1"), "Document not stored locally: ws");
  // No root row existed and none was created by the refused request.
  EXPECT_EQ(query_rows(db_, "SELECT count(*) FROM updates"), (Rows{{"0"}}));
}

TEST_F(CreateDocumentTest, WritesOffOrApplicationRunningRefuseValidRequests) {
  store_root(db_, {});
  const Rows before = stored_rows();
  // With writes off, the refusal happens before any backup is made.
  EXPECT_EQ(create_document(make_storage(dir_.path()), "ws", "T", "", Mode::kPage, "p1").error().chain(),
            kWritesDisabled);
  EXPECT_FALSE(std::filesystem::exists(dir_.backups()));
  // Lists a process named "Ostrel", so the running-application check refuses; only the message's
  // prefix is compared.
  auto running = create_document(make_storage(dir_.path(), {.writes = true, .processes = {"Ostrel"}}), "ws", "T",
                                 "", Mode::kPage, "p1");
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().chain().rfind("Quit Ostrel Desktop before writing.", 0), 0u);
  EXPECT_EQ(stored_rows(), before);
}

// Killed at random moments, a creation leaves either all of itself or nothing:
// every registry entry's document and properties are stored, and every stored
// document is registered.
TEST_F(CreateDocumentTest, KilledCreationsLeaveWholeDocumentsOrNone) {
  store_root(db_, {});
  // Kills land within about three creations, however slow the build.
  const auto start = std::chrono::steady_clock::now();
  // Times one warm creation to scale the kill window. The "warm" rows are excluded from the later
  // counts.
  ASSERT_TRUE(create("Warm", "x", Mode::kPage, "warm"));
  const auto one = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  // A forked child can be slower than the warm parent: the span widens until some
  // creation has survived its kill.
  uint64_t span_us = std::max<uint64_t>(1000, 3 * static_cast<uint64_t>(one.count()));
  // A fixed seed makes the sequence of sleep lengths repeat from run to run.
  std::mt19937_64 random(12345);
  // Ids that have at least one row in updates; every child-created id starts with 'r'.
  const auto created = [this] {
    std::set<std::string> ids;
    for (const auto& row : query_rows(db_, "SELECT doc_id FROM updates WHERE doc_id LIKE 'r%'")) ids.insert(row[0]);
    return ids;
  };
  const auto rows_of = [this](const std::string& id) {
    return std::stoul(query_rows(db_, "SELECT count(*) FROM updates WHERE doc_id = '" + id + "'")[0][0]);
  };
  // Runs at least 20 rounds, and up to 100 while no creation has survived.
  for (int round = 0; round < 20 || (created().empty() && round < 100); ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child creates documents with the unique ids "r<round>-<n>" until it is killed; it
      // never returns to the test runner.
      for (int n = 0;; ++n) {
        const std::string id = "r" + std::to_string(round) + "-" + std::to_string(n);
        (void)create_document(storage_, "ws", "T", "x", Mode::kPage, id);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % span_us));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(query_rows(db_, "PRAGMA integrity_check"), (Rows{{"ok"}}));
    auto listed = storage_.list_documents("ws", 0, 200);
    ASSERT_TRUE(listed) << listed.error().chain();
    std::set<std::string> registered;
    for (const json& document : (*listed)["documents"]) registered.insert(document["id"].get<std::string>());
    registered.erase("warm");
    const std::set<std::string> stored = created();
    // Every listed id has rows, and every id with rows is listed; a killed creation must not leave
    // either half alone.
    ASSERT_EQ(registered, stored) << round;
    // The properties document has one row per surviving creation plus warm's. The root has the
    // seed, warm's edit and one edit per creation.
    ASSERT_EQ(rows_of("db$docProperties"), stored.size() + 1);
    ASSERT_EQ(rows_of("ws"), stored.size() + 2);
    for (const std::string& id : registered) ASSERT_EQ(stored_mode(id), "page") << id;
    // Stops before the listing's 200-entry page could cut the registered set short.
    if (registered.size() > 150) break;
    // Doubles the window, capped at 5 s, when kills keep landing before any creation completes.
    if (stored.empty()) span_us = std::min<uint64_t>(span_us * 2, 5'000'000);
  }
  // The rounds did write: whole creations survived their kills.
  EXPECT_FALSE(created().empty());
  std::filesystem::remove_all(dir_.backups());
}

// Data written by another implementation: a created document joins the registry
// and the workspace still lists and reads as recorded.
TEST(CreateDocumentFixtureTest, CreatesInTheBasicFixtureWorkspace) {
  const testing::FixtureCopy fixture("basic");
  const json manifest = json::parse(testing::read_file(fixture.path() / "fixture-manifest.json"));
  const Storage storage = make_storage(fixture.path(), {.writes = true});

  auto created = create_document(storage, "basic", "Fresh page", "New text", Mode::kPage, "fresh");
  ASSERT_TRUE(created) << created.error().chain();
  EXPECT_EQ((*created)["alreadyExists"], false);
  // "old-notes" is inactive in the fixture and "doc" holds other content, so these two requests
  // get the two distinct refusals.
  EXPECT_EQ(create_document(storage, "basic", "Old notes", "", Mode::kPage, "old-notes").error().chain(), kInactive);
  EXPECT_EQ(create_document(storage, "basic", "Doc", "", Mode::kPage, "doc").error().chain(), kDifferent);
  auto again = create_document(storage, "basic", "Fresh page", "New text", Mode::kPage, "fresh");
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ((*again)["alreadyExists"], true);

  auto workspaces = storage.list_workspaces();
  ASSERT_TRUE(workspaces) << workspaces.error().chain();
  json expected_check = manifest["check"];
  // Only the document count moves, to 3 with "fresh" added; every other field must still match the
  // manifest.
  expected_check["workspaces"][0]["documentCount"] = 3;
  EXPECT_EQ((*workspaces)["workspaces"], expected_check["workspaces"]);
  EXPECT_EQ((*workspaces)["warnings"], json::array());

  auto listed = storage.list_documents("basic", 0, 50);
  ASSERT_TRUE(listed) << listed.error().chain();
  std::vector<std::string> ids;
  for (const json& document : (*listed)["documents"]) ids.push_back(document["id"]);
  // The inactive "old-notes" is not listed, and "fresh" follows the fixture's documents in
  // registry order.
  EXPECT_EQ(ids, (std::vector<std::string>{"doc", "board", "fresh"}));
  EXPECT_EQ((*listed)["documents"][1]["mode"], manifest["documents"]["board"]["mode"]);
  EXPECT_EQ((*listed)["documents"][2]["mode"], "page");

  auto connection = open_workspace(storage, "basic", Access::kRead);
  ASSERT_TRUE(connection);
  const std::vector<std::pair<std::string, std::string>> expected_markdown = {
      {"doc", manifest["documents"]["doc"]["markdown"]}, {"fresh", "# Fresh page\n\nNew text"}};
  for (const auto& [id, markdown] : expected_markdown) {
    auto doc = load_doc(*connection, id);
    ASSERT_TRUE(doc && *doc) << id;
    auto page = documents::render(**doc);
    ASSERT_TRUE(page) << page.error().chain();
    EXPECT_EQ(page->markdown, markdown);
  }
}

}  // namespace
}  // namespace ostrel::storage
