/*
 * Exercises the mutable transaction of a document through gtest cases: local inserts via append
 * and set_key, deletion with delete_item, and integration of remote items built by the remote
 * helper. Each case opens a TransactionMut on a Doc owned by client 10, drives it, then checks
 * item IDs and neighbours, the branch length counters, and the transaction's bookkeeping
 * (inserted_ranges, delete_set, changed_types, subdoc_changes). Several cases end one transaction
 * in an inner block and then open another, so ending a transaction must free the document for the
 * next one. The integrate cases feed each pair of concurrent items in both orders, so the result
 * must not depend on arrival order.
 */
#include "crdt/transact.h"

#include <algorithm>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/doc.h"
#include "crdt/fault.h"
#include "crdt/transaction.h"
#include "shared_types_fixture.h"

namespace crdt::testing {
namespace {

// A fixed local client lets expected IDs such as ID(kLocal, 3) be written out literally.
const ClientID kLocal = ClientID::from_number(10);

// Every test document belongs to kLocal; by default its offsets are counted in bytes.
Doc local_doc(OffsetKind kind = OffsetKind::kBytes) { return make_doc(kLocal.number(), kind); }

Prelim nested_map() { return Prelim(ItemContent::type(Branch::make(TypeRef::map()))); }

TEST(TransactMutTest, CommitRunsOnceAndEndingReleasesTheLock) {
  Doc doc = local_doc();
  {
    TransactionMut txn = doc.transact_mut();
    EXPECT_FALSE(txn.committed);
    txn.commit();
    EXPECT_TRUE(txn.committed);
    // Committing again must leave committed true and must not fail.
    txn.commit();
    EXPECT_TRUE(txn.committed);
  }
  { TransactionMut txn = doc.transact_mut(); }
  Transaction read = doc.transact();
  // Nothing was written, so no client block list exists after the commits.
  EXPECT_TRUE(read.store().blocks.clients.empty());
}

TEST(TransactMutTest, NewItemsTakeTheNextClockOfTheLocalClient) {
  Doc doc = local_doc();
  BranchPtr list = doc.get_or_insert_root("list", TypeRef::array());
  {
    TransactionMut txn = doc.transact_mut();
    ItemPtr first = append(txn, list, ItemContent::string("abc"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, ID(kLocal, 0));
    ItemPtr second = append(txn, list, Any(1));
    // Clocks count content length: "abc" took clocks 0 to 2, so the next item gets clock 3, and
    // its origin is the last clock of "abc", which is 2.
    EXPECT_EQ(second->id, ID(kLocal, 3));
    EXPECT_EQ(second->origin, ID(kLocal, 2));
    EXPECT_EQ(first->right, second);
    // Both items join into one inserted range starting at 0 and covering 4 clocks: three for the
    // string and one for the single Any.
    EXPECT_EQ(txn.inserted_ranges, (IdSet{{kLocal, IdRanges{{0, 4}}}}));
    EXPECT_EQ(txn.before_state().get(kLocal), 0u);
    EXPECT_EQ(txn.after_state().get(kLocal), 4u);
    EXPECT_TRUE(txn.changed_types.contains(list));
  }
  TransactionMut txn = doc.transact_mut();
  // A new transaction continues from the stored clock 4, not from zero.
  EXPECT_EQ(append(txn, list, "x")->id, ID(kLocal, 4));
  EXPECT_EQ(txn.before_state().get(kLocal), 4u);
  // Both counters add up to 3 + 1 + 1 = 5.
  EXPECT_EQ(list->block_len, 5u);
  EXPECT_EQ(list->content_len, 5u);
}

TEST(TransactMutTest, EmptyValuesCreateNothing) {
  Doc doc = local_doc();
  BranchPtr list = doc.get_or_insert_root("list", TypeRef::array());
  TransactionMut txn = doc.transact_mut();
  // An empty string or an empty Any list creates no item. append returns nullptr, uses no clock
  // and records nothing.
  EXPECT_EQ(append(txn, list, ItemContent::string("")), nullptr);
  EXPECT_EQ(append(txn, list, ItemContent::any({})), nullptr);
  EXPECT_TRUE(txn.inserted_ranges.empty());
  EXPECT_TRUE(txn.changed_types.empty());
  EXPECT_EQ(txn.store().blocks.get_clock(kLocal), 0u);
  // Because the empty appends used no clock, the first real item still gets clock 0.
  EXPECT_EQ(append(txn, list, "x")->id.clock, 0u);
}

TEST(TransactMutTest, PlainValuesBecomeOneAnyValue) {
  Doc doc = local_doc();
  BranchPtr map = doc.get_or_insert_root("m", TypeRef::map());
  TransactionMut txn = doc.transact_mut();
  struct Case {
    const char* key;
    Prelim value;
    Any expected;
  };
  std::vector<Case> cases;
  cases.push_back({"int32", Prelim(int32_t{-1}), Any::integer(-1)});
  // A value wider than 32 bits must stay a full-width integer.
  cases.push_back({"int64", Prelim(int64_t{1} << 40), Any::integer(int64_t{1} << 40)});
  cases.push_back({"float", Prelim(1.0), Any::floating(1.0)});
  cases.push_back({"bool", Prelim(true), Any(true)});
  cases.push_back({"text", Prelim("hi"), Any("hi")});
  cases.push_back({"owned", Prelim(std::string("yo")), Any("yo")});
  for (Case& c : cases) {
    ItemPtr item = set_key(txn, map, c.key, std::move(c.value));
    ASSERT_NE(item, nullptr) << c.key;
    // Each plain value must become Any-list content with exactly one element.
    std::span<const Any> values = *item->content.as_any();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], c.expected) << c.key;
    // The numeric kind is checked on its own as well, so 1.0 must stay a float and the integer
    // cases must not become floats.
    EXPECT_EQ(values[0].is_float(), c.expected.is_float()) << c.key;
  }
}

TEST(TransactMutTest, ANestedValueGetsItsItemBeforeItsContent) {
  Doc doc = local_doc();
  BranchPtr root = doc.get_or_insert_root("m", TypeRef::map());
  TransactionMut txn = doc.transact_mut();
  Prelim value(ItemContent::type(Branch::make(TypeRef::map())),
               [](TransactionMut& t, BranchPtr nested) {
                 set_key(t, nested, "a", Any(1));
                 set_key(t, nested, "b", Any(2));
               });
  ItemPtr holder = set_key(txn, root, "child", std::move(value));
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->id.clock, 0u);
  BranchPtr nested = holder->content.as_branch();
  ASSERT_NE(nested, nullptr);
  // The nested branch points back to the item that holds it.
  EXPECT_EQ(nested->item, holder);
  EXPECT_EQ(nested->get("a")->id.clock, 1u);
  EXPECT_EQ(nested->get("b")->id.clock, 2u);
  EXPECT_EQ(root->get("child"), holder);
  // The nested map was made in this transaction, so its changes are not recorded.
  EXPECT_FALSE(txn.changed_types.contains(nested));
  EXPECT_TRUE(txn.changed_types.contains(root));
}

TEST(TransactMutTest, ChangesToAnOlderNestedTypeAreRecorded) {
  Doc doc = local_doc();
  BranchPtr root = doc.get_or_insert_root("m", TypeRef::map());
  BranchPtr nested = nullptr;
  {
    TransactionMut txn = doc.transact_mut();
    // The nested map is created and its transaction ended, so the next transaction treats it as an
    // existing type.
    nested = set_key(txn, root, "child", nested_map())->content.as_branch();
  }
  TransactionMut txn = doc.transact_mut();
  set_key(txn, nested, "a", Any(1));
  ASSERT_TRUE(txn.changed_types.contains(nested));
  // changed_types maps each changed branch to the keys changed in it, here only "a".
  EXPECT_TRUE(txn.changed_types.at(nested).contains(make_shared_string("a")));
  // Only the branch that was written is recorded, not its parent.
  EXPECT_FALSE(txn.changed_types.contains(root));
}

TEST(TransactMutTest, SettingAKeyAgainDeletesThePreviousValue) {
  Doc doc = local_doc();
  BranchPtr map = doc.get_or_insert_root("m", TypeRef::map());
  TransactionMut txn = doc.transact_mut();
  ItemPtr first = set_key(txn, map, "k", Any(1));
  ItemPtr second = set_key(txn, map, "k", Any(2));
  EXPECT_TRUE(first->is_deleted());
  EXPECT_FALSE(second->is_deleted());
  // The new value sits right of the old one in the key's chain, and the old one is deleted, so the
  // map still holds one entry.
  EXPECT_EQ(second->left, first);
  EXPECT_EQ(first->right, second);
  EXPECT_EQ(map->get("k"), second);
  EXPECT_EQ(map->map.size(), 1u);
  // Map entries add nothing to block_len.
  EXPECT_EQ(map->block_len, 0u);
}

TEST(TransactMutTest, DeletingTwiceChangesNothingTheSecondTime) {
  Doc doc = local_doc();
  BranchPtr list = doc.get_or_insert_root("list", TypeRef::array());
  TransactionMut txn = doc.transact_mut();
  ItemPtr item = append(txn, list, ItemContent::string("ab"));
  EXPECT_TRUE(txn.delete_item(item));
  // A copy is kept to show that the second delete leaves delete_set as it was.
  IdSet after_first = txn.delete_set;
  // delete_item returns false for an item that is already deleted.
  EXPECT_FALSE(txn.delete_item(item));
  EXPECT_EQ(txn.delete_set, after_first);
  EXPECT_EQ(txn.delete_set, (IdSet{{kLocal, IdRanges{{0, 2}}}}));
}

TEST(TransactMutTest, DeletionLowersSequenceLengthsButNotForMapEntries) {
  Doc doc = local_doc();
  BranchPtr root = doc.get_or_insert_root("r", TypeRef::array());
  TransactionMut txn = doc.transact_mut();
  // With byte offsets this string counts as 2 in block_len and as 3 in content_len. The keyed
  // entry below adds to neither.
  ItemPtr text = append(txn, root, ItemContent::string("h\xC3\xA9"));
  ItemPtr entry = set_key(txn, root, "k", Any(1));
  EXPECT_EQ(root->block_len, 2u);
  EXPECT_EQ(root->content_len, 3u);
  // Deleting the keyed entry leaves both counters unchanged, because it never counted.
  txn.delete_item(entry);
  EXPECT_EQ(root->block_len, 2u);
  EXPECT_EQ(root->content_len, 3u);
  txn.delete_item(text);
  EXPECT_EQ(root->block_len, 0u);
  EXPECT_EQ(root->content_len, 0u);
}

TEST(TransactMutTest, DeletingANestedTypeDeletesItsContent) {
  Doc doc = local_doc();
  BranchPtr root = doc.get_or_insert_root("m", TypeRef::map());
  ItemPtr holder = nullptr;
  ItemPtr seq = nullptr;
  ItemPtr a = nullptr;
  ItemPtr b = nullptr;
  {
    TransactionMut txn = doc.transact_mut();
    holder = set_key(txn, root, "child", nested_map());
    BranchPtr nested = holder->content.as_branch();
    seq = append(txn, nested, "s");
    a = set_key(txn, nested, "a", Any(1));
    b = set_key(txn, nested, "b", Any(2));
  }
  TransactionMut txn = doc.transact_mut();
  BranchPtr nested = holder->content.as_branch();
  // b is deleted first, so that the nested branch is in changed_types before its holder is
  // deleted.
  txn.delete_item(b);
  ASSERT_TRUE(txn.changed_types.contains(nested));
  EXPECT_TRUE(txn.delete_item(holder));
  EXPECT_TRUE(holder->is_deleted());
  EXPECT_TRUE(seq->is_deleted());
  EXPECT_TRUE(a->is_deleted());
  // Deleting the holder also deletes everything inside it and drops the nested branch from
  // changed_types. b's ID stays as the only squash candidate.
  EXPECT_FALSE(txn.changed_types.contains(nested));
  EXPECT_EQ(txn.squash_candidates, std::vector<ID>{b->id});
}

TEST(TransactMutTest, SubdocumentsDeletedInTheirOwnTransactionAreNotRemoved) {
  Doc doc = local_doc();
  BranchPtr list = doc.get_or_insert_root("list", TypeRef::array());
  Doc sub;
  TransactionMut txn = doc.transact_mut();
  // Inserting a subdocument records it as both added and loaded, and links it to this document and
  // to its item.
  ItemPtr item = append(txn, list, ItemContent::doc(std::nullopt, sub));
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(txn.subdoc_changes);
  EXPECT_TRUE(txn.subdoc_changes->added.contains(sub.addr()));
  EXPECT_TRUE(txn.subdoc_changes->loaded.contains(sub.addr()));
  ASSERT_TRUE(item->content.as_doc()->parent);
  EXPECT_EQ(item->content.as_doc()->parent->lock(), doc);
  {
    Transaction sub_read = sub.transact();
    EXPECT_EQ(sub_read.store().parent, item);
  }
  // Because the subdocument was added in this same transaction, deleting it removes it from added
  // and does not list it in removed.
  txn.delete_item(item);
  EXPECT_TRUE(txn.subdoc_changes->added.empty());
  EXPECT_TRUE(txn.subdoc_changes->removed.empty());
}

TEST(TransactMutTest, SubdocumentsAddedEarlierAreRemovedOnDeletion) {
  Doc doc = local_doc();
  BranchPtr list = doc.get_or_insert_root("list", TypeRef::array());
  Doc sub;
  ItemPtr item = nullptr;
  {
    TransactionMut txn = doc.transact_mut();
    item = append(txn, list, ItemContent::doc(std::nullopt, sub));
  }
  TransactionMut txn = doc.transact_mut();
  // The subdocument came from an earlier transaction, so deleting it is reported in removed.
  txn.delete_item(item);
  ASSERT_TRUE(txn.subdoc_changes);
  EXPECT_TRUE(txn.subdoc_changes->removed.contains(sub.addr()));
}

// Stored data can nest shared types thousands deep; deleting and collecting such
// a chain must not exhaust the stack.
TEST(TransactMutTest, DeepNestingIsDeletedAndCollectedWithoutRecursion) {
  // Each level is one item, so the chain uses clocks 0 to kDepth - 1.
  constexpr int kDepth = 100000;
  Doc doc = local_doc();
  BranchPtr root = doc.get_or_insert_root("m", TypeRef::map());
  TransactionMut txn = doc.transact_mut();
  ItemPtr top = set_key(txn, root, "c", nested_map());
  BranchPtr current = top->content.as_branch();
  ItemPtr deepest = top;
  for (int i = 1; i < kDepth; ++i) {
    deepest = set_key(txn, current, "c", nested_map());
    current = deepest->content.as_branch();
  }
  EXPECT_TRUE(txn.delete_item(top));
  EXPECT_TRUE(deepest->is_deleted());
  // Deleting only the top covers every level, which gives a single range over all kDepth clocks.
  EXPECT_EQ(txn.delete_set, (IdSet{{kLocal, IdRanges{{0, kDepth}}}}));
  GcCollector collector;
  // gc runs from the top item. The test expects kDepth - 1 marked entries for kLocal, one fewer
  // than the number of levels.
  top->gc(collector, false);
  EXPECT_EQ(collector.marked().at(kLocal).size(), static_cast<size_t>(kDepth - 1));
}

TEST(TransactMutTest, AFaultInsideATransactionEndsItWithoutCommitOrDeadlock) {
  Doc doc = local_doc();
  BranchPtr list = doc.get_or_insert_root("list", TypeRef::array());
  // The transaction lives inside the throwing block, so the Fault unwinds it before any commit.
  EXPECT_THROW(
      {
        TransactionMut txn = doc.transact_mut();
        append(txn, list, "a");
        fault("boom");
      },
      Fault);
  TransactionMut txn = doc.transact_mut();
  // The next transaction opens, and "b" takes clock 1, after the clock used by "a".
  EXPECT_EQ(append(txn, list, "b")->id.clock, 1u);
}

// Remote items, as decoded: the parent by root name, neighbours by origin.
std::unique_ptr<Item> remote(ClientID client, uint32_t clock, ItemPtr left, ItemPtr right,
                             std::string text, SharedString key = nullptr) {
  std::optional<ID> origin;
  // The origin is the last clock of the left neighbour, and the right origin is the first clock of
  // the right neighbour, matching what a decoded item carries.
  if (left != nullptr) origin = left->last_id();
  std::optional<ID> right_origin;
  if (right != nullptr) right_origin = right->id;
  // Every remote item names root "t" as its parent and holds string content.
  return Item::make(ID(client, clock), left, origin, right, right_origin,
                    TypePtr::named(make_shared_string("t")), std::move(key),
                    ItemContent::string(std::move(text)));
}

std::string text_of(BranchPtr branch) {
  std::string out;
  // Walks the item list from start and joins the text of the items that are not deleted.
  for (ItemPtr it = branch->start; it != nullptr; it = it->right) {
    if (!it->is_deleted()) out += *it->content.as_string();
  }
  return out;
}

TEST(IntegrateTest, ConcurrentInsertsAtOnePlaceOrderByClientId) {
  const ClientID low = ClientID::from_number(3);
  const ClientID high = ClientID::from_number(5);
  for (bool low_first : {true, false}) {
    Doc doc = local_doc();
    TransactionMut txn = doc.transact_mut();
    if (low_first) {
      // Neither item has origins, so they compete for the same spot. The lower client must come
      // first whichever one arrives first.
      txn.integrate_item(remote(low, 0, nullptr, nullptr, "L"));
      txn.integrate_item(remote(high, 0, nullptr, nullptr, "H"));
    } else {
      txn.integrate_item(remote(high, 0, nullptr, nullptr, "H"));
      txn.integrate_item(remote(low, 0, nullptr, nullptr, "L"));
    }
    BranchPtr t = txn.store().get_root_type("t");
    ASSERT_NE(t, nullptr);
    // Naming a root that did not exist creates it with an undefined kind.
    EXPECT_EQ(t->type_ref.kind, TypeKind::kUndefined);
    EXPECT_EQ(text_of(t), "LH") << low_first;
    EXPECT_EQ(t->block_len, 2u);
  }
}

TEST(IntegrateTest, ConcurrentMapValuesLetTheLargerClientWin) {
  const ClientID low = ClientID::from_number(3);
  const ClientID high = ClientID::from_number(5);
  const SharedString key = make_shared_string("k");
  for (bool low_first : {true, false}) {
    Doc doc = local_doc();
    TransactionMut txn = doc.transact_mut();
    // base is the first value of "k", and both concurrent values take it as their left origin.
    ItemPtr base = txn.integrate_item(remote(low, 0, nullptr, nullptr, "0", key));
    auto low_value = remote(low, 1, base, nullptr, "L", key);
    auto high_value = remote(high, 0, base, nullptr, "H", key);
    ItemPtr l = nullptr;
    ItemPtr h = nullptr;
    if (low_first) {
      l = txn.integrate_item(std::move(low_value));
      h = txn.integrate_item(std::move(high_value));
    } else {
      h = txn.integrate_item(std::move(high_value));
      l = txn.integrate_item(std::move(low_value));
    }
    BranchPtr t = txn.store().get_root_type("t");
    // In either order the higher client's value is current, and both other values are deleted.
    EXPECT_EQ(t->get("k"), h) << low_first;
    EXPECT_FALSE(h->is_deleted());
    EXPECT_TRUE(l->is_deleted());
    EXPECT_TRUE(base->is_deleted());
  }
}

TEST(IntegrateTest, AnItemWithoutAFindableParentBecomesAGcRange) {
  Doc doc = local_doc();
  TransactionMut txn = doc.transact_mut();
  const ClientID other = ClientID::from_number(4);
  // The parent ID points at a clock that is not stored, so no parent can be found.
  auto orphan = Item::make(ID(other, 0), nullptr, std::nullopt, nullptr, std::nullopt,
                           TypePtr::id(ID(other, 99)), nullptr, ItemContent::string("abc"));
  EXPECT_EQ(txn.integrate_item(std::move(orphan)), nullptr);
  // An empty TypePtr gives no parent at all.
  auto unknown = Item::make(ID(other, 3), nullptr, std::nullopt, nullptr, std::nullopt, TypePtr(),
                            nullptr, ItemContent::string("de"));
  EXPECT_EQ(txn.integrate_item(std::move(unknown)), nullptr);
  const ClientBlockList& list = *txn.store().blocks.get_client(other);
  // Both items are kept as GC blocks, ending at clock 5. Their clocks count as both inserted and
  // deleted.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].is_gc());
  EXPECT_EQ(list[1].end(), 5u);
  EXPECT_EQ(txn.delete_set, (IdSet{{other, IdRanges{{0, 5}}}}));
  EXPECT_EQ(txn.inserted_ranges, (IdSet{{other, IdRanges{{0, 5}}}}));
}

TEST(IntegrateTest, DeletedRunsAndItemsUnderDeletedParentsArriveDeleted) {
  Doc doc = local_doc();
  BranchPtr root = doc.get_or_insert_root("m", TypeRef::map());
  TransactionMut txn = doc.transact_mut();
  const ClientID other = ClientID::from_number(4);
  // A run of 3 deleted clocks from another client arrives already deleted and adds nothing to
  // block_len.
  auto run = Item::make(ID(other, 0), nullptr, std::nullopt, nullptr, std::nullopt,
                        TypePtr::branch(root), nullptr, ItemContent::deleted(3));
  ItemPtr deleted = txn.integrate_item(std::move(run));
  ASSERT_NE(deleted, nullptr);
  EXPECT_TRUE(deleted->is_deleted());
  EXPECT_EQ(root->block_len, 0u);

  ItemPtr holder = set_key(txn, root, "child", nested_map());
  txn.delete_item(holder);
  // holder is deleted, so an item appended under its branch is deleted as soon as it is created.
  ItemPtr late = append(txn, holder->content.as_branch(), "x");
  EXPECT_TRUE(late->is_deleted());
  // holder (clock 0) and late (clock 1) are adjacent, so kLocal's deletions form one range.
  EXPECT_EQ(txn.delete_set.find(kLocal)->size(), 1u);
}

}  // namespace
}  // namespace crdt::testing
