#include "documents/root_json.h"

#include <string>

#include <gtest/gtest.h>

#include "crdt/any.h"
#include "crdt/doc.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/types/text.h"
#include "documents/markdown.h"

namespace ostrel::documents {
namespace {

using nlohmann::json;

crdt::MapRef root_map(const crdt::Doc& doc, std::string_view name) {
  return crdt::MapRef(doc.get_or_insert_root(name, crdt::TypeRef::map()));
}

// A page document as the application stores it: "T" over one paragraph "Hello".
crdt::Doc page_document() {
  crdt::Doc doc;
  crdt::MapRef blocks = root_map(doc, "blocks");
  crdt::TransactionMut txn = doc.transact_mut();
  const auto add_block = [&](std::string_view id, std::string_view flavour, crdt::ArrayPrelim children) {
    return blocks.insert(txn, id,
                         crdt::MapPrelim{{"sys:id", crdt::Any(std::string(id))},
                                         {"sys:flavour", crdt::Any(std::string(flavour))},
                                         {"sys:version", crdt::Any::integer(1)},
                                         {"sys:children", std::move(children)}});
  };
  crdt::MapRef page = add_block("d-page", "ostrel:page", crdt::ArrayPrelim{crdt::Any("d-note")});
  page.insert(txn, "prop:title", crdt::TextPrelim("T"));
  crdt::MapRef note = add_block("d-note", "ostrel:note", crdt::ArrayPrelim{crdt::Any("d-text")});
  note.insert(txn, "prop:background", crdt::Any(crdt::Any::Map{{"light", crdt::Any("#ffffff")}}));
  note.insert(txn, "prop:scale", crdt::Any::floating(2.0));
  note.insert(txn, "prop:ratio", crdt::Any::floating(1.5));
  note.insert(txn, "prop:gone", crdt::Any("x"));
  note.remove(txn, "prop:gone");
  crdt::MapRef text = add_block("d-text", "ostrel:paragraph", crdt::ArrayPrelim{});
  text.insert(txn, "prop:type", crdt::Any("text"));
  text.insert(txn, "prop:text", crdt::TextPrelim("Hello"));
  return doc;
}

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
    crdt::TransactionMut txn = doc.transact_mut();
    for (int depth = 0; depth < 300; ++depth) map = map.insert(txn, "inner", crdt::MapPrelim{});
  }
  const Result<json> blocks = root_json(doc, "blocks");
  ASSERT_FALSE(blocks.has_value());
  EXPECT_EQ(blocks.error().message(), "Shared types nest too deeply");
  // The read transaction ended: the document can be written again.
  crdt::TransactionMut txn = doc.transact_mut();
}

TEST(Render, RendersTheBlocksRootOfADocument) {
  const Result<RenderedDocument> rendered = render(page_document());
  ASSERT_TRUE(rendered.has_value()) << rendered.error().message();
  EXPECT_EQ(rendered->title, "T");
  EXPECT_EQ(rendered->markdown, "# T\n\nHello");
  EXPECT_TRUE(rendered->warnings.empty());
  EXPECT_EQ(rendered->block_count, 3u);

  const Result<RenderedDocument> empty = render(crdt::Doc());
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message(), "Missing Yjs map: blocks");
}

}  // namespace
}  // namespace ostrel::documents
