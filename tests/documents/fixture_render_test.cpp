// The page document of the independent "basic" fixture, written by a second
// implementation, renders as its manifest records.

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crdt/doc.h"
#include "crdt/transact.h"
#include "crdt/update.h"
#include "documents/markdown.h"
#include "documents/unicode_text.h"
#include "storage/db/sqlite.h"
#include "storage/docs/doc_rows.h"

namespace ostrel::documents {
namespace {

namespace fs = std::filesystem;

const fs::path kBasic = fs::path(OSTREL_FIXTURES_DIR) / "basic";

// The fixture's database copied to a fresh temporary folder.
fs::path copy_basic_database() {
  // The folder name carries the process id, so separate test processes do not share a copy.
  // overwrite_existing lets a repeated copy replace the file.
  const fs::path dir = fs::temp_directory_path() / ("ostrel-documents-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path db = dir / "storage.db";
  fs::copy_file(kBasic / "workspaces" / "local" / "basic" / "storage.db", db, fs::copy_options::overwrite_existing);
  return db;
}

// The stored document rebuilt by applying its snapshot and updates in order.
crdt::Doc load(const fs::path& db, std::string_view doc_id) {
  Result<sqlite::Connection> connection = sqlite::Connection::open(db, sqlite::OpenMode::kReadOnly);
  EXPECT_TRUE(connection.has_value());
  Result<storage::DocRows> rows = storage::read_doc_rows(*connection, doc_id);
  EXPECT_TRUE(rows.has_value());
  // All blobs are applied in one write transaction: the snapshot, if any, first, then the update
  // rows in the order read_doc_rows returns them.
  crdt::Doc doc;
  crdt::TransactionMut txn = doc.transact_mut();
  const auto apply = [&](const sqlite::Bytes& blob) {
    auto update = crdt::Update::decode_v1(blob);
    // These ASSERTs return only from the lambda, so a failed blob ends that one call and the
    // remaining blobs are still applied.
    ASSERT_TRUE(update.has_value());
    ASSERT_TRUE(txn.apply_update(std::move(*update)).has_value());
  };
  if (rows->snapshot) apply(*rows->snapshot);
  for (const sqlite::Bytes& blob : rows->updates) apply(blob);
  return doc;
}

TEST(FixtureRender, BasicPageDocumentMatchesItsManifest) {
  std::ifstream manifest_file(kBasic / "fixture-manifest.json");
  const nlohmann::json expected = nlohmann::json::parse(manifest_file)["documents"]["doc"];
  const fs::path db = copy_basic_database();

  // The temporary folder is removed before the assertions, so a failing ASSERT below cannot leave
  // it behind.
  const Result<RenderedDocument> rendered = render(load(db, "doc"));
  fs::remove_all(db.parent_path());
  ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
  EXPECT_EQ(rendered->title, expected["title"]);
  EXPECT_EQ(rendered->markdown, expected["markdown"]);
  EXPECT_EQ(scalar_count(rendered->markdown), expected["totalChars"]);
  EXPECT_EQ(rendered->block_count, expected["blockCount"]);
  // The warnings are compared as a JSON array, so their order and count must match the manifest
  // exactly.
  EXPECT_EQ(nlohmann::json(rendered->warnings), expected["warnings"]);
}

}  // namespace
}  // namespace ostrel::documents
