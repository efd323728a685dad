/*
 * Checks Storage::read_document against small built workspaces and against the copied basic and
 * bad fixtures. A read returns one JSON object holding the rendered markdown, cut to a window of
 * offset and maxChars counted in Unicode scalar values. The object also carries hasMore and
 * nextOffset to continue, plus the title, mode, block count and warnings. Argument checks come
 * before any file is opened, maxChars first and then documentId. After that, the workspace, its
 * registry and the stored rows decide whether a document is active, stored and renderable, and
 * each refusal has its own error text.
 */
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "storage/page_workspace.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"
#include "support/json_writer.h"

namespace ostrel {
namespace {

using nlohmann::json;
using testing::exec_sql;
using testing::make_storage;

// Reads the fixture's recorded expectations from fixture-manifest.json in the copied directory.
json manifest(const testing::FixtureCopy& fixture) {
  return json::parse(std::ifstream(fixture.path() / "fixture-manifest.json"));
}

// Workspace "ws": "win" renders as "# T\n\na😀b€c", ten scalar values in 14 bytes.
class ReadDocumentTest : public ::testing::Test {
 protected:
  // The six specs become registry entries in this order; the two "dup" entries share an id, and
  // the first of them is trashed.
  void SetUp() override {
    db_ = testing::add_page_workspace(dir_, "ws",
                                      {{.id = "win", .title = "T", .content = "a\U0001F600b\u20ACc"},
                                       {.id = "t", .title = "Trashed", .content = "x", .trash = true},
                                       {.id = "norows", .title = "No rows", .content = "", .stored = false},
                                       {.id = "noroot", .title = "No root", .content = "x", .page_root = false},
                                       {.id = "dup", .title = "First", .content = "x", .trash = true},
                                       {.id = "dup", .title = "Second", .content = "x"}});
  }

  // Builds a new Storage for each call; max_chars defaults to 20000, well inside the accepted
  // 1..100000.
  Result<json> read(std::string_view id, uint64_t offset = 0, uint64_t max_chars = 20000) {
    return make_storage(dir_.path()).read_document("ws", id, offset, max_chars);
  }

  testing::TempDataDir dir_;
  std::filesystem::path db_;
};

TEST_F(ReadDocumentTest, ReturnsEveryKeyOfTheWholeDocument) {
  auto result = read("win");
  ASSERT_TRUE(result) << result.error().chain();
  // totalChars is 10 while the markdown holds 14 bytes: the emoji takes four bytes and the euro
  // sign three, but each counts as one.
  EXPECT_EQ(write_json(*result),
            R"({"blockCount":4,"documentId":"win","hasMore":false,"markdown":"# T\n\na)"
            "\U0001F600b\u20AC"
            R"(c","mode":"page","nextOffset":null,"offset":0,"title":"T","totalChars":10,"warnings":[],)"
            R"("workspaceId":"ws"})");
}

TEST_F(ReadDocumentTest, WindowsCountScalarValues) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint64_t offset;
    uint64_t max_chars;
    const char* markdown;
    bool has_more;
    json next_offset;
  };
  // Offsets index the rendering as # at 0, space at 1, T at 2, newlines at 3 and 4, a at 5, the
  // emoji at 6, b at 7, the euro sign at 8 and c at 9. For example, offset 5 with 2 gives a and
  // the emoji, with next offset 7. Offset 8 with 4 has only two values left, so the window reaches
  // the end and nextOffset is null.
  const Case cases[] = {
      {0, 4, "# T\n", true, 4},
      {5, 2, "a\U0001F600", true, 7},
      {6, 1, "\U0001F600", true, 7},
      {8, 4, "\u20ACc", false, nullptr},
      {9, 1, "c", false, nullptr},
      {0, 10, "# T\n\na\U0001F600b\u20ACc", false, nullptr},
      {10, 1, "", false, nullptr},
      {11, 100000, "", false, nullptr},
      {kMax, 100000, "", false, nullptr},
  };
  for (const Case& c : cases) {
    auto result = read("win", c.offset, c.max_chars);
    ASSERT_TRUE(result) << result.error().chain();
    EXPECT_EQ((*result)["markdown"], c.markdown) << c.offset << "+" << c.max_chars;
    EXPECT_EQ((*result)["hasMore"], c.has_more) << c.offset << "+" << c.max_chars;
    EXPECT_EQ((*result)["nextOffset"], c.next_offset) << c.offset << "+" << c.max_chars;
    // The offset is echoed as asked even past the end, where the window is empty, and the largest
    // uint64_t still answers with an empty window rather than an error.
    EXPECT_EQ((*result)["offset"], c.offset);
    EXPECT_EQ((*result)["totalChars"], 10);
  }
}

TEST_F(ReadDocumentTest, MaxCharsIsCheckedBeforeAnyFile) {
  // This Storage points at a directory that does not exist, so getting the maxChars error shows
  // the check runs before any workspace lookup.
  const Storage nowhere = make_storage(dir_.path() / "missing");
  for (uint64_t max_chars : {uint64_t{0}, uint64_t{100001}}) {
    auto result = nowhere.read_document("ws", "win", 0, max_chars);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().chain(), "maxChars must be between 1 and 100000");
  }
  // Both bounds of the range are accepted.
  EXPECT_TRUE(read("win", 0, 1));
  EXPECT_TRUE(read("win", 0, 100000));
}

// A document id is looked up unchanged, but one of no possible length is refused
// before any file is touched, without echoing it back.
TEST_F(ReadDocumentTest, DocumentIdLengthIsCheckedBeforeAnyFile) {
  const Storage nowhere = make_storage(dir_.path() / "missing");
  // The empty id, 129 bytes and 16 MiB all fall outside the 1..128 byte range.
  for (const std::string& id : {std::string(), std::string(129, 'a'), std::string(16u << 20, 'a')}) {
    auto result = nowhere.read_document("ws", id, 0, 0);
    // With maxChars 0, its error still comes first, ahead of the id check.
    EXPECT_EQ(result.error().chain(), "maxChars must be between 1 and 100000");
    result = nowhere.read_document("ws", id, 0, 10);
    // The message names the rule only and never the id, so a 16 MiB id is not sent back.
    EXPECT_EQ(result.error().chain(), "documentId must contain 1..128 bytes") << id.size();
  }
  // Exactly 128 bytes passes both checks and fails only at the missing workspace directory.
  EXPECT_TRUE(
      nowhere.read_document("ws", std::string(128, 'a'), 0, 10).error().chain().starts_with("No local workspaces at "));
}

TEST_F(ReadDocumentTest, RefusesDocumentsThatAreNotActiveOrDoNotRender) {
  // Gives "loose" stored rows copied from "win" without any registry entry, so stored data alone
  // does not make a document active.
  exec_sql(db_, "INSERT INTO updates SELECT 'loose', data, created_at FROM updates WHERE doc_id = 'win'");
  // "dup" shows that its first, trashed registry entry decides, even though a later entry with the
  // same id is active. "WIN" shows that ids match case-sensitively, and the properties document is
  // not readable as a page either.
  const std::pair<const char*, const char*> cases[] = {
      {"t", "Document is not active in this workspace: t"},
      {"dup", "Document is not active in this workspace: dup"},
      {"loose", "Document is not active in this workspace: loose"},
      {"db$docProperties", "Document is not active in this workspace: db$docProperties"},
      {"WIN", "Document is not active in this workspace: WIN"},
      {"norows", "Document not stored locally: norows"},
      {"noroot", "Unsupported document: expected one Ostrel page root"},
  };
  for (const auto& [id, error] : cases) {
    auto result = read(id);
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error().chain(), error);
  }
}

TEST_F(ReadDocumentTest, ModeComesFromTheDocumentProperties) {
  // The workspace has no properties document yet.
  EXPECT_EQ(read("win").value()["mode"], "page");
  // A properties document that does not decode fails the read, even though the
  // document itself renders.
  exec_sql(db_, "INSERT INTO updates VALUES ('db$docProperties', x'', '2024-05-01 10:00:00.000')");
  auto broken = read("win");
  ASSERT_FALSE(broken);
  // The top message of the error, not the whole chain, is compared; it names the properties
  // document.
  EXPECT_EQ(broken.error().message(), "Invalid Yjs data for db$docProperties");
}

TEST(ReadDocumentOnFixtures, ReadsThePageDocumentAsTheManifestSays) {
  testing::FixtureCopy basic("basic");
  const json documents = manifest(basic)["documents"];
  const Storage storage = make_storage(basic.path());
  // The manifest gives the expected blockCount, markdown, mode, title, totalChars and warnings of
  // "doc"; the remaining keys follow from the call itself.
  const json& expected = documents["doc"];
  auto doc = storage.read_document("basic", "doc", 0, 20000);
  ASSERT_TRUE(doc) << doc.error().chain();
  EXPECT_EQ(write_json(*doc), write_json(json{{"blockCount", expected["blockCount"]},
                                              {"documentId", "doc"},
                                              {"hasMore", false},
                                              {"markdown", expected["markdown"]},
                                              {"mode", expected["mode"]},
                                              {"nextOffset", nullptr},
                                              {"offset", 0},
                                              {"title", expected["title"]},
                                              {"totalChars", expected["totalChars"]},
                                              {"warnings", expected["warnings"]},
                                              {"workspaceId", "basic"}}));

  // The board reads as a document too; only its title and mode are compared.
  auto board = storage.read_document("basic", "board", 0, 20000);
  ASSERT_TRUE(board) << board.error().chain();
  EXPECT_EQ((*board)["title"], documents["board"]["title"]);
  EXPECT_EQ((*board)["mode"], documents["board"]["mode"]);

  // The manifest must record old-notes as inactive, or the refusal below would check nothing.
  ASSERT_FALSE(documents["old-notes"]["active"].get<bool>());
  EXPECT_EQ(storage.read_document("basic", "old-notes", 0, 20000).error().chain(),
            "Document is not active in this workspace: old-notes");
}

TEST(ReadDocumentOnFixtures, BrokenDocumentsFailWithTheirTexts) {
  testing::FixtureCopy bad("bad");
  const Storage storage = make_storage(bad.path());
  const json recorded = manifest(bad);
  for (const auto& [id, expected] : recorded["documents"].items()) {
    auto result = storage.read_document("bad", id, 0, 20000);
    // A null error in the manifest means the document is expected to read without failure.
    if (expected["error"].is_null()) {
      EXPECT_TRUE(result) << id << ": " << result.error().chain();
      continue;
    }
    ASSERT_FALSE(result) << id;
    // The manifest holds the start of the chain ("nulldata": SQLite's text, cut short).
    EXPECT_TRUE(result.error().chain().starts_with(expected["error"].get<std::string>()))
        << id << ": " << result.error().chain();
  }
  // These whole workspaces of the bad fixture fail before any document is looked up, each with its
  // full error chain.
  const std::pair<const char*, const char*> workspaces[] = {
      {"mappages", "Unsupported workspace: missing active document registry"},
      {"nometa", "Missing Yjs map: meta"},
      {"mismatch", "Workspace directory and SQLite space_id disagree"},
      {"nope", "Unknown or disallowed local workspace: nope"},
  };
  for (const auto& [workspace, error] : workspaces) {
    EXPECT_EQ(storage.read_document(workspace, "doc", 0, 20000).error().chain(), error);
  }
}

}  // namespace
}  // namespace ostrel
