/*
 * Tests elements(), which finds the map holding a canvas document's elements in either container
 * form, and upsert, which creates or rewrites one element from JSON properties. Elements are read
 * back as whole JSON through element_map_json, or entry by entry as stored values. Reading stored
 * values lets the tests tell integers from floats and shared types from plain ones. Upsert is
 * checked for the index and seed it adds to new elements and keeps on rewrite, for editing the
 * label text in place, and for each refusal message.
 */
#include "canvas/element_store.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "canvas/canvas_doc.h"
#include "canvas/element_json.h"
#include "crdt/out.h"
#include "crdt/transaction.h"
#include "crdt/types/text.h"
#include "support/json_writer.h"

namespace ostrel::canvas {
namespace {

using nlohmann::json;
using testing::canvas_doc;
using testing::CanvasDoc;
using testing::Container;
using testing::put_map;

// fontSize is a float and strokeWidth an integer, for the test that checks both kinds survive
// storage.
json shape(const std::string& label) {
  return json{{"type", "shape"}, {"text", label}, {"fontSize", 20.0}, {"strokeWidth", 2}, {"xywh", "[0.0,0.0,1.0,1.0]"}};
}

// value() throws on an error, which fails the calling test.
json element_json(const CanvasDoc& canvas) { return element_map_json(canvas.doc, canvas.elements).value(); }

// The stored Any of one entry of an element, to see integer and float forms apart.
crdt::Any stored(const CanvasDoc& canvas, const std::string& id, const std::string& key) {
  const crdt::Transaction txn = canvas.doc.transact();
  // Expects the element to exist as a shared map; the tests only ask for elements that upsert
  // created.
  const crdt::MapRef element(canvas.elements.get(txn, id)->as_branch());
  // to_json yields the stored Any, whose is_integer and is_float stay distinct where JSON printing
  // would merge 20.0 and 20.
  return element.get(txn, key)->to_json(txn);
}

TEST(Elements, FindsTheWrappedAndTheBareContainer) {
  for (Container form : {Container::kWrapped, Container::kBare}) {
    const CanvasDoc canvas = canvas_doc(form);
    auto found = elements(canvas.doc);
    ASSERT_TRUE(found) << found.error().chain();
    // Each form's lookup lands on the map canvas_doc recorded: the inner "value" map when wrapped,
    // the container itself when bare.
    EXPECT_EQ(*found, canvas.elements);
  }
  // A deleted "type" leaves a bare container.
  const CanvasDoc canvas = canvas_doc(Container::kBare);
  {
    crdt::TransactionMut txn = canvas.doc.transact_mut();
    canvas.elements.insert(txn, "type", "other");
    // A "type" key that was set and then removed counts as absent, so the container is still read
    // as bare.
    canvas.elements.remove(txn, "type");
  }
  EXPECT_EQ(elements(canvas.doc).value(), canvas.elements);
}

TEST(Elements, RefusesDocumentsWithoutOneUsableSurface) {
  struct Case {
    const char* name;
    std::function<void(const CanvasDoc&, crdt::TransactionMut&)> breakage;
    const char* message;
  };
  const Case cases[] = {
      {"no surface", [](const CanvasDoc& c, crdt::TransactionMut& txn) { c.blocks.remove(txn, "surface"); },
       "Expected exactly one Ostrel surface"},
      {"two surfaces",
       [](const CanvasDoc& c, crdt::TransactionMut& txn) {
         // A second shared map with the surface flavour is enough to fail, even with no children
         // or elements.
         c.blocks.insert(txn, "other", crdt::MapPrelim{{"sys:flavour", crdt::Any("ostrel:surface")}});
       },
       "Expected exactly one Ostrel surface"},
      {"plain container",
       [](const CanvasDoc& c, crdt::TransactionMut& txn) {
         // A plain map value where a shared map is expected is refused with the same text as a
         // missing container.
         crdt::MapRef(c.blocks.get(txn, "surface")->as_branch()).insert(txn, "prop:elements", crdt::Any::Map{});
       },
       "Unsupported native surface element container"},
      {"no container",
       [](const CanvasDoc& c, crdt::TransactionMut& txn) {
         crdt::MapRef(c.blocks.get(txn, "surface")->as_branch()).remove(txn, "prop:elements");
       },
       "Unsupported native surface element container"},
      {"other wrapper",
       [](const CanvasDoc& c, crdt::TransactionMut& txn) {
         crdt::MapRef(c.blocks.get(txn, "surface")->as_branch())
             .insert(txn, "prop:elements", crdt::MapPrelim{{"type", crdt::Any("$other$")}});
       },
       "Unsupported surface wrapper"},
      {"wrapper without map",
       [](const CanvasDoc& c, crdt::TransactionMut& txn) {
         crdt::MapRef(c.blocks.get(txn, "surface")->as_branch())
             .insert(txn, "prop:elements",
                     crdt::MapPrelim{{"type", crdt::Any("$gantrix:internal:native$")}, {"value", crdt::Any::Map{}}});
       },
       "Native surface wrapper has no Y.Map value"},
  };
  for (const Case& c : cases) {
    const CanvasDoc canvas = canvas_doc();
    {
      crdt::TransactionMut txn = canvas.doc.transact_mut();
      c.breakage(canvas, txn);
    }
    auto found = elements(canvas.doc);
    ASSERT_FALSE(found) << c.name;
    EXPECT_EQ(found.error().chain(), c.message) << c.name;
  }
  crdt::Doc empty;
  // A document that never created "blocks" fails before any surface search.
  EXPECT_EQ(elements(empty).error().chain(), "Missing blocks");
}

TEST(Upsert, CreatesWithIndexAndSeedThenRewritesEveryKeyKeepingBoth) {
  for (Container form : {Container::kWrapped, Container::kBare}) {
    const CanvasDoc canvas = canvas_doc(form);
    ASSERT_TRUE(upsert(canvas.doc, canvas.elements, "X", shape("first")));
    ASSERT_TRUE(upsert(canvas.doc, canvas.elements, "Y", shape("other")));
    json second = shape("second");
    second["fontSize"] = 24.0;
    // Rewriting X replaces fontSize and the label but keeps X's index a0 and seed 1; Y, created
    // second, got a1.
    ASSERT_TRUE(upsert(canvas.doc, canvas.elements, "X", second));
    const json all = element_json(canvas);
    EXPECT_EQ(write_json(all["X"]),
              R"({"fontSize":24,"index":"a0","seed":1,"strokeWidth":2,"text":"second","type":"shape",)"
              R"("xywh":"[0.0,0.0,1.0,1.0]"})");
    EXPECT_EQ(all["Y"]["index"], "a1");
  }
}

TEST(Upsert, KeepsIntegersAndFloatsApartAndMapsPlain) {
  const CanvasDoc canvas = canvas_doc();
  json props = shape("x");
  props["neg"] = -1;
  props["half"] = 1.5;
  props["stroke"] = {{"dark", "#000"}, {"light", "#fff"}};
  ASSERT_TRUE(upsert(canvas.doc, canvas.elements, "X", props));
  // 20.0 stays a float and 2 an integer; -1 is an integer, 1.5 a float, and the added seed an
  // integer.
  EXPECT_TRUE(stored(canvas, "X", "fontSize").is_float());
  EXPECT_TRUE(stored(canvas, "X", "strokeWidth").is_integer());
  EXPECT_TRUE(stored(canvas, "X", "neg").is_integer());
  EXPECT_TRUE(stored(canvas, "X", "half").is_float());
  EXPECT_TRUE(stored(canvas, "X", "seed").is_integer());
  const crdt::Transaction txn = canvas.doc.transact();
  const crdt::MapRef element(canvas.elements.get(txn, "X")->as_branch());
  // The nested stroke object is stored as one plain value, while the label becomes a shared text.
  EXPECT_EQ(element.get(txn, "stroke")->kind(), crdt::Out::Kind::kAny);
  EXPECT_EQ(element.get(txn, "text")->kind(), crdt::Out::Kind::kText);
}

TEST(Upsert, EditsTheLabelInPlace) {
  const CanvasDoc canvas = canvas_doc();
  ASSERT_TRUE(upsert(canvas.doc, canvas.elements, "X", shape("")));
  crdt::BranchPtr label = nullptr;
  {
    const crdt::Transaction txn = canvas.doc.transact();
    const crdt::MapRef element(canvas.elements.get(txn, "X")->as_branch());
    // The label's branch is kept past this transaction so later reads can check that rewrites
    // reuse it.
    label = element.get(txn, "text")->as_branch();
    EXPECT_EQ(crdt::TextRef(label).get_string(txn), "");
  }
  for (const char* text : {"Caf\xc3\xa9 one", "two", ""}) {
    ASSERT_TRUE(upsert(canvas.doc, canvas.elements, "X", shape(text)));
    const crdt::Transaction txn = canvas.doc.transact();
    const crdt::MapRef element(canvas.elements.get(txn, "X")->as_branch());
    // Each rewrite, including the empty string after multibyte text, changes this same shared text
    // rather than replacing it.
    EXPECT_EQ(element.get(txn, "text")->as_branch(), label);
    EXPECT_EQ(crdt::TextRef(label).get_string(txn), text);
  }
}

TEST(Upsert, RefusesWrongTypesLocksAndValues) {
  const CanvasDoc canvas = canvas_doc();
  ASSERT_TRUE(upsert(canvas.doc, canvas.elements, "S", shape("s")));
  // lockedBySelf as true or as the string "true" locks an element; false and "yes" do not, as the
  // two upserts at the end show.
  put_map(canvas.doc, canvas.elements, "L1", crdt::MapPrelim{{"type", crdt::Any("shape")}, {"lockedBySelf", true}});
  put_map(canvas.doc, canvas.elements, "L2", crdt::MapPrelim{{"type", crdt::Any("shape")}, {"lockedBySelf", "true"}});
  put_map(canvas.doc, canvas.elements, "U1", crdt::MapPrelim{{"type", crdt::Any("shape")}, {"lockedBySelf", false}});
  put_map(canvas.doc, canvas.elements, "U2", crdt::MapPrelim{{"type", crdt::Any("shape")}, {"lockedBySelf", "yes"}});
  // T's label is a plain string rather than a shared text, and N has no type at all.
  put_map(canvas.doc, canvas.elements, "T", crdt::MapPrelim{{"type", crdt::Any("shape")}, {"text", "plain"}});
  put_map(canvas.doc, canvas.elements, "N", crdt::MapPrelim{{"xywh", crdt::Any("[0,0,1,1]")}});
  {
    crdt::TransactionMut txn = canvas.doc.transact_mut();
    canvas.elements.insert(txn, "P", crdt::Any("not a map"));
  }
  struct Case {
    const char* id;
    json props;
    const char* message;
  };
  // The cases run in order against one document. The refused type change leaves S a shape, so the
  // later S cases reach the label and number checks.
  const Case cases[] = {
      {"S", json{{"type", "connector"}}, "Element ID exists with a different type: S"},
      {"N", shape("n"), "Element ID exists with a different type: N"},
      {"L1", shape("l"), "Element is locked: L1"},
      {"L2", shape("l"), "Element is locked: L2"},
      {"P", shape("p"), "Unsupported surface element: P"},
      {"S", json{{"type", "shape"}, {"text", 5}}, "Invalid label"},
      {"T", shape("t"), "Unsupported non-Y.Text label on element: T"},
      {"S", json{{"type", "shape"}, {"big", 18446744073709551615ULL}}, "Value 18446744073709551615 out of range for i64"},
      {"new", json::array({1}), "Invalid element properties"},
  };
  for (const Case& c : cases) {
    auto result = upsert(canvas.doc, canvas.elements, c.id, c.props);
    ASSERT_FALSE(result) << c.id;
    EXPECT_EQ(result.error().chain(), c.message);
  }
  EXPECT_TRUE(upsert(canvas.doc, canvas.elements, "U1", shape("u")));
  EXPECT_TRUE(upsert(canvas.doc, canvas.elements, "U2", shape("u")));
}

TEST(Upsert, NewElementsTakeIncreasingKeysAboveBlocksAndStopAtABadKey) {
  const CanvasDoc canvas = canvas_doc();
  testing::put_block(canvas, "f", "ostrel:frame", "a5");
  // Ids are given out of alphabetical order; indexes follow call order, each one step above the
  // highest so far.
  for (const char* id : {"z1", "a1", "m1"}) ASSERT_TRUE(upsert(canvas.doc, canvas.elements, id, shape(id)));
  const json all = element_json(canvas);
  // Block f holds a5, so z1, a1 and m1 get a6, a7 and a8.
  EXPECT_EQ(all["z1"]["index"], "a6");
  EXPECT_EQ(all["a1"]["index"], "a7");
  EXPECT_EQ(all["m1"]["index"], "a8");

  // With a block at index "~", the next new element fails, and the message quotes that index.
  testing::put_block(canvas, "bad", "ostrel:frame", "~");
  auto blocked = upsert(canvas.doc, canvas.elements, "n1", shape("n"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().chain(), "Unsupported canvas layer index: ~");
  // Rewriting an existing element needs no new index, so it still succeeds with the bad block
  // present.
  EXPECT_TRUE(upsert(canvas.doc, canvas.elements, "a1", shape("existing elements still update")));
}

}  // namespace
}  // namespace ostrel::canvas
