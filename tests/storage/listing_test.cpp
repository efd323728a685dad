/*
 * Unit tests for the listing building blocks: the page_of paging arithmetic and its add_paging
 * fields, active_pages filtering of the registry, item_warning, with_read_transaction, and
 * list_workspaces. list_workspaces is driven by meta_from_snapshot, which reads a workspace's
 * "meta" value from JSON text in its snapshot row instead of decoding a document. This lets each
 * workspace's failure mode be set by writing plain text with store_meta. add_workspace options
 * make workspaces with a broken schema or a space_id that does not match.
 */
#include "storage/ops/listing.h"

#include <gtest/gtest.h>

#include "storage/docs/active_pages.h"
#include "storage/docs/doc_rows.h"
#include "storage/handle/read_transaction.h"
#include "storage/ops/item_warning.h"
#include "storage/ops/paging.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"
#include "support/json_writer.h"

namespace ostrel::storage {
namespace {

using nlohmann::json;
using testing::exec_sql;
using testing::make_storage;
using testing::TempDataDir;

// Traces: total 5, offset 4, limit 2 gives begin 4 and end min(6, 5) = 5; end equals total, so
// there is no next offset. Offset 9 clamps both begin and end to 5. A limit or offset of the
// largest value clamps instead of overflowing.
TEST(PageOf, FollowsThePagingRule) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint64_t total, offset, limit;
    uint64_t begin, end;
    bool has_more;
    std::optional<uint64_t> next;
  };
  const Case cases[] = {
      {5, 0, 2, 0, 2, true, 2},
      {5, 2, 2, 2, 4, true, 4},
      {5, 4, 2, 4, 5, false, std::nullopt},
      {5, 5, 2, 5, 5, false, std::nullopt},
      {5, 9, 2, 5, 5, false, std::nullopt},
      {5, 0, 200, 0, 5, false, std::nullopt},
      {0, 0, 1, 0, 0, false, std::nullopt},
      {5, kMax, 100, 5, 5, false, std::nullopt},
      {5, 0, kMax, 0, 5, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const Page page = page_of(c.total, c.offset, c.limit);
    EXPECT_EQ(page.begin, c.begin) << c.offset;
    EXPECT_EQ(page.end, c.end) << c.offset;
    EXPECT_EQ(page.total, c.total);
    EXPECT_EQ(page.has_more, c.has_more) << c.offset;
    EXPECT_EQ(page.next_offset, c.next) << c.offset;
  }
  // The second add_paging call writes into the same object, overwrites hasMore and nextOffset, and
  // uses null when there is no next offset.
  json result = json::object();
  add_paging(result, page_of(5, 0, 2));
  EXPECT_EQ(write_json(result), R"({"hasMore":true,"nextOffset":2,"total":5})");
  add_paging(result, page_of(5, 4, 2));
  EXPECT_EQ(write_json(result), R"({"hasMore":false,"nextOffset":null,"total":5})");
}

// Only a boolean true trashes an entry: "true", 1 and null are kept. The first entry for an id
// decides: the trashed first "d1" hides the later untrashed "d1", and the second "b" is dropped.
// Entries that are not objects, or whose id is not a string, are skipped.
TEST(ActivePages, KeepsFirstUntrashedEntriesWithStringIds) {
  const json meta = json::parse(R"({"pages": [
      {"id": "a", "title": "A"},
      {"id": "d1", "trash": true},
      {"id": "d1"},
      {"id": "b", "trash": false},
      {"id": "b", "title": "second b"},
      {"id": "c", "trash": "true"},
      {"id": "e", "trash": 1},
      {"id": 5},
      {"title": "no id"},
      "not an object",
      ["a"],
      {"id": "f", "trash": null}
    ]})");
  auto active = active_pages(meta);
  ASSERT_TRUE(active);
  std::vector<std::string> ids;
  for (const json* entry : *active) ids.push_back((*entry)["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "e", "f"}));
  // The result holds pointers into meta rather than copies, so meta must outlive it; index 1 is
  // the first "b", the fourth registry row.
  EXPECT_EQ((*active)[1], &meta["pages"][3]);
}

// "pages" must be an array inside an object. Map form, null, a missing key, or meta that is not an
// object all give the same error, while an empty array is accepted and yields no entries.
TEST(ActivePages, RefusesAMissingRegistry) {
  for (const char* meta : {R"({})", R"({"pages": {"a": {"id": "a"}}})", R"({"pages": null})", R"([])", R"("x")"}) {
    auto active = active_pages(json::parse(meta));
    ASSERT_FALSE(active) << meta;
    EXPECT_EQ(active.error().chain(), "Unsupported workspace: missing active document registry");
  }
  EXPECT_EQ(active_pages(json::parse(R"({"pages": []})"))->size(), 0u);
}

// The chain of this error would be "Outer: inner", but the warning keeps only the top message.
TEST(ItemWarning, HoldsTheMessageWithoutItsCauses) {
  EXPECT_EQ(write_json(item_warning("workspaceId", "ws", Error::caused_by("Outer", "inner"))),
            R"({"error":"Outer","workspaceId":"ws"})");
}

// The work sees an open transaction, and its insert is refused. The work's own error comes back
// with its whole chain, and an unknown workspace gives the discovery error instead of the work's
// value.
TEST(WithReadTransaction, RunsTheWorkInsideAReadOnlyTransaction) {
  TempDataDir dir;
  dir.add_workspace("ws");
  const Storage storage = make_storage(dir.path());
  auto result = with_read_transaction(storage, "ws", [](sqlite::Connection& connection) -> Result<json> {
    const bool in_transaction = connection.in_transaction();
    auto write = connection.execute("INSERT INTO meta VALUES ('x')");
    return json{{"inTransaction", in_transaction}, {"writeRefused", !write}};
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(write_json(*result), R"({"inTransaction":true,"writeRefused":true})");

  auto failed = with_read_transaction(storage, "ws", [](sqlite::Connection&) -> Result<json> {
    return std::unexpected(Error::caused_by("work failed", "why"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(), "work failed: why");
  auto unknown = with_read_transaction(storage, "nope", [](sqlite::Connection&) -> Result<json> { return json(); });
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().chain(), "Unknown or disallowed local workspace: nope");
}

// Stands in for the root document: the workspace's snapshot row holds its "meta"
// value as JSON text.
Result<json> meta_from_snapshot(sqlite::Connection& connection, std::string_view workspace_id) {
  // Errors from reading rows pass through. A missing snapshot is reported as not stored locally.
  // The literal text "corrupt" gives a decode-style error with a cause, so the cause-dropping in
  // warnings can be checked.
  auto rows = read_doc_rows(connection, workspace_id);
  if (!rows) return std::unexpected(rows.error());
  if (!rows->snapshot) return fail("Document not stored locally: " + std::string(workspace_id));
  const std::string text(rows->snapshot->begin(), rows->snapshot->end());
  if (text == "corrupt") return std::unexpected(Error::caused_by("Invalid Yjs data for " + std::string(workspace_id), "cause"));
  return json::parse(text);
}

// The meta text is stored as the snapshot's data through a CAST to BLOB, which meta_from_snapshot
// reads back as bytes.
void store_meta(const std::filesystem::path& db, std::string_view id, std::string_view meta) {
  exec_sql(db, "INSERT INTO snapshots VALUES ('" + std::string(id) + "', CAST('" + std::string(meta) +
                   "' AS BLOB), 'x')");
}

// Workspaces and warnings are both ordered by id. b counts 3 of its 4 entries because one is
// trashed. A missing name is null, and a name that is not a string passes through unchanged. Each
// failing workspace becomes a warning holding only its message; d's cause is dropped. The listing
// itself still succeeds.
TEST(ListWorkspaces, ListsReadableWorkspacesAndWarnsForTheRest) {
  TempDataDir dir;
  store_meta(dir.add_workspace("b"), "b",
             R"({"name": "Bee", "pages": [{"id": "1"}, {"id": "2"}, {"id": "3", "trash": true}, {"id": "4"}]})");
  store_meta(dir.add_workspace("a"), "a", R"({"pages": []})");
  store_meta(dir.add_workspace("ab"), "ab", R"({"name": [1.5], "pages": [{"id": "x"}]})");
  store_meta(dir.add_workspace("c"), "c", R"({"name": 7, "pages": {}})");
  store_meta(dir.add_workspace("d"), "d", "corrupt");
  dir.add_workspace("e");
  dir.add_workspace("f", {.clocks = ""});
  dir.add_workspace("g", {.space_id = "other"});
  const Storage storage = make_storage(dir.path());
  auto listed = list_workspaces(storage, meta_from_snapshot);
  ASSERT_TRUE(listed) << listed.error().chain();
  EXPECT_EQ(write_json(*listed),
            R"({"warnings":[)"
            R"({"error":"Unsupported workspace: missing active document registry","workspaceId":"c"},)"
            R"({"error":"Invalid Yjs data for d","workspaceId":"d"},)"
            R"({"error":"Document not stored locally: e","workspaceId":"e"},)"
            R"({"error":"Unsupported Ostrel storage schema: clocks","workspaceId":"f"},)"
            R"({"error":"Workspace directory and SQLite space_id disagree","workspaceId":"g"}],)"
            R"("workspaces":[{"documentCount":0,"id":"a","name":null},{"documentCount":1,"id":"ab","name":[1.5]},)"
            R"({"documentCount":3,"id":"b","name":"Bee"}],)"
            R"("writesEnabled":false})");
}

// An existing but empty workspaces folder gives empty lists, not an error, and writesEnabled
// follows the storage option.
TEST(ListWorkspaces, EmptyFolderAndWritesFlag) {
  TempDataDir dir;
  std::filesystem::create_directories(dir.workspaces());
  auto listed = list_workspaces(make_storage(dir.path(), {.writes = true}), meta_from_snapshot);
  ASSERT_TRUE(listed);
  EXPECT_EQ(write_json(*listed), R"({"warnings":[],"workspaces":[],"writesEnabled":true})");
}

// With no workspaces folder, discovery fails and the whole call fails instead of producing
// warnings.
TEST(ListWorkspaces, FailsWhenDiscoveryFails) {
  TempDataDir dir;
  auto listed = list_workspaces(make_storage(dir.path()), meta_from_snapshot);
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().message().starts_with("No local workspaces at ")) << listed.error().chain();
}

}  // namespace
}  // namespace ostrel::storage
