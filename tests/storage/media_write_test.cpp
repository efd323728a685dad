// Media through the canvas edit on the board fixture: files from "mcp-imports" become
// image and attachment blocks and blob rows in one write, and a write that fails
// after its blob rows were inserted leaves none of them behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "crdt/any.h"
#include "crdt/transact.h"
#include "crdt/types/map.h"
#include "edit/tool_requests.h"
#include "storage/board_fixture.h"
#include "testlib/image_bytes.h"

namespace ostrel::storage {
namespace {

using nlohmann::json;
using testing::BoardWorkspace;
using testing::outcome;
using testing::query_rows;
using testing::read_file;

// Writes the file in binary mode into the data directory's "mcp-imports" folder, where the import
// looks it up by name; the folder is created the first time.
void add_import(const BoardWorkspace& board, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::filesystem::path folder = board.data_dir() / "mcp-imports";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Every entry is placed at (10, 20). With kAuto the kind is left for the import to choose: in
// these tests the PDF becomes an attachment and the PNG an image.
Media entry(const std::string& id, const std::string& file, Kind kind = Kind::kAuto) {
  return Media{.id = id, .file_path = file, .position = {10, 20}, .kind = kind};
}

// Wraps an ImportMedia request for document "board" in workspace "basic" into the canvas edit that
// edit_canvas takes.
EditCanvas import(std::vector<Media> media) {
  return edit::into_edit(ImportMedia{"basic", "board", std::move(media)});
}

// key, mime, size and deleted_at of every blob row but the fixture's own, by key.
testlib::SqlRows blob_rows(const BoardWorkspace& board) {
  // Leaves out the one blob row the fixture already has, so only rows added by the test show; rows
  // are ordered by key for stable comparison.
  return query_rows(board.db(),
                    "SELECT key, mime, size, deleted_at FROM blobs WHERE key <> "
                    "'YtdpPVJ85uXPSk9UR4uIn-PgGhRNCaCgSCylEtQiWzo' ORDER BY key");
}

const std::string kPdf = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";

// importedMedia follows request order, and sourceId is the blob key. The 1280×960 image gets a
// 640×480 frame while prop:width and prop:height keep its pixel size, and the attachment gets a
// 460×80 frame. The one write appends one update row for "board" and one for the root "basic", in
// that order.
TEST(ImportMedia, WritesImageAndAttachmentBlocksWithTheirBlobRowsInOneWrite) {
  const BoardWorkspace board;
  const std::vector<uint8_t> png = testlib::png_bytes(1280, 960);
  add_import(board, "report.pdf", bytes_of(kPdf));
  add_import(board, "photo.png", png);
  // Block count before the edit, read through read_canvas, so the test checks that exactly two
  // blocks are added.
  const size_t blocks_before = json::parse(board.storage().read_canvas("basic", "board").value().text)["canvasBlockCount"];
  const std::vector<std::string> rows_before = board.update_doc_ids();

  auto result = board.storage().edit_canvas(import({entry("report", "report.pdf"), entry("photo", "photo.png")}));
  ASSERT_TRUE(result) << result.error().chain();
  const json& imported = (*result)["importedMedia"];
  ASSERT_EQ(imported.size(), 2u);
  const std::string pdf_key = imported[0]["sourceId"];
  const std::string png_key = imported[1]["sourceId"];
  EXPECT_EQ(imported[0], (json{{"blockId", "report"},
                               {"kind", "attachment"},
                               {"mimeType", "application/pdf"},
                               {"sizeBytes", kPdf.size()},
                               {"sourceId", pdf_key}}));
  EXPECT_EQ(imported[1], (json{{"blockId", "photo"},
                               {"kind", "image"},
                               {"mimeType", "image/png"},
                               {"sizeBytes", png.size()},
                               {"sourceId", png_key}}));
  EXPECT_EQ((*result)["upsertedIds"], json::parse(R"(["report", "photo"])"));
  EXPECT_EQ((*result)["canvasBlockCount"], blocks_before + 2);

  const json blocks = board.blocks();
  EXPECT_EQ(blocks["photo"]["sys:flavour"], "ostrel:image");
  EXPECT_EQ(blocks["photo"]["prop:xywh"], "[10.0,20.0,640.0,480.0]");
  EXPECT_EQ(blocks["photo"]["prop:width"], 1280);
  EXPECT_EQ(blocks["photo"]["prop:height"], 960);
  EXPECT_EQ(blocks["photo"]["prop:sourceId"], png_key);
  EXPECT_EQ(blocks["report"]["sys:flavour"], "ostrel:attachment");
  EXPECT_EQ(blocks["report"]["prop:xywh"], "[10.0,20.0,460.0,80.0]");
  EXPECT_EQ(blocks["report"]["prop:name"], "report.pdf");
  EXPECT_EQ(blocks["report"]["prop:type"], "application/pdf");
  EXPECT_EQ(blocks["report"]["prop:sourceId"], pdf_key);

  std::vector<std::string> rows = rows_before;
  rows.insert(rows.end(), {"board", "basic"});
  EXPECT_EQ(board.update_doc_ids(), rows);
  testlib::SqlRows expected_blobs = {{pdf_key, "application/pdf", std::to_string(kPdf.size()), "NULL"},
                                     {png_key, "image/png", std::to_string(png.size()), "NULL"}};
  // The keys are only known after the write, so the expected rows are sorted to match the query's
  // key order.
  std::sort(expected_blobs.begin(), expected_blobs.end());
  EXPECT_EQ(blob_rows(board), expected_blobs);
  // Casting the data to TEXT compares the stored bytes directly with the PDF text.
  EXPECT_EQ(query_rows(board.db(), "SELECT CAST(data AS TEXT) FROM blobs WHERE key = '" + pdf_key + "'"),
            testlib::SqlRows{{kPdf}});
}

// Identical bytes under two file names give the same sourceId and a single blob row. After the row
// is marked deleted, importing the same content again clears deleted_at. Re-importing block "a"
// updates its caption and position instead of failing.
TEST(ImportMedia, SameContentKeepsOneBlobRowAndRevivesADeletedOne) {
  const BoardWorkspace board;
  const std::vector<uint8_t> png = testlib::png_bytes(3, 2);
  add_import(board, "photo.png", png);
  add_import(board, "copy.png", png);
  auto first = board.storage().edit_canvas(import({entry("a", "photo.png"), entry("b", "copy.png")}));
  ASSERT_TRUE(first) << first.error().chain();
  const std::string key = (*first)["importedMedia"][0]["sourceId"];
  EXPECT_EQ((*first)["importedMedia"][1]["sourceId"], key);
  ASSERT_EQ(blob_rows(board).size(), 1u);

  testing::exec_sql(board.db(), "UPDATE blobs SET deleted_at = '2024-01-01' WHERE key = '" + key + "'");
  Media moved = entry("a", "photo.png");
  moved.position = {300, 400};
  moved.caption = "again";
  auto again = board.storage().edit_canvas(import({moved}));
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(blob_rows(board), (testlib::SqlRows{{key, "image/png", std::to_string(png.size()), "NULL"}}));
  const json blocks = board.blocks();
  EXPECT_EQ(blocks["a"]["prop:caption"], "again");
  EXPECT_EQ(blocks["a"]["prop:xywh"], "[300.0,400.0,3.0,2.0]");
}

// After a successful baseline import, each failing edit must leave the database file byte-for-byte
// unchanged, even when blob rows would already have been inserted.
TEST(ImportMedia, AWriteThatFailsAfterItsBlobRowsKeepsNoneOfThem) {
  const BoardWorkspace board;
  add_import(board, "photo.png", testlib::png_bytes(4, 4));
  ASSERT_EQ(outcome(board.storage().edit_canvas(import({entry("photo", "photo.png")}))), "ok");
  // Content no blob row holds yet, and one text under two MIME types.
  add_import(board, "fresh.png", testlib::png_bytes(5, 5));
  add_import(board, "data.txt", bytes_of("same bytes"));
  add_import(board, "data.zzz", bytes_of("same bytes"));

  struct Case {
    const char* name;
    EditCanvas edit;
    const char* expected;
  };
  // gone.png was never written. The expected error comes from the link to "old-notes", so link
  // targets are checked before any media file is read.
  EditCanvas unread = import({entry("gone", "gone.png")});
  unread.links = {Link{.id = "l", .target = {LinkTarget::Document{"old-notes"}}, .position = {0, 0}}};
  // "photo" is already an image block, "s1" is the id of a surface element, and the same bytes
  // under .txt and .zzz get two MIME types for one blob.
  const Case cases[] = {
      {"image block imported as an attachment",
       import({entry("fresh", "fresh.png"), entry("photo", "fresh.png", Kind::kAttachment)}),
       "Existing block photo has a different flavour"},
      {"media id of a shape", import({entry("s1", "fresh.png")}), "Block ID s1 collides with a surface element"},
      {"one content under two MIME types", import({entry("t1", "data.txt"), entry("t2", "data.zzz")}),
       "Existing blob conflicts with imported content or MIME type"},
      {"link target checked before any file is looked at", unread,
       "Document is not active in this workspace: old-notes"},
  };
  // The whole database file is read once, so that each case can be compared with it.
  const std::string bytes = read_file(board.db());
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(board.storage().edit_canvas(c.edit)), c.expected) << c.name;
    EXPECT_EQ(read_file(board.db()), bytes) << c.name;
  }

  // Rewrites the root registry to a single entry holding only the id "board". The import then
  // fails with "Unsupported registry" and leaves the blob rows as they were; only blob rows are
  // compared here because change_root itself writes to the file.
  board.change_root("basic", "meta", [](crdt::TransactionMut& txn, const crdt::MapRef& meta) {
    meta.insert(txn, "pages", crdt::Any(crdt::Any::Array{crdt::Any(crdt::Any::Map{{"id", crdt::Any("board")}})}));
  });
  const testlib::SqlRows blobs = blob_rows(board);
  EXPECT_EQ(outcome(board.storage().edit_canvas(import({entry("fresh", "fresh.png")}))), "Unsupported registry");
  EXPECT_EQ(blob_rows(board), blobs);
}

}  // namespace
}  // namespace ostrel::storage
