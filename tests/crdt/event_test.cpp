/*
 * Drives the event machinery around a committing transaction: Observer lists and their
 * Subscription handles, update observers handed encoded v1 and v2 updates, per-type and deep
 * observers, the transaction cleanup event, and subdocument and destroy observers. Each edit runs
 * inside a block, and the checks come after it. So the observers are expected to run when that
 * block's transaction ends, in a fixed order that one test pins down. The fixture gives every test
 * a document with client 1 and three roots: a map, a text and an XML fragment.
 */
#include "crdt/event.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/types/map.h"
#include "crdt/types/text.h"
#include "crdt/types/xml.h"
#include "shared_types_fixture.h"

namespace crdt {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::make_doc;

// A null pointer gives an empty list. A null key stands for a change to the sequence part and is
// shown as "<sequence>". Sorting makes the comparison independent of the set's order.
std::vector<std::string> key_texts(const ChangedKeys* keys) {
  std::vector<std::string> out;
  if (keys == nullptr) return out;
  for (const SharedString& key : *keys) out.push_back(key ? *key : "<sequence>");
  std::sort(out.begin(), out.end());
  return out;
}

// The first callback cancels the second on every trigger. Because the second was subscribed after
// it, the second never runs, not even on trigger 1. Replacing the handle with an empty
// Subscription cancels the first, and after one more trigger the list holds no entries.
TEST(ObserverTest, CancelledSubscriptionIsSkippedAndDropped) {
  Observer<int> list;
  std::vector<std::string> calls;
  Subscription second;
  Subscription first = list.subscribe([&](int v) {
    calls.push_back("first " + std::to_string(v));
    second.cancel();
  });
  second = list.subscribe([&](int v) { calls.push_back("second " + std::to_string(v)); });
  list.trigger(1);
  list.trigger(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "first 2"}));
  first = Subscription();  // destroying the handle cancels
  list.trigger(3);
  EXPECT_FALSE(list.has_entries());
  EXPECT_EQ(calls.size(), 2u);
}

// A callback subscribed during a trigger is not called in that same pass, only from the next
// trigger on.
TEST(ObserverTest, CallbackAddedDuringTriggerWaitsForTheNext) {
  Observer<> list;
  bool list_has_added = false;
  int added_calls = 0;
  Subscription added;
  Subscription adder = list.subscribe([&] {
    if (!list_has_added) {
      list_has_added = true;
      added = list.subscribe([&] { ++added_calls; });
    }
  });
  list.trigger();
  EXPECT_EQ(added_calls, 0);
  list.trigger();
  EXPECT_EQ(added_calls, 1);
}

class EventTest : public ::testing::Test {
 protected:
  Doc doc = make_doc(1);
  BranchPtr map = doc.get_or_insert_root("m", TypeRef::map());
  BranchPtr text = doc.get_or_insert_root("t", TypeRef::text());
  BranchPtr fragment = doc.get_or_insert_root("f", TypeRef::xml_fragment());
};

// A transaction that changes nothing yields no update for either encoding.
TEST_F(EventTest, UpdateObserversGetNothingForAnEmptyTransaction) {
  int calls = 0;
  Subscription v1 = observe_update_v1(doc, [&](TransactionMut&, const UpdateEvent&) { ++calls; });
  Subscription v2 = observe_update_v2(doc, [&](TransactionMut&, const UpdateEvent&) { ++calls; });
  { auto txn = doc.transact_mut(); }
  EXPECT_EQ(calls, 0);
}

TEST_F(EventTest, UpdateObserversReceiveTheTransactionsChanges) {
  std::vector<Bytes> v1;
  std::vector<Bytes> v2;
  Subscription s1 =
      observe_update_v1(doc, [&](TransactionMut&, const UpdateEvent& e) { v1.push_back(e.update); });
  Subscription s2 =
      observe_update_v2(doc, [&](TransactionMut&, const UpdateEvent& e) { v2.push_back(e.update); });
  {
    auto txn = doc.transact_mut();
    MapRef(map).insert(txn, "a", "x");
    MapRef(map).insert(txn, "b", "y");
  }
  {
    auto txn = doc.transact_mut();
    MapRef(map).remove(txn, "a");
  }
  ASSERT_EQ(v1.size(), 2u);
  ASSERT_EQ(v2.size(), 2u);

  // The first update rebuilds the edit elsewhere.
  Doc copy = make_doc(2);
  {
    // Applying the first v1 update to a document with another client must rebuild both map
    // entries.
    auto update = Update::decode_v1(v1[0]);
    ASSERT_TRUE(update.has_value());
    auto txn = copy.transact_mut();
    ASSERT_TRUE(txn.apply_update(std::move(*update)).has_value());
  }
  {
    BranchPtr copied = copy.get_or_insert_root("m", TypeRef::map());
    auto txn = copy.transact();
    EXPECT_EQ(MapRef(copied).to_json(txn),
              Any(Any::Map{{"a", Any("x")}, {"b", Any("y")}}));
  }
  // A v2 update starts with a 0 byte.
  EXPECT_EQ(v2[0].front(), 0);

  // The removal carries no block, only the transaction's own deletion: 1#0.
  EXPECT_EQ(v1[1], (Bytes{0x00, 0x01, 0x01, 0x01, 0x00, 0x01}));
  EXPECT_EQ(v2[1], (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x01, 0x01, 0x01, 0x00, 0x00}));
}

// Each event is recorded as its kind's number followed by its sorted keys. The map event carries
// key "k", and the text event carries none. The list is sorted because the two observers' relative
// order is not what is under test.
TEST_F(EventTest, ObserversOfATypeGetItsEvent) {
  std::vector<std::string> seen;
  auto record = [&](TransactionMut&, const Event& e) {
    seen.push_back(std::to_string(static_cast<int>(e.kind())));
    for (const std::string& k : key_texts(e.keys())) seen.back() += " " + k;
    EXPECT_EQ(e.target(), e.current_target());
  };
  Subscription on_map = observe(doc, map, record);
  Subscription on_text = observe(doc, text, record);
  {
    auto txn = doc.transact_mut();
    MapRef(map).insert(txn, "k", 1);
    TextRef(text).insert(txn, 0, "hi");
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"0", "2 k"}));
}

TEST_F(EventTest, XmlEventsTellWhetherChildrenChanged) {
  BranchPtr element;
  {
    auto txn = doc.transact_mut();
    // The element is created in a transaction of its own, so the observer added afterwards sees
    // only the two later edits.
    element = insert_at_index(fragment, txn, 0, XmlElementPrelim("p"))->content.as_branch();
  }
  struct Seen {
    XmlNodeKind node;
    bool children_changed;
    std::vector<std::string> keys;
  };
  std::vector<Seen> seen;
  Subscription sub = observe(doc, element, [&](TransactionMut&, const Event& e) {
    ASSERT_EQ(e.kind(), Event::Kind::kXmlFragment);
    const XmlEvent& x = std::get<XmlEvent>(e.value());
    seen.push_back({x.node, x.children_changed, key_texts(&x.keys)});
  });
  {
    auto txn = doc.transact_mut();
    MapRef(element).insert(txn, "class", "c");
  }
  {
    auto txn = doc.transact_mut();
    insert_at_index(element, txn, 0, XmlElementPrelim("b"));
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].node, XmlNodeKind::kElement);
  EXPECT_FALSE(seen[0].children_changed);
  EXPECT_EQ(seen[0].keys, std::vector<std::string>{"class"});
  // Inserting a child marks children_changed and records the null sequence key, where setting an
  // attribute records only the attribute's name.
  EXPECT_TRUE(seen[1].children_changed);
  EXPECT_EQ(seen[1].keys, std::vector<std::string>{"<sequence>"});

  // An event built for a fragment with no keys reports the fragment kind and no child change.
  XmlEvent of_fragment = XmlEvent::make(fragment, {});
  EXPECT_EQ(of_fragment.node, XmlNodeKind::kFragment);
  EXPECT_FALSE(of_fragment.children_changed);
}

// Although the edits touch innermost, then map, then inner, the one deep call lists the events by
// path length from the observed map. Every event's current_target is that map.
TEST_F(EventTest, DeepObserversGetEventsByPathLength) {
  BranchPtr inner;
  BranchPtr innermost;
  {
    auto txn = doc.transact_mut();
    inner = MapRef(map).insert(txn, "inner", MapPrelim()).branch();
    innermost = MapRef(inner).insert(txn, "innermost", MapPrelim()).branch();
  }
  std::vector<std::vector<std::pair<BranchPtr, BranchPtr>>> calls;
  Subscription sub = observe_deep(doc, map, [&](TransactionMut&, const Events& events) {
    calls.emplace_back();
    for (const Event* e : events) calls.back().emplace_back(e->target(), e->current_target());
  });
  {
    auto txn = doc.transact_mut();
    MapRef(innermost).insert(txn, "x", 1);
    MapRef(map).insert(txn, "y", 2);
    MapRef(inner).insert(txn, "z", 3);
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::vector<std::pair<BranchPtr, BranchPtr>>{
                          {map, map}, {inner, map}, {innermost, map}}));
}

// Events is given eb, ea, root and orders them root, eb, ea. Shorter paths come first, and equal
// lengths keep their given order.
TEST_F(EventTest, EventsOfEqualPathLengthKeepTheirOrder) {
  BranchPtr a;
  BranchPtr b;
  {
    auto txn = doc.transact_mut();
    a = MapRef(map).insert(txn, "a", MapPrelim()).branch();
    b = MapRef(map).insert(txn, "b", MapPrelim()).branch();
  }
  Event ea(MapEvent{a, map, {}});
  Event eb(MapEvent{b, map, {}});
  Event root(MapEvent{map, map, {}});
  Events events({&eb, &ea, &root});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(&events[0], &root);
  EXPECT_EQ(&events[1], &eb);
  EXPECT_EQ(&events[2], &ea);
}

// One map edit must reach every kind of observer in this fixed order: before-commit, type,
// after-transaction, cleanup, then the v1 and v2 updates.
TEST_F(EventTest, CommitCallsTheListsInOrder) {
  std::vector<std::string> calls;
  Subscription s[] = {
      observe_before_commit(doc, [&](TransactionMut&) { calls.push_back("before"); }),
      observe(doc, map, [&](TransactionMut&, const Event&) { calls.push_back("type"); }),
      observe_after_transaction(doc, [&](TransactionMut&) { calls.push_back("after"); }),
      observe_transaction_cleanup(doc, [&](TransactionMut&, const TransactionCleanupEvent&) {
        calls.push_back("cleanup");
      }),
      observe_update_v1(doc, [&](TransactionMut&, const UpdateEvent&) { calls.push_back("v1"); }),
      observe_update_v2(doc, [&](TransactionMut&, const UpdateEvent&) { calls.push_back("v2"); }),
  };
  {
    auto txn = doc.transact_mut();
    MapRef(map).insert(txn, "k", 1);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"before", "type", "after", "cleanup", "v1", "v2"}));
}

// The first insert gave the item at clock 0. Setting "k" again replaces it, so the cleanup event's
// states go from 1 to 2 and its delete set holds just clock 0 of client 1.
TEST_F(EventTest, CleanupEventHoldsTheStatesAndDeletions) {
  {
    auto txn = doc.transact_mut();
    MapRef(map).insert(txn, "k", 1);
  }
  std::vector<TransactionCleanupEvent> events;
  Subscription sub = observe_transaction_cleanup(
      doc, [&](TransactionMut&, const TransactionCleanupEvent& e) { events.push_back(e); });
  {
    auto txn = doc.transact_mut();
    MapRef(map).insert(txn, "k", 2);
  }
  ASSERT_EQ(events.size(), 1u);
  const ClientID client = ClientID::from_number(1);
  EXPECT_EQ(events[0].before_state.get(client), 1u);
  EXPECT_EQ(events[0].after_state.get(client), 2u);
  EXPECT_EQ(events[0].delete_set, (IdSet{{client, IdRanges{{0, 1}}}}));
}

// Creating an item whose content is a document under key "sub" reports one added and one loaded
// subdocument. destroy then passes the destroyed document itself to its observers.
TEST_F(EventTest, SubdocumentAndDestroyObservers) {
  std::vector<std::string> calls;
  Subscription subdocs =
      observe_subdocs(doc, [&](TransactionMut&, const SubdocsEvent& e) {
        calls.push_back("subdocs added " + std::to_string(e.added.size()) + " loaded " +
                        std::to_string(e.loaded.size()));
      });
  Subscription destroyed = observe_destroy(doc, [&](TransactionMut&, const Doc& d) {
    calls.push_back(d == doc ? "destroy self" : "destroy other");
  });
  {
    auto txn = doc.transact_mut();
    ItemPosition position;
    position.parent = TypePtr::branch(map);
    txn.create_item(position, Prelim(ItemContent::doc(std::nullopt, Doc())),
                    make_shared_string("sub"));
  }
  doc.destroy(nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"subdocs added 1 loaded 1", "destroy self"}));
}

// changed_ancestors lists both the changed types (inner and text) and their ancestors (map). Both
// lists are sorted because their order is not asserted.
TEST_F(EventTest, CommitRecordsChangedTypesAndTheirAncestors) {
  BranchPtr inner;
  {
    auto txn = doc.transact_mut();
    inner = MapRef(map).insert(txn, "inner", MapPrelim()).branch();
  }
  std::vector<BranchPtr> ancestors;
  Subscription sub = observe_after_transaction(
      doc, [&](TransactionMut& txn) { ancestors = txn.changed_ancestors; });
  {
    auto txn = doc.transact_mut();
    MapRef(inner).insert(txn, "x", 1);
    TextRef(text).insert(txn, 0, "t");
  }
  std::sort(ancestors.begin(), ancestors.end());
  std::vector<BranchPtr> expected{map, inner, text};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ancestors, expected);
}

}  // namespace
}  // namespace crdt
