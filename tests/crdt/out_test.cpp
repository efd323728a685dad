/*
 * Checks how Out values of each kind render as text, as a display name and as JSON, and that
 * reading maps nested too deeply faults rather than recursing without bound. Each test builds
 * documents with make_doc from the fixture and fills a root map "m" in one write transaction. It
 * then reads the values back through that transaction or a later one. The deep-nesting test also
 * syncs a 20000-level chain to a second peer and then removes it there.
 */
#include "crdt/out.h"

#include <gtest/gtest.h>

#include <string>

#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "crdt/types/text.h"
#include "crdt/types/xml.h"
#include "shared_types_fixture.h"

namespace crdt {
namespace {

using testing::expect_fault;
using testing::make_doc;
using testing::sync;

// Gathers what fmt writes into a fresh string so that the display form can be compared as a value.
std::string display(const Out& value) {
  std::string out;
  value.fmt(out);
  return out;
}

TEST(OutTest, TextAndDisplayOfEveryKind) {
  Doc doc = make_doc(1);
  Options sub_options = Options::with_random_ids();
  sub_options.client_id = ClientID::from_number(3);
  sub_options.guid = make_shared_string("g");
  Doc subdoc(sub_options);
  MapRef map = doc.get_or_insert_map("m");
  auto txn = doc.transact_mut();
  map.insert(txn, "text", TextPrelim("hi"));
  map.insert(txn, "array", ArrayPrelim{1, "a"});
  map.insert(txn, "map", MapPrelim{{"k", 2.5}});
  // The subdocument passed through In is expected to read back as an undefined value: empty text,
  // the name UndefinedRef and undefined JSON. The Prelim of doc content on the next line reads
  // back as a Doc instead.
  map.insert(txn, "undefined", In(subdoc));
  map.insert(txn, "doc", Prelim(ItemContent::doc(std::nullopt, subdoc)));
  XmlAttributesPrelim attributes;
  attributes.set("a", "1");
  map.insert(txn, "element",
             In(XmlElementPrelim(
                 "p", attributes,
                 {XmlDeltaPrelim({}, {DeltaPrelim::Insert{"hi", std::nullopt}})})));
  map.insert(txn, "xmltext", In(XmlDeltaPrelim({}, {DeltaPrelim::Insert{"t", std::nullopt}})));

  struct Case {
    Out value;
    std::string text;
    std::string shown;
  };
  // For nested types, to_string gives the contents while fmt gives only the type name. For the doc
  // case the text holds the client id and guid, but the display holds only the guid.
  for (const Case& c : std::vector<Case>{
           {Out(Any("abc")), "abc", "abc"},
           {Out(Any::floating(1.0)), "1", "1"},
           {*map.get(txn, "text"), "hi", "TextRef"},
           {*map.get(txn, "array"), "[1, a]", "ArrayRef"},
           {*map.get(txn, "map"), "{k: 2.5}", "MapRef"},
           {*map.get(txn, "undefined"), "", "UndefinedRef"},
           {*map.get(txn, "doc"), "Doc(id: 3, guid: g)", "Doc(guid:g)"},
           {*map.get(txn, "element"), "<p a=\"1\">hi</p>", "XmlElementRef"},
           {*map.get(txn, "xmltext"), "t", "XmlTextRef"},
       }) {
    EXPECT_EQ(c.value.to_string(txn), c.text);
    EXPECT_EQ(display(c.value), c.shown);
  }
  EXPECT_TRUE(map.get(txn, "undefined")->to_json(txn).is_undefined());
  EXPECT_EQ(map.get(txn, "doc")->to_json(txn), Any(Any::Map{{"guid", Any("g")}}));
  EXPECT_EQ(map.get(txn, "element")->to_json(txn), Any("<p a=\"1\">hi</p>"));
}

// Builds maps nested `depth` levels below the root key "k", one insert per level.
void nest_maps(const Doc& doc, int depth) {
  MapRef map = doc.get_or_insert_map("m");
  auto txn = doc.transact_mut();
  for (int i = 0; i < depth; ++i) map = map.insert(txn, "k", MapPrelim{});
}

TEST(OutTest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  struct Case {
    int depth;
    bool refused;
  };
  // The two cases straddle the limit: a chain one level short of kMaxTypeDepth still converts to a
  // JSON map, and one at kMaxTypeDepth faults.
  for (const Case& c : std::vector<Case>{{kMaxTypeDepth - 1, false}, {kMaxTypeDepth, true}}) {
    Doc doc = make_doc(1);
    nest_maps(doc, c.depth);
    auto txn = doc.transact();
    MapRef map(txn.store().get_root_type("m"));
    if (c.refused) {
      expect_fault([&] { map.to_json(txn); }, "Shared types nest too deeply");
    } else {
      EXPECT_TRUE(map.to_json(txn).is_map());
    }
  }
}

TEST(OutTest, CraftedDeepDocumentsLoadReadAndDeleteSafely) {
  Doc source = make_doc(1);
  // The chain is far deeper than the limit. Syncing it makes the copy decode and integrate every
  // level, so loading must also cope with the depth.
  nest_maps(source, 20000);
  Doc copy = make_doc(2);
  sync(source, copy);
  MapRef map = copy.get_or_insert_map("m");
  {
    auto txn = copy.transact();
    expect_fault([&] { map.to_json(txn); }, "Shared types nest too deeply");
  }
  {
    auto txn = copy.transact_mut();
    // Removing the single root key must succeed even though reading the chain below it faults.
    // Afterwards the map reads back empty.
    ASSERT_TRUE(map.remove(txn, "k"));
  }
  auto txn = copy.transact();
  EXPECT_EQ(map.to_json(txn), Any(Any::Map{}));
  const ClientBlockList* list = txn.store().blocks.get_client(ClientID::from_number(1));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->size(), 2u);
}

}  // namespace
}  // namespace crdt
