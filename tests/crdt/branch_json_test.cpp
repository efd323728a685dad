// The direct JSON walk of a branch gives exactly the JSON of the Any walk, for every
// kind of value a document holds, and refuses the same nesting depths.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "crdt/out.h"
#include "crdt/types/array.h"
#include "crdt/types/branch_json.h"
#include "crdt/types/map.h"
#include "crdt/types/text.h"
#include "crdt/types/xml.h"
#include "shared_types_fixture.h"

namespace crdt {
namespace {

using testing::expect_fault;
using testing::make_doc;
using testing::sync;

nlohmann::json through_any(BranchPtr branch, TypeKind as, const ReadTxn& txn) {
  return any_to_json_value(branch_to_any(branch, as, txn));
}

// Root "m" holds one entry of every kind, with removed and replaced entries, nested
// types and edited texts and arrays; roots "a" and "t" are an array and a text.
void fill(const Doc& doc) {
  Options sub_options = Options::with_random_ids();
  sub_options.guid = make_shared_string("sub");
  Doc subdoc(sub_options);
  const MapRef map = doc.get_or_insert_map("m");
  const ArrayRef array(doc.get_or_insert_root("a", TypeRef::array()));
  const TextRef text(doc.get_or_insert_root("t", TypeRef::text()));
  auto txn = doc.transact_mut();
  map.insert(txn, "null", Any::null());
  map.insert(txn, "undefined-any", Any::undefined());
  map.insert(txn, "bool", true);
  map.insert(txn, "int", Any::integer(-7));
  map.insert(txn, "big", Any::integer(std::numeric_limits<int64_t>::max()));
  map.insert(txn, "integral-float", Any::floating(2.0));
  map.insert(txn, "float", Any::floating(2.5));
  map.insert(txn, "nan", Any::floating(std::nan("")));
  map.insert(txn, "inf", Any::floating(std::numeric_limits<double>::infinity()));
  map.insert(txn, "text-any", "\u00e9t\u00e9 \"q\"\n");
  map.insert(txn, "buffer", Any(Any::Bytes{0, 7, 255}));
  map.insert(txn, "any-array", Any(Any::Array{Any(1), Any("x"), Any(Any::Map{{"k", Any(false)}})}));
  map.insert(txn, "any-map", Any(Any::Map{{"b", Any(1.5)}, {"a", Any::null()}}));
  map.insert(txn, "removed", "gone");
  map.remove(txn, "removed");
  map.insert(txn, "replaced", "old");
  map.insert(txn, "replaced", "new");
  const TextRef nested_text = map.insert(txn, "text", TextPrelim("hello world"));
  nested_text.remove_range(txn, 5, 6);
  nested_text.insert(txn, 0, ">> ");
  map.insert(txn, "array",
             ArrayPrelim{1, "a", MapPrelim{{"inner", DeltaPrelim({DeltaPrelim::Insert{"x", std::nullopt}})}},
                         ArrayPrelim{2.0}});
  const MapRef nested = map.insert(txn, "map", MapPrelim{{"k", 2.5}, {"deeper", MapPrelim{{"leaf", "v"}}}});
  nested.remove(txn, "k");
  map.insert(txn, "subdoc", Prelim(ItemContent::doc(std::nullopt, subdoc)));
  map.insert(txn, "undefined-ref", In(subdoc));
  XmlAttributesPrelim attributes;
  attributes.set("a", "1");
  map.insert(txn, "element",
             In(XmlElementPrelim("p", attributes, {XmlDeltaPrelim({}, {DeltaPrelim::Insert{"hi", std::nullopt}})})));
  map.insert(txn, "xmltext", In(XmlDeltaPrelim({}, {DeltaPrelim::Insert{"t", std::nullopt}})));
  for (const char* element : {"one", "two", "three", "four"}) array.push_back(txn, element);
  array.remove_range(txn, 1, 2);
  array.push_back(txn, MapPrelim{{"k", "v"}});
  text.insert(txn, 0, "abcdef");
  text.remove_range(txn, 2, 2);
}

TEST(BranchJsonTest, EveryKindMatchesTheAnyWalk) {
  Doc doc = make_doc(1);
  fill(doc);
  // A copy holds the same content in roots first seen in an update, whose kind is
  // given by the reader.
  Doc copy = make_doc(2);
  sync(doc, copy);
  struct Case {
    const char* root;
    TypeKind as;
  };
  for (const Doc* source : {&doc, &copy}) {
    auto txn = source->transact();
    for (const Case& c : std::vector<Case>{{"m", TypeKind::kMap},
                                           {"a", TypeKind::kArray},
                                           {"t", TypeKind::kText},
                                           {"m", TypeKind::kArray},
                                           {"a", TypeKind::kMap},
                                           {"t", TypeKind::kUndefined}}) {
      SCOPED_TRACE(std::string(c.root) + " as " + std::to_string(static_cast<int>(c.as)));
      const BranchPtr root = txn.store().get_root_type(c.root);
      ASSERT_NE(root, nullptr);
      EXPECT_EQ(branch_to_json_value(root, c.as, txn), through_any(root, c.as, txn));
    }
  }
  auto txn = doc.transact();
  const nlohmann::json m = branch_to_json_value(txn.store().get_root_type("m"), TypeKind::kMap, txn);
  EXPECT_EQ(m["integral-float"], nlohmann::json(2u));
  EXPECT_TRUE(m["nan"].is_null());
  EXPECT_EQ(m["text"], ">> hello");
  EXPECT_EQ(m["subdoc"], (nlohmann::json{{"guid", "sub"}}));
  EXPECT_EQ(m["element"], "<p a=\"1\">hi</p>");
  EXPECT_FALSE(m.contains("removed"));
}

// A document whose root "m" holds maps nested `depth` levels deep.
Doc nested_maps(int depth) {
  Doc doc = make_doc(1);
  MapRef map = doc.get_or_insert_map("m");
  auto txn = doc.transact_mut();
  for (int i = 0; i < depth; ++i) map = map.insert(txn, "k", MapPrelim{});
  return doc;
}

TEST(BranchJsonTest, RefusesTheSameDepthsAndRecovers) {
  const Doc too_deep = nested_maps(kMaxTypeDepth);
  const Doc deepest = nested_maps(kMaxTypeDepth - 1);
  {
    auto txn = too_deep.transact();
    const BranchPtr root = txn.store().get_root_type("m");
    expect_fault([&] { branch_to_json_value(root, TypeKind::kMap, txn); }, "Shared types nest too deeply");
    expect_fault([&] { through_any(root, TypeKind::kMap, txn); }, "Shared types nest too deeply");
  }
  // The depth count unwound with the faults, or this would be refused too.
  auto txn = deepest.transact();
  const BranchPtr root = txn.store().get_root_type("m");
  EXPECT_EQ(branch_to_json_value(root, TypeKind::kMap, txn), through_any(root, TypeKind::kMap, txn));
}

// The check without building faults where the conversion does: at the same depth of
// maps, with a text, or an array holding plain values and then a map, as the deepest
// levels, and nowhere in content of every kind.
TEST(BranchJsonTest, DepthCheckFaultsWhereTheConversionFaults) {
  const auto faults = [](auto&& convert) {
    try {
      convert();
      return false;
    } catch (const Fault&) {
      return true;
    }
  };
  enum class Bottom { kNothing, kText, kArrayOfMap };
  for (const int depth : {kMaxTypeDepth - 3, kMaxTypeDepth - 2, kMaxTypeDepth - 1, kMaxTypeDepth}) {
    for (const Bottom bottom : {Bottom::kNothing, Bottom::kText, Bottom::kArrayOfMap}) {
      Doc doc = nested_maps(depth);
      if (bottom != Bottom::kNothing) {
        MapRef map = doc.get_or_insert_map("m");
        auto txn = doc.transact_mut();
        for (int i = 0; i < depth; ++i) map = MapRef(map.get(txn, "k")->as_branch());
        if (bottom == Bottom::kText) map.insert(txn, "t", TextPrelim("x"));
        else map.insert(txn, "a", ArrayPrelim{1, "a", MapPrelim{{"k", 2}}});
      }
      auto txn = doc.transact();
      const BranchPtr root = txn.store().get_root_type("m");
      const bool conversion_faults = faults([&] { branch_to_json_value(root, TypeKind::kMap, txn); });
      EXPECT_EQ(faults([&] { check_json_depth(root, TypeKind::kMap, txn); }), conversion_faults)
          << depth << " maps, bottom " << static_cast<int>(bottom);
    }
  }
  const Doc doc = make_doc(1);
  fill(doc);
  auto txn = doc.transact();
  for (const auto& [root, as] : std::vector<std::pair<const char*, TypeKind>>{
           {"m", TypeKind::kMap}, {"a", TypeKind::kArray}, {"t", TypeKind::kText}}) {
    check_json_depth(txn.store().get_root_type(root), as, txn);
  }
}

}  // namespace
}  // namespace crdt
