/*
 * Tests the storage's document listing for one workspace. The fixture stores two documents, each
 * as one whole-state update row: a root document whose "meta" map holds a "pages" registry, and a
 * properties document keyed by page id. Each test then calls list_documents through a new Storage
 * over the temporary data directory. The tests check the summary fields derived for each registry
 * entry, paging over the active entries, the limit check, and the errors from broken or
 * unsupported workspaces. The last test runs against copies of the shared "basic" and "bad"
 * fixtures.
 */
#include <gtest/gtest.h>

#include "crdt/state_vector.h"
#include "crdt/transact.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/updates/encoder.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"
#include "support/json_writer.h"

namespace ostrel {
namespace {

using nlohmann::json;
using testing::make_storage;

// The whole state of a document built by fill, as one stored update.
std::vector<uint8_t> encode_doc(const std::function<void(const crdt::Doc&)>& fill) {
  // Diffing against an empty state vector encodes every change the document holds, so the returned
  // update alone rebuilds the whole document.
  crdt::Doc doc;
  fill(doc);
  const crdt::Transaction txn = doc.transact();
  return crdt::encode_state_diff_v1(txn, crdt::StateVector());
}

// Each call appends a row and does not replace earlier rows for the same doc_id, so rows for one
// document accumulate; the broken-properties test relies on this. An ASSERT failing here returns
// only from this helper, not from the calling test.
void store_update(const std::filesystem::path& db, std::string_view doc_id, const std::vector<uint8_t>& update) {
  auto connection = sqlite::Connection::open(db, sqlite::OpenMode::kReadWrite);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->execute("INSERT INTO updates(doc_id,data,created_at) VALUES (?1,?2,'2024-05-01 10:00:00.000')",
                                  {doc_id, update}));
}

// A workspace "ws" whose registry holds the pages, and whose document properties
// give "wideboard" to "b", the number 1 to "c" and nothing to the rest.
class ListDocumentsTest : public ::testing::Test {
 protected:
  // The registry has six entries. "t" is trashed and never listed. The others try the title
  // fallbacks: an empty string, the number 5 and a missing title all become "Untitled", while the
  // whitespace-only "  " is kept as it is.
  void SetUp() override {
    db_ = dir_.add_workspace("ws");
    store_update(db_, "ws", encode_doc([](const crdt::Doc& doc) {
                   const crdt::MapRef meta = doc.get_or_insert_map("meta");
                   crdt::TransactionMut txn = doc.transact_mut();
                   meta.insert(txn, "pages",
                               crdt::ArrayPrelim{
                                   crdt::MapPrelim{{"id", "a"}, {"title", "Alpha"}, {"createDate", 1714557600000.0},
                                                   {"updatedDate", 1714557601000.0}},
                                   crdt::MapPrelim{{"id", "t"}, {"title", "Trashed"}, {"trash", true}},
                                   crdt::MapPrelim{{"id", "b"}, {"title", ""}},
                                   crdt::MapPrelim{{"id", "c"}, {"title", 5}},
                                   crdt::MapPrelim{{"id", "d"}, {"title", "  "}},
                                   crdt::MapPrelim{{"id", "e"}},
                               });
                 }));
    // Each page's properties are a top-level map named by its id. The numeric primaryMode 1 of "c"
    // comes out as the string "1", and pages without an entry get "page".
    store_update(db_, "db$docProperties", encode_doc([](const crdt::Doc& doc) {
                   const crdt::MapRef b = doc.get_or_insert_map("b");
                   const crdt::MapRef c = doc.get_or_insert_map("c");
                   crdt::TransactionMut txn = doc.transact_mut();
                   b.insert(txn, "id", "b");
                   b.insert(txn, "primaryMode", "wideboard");
                   c.insert(txn, "primaryMode", 1);
                 }));
  }

  // A new Storage is built for each call, so only the database files carry state between calls.
  Result<json> list(uint64_t offset, uint64_t limit) {
    return make_storage(dir_.path()).list_documents("ws", offset, limit);
  }

  // The data directory that make_storage reads; db_ is the path of the workspace database, kept so
  // that tests can append more rows.
  testing::TempDataDir dir_;
  std::filesystem::path db_;
};

// Entries keep registry order, and total is 5 because it counts only the active entries, not the
// six registry rows. Object keys come out sorted by the JSON writer.
TEST_F(ListDocumentsTest, SummarisesActiveEntriesInRegistryOrder) {
  auto listed = list(0, 100);
  ASSERT_TRUE(listed) << listed.error().chain();
  EXPECT_EQ(write_json(*listed),
            R"({"documents":[)"
            // Stored as floats; whole values come out of the document's JSON as integers.
            R"({"createdAt":1714557600000,"id":"a","mode":"page","title":"Alpha","updatedAt":1714557601000},)"
            R"({"createdAt":null,"id":"b","mode":"wideboard","title":"Untitled","updatedAt":null},)"
            R"({"createdAt":null,"id":"c","mode":"1","title":"Untitled","updatedAt":null},)"
            R"({"createdAt":null,"id":"d","mode":"page","title":"  ","updatedAt":null},)"
            R"({"createdAt":null,"id":"e","mode":"page","title":"Untitled","updatedAt":null}],)"
            R"("hasMore":false,"nextOffset":null,"total":5,"workspaceId":"ws"})");
}

// The lambda flattens one page into its concatenated ids, hasMore and nextOffset. For example,
// offset 2 with limit 2 gives c and d, and next offset 4 is below total 5, so hasMore is true;
// offset 4 reaches the end, so nextOffset is null.
TEST_F(ListDocumentsTest, PagesThroughTheEntries) {
  const auto ids = [](const json& listed) {
    std::string out;
    for (const json& d : listed["documents"]) out += d["id"].get<std::string>();
    return out + " " + write_json(listed["hasMore"]) + " " + write_json(listed["nextOffset"]);
  };
  EXPECT_EQ(ids(list(0, 2).value()), "ab true 2");
  EXPECT_EQ(ids(list(2, 2).value()), "cd true 4");
  EXPECT_EQ(ids(list(4, 2).value()), "e false null");
  EXPECT_EQ(ids(list(5, 2).value()), " false null");
  // The largest offset gives an empty page instead of wrapping around when offset and limit are
  // added.
  EXPECT_EQ(ids(list(std::numeric_limits<uint64_t>::max(), 200).value()), " false null");
  EXPECT_EQ(list(3, 200).value()["total"], 5);
}

// The storage points at a directory that does not exist, yet the error is about the limit, so the
// limit is validated before any file is opened. 0 and 201 sit just outside the accepted range, and
// 200 passes.
TEST_F(ListDocumentsTest, LimitIsCheckedBeforeAnyFile) {
  const Storage nowhere = make_storage(dir_.path() / "missing");
  for (uint64_t limit : {uint64_t{0}, uint64_t{201}}) {
    auto listed = nowhere.list_documents("ws", 0, limit);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().chain(), "limit must be between 1 and 200");
  }
  EXPECT_TRUE(list(0, 200));
}

// The appended empty row makes the properties document undecodable. Offset 99 is past every entry,
// so the page would be empty, yet the call still fails. Only the top message is compared, since
// causes may follow it in the chain.
TEST_F(ListDocumentsTest, BrokenPropertiesDocumentFailsEvenAnEmptyPage) {
  store_update(db_, "db$docProperties", {});
  auto listed = list(99, 1);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "Invalid Yjs data for db$docProperties");
}

// The "bad" fixture answers per workspace: "bad" counts 10 active entries, "mappages" fails with
// the registry error, and an id with no workspace fails naming that id.
TEST(ListDocumentsOnFixtures, ListsTheSharedFixturesActiveDocuments) {
  testing::FixtureCopy basic("basic");
  auto listed = make_storage(basic.path()).list_documents("basic", 0, 100);
  ASSERT_TRUE(listed) << listed.error().chain();
  std::vector<std::string> rows;
  for (const json& d : (*listed)["documents"]) {
    rows.push_back(d["id"].get<std::string>() + " " + d["title"].get<std::string>() + " " + d["mode"].get<std::string>());
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"doc Doc page", "board Board wideboard"}));
  EXPECT_EQ((*listed)["total"], 2);

  testing::FixtureCopy bad("bad");
  const Storage storage = make_storage(bad.path());
  EXPECT_EQ(storage.list_documents("bad", 0, 100).value()["total"], 10);
  EXPECT_EQ(storage.list_documents("mappages", 0, 100).error().chain(),
            "Unsupported workspace: missing active document registry");
  EXPECT_EQ(storage.list_documents("nope", 0, 100).error().chain(), "Unknown or disallowed local workspace: nope");
}

}  // namespace
}  // namespace ostrel
