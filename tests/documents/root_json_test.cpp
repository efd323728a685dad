/*
 * Tests for root_json, render and write_root_json, run against CRDT documents built in memory.
 * page_document fills a "blocks" root map with three block maps that point to each other through
 * sys:children ids. The root_json test checks the JSON form of those blocks, the render test
 * checks the markdown built from them, and the write_root_json tests check that the streamed
 * pieces join to exactly write_json of root_json's value. A missing root and a chain of 300 nested
 * maps must each fail with a fixed message, and a sink that returns false must stop the output
 * without an error.
 */
#include "documents/root_json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/any.h"
#include "crdt/doc.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/types/text.h"
#include "documents/markdown.h"
#include "support/json_writer.h"

namespace ostrel::documents {
namespace {

using nlohmann::json;

// get_or_insert_root creates the named root when it is absent, so calling this alone makes an
// empty root exist; the empty-root test relies on that.
crdt::MapRef root_map(const crdt::Doc& doc, std::string_view name) {
  return crdt::MapRef(doc.get_or_insert_root(name, crdt::TypeRef::map()));
}

// A page document as the application stores it: "T" over one paragraph "Hello".
crdt::Doc page_document() {
  crdt::Doc doc;
  crdt::MapRef blocks = root_map(doc, "blocks");
  // One write transaction covers every insert, and add_block captures it by reference.
  crdt::TransactionMut txn = doc.transact_mut();
  // Inserts a block map under its id with the four sys keys and returns the new map so prop keys
  // can be added to it.
  const auto add_block = [&](std::string_view id, std::string_view flavour, crdt::ArrayPrelim children) {
    return blocks.insert(txn, id,
                         crdt::MapPrelim{{"sys:id", crdt::Any(std::string(id))},
                                         {"sys:flavour", crdt::Any(std::string(flavour))},
                                         {"sys:version", crdt::Any::integer(1)},
                                         {"sys:children", std::move(children)}});
  };
  // The page lists the note and the note lists the paragraph, and render follows these ids to
  // order the tree.
  crdt::MapRef page = add_block("d-page", "ostrel:page", crdt::ArrayPrelim{crdt::Any("d-note")});
  page.insert(txn, "prop:title", crdt::TextPrelim("T"));
  crdt::MapRef note = add_block("d-note", "ostrel:note", crdt::ArrayPrelim{crdt::Any("d-text")});
  // A plain Any map rather than a shared map, so it must come out as a nested JSON object all the
  // same.
  note.insert(txn, "prop:background", crdt::Any(crdt::Any::Map{{"light", crdt::Any("#ffffff")}}));
  // 2.0 is expected as the integer 2 in the JSON, while 1.5 below stays a float.
  note.insert(txn, "prop:scale", crdt::Any::floating(2.0));
  note.insert(txn, "prop:ratio", crdt::Any::floating(1.5));
  // Inserted and then removed in the same transaction, so "prop:gone" must not appear in the
  // output.
  note.insert(txn, "prop:gone", crdt::Any("x"));
  note.remove(txn, "prop:gone");
  crdt::MapRef text = add_block("d-text", "ostrel:paragraph", crdt::ArrayPrelim{});
  text.insert(txn, "prop:type", crdt::Any("text"));
  text.insert(txn, "prop:text", crdt::TextPrelim("Hello"));
  return doc;
}

// nlohmann objects compare by key and value, so the expected text's key order does not matter
// here.
TEST(RootJson, ConvertsSharedTypesAndPlainValues) {
  const crdt::Doc doc = page_document();
  const Result<json> blocks = root_json(doc, "blocks");
  ASSERT_TRUE(blocks.has_value()) << blocks.error().message();
  EXPECT_EQ(*blocks, json::parse(R"({
    "d-note": {"prop:background": {"light": "#ffffff"}, "prop:ratio": 1.5, "prop:scale": 2,
               "sys:children": ["d-text"], "sys:flavour": "ostrel:note", "sys:id": "d-note", "sys:version": 1},
    "d-page": {"prop:title": "T", "sys:children": ["d-note"], "sys:flavour": "ostrel:page", "sys:id": "d-page",
               "sys:version": 1},
    "d-text": {"prop:text": "Hello", "prop:type": "text", "sys:children": [], "sys:flavour": "ostrel:paragraph",
               "sys:id": "d-text", "sys:version": 1}
  })"));
  // An integral float becomes an integer, not 2.0.
  EXPECT_TRUE((*blocks)["d-note"]["prop:scale"].is_number_integer());
}

TEST(RootJson, EmptyRootIsAnEmptyObjectAndAbsentRootAnError) {
  crdt::Doc doc;
  // Only "meta" is created; "blocks" never exists in this document.
  root_map(doc, "meta");
  const Result<json> meta = root_json(doc, "meta");
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(*meta, json::object());

  const Result<json> missing = root_json(doc, "blocks");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Missing Yjs map: blocks");
}

TEST(RootJson, TooDeeplyNestedContentIsAnError) {
  crdt::Doc doc;
  crdt::MapRef map = root_map(doc, "blocks");
  {
    // The braces end the write transaction before root_json reads the document.
    crdt::TransactionMut txn = doc.transact_mut();
    // Each insert returns the new child map, so map walks one level down per pass; 300 levels are
    // expected to exceed root_json's nesting limit.
    for (int depth = 0; depth < 300; ++depth) map = map.insert(txn, "inner", crdt::MapPrelim{});
  }
  const Result<json> blocks = root_json(doc, "blocks");
  ASSERT_FALSE(blocks.has_value());
  EXPECT_EQ(blocks.error().message(), "Shared types nest too deeply");
  // The read transaction ended: the document can be written again.
  crdt::TransactionMut txn = doc.transact_mut();
}

TEST(Render, RendersTheBlocksRootOfADocument) {
  // The title comes from the page's prop:title text, the markdown is that title as a heading
  // followed by the paragraph, and block_count counts the three block maps.
  const Result<RenderedDocument> rendered = render(page_document());
  ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
  EXPECT_EQ(rendered->title, "T");
  EXPECT_EQ(rendered->markdown, "# T\n\nHello");
  EXPECT_TRUE(rendered->warnings.empty());
  EXPECT_EQ(rendered->block_count, 3u);

  // A fresh document has no "blocks" root, so render reports the same error as root_json.
  const Result<RenderedDocument> empty = render(crdt::Doc());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "Missing Yjs map: blocks");
}

// The pieces joined are the writer's text of root_json's value, whatever the document
// holds: maps nested past the streamed levels, long texts, arrays, plain values.
TEST(WriteRootJson, WritesTheTextOfRootJsonInPieces) {
  crdt::Doc doc = page_document();
  {
    crdt::MapRef blocks = root_map(doc, "blocks");
    crdt::TransactionMut txn = doc.transact_mut();
    // Builds a chain of 12 maps, each holding a text, an array and the next map.
    crdt::MapRef map = blocks.insert(txn, "deep", crdt::MapPrelim{{"sys:flavour", crdt::Any("ostrel:note")}});
    for (int depth = 0; depth < 12; ++depth) {
      map.insert(txn, "label", crdt::TextPrelim("level " + std::to_string(depth)));
      map.insert(txn, "list", crdt::ArrayPrelim{crdt::Any::integer(depth), crdt::Any("x")});
      map = map.insert(txn, "inner", crdt::MapPrelim{});
    }
    const crdt::MapRef long_block = blocks.insert(txn, "long", crdt::MapPrelim{});
    // A 200,000-character text makes the output large enough that more than one piece is expected.
    long_block.insert(txn, "prop:text", crdt::TextPrelim(std::string(200'000, 'L')));
    // A plain map with keys out of order and a null, so the streamed and whole output must agree
    // on key order and null.
    blocks.insert(txn, "plain", crdt::Any(crdt::Any::Map{{"b", crdt::Any(1)}, {"a", crdt::Any::null()}}));
  }
  std::vector<std::string> pieces;
  // The sink gets each piece in order, and returning true asks for more; a true result means
  // everything was written.
  const Result<bool> written = write_root_json(doc, "blocks", [&](std::string_view piece) {
    pieces.emplace_back(piece);
    return true;
  });
  ASSERT_TRUE(written.has_value()) << written.error().message();
  EXPECT_TRUE(*written);
  EXPECT_GT(pieces.size(), 1u);
  std::string text;
  for (const std::string& piece : pieces) text += piece;
  // The reference is write_json of the whole value, so the joined pieces must match it byte for
  // byte.
  EXPECT_EQ(text, write_json(root_json(doc, "blocks").value()));
}

TEST(WriteRootJson, StopsWhenTheSinkSaysSoAndRefusesMissingOrTooDeepRoots) {
  crdt::Doc doc = page_document();
  {
    crdt::MapRef blocks = root_map(doc, "blocks");
    crdt::TransactionMut txn = doc.transact_mut();
    const crdt::MapRef long_block = blocks.insert(txn, "long", crdt::MapPrelim{});
    long_block.insert(txn, "prop:text", crdt::TextPrelim(std::string(200'000, 'L')));
  }
  size_t calls = 0;
  // The sink refuses the first piece, so exactly one call is expected, and stopping yields the
  // value false rather than an error.
  const Result<bool> stopped = write_root_json(doc, "blocks", [&](std::string_view) {
    ++calls;
    return false;
  });
  ASSERT_TRUE(stopped.has_value()) << stopped.error().message();
  EXPECT_FALSE(*stopped);
  EXPECT_EQ(calls, 1u);

  const auto keep_going = [](std::string_view) { return true; };
  // This document has no "meta" root.
  const Result<bool> missing = write_root_json(doc, "meta", keep_going);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Missing Yjs map: meta");

  // A separate document with the same 300-level chain; write_root_json refuses it with the same
  // message as root_json.
  crdt::Doc deep;
  crdt::MapRef map = root_map(deep, "blocks");
  {
    crdt::TransactionMut txn = deep.transact_mut();
    for (int depth = 0; depth < 300; ++depth) map = map.insert(txn, "inner", crdt::MapPrelim{});
  }
  const Result<bool> refused = write_root_json(deep, "blocks", keep_going);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Shared types nest too deeply");
}

}  // namespace
}  // namespace ostrel::documents
