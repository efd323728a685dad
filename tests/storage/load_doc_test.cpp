/*
 * Tests loading stored documents from a workspace database. load_doc combines a document's rows
 * into a document, returns an error for undecodable or incomplete data, and returns a value
 * holding no document when no rows exist. load_workspace_meta reads the root document's "meta" map
 * and checks its registry. For the shared "bad" fixture, the expectations come from
 * fixture-manifest.json: its "documents" map gives each id's expected error, and its "check" value
 * is the expected list_workspaces output.
 */
#include "storage/docs/load_doc.h"

#include <fstream>

#include <gtest/gtest.h>

#include "documents/root_json.h"
#include "storage/docs/workspace_meta.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"
#include "support/json_writer.h"

namespace ostrel::storage {
namespace {

using nlohmann::json;
using testing::exec_sql;

json manifest(const testing::FixtureCopy& fixture) {
  return json::parse(std::ifstream(fixture.path() / "fixture-manifest.json"));
}

// Opening read-only means loads under test cannot write to the database.
sqlite::Connection open_db(const std::filesystem::path& db) {
  auto connection = sqlite::Connection::open(db, sqlite::OpenMode::kReadOnly);
  EXPECT_TRUE(connection);
  return std::move(*connection);
}

// A null "error" in the manifest means the document must load and hold a document; any other text
// must begin the error chain.
TEST(LoadDoc, ReportsEachBrokenDocumentOfTheSharedFixture) {
  testing::FixtureCopy bad("bad");
  sqlite::Connection connection = open_db(bad.path() / "workspaces/local/bad/storage.db");
  const json expectations = manifest(bad)["documents"];
  for (const auto& [id, expected] : expectations.items()) {
    auto doc = load_doc(connection, id);
    if (expected["error"].is_null()) {
      ASSERT_TRUE(doc) << id << ": " << doc.error().chain();
      EXPECT_TRUE(doc->has_value()) << id;
      continue;
    }
    ASSERT_FALSE(doc) << id;
    // The manifest's text is the start of the chain (for "nulldata" only its prefix).
    EXPECT_TRUE(doc.error().chain().starts_with(expected["error"].get<std::string>()))
        << id << ": " << doc.error().chain();
  }
}

// The empty snapshot fails to decode, and the decoder's end-of-buffer message is kept as the
// single cause. The "pending" update cannot be fully applied and gets its own message. The "empty"
// row still loads as a document, and an id with no rows is a success holding no document.
TEST(LoadDoc, DecodeFailuresCarryTheDecodeErrorAsCause) {
  testing::TempDataDir dir;
  const auto db = dir.add_workspace("ws");
  exec_sql(db, "INSERT INTO snapshots VALUES ('zero', x'', 'x');"
               "INSERT INTO updates VALUES ('pending', x'000163010001', '2024-05-01 10:00:00.000');"
               "INSERT INTO updates VALUES ('empty', x'0000', '2024-05-01 10:00:00.000');");
  sqlite::Connection connection = open_db(db);
  auto zero = load_doc(connection, "zero");
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "Invalid Yjs data for zero");
  EXPECT_EQ(zero.error().causes(),
            std::vector<std::string>{
                "while trying to read more data (expected: 1 bytes), an unexpected end of buffer was reached"});
  auto pending = load_doc(connection, "pending");
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().chain(), "Incomplete Yjs data for pending; let Ostrel finish persisting/syncing it");
  auto empty = load_doc(connection, "empty");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->has_value());
  auto absent = load_doc(connection, "absent");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
}

// Two loads of the same rows get different client ids but the same "blocks" content, so each load
// gets its own client id.
TEST(LoadDoc, EachLoadHasItsOwnClientId) {
  testing::FixtureCopy basic("basic");
  sqlite::Connection connection = open_db(basic.path() / "workspaces/local/basic/storage.db");
  auto first = load_doc(connection, "doc");
  auto second = load_doc(connection, "doc");
  ASSERT_TRUE(first && *first && second && *second);
  EXPECT_NE((*first)->client_id(), (*second)->client_id());
  auto blocks = documents::root_json(**first, "blocks");
  ASSERT_TRUE(blocks) << blocks.error().chain();
  EXPECT_EQ(*blocks, documents::root_json(**second, "blocks").value());
}

// In the "bad" fixture, "bad" and "plainpages" load with a pages array, "mappages" fails the
// registry check, and "nometa" has no meta map. A fresh workspace with no rows reports its root as
// not stored.
TEST(LoadWorkspaceMeta, ReturnsTheMetaMapOrTheRegistryError) {
  testing::FixtureCopy bad("bad");
  struct Case {
    const char* workspace;
    const char* error;  // null: loads
  };
  const Case cases[] = {
      {"bad", nullptr},
      {"plainpages", nullptr},
      {"mappages", "Unsupported workspace: missing active document registry"},
      {"nometa", "Missing Yjs map: meta"},
  };
  for (const Case& c : cases) {
    sqlite::Connection connection =
        open_db(bad.path() / "workspaces/local" / c.workspace / "storage.db");
    auto meta = load_workspace_meta(connection, c.workspace);
    if (c.error == nullptr) {
      ASSERT_TRUE(meta) << c.workspace << ": " << meta.error().chain();
      EXPECT_TRUE((*meta)["pages"].is_array());
    } else {
      ASSERT_FALSE(meta) << c.workspace;
      EXPECT_EQ(meta.error().chain(), c.error);
    }
  }
  testing::TempDataDir dir;
  sqlite::Connection empty = open_db(dir.add_workspace("ws"));
  EXPECT_EQ(load_workspace_meta(empty, "ws").error().chain(), "Document not stored locally: ws");
}

// The serialized listing must equal the manifest's "check" value exactly, for both fixtures.
TEST(ListWorkspacesOnFixtures, MatchesTheManifestsCheckOutput) {
  for (const char* name : {"basic", "bad"}) {
    testing::FixtureCopy fixture(name);
    auto listed = testing::make_storage(fixture.path()).list_workspaces();
    ASSERT_TRUE(listed) << listed.error().chain();
    EXPECT_EQ(write_json(*listed), write_json(manifest(fixture)["check"])) << name;
  }
}

}  // namespace
}  // namespace ostrel::storage
