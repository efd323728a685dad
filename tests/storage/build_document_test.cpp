/*
 * Checks that build_document makes the expected block tree in page and wideboard modes, and that
 * the result renders as a title followed by its content. It also checks that the whole state
 * survives one encoded update into an empty document, and that insert_block overwrites an earlier
 * block with the same id. The helpers throw the error chain instead of returning a default, so a
 * failed build cannot compare equal by accident.
 */
#include "storage/docs/build_document.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "crdt/state_vector.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/update.h"
#include "crdt/updates/encoder.h"
#include "documents/markdown.h"
#include "documents/root_json.h"

namespace ostrel::storage {
namespace {

using nlohmann::json;

// Reads the "blocks" root map as JSON and throws with the full chain when it cannot be read.
json blocks_of(const crdt::Doc& doc) {
  auto blocks = documents::root_json(doc, "blocks");
  if (!blocks) throw std::runtime_error(blocks.error().chain());
  return *blocks;
}

// Moves the built document out of the result; a build error becomes an exception.
crdt::Doc built(std::string_view id, std::string_view title, std::string_view content, Mode mode) {
  auto doc = build_document(id, title, content, mode);
  if (!doc) throw std::runtime_error(doc.error().chain());
  return std::move(*doc);
}

// Every block of a page document doc1, with the title and the paragraph's text.
json expected_page_blocks(const std::string& title, const std::string& content) {
  // The page-mode tree for id doc1, with title and text left null so the two lines below can fill
  // in each test's values.
  json blocks = json::parse(R"({
    "doc1-note": {
      "prop:background": {"dark": "#252525", "light": "#ffffff"},
      "prop:displayMode": "both",
      "prop:hidden": false,
      "prop:index": "a0",
      "prop:lockedBySelf": false,
      "prop:wideboard": {"collapse": false, "style": {"borderRadius": 8, "borderSize": 4,
                         "borderStyle": "none", "shadowType": "--ostrel-note-shadow-box"}},
      "prop:xywh": "[100,100,800,300]",
      "sys:children": ["doc1-text"], "sys:flavour": "ostrel:note", "sys:id": "doc1-note", "sys:version": 1
    },
    "doc1-page": {
      "prop:title": null,
      "sys:children": ["doc1-surface", "doc1-note"], "sys:flavour": "ostrel:page", "sys:id": "doc1-page",
      "sys:version": 2
    },
    "doc1-surface": {
      "prop:elements": {"type": "$gantrix:internal:native$", "value": {}},
      "sys:children": [], "sys:flavour": "ostrel:surface", "sys:id": "doc1-surface", "sys:version": 5
    },
    "doc1-text": {
      "prop:collapsed": false, "prop:text": null, "prop:type": "text",
      "sys:children": [], "sys:flavour": "ostrel:paragraph", "sys:id": "doc1-text", "sys:version": 1
    }
  })");
  blocks["doc1-page"]["prop:title"] = title;
  blocks["doc1-text"]["prop:text"] = content;
  return blocks;
}

TEST(BuildDocumentTest, PageHoldsPageSurfaceNoteAndParagraphWithTheirProperties) {
  const json blocks = blocks_of(built("doc1", "  T ", "Hello", Mode::kPage));
  // Title and content are stored as given; the caller trims.
  EXPECT_EQ(blocks, expected_page_blocks("  T ", "Hello"));
  // Integer forms matter to a later byte comparison of the JSON text.
  EXPECT_TRUE(blocks["doc1-page"]["sys:version"].is_number_integer());
  // borderRadius sits three levels down in prop:wideboard, so this shows that integers keep their
  // type inside nested maps too.
  EXPECT_TRUE(blocks["doc1-note"]["prop:wideboard"]["style"]["borderRadius"].is_number_integer());
}

// Only empty content in wideboard mode drops the note. A single space, empty content in page mode
// and multi-line content all keep the full four-block tree.
TEST(BuildDocumentTest, NoteIsLeftOutOnlyForAnEmptyWideboard) {
  struct Case {
    std::string content;
    Mode mode;
    bool with_note;
  };
  for (const Case& c : {Case{"", Mode::kWideboard, false}, Case{" ", Mode::kWideboard, true}, Case{"", Mode::kPage, true},
                        Case{"x\ny", Mode::kWideboard, true}}) {
    // Labels each failure with the mode's wire name and the content, because all four cases share
    // one set of checks.
    SCOPED_TRACE(std::string(wire_name(c.mode)) + " with \"" + c.content + "\"");
    const json blocks = blocks_of(built("doc1", "T", c.content, c.mode));
    if (c.with_note) {
      EXPECT_EQ(blocks, expected_page_blocks("T", c.content));
    } else {
      // The noteless tree is the page tree without note and paragraph, and the page's only child
      // is the surface.
      json expected = expected_page_blocks("T", "");
      expected.erase("doc1-note");
      expected.erase("doc1-text");
      expected["doc1-page"]["sys:children"] = json::array({"doc1-surface"});
      EXPECT_EQ(blocks, expected);
    }
  }
}

// A page counts four blocks and renders heading, blank line and paragraph. An empty wideboard has
// only page and surface, so it counts two and renders just the heading.
TEST(BuildDocumentTest, RendersAsTitleAndContent) {
  auto page = documents::render(built("doc1", "T", "Hello", Mode::kPage));
  ASSERT_TRUE(page) << page.error().chain();
  EXPECT_EQ(page->markdown, "# T\n\nHello");
  EXPECT_EQ(page->block_count, 4u);
  EXPECT_TRUE(page->warnings.empty());

  auto board = documents::render(built("doc1", "T", "", Mode::kWideboard));
  ASSERT_TRUE(board) << board.error().chain();
  EXPECT_EQ(board->markdown, "# T");
  EXPECT_EQ(board->block_count, 2u);
}

TEST(BuildDocumentTest, WholeStateRoundTripsThroughOneUpdate) {
  // The title and text hold two-byte and four-byte UTF-8 characters, so the round trip covers
  // multi-byte text.
  const crdt::Doc source = built("doc1", "Tït𝄞", "Hello\nworld 𝄞", Mode::kPage);
  std::vector<uint8_t> update;
  {
    const crdt::Transaction txn = source.transact();
    // A diff against an empty state vector holds every item of the source.
    update = crdt::encode_state_diff_v1(txn, crdt::StateVector());
  }
  auto decoded = crdt::Update::decode_v1(update);
  ASSERT_TRUE(decoded);
  crdt::Doc copy;
  {
    crdt::TransactionMut txn = copy.transact_mut();
    ASSERT_TRUE(txn.apply_update(std::move(*decoded)));
    // Nothing is left pending, so the single update did not depend on items from any other update.
    EXPECT_FALSE(txn.store().pending_blocks);
    EXPECT_FALSE(txn.store().pending_deletes);
  }
  EXPECT_EQ(blocks_of(copy), expected_page_blocks("Tït𝄞", "Hello\nworld 𝄞"));
}

TEST(BuildDocumentTest, InsertBlockReplacesAnEarlierBlockOfTheSameId) {
  crdt::Doc doc;
  const crdt::MapRef blocks = doc.get_or_insert_map("blocks");
  {
    crdt::TransactionMut txn = doc.transact_mut();
    // The second insert under "b" must replace the first completely, so the children x and y must
    // not survive.
    insert_block(blocks, txn, "b", "ostrel:note", 1, {"x", "y"});
    insert_block(blocks, txn, "b", "ostrel:frame", 7, {});
  }
  EXPECT_EQ(blocks_of(doc), json::parse(R"({"b": {"sys:children": [], "sys:flavour": "ostrel:frame",
                                              "sys:id": "b", "sys:version": 7}})"));
}

}  // namespace
}  // namespace ostrel::storage
