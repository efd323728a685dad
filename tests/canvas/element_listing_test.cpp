/*
 * Tests write_element_listing, which writes the document's elements into a TextChunks buffer as a
 * JSON array of {id, properties} items and returns how many it wrote. The listed helper gathers
 * that text and count into one value. The tests pin the sort order and the exact text for upserted
 * elements. They also check that the output matches converting the whole element map at once, and
 * that a failure leaves the buffer empty.
 */
#include "canvas/element_listing.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "canvas/canvas_doc.h"
#include "canvas/element_store.h"
#include "crdt/out.h"
#include "crdt/types/branch_json.h"
#include "crdt/types/text.h"
#include "support/json_writer.h"
#include "support/text_chunks.h"

namespace ostrel::canvas {
namespace {

using nlohmann::json;
using testing::canvas_doc;
using testing::listed_ids;
using testing::put_map;

struct Listed {
  size_t count = 0;
  std::string text;
};

// Passes the listing's error on unchanged; on success it moves the chunks into one string, after
// which chunks is spent.
Result<Listed> listed(const crdt::Doc& doc) {
  TextChunks chunks;
  auto count = write_element_listing(doc, chunks);
  if (!count) return std::unexpected(count.error());
  Listed out{*count, {}};
  std::move(chunks).move_into(out.text);
  return out;
}

TEST(ElementListing, OrdersByIndexBytesThenIdWithMissingIndexFirst) {
  const auto canvas = canvas_doc(testing::Container::kBare);
  const std::pair<const char*, crdt::Any> elements[] = {
      {"lower", crdt::Any("a1")}, {"Upper", crdt::Any("a1")}, {"ten", crdt::Any("a10")}, {"two", crdt::Any("a2")},
      {"big", crdt::Any("aZ")},   {"num", crdt::Any::integer(9)}, {"dig", crdt::Any("a")}, {"zed", crdt::Any("Zz")},
  };
  for (const auto& [id, index] : elements) put_map(canvas.doc, canvas.elements, id, crdt::MapPrelim{{"index", index}});
  put_map(canvas.doc, canvas.elements, "none", crdt::MapPrelim{{"type", crdt::Any("shape")}});
  {
    // An element that is a plain value, and one whose index is a shared text: each
    // sorts by the "index" its JSON holds.
    crdt::TransactionMut txn = canvas.doc.transact_mut();
    canvas.elements.insert(txn, "plain", crdt::Any(crdt::Any::Map{{"index", crdt::Any("a15")}}));
    canvas.elements.insert(txn, "number", crdt::Any(7));
    const crdt::MapRef shared = canvas.elements.insert(txn, "shared", crdt::MapPrelim());
    // The shared text sorts as its string "a0", between "a" and "a1".
    shared.insert(txn, "index", crdt::TextPrelim("a0"));
  }
  auto result = listed(canvas.doc);
  ASSERT_TRUE(result) << result.error().chain();
  const json items = json::parse(result->text);
  // Traced: "none" has no index, "num" has an integer one and "number" is the bare value 7, so all
  // three come first, ordered by id. Strings follow by byte value: "Zz" precedes "a" since 'Z' is
  // below 'a', and "a10" and "a15" precede "a2", which precedes "aZ". "Upper" precedes "lower" on
  // their shared "a1" because 'U' is below 'l'.
  EXPECT_EQ(listed_ids(items), (std::vector<std::string>{"none", "num", "number", "zed", "dig", "shared", "Upper",
                                                         "lower", "ten", "plain", "two", "big"}));
  // The returned count matches the number of items in the text.
  EXPECT_EQ(result->count, items.size());
}

TEST(ElementListing, WritesEveryStoredKeyInItsJsonForm) {
  const auto canvas = canvas_doc();
  ASSERT_TRUE(upsert(canvas.doc, canvas.elements, "s",
                     json{{"type", "shape"}, {"text", "Hi"}, {"fontSize", 20.0}, {"xywh", "[270.0,100.0,260.0,120.0]"}}));
  ASSERT_TRUE(upsert(canvas.doc, canvas.elements, "p",
                     json{{"type", "brush"}, {"points", json::array({json::array({1.5, 2.0})})}, {"seed", 1}}));
  auto result = listed(canvas.doc);
  ASSERT_TRUE(result) << result.error().chain();
  // Properties come out with their keys sorted, 20.0 and 2.0 printed as integers, and the xywh
  // text verbatim. s precedes p because upsert gave s index a0 and p a1.
  EXPECT_EQ(result->text,
            R"([{"id":"s","properties":{"fontSize":20,"index":"a0","seed":1,"text":"Hi","type":"shape",)"
            R"("xywh":"[270.0,100.0,260.0,120.0]"}},{"id":"p","properties":{"index":"a1","points":[[1.5,2]],)"
            R"("seed":1,"type":"brush"}}])");
  EXPECT_EQ(result->count, 2u);

  auto empty = listed(canvas_doc().doc);
  ASSERT_TRUE(empty) << empty.error().chain();
  EXPECT_EQ(empty->text, "[]");
  EXPECT_EQ(empty->count, 0u);
}

// The text is the whole element map's JSON, item by item, whatever the elements hold.
TEST(ElementListing, MatchesTheWholeMapConvertedAtOnce) {
  const auto canvas = canvas_doc();
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(upsert(canvas.doc, canvas.elements, "e" + std::to_string(i),
                       json{{"type", i % 2 == 0 ? "shape" : "brush"},
                            {"text", std::string(static_cast<size_t>(i) * 100, 'x')},
                            {"points", json::array({json::array({i, i * 0.5})})},
                            {"color", json{{"dark", "#000"}, {"light", "#fff"}}}}));
  }
  auto result = listed(canvas.doc);
  ASSERT_TRUE(result) << result.error().chain();
  json whole;
  {
    const crdt::Transaction txn = canvas.doc.transact();
    whole = crdt::branch_to_json_value(canvas.elements.branch(), crdt::TypeKind::kMap, txn);
  }
  json expected = json::array();
  for (auto& [id, properties] : whole.items()) expected.push_back(json{{"id", id}, {"properties", properties}});
  // A stable sort on the index strings with std::string's byte comparison, the same order the
  // listing uses for string indexes; upsert gave the 40 elements distinct indexes.
  std::stable_sort(expected.begin(), expected.end(), [](const json& a, const json& b) {
    return a["properties"]["index"].get<std::string>() < b["properties"]["index"].get<std::string>();
  });
  EXPECT_EQ(result->text, write_json(expected));
}

TEST(ElementListing, RefusesElementsNestedTooDeeplyAndWritesNothing) {
  const auto canvas = canvas_doc(testing::Container::kBare);
  put_map(canvas.doc, canvas.elements, "flat", crdt::MapPrelim{{"index", crdt::Any("a0")}});
  {
    crdt::TransactionMut txn = canvas.doc.transact_mut();
    crdt::MapRef map = canvas.elements.insert(txn, "deep", crdt::MapPrelim());
    // "deep" ends up with kMaxTypeDepth + 1 nested maps: one from the insert above and one per
    // loop pass.
    for (int depth = 0; depth < crdt::kMaxTypeDepth; ++depth) map = map.insert(txn, "in", crdt::MapPrelim());
  }
  TextChunks chunks;
  auto count = write_element_listing(canvas.doc, chunks);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().chain(), "Shared types nest too deeply");
  // The valid "flat" element is not written either, so a failure leaves no partial text in the
  // buffer.
  EXPECT_EQ(chunks.size(), 0u);
}

}  // namespace
}  // namespace ostrel::canvas
