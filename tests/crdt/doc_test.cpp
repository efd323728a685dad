/*
 * Tests the document handle. It covers random client ids and guids, the UUID formatting helper,
 * the map form of the options, equality by guid and the display string, store settings taken from
 * the options, lookup and typing of root types, client and collection assignment, and destroying a
 * subdocument held in a parent's item. Documents are built from Options, either with random ids or
 * with a fixed client and guid through doc_with.
 */
#include "crdt/doc.h"

#include <gtest/gtest.h>

#include "crdt/any.h"
#include "crdt/store.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"

namespace crdt {
namespace {

// Only the client and guid are fixed; every other option keeps its with_random_ids value.
Doc doc_with(uint64_t client, std::string guid) {
  Options options = Options::with_random_ids();
  options.client_id = ClientID::from_number(client);
  options.guid = make_shared_string(guid);
  return Doc(options);
}

TEST(DocTest, NewDocumentsDrawDistinctClientIdsAndVersion4Guids) {
  Doc a;
  Doc b;
  EXPECT_NE(a.client_id(), b.client_id());
  EXPECT_NE(*a.guid(), *b.guid());
  for (const Doc& doc : {a, b}) {
    const std::string& guid = *doc.guid();
    // The guid must be 36 characters with the version character 4 and a variant character from
    // "89ab".
    ASSERT_EQ(guid.size(), 36u);
    EXPECT_EQ(guid[14], '4');
    EXPECT_NE(std::string("89ab").find(guid[19]), std::string::npos);
    EXPECT_EQ(doc.client_id().raw() >> 53, 0x7FFu);
  }
}

// The second argument gives the first 16 hex digits and the first argument the last 16. The
// version nibble is forced to 4 and the variant nibble gets its top bits set. For example, 3210
// becomes 4210, 0123 becomes 8123, and a nibble of f becomes b.
TEST(DocTest, UuidV4FromSetsVersionAndVariantBits) {
  EXPECT_EQ(uuid_v4_from(0, 0), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(uuid_v4_from(UINT64_MAX, UINT64_MAX), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(uuid_v4_from(0x0123456789abcdefULL, 0xfedcba9876543210ULL),
            "fedcba98-7654-4210-8123-456789abcdef");
}

// skip_gc false shows as gc true. The default offset kind maps to encoding 1 and kUtf16 to 0.
// collectionId appears only once a collection is set.
TEST(DocTest, OptionsMapForm) {
  Options options = Options::with_random_ids();
  EXPECT_EQ(options.as_any(), Any(Any::Map{{"gc", Any(true)},
                                           {"encoding", Any(1)},
                                           {"autoLoad", Any(false)},
                                           {"shouldLoad", Any(true)}}));
  options.offset_kind = OffsetKind::kUtf16;
  options.skip_gc = true;
  options.collection_id = make_shared_string("c");
  EXPECT_EQ(options.as_any(), Any(Any::Map{{"gc", Any(false)},
                                           {"collectionId", Any("c")},
                                           {"encoding", Any(0)},
                                           {"autoLoad", Any(false)},
                                           {"shouldLoad", Any(true)}}));
}

TEST(DocTest, EqualityGoesByGuidAndDisplayShowsClientAndGuid) {
  // Differing client ids do not affect equality; only the guid does.
  EXPECT_EQ(doc_with(1, "g"), doc_with(2, "g"));
  EXPECT_NE(doc_with(1, "g"), doc_with(1, "h"));
  EXPECT_EQ(doc_with(42, "g").to_string(), "Doc(id: 42, guid: g)");
}

TEST(DocTest, StoreTakesClientAndFlagsFromTheOptions) {
  Options options = Options::with_random_ids();
  options.client_id = ClientID::from_number(9);
  options.offset_kind = OffsetKind::kUtf16;
  options.skip_gc = true;
  Doc doc(options);
  Transaction txn = doc.transact();
  EXPECT_EQ(txn.store().client_id, ClientID::from_number(9));
  EXPECT_EQ(txn.store().offset_kind, OffsetKind::kUtf16);
  EXPECT_TRUE(txn.store().skip_gc);
  // A document built directly has no parent store.
  EXPECT_EQ(txn.store().parent, nullptr);
}

// Looking a root up by name does not create it, and a repeated get_or_insert_root returns the same
// branch, named after the key.
TEST(DocTest, RootTypesAreFoundByNameAndCreatedOnlyOnRequest) {
  Doc doc;
  {
    Transaction txn = doc.transact();
    EXPECT_EQ(txn.store().get_root_type("meta"), nullptr);
    EXPECT_TRUE(txn.store().types.empty());
  }
  BranchPtr meta = doc.get_or_insert_root("meta", TypeRef::map());
  EXPECT_EQ(doc.get_or_insert_root("meta", TypeRef::map()), meta);
  EXPECT_EQ(meta->type_ref.kind, TypeKind::kMap);
  ASSERT_TRUE(meta->name);
  EXPECT_EQ(*meta->name, "meta");
  Transaction txn = doc.transact();
  EXPECT_EQ(txn.store().get_root_type("meta"), meta);
}

TEST(DocTest, AnUndefinedRootTakesItsFirstTypedKindAndKeepsIt) {
  Doc doc;
  {
    TransactionMut txn = doc.transact_mut();
    txn.store().get_or_create_root_type(make_shared_string("r"), TypeRef::undefined());
  }
  // A root created with the undefined type takes the first typed kind requested. A later request
  // for another kind returns the same branch and leaves its kind as map.
  BranchPtr root = doc.get_or_insert_root("r", TypeRef::map());
  EXPECT_EQ(root->type_ref.kind, TypeKind::kMap);
  EXPECT_EQ(doc.get_or_insert_root("r", TypeRef::array()), root);
  EXPECT_EQ(root->type_ref.kind, TypeKind::kMap);
  BranchPtr el = doc.get_or_insert_root("x", TypeRef::xml_element(make_shared_string("p")));
  ASSERT_TRUE(el->type_ref.tag);
  EXPECT_EQ(*el->type_ref.tag, "p");
}

// The first call sets both client and collection. The second changes the client but keeps
// collection "c1".
TEST(DocTest, SetClientAndCollectionKeepsAnOwnCollection) {
  Doc doc;
  doc.set_client_and_collection(ClientID::from_number(5), make_shared_string("c1"));
  EXPECT_EQ(doc.client_id(), ClientID::from_number(5));
  EXPECT_EQ(*doc.options()->collection_id, "c1");
  doc.set_client_and_collection(ClientID::from_number(6), make_shared_string("c2"));
  EXPECT_EQ(doc.client_id(), ClientID::from_number(6));
  EXPECT_EQ(*doc.options()->collection_id, "c1");
}

}  // namespace
}  // namespace crdt

namespace crdt {
namespace {

TEST(DocTest, DestroyLeavesAFreshUnloadedDocumentInTheParentsItem) {
  Doc parent;
  BranchPtr list = parent.get_or_insert_root("list", TypeRef::array());
  Doc sub;
  TransactionMut txn = parent.transact_mut();
  ItemPosition position;
  position.parent = TypePtr::branch(list);
  ItemPtr item = txn.create_item(position, ItemContent::doc(std::nullopt, sub), nullptr);
  ASSERT_NE(item, nullptr);
  // Cleared after creating the item so that the checks below see only what destroy records.
  txn.subdoc_changes.reset();

  // destroy puts a new Doc object at another address into the item. It is equal to sub by guid, is
  // not set to load, and is recorded as both added and removed. The old handle ends with no parent
  // store.
  sub.destroy(&txn);
  const Doc& fresh = item->content.as_doc()->doc;
  EXPECT_NE(fresh.addr(), sub.addr());
  EXPECT_EQ(fresh, sub);
  EXPECT_FALSE(fresh.options()->should_load);
  ASSERT_TRUE(txn.subdoc_changes);
  EXPECT_TRUE(txn.subdoc_changes->added.contains(fresh.addr()));
  EXPECT_TRUE(txn.subdoc_changes->removed.contains(fresh.addr()));
  Transaction sub_read = sub.transact();
  EXPECT_EQ(sub_read.store().parent, nullptr);
}

}  // namespace
}  // namespace crdt
