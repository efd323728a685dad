/*
 * Tests the pass that deletes redundant format items from a text. It is exercised four ways: a
 * direct call after a deletion, a direct call on freshly appended formats, a single gap between
 * two formats of one key, and the automatic pass that runs when updates from another replica
 * arrive. Each test builds the item list by hand with append, runs the cleanup, and compares the
 * surviving live formats, in document order, with the expected "key=value" strings.
 */
#include "crdt/text_cleanup.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared_types_fixture.h"

namespace crdt::testing {
namespace {

// Wraps the key in a shared string so that tests can pass plain literals.
ItemContent format(std::string_view key, Any value) {
  return ItemContent::format(make_shared_string(key), std::move(value));
}

// The live format items of a text, as "key=value".
std::vector<std::string> live_formats(BranchPtr text) {
  std::vector<std::string> out;
  // Follows the right links from start, so the output keeps document order; deleted items are
  // still visited here and dropped on the next line.
  for (ItemPtr item = text->start; item != nullptr; item = item->right) {
    // Deleted items are skipped first; for content that is not a format, as_format yields null, so
    // text and embeds are left out as well.
    const FormatContent* f = item->is_deleted() ? nullptr : item->content.as_format();
    if (f != nullptr) out.push_back(*f->key + "=" + f->value.to_string());
  }
  return out;
}

// Only the client id is fixed and the guid stays random; the cleanup flag is what separates the
// two target replicas in the last test.
Doc doc_with_cleanup(uint64_t client, bool cleanup) {
  Options options = Options::with_random_ids();
  options.client_id = ClientID::from_number(client);
  options.cleanup_formatting = cleanup;
  return Doc(options);
}

// The list is "a", b=1, b=2, embed, "c"; after the embed is deleted and cleanup runs, only b=2 is
// left, because b=1 is overridden before any visible content follows it.
TEST(CleanupTest, DeletedItemLeavesOnlyTheLastFormatOfAKeyNextToIt) {
  Doc doc = make_doc(1);
  BranchPtr text = doc.get_or_insert_root("t", TypeRef::text());
  ItemPtr embed;
  {
    auto txn = doc.transact_mut();
    append(txn, text, ItemContent::string("a"));
    append(txn, text, format("b", 1));
    append(txn, text, format("b", 2));
    embed = append(txn, text, ItemContent::embed(Any("z")));
    append(txn, text, ItemContent::string("c"));
  }
  auto txn = doc.transact_mut();
  txn.delete_item(embed);
  // Runs in the same transaction as the delete, so the deletion is among the changes the pass
  // looks at.
  cleanup_text_formatting(txn);
  EXPECT_EQ(live_formats(text), std::vector<std::string>{"b=2"});
}

// Both b=null and i=true disappear, and i=false is kept because it is the value in force when "x"
// begins.
TEST(CleanupTest, TextWithNewFormatsIsCleanedInFull) {
  Doc doc = make_doc(1);
  BranchPtr text = doc.get_or_insert_root("t", TypeRef::text());
  auto txn = doc.transact_mut();
  append(txn, text, format("b", Any::null()));  // the value in force already
  append(txn, text, format("i", true));         // overridden before any text
  append(txn, text, format("i", false));
  append(txn, text, ItemContent::string("x"));
  cleanup_text_formatting(txn);
  EXPECT_EQ(live_formats(text), std::vector<std::string>{"i=false"});
}

TEST(CleanupTest, GapRestoresTheStartValueOfADeletedFormat) {
  // The gap F1 F2 "x" with current at F2: F1 is overridden by F2 and deleted, so
  // at F2 its key is back to what it was at the start of the gap.
  struct Case {
    const char* name;
    // start holds the attributes at the beginning of the gap; current is the running attribute set
    // passed by reference, shown before and after the call.
    FormatAttributes start;
    Any value;  // of both F1 and F2
    FormatAttributes current_before;
    FormatAttributes current_after;
  };
  const SharedString b = make_shared_string("b");
  // Case one has b unset at the start and b=true in force after F2, so current drops b. Case two
  // has b=true at the start and two null formats, so current gets b=true back.
  Case cases[] = {
      {"unset at start", {}, Any(true), {{b, Any(true)}}, {}},
      {"set at start", {{b, Any(true)}}, Any::null(), {}, {{b, Any(true)}}},
  };
  for (Case& c : cases) {
    Doc doc = make_doc(1);
    BranchPtr text = doc.get_or_insert_root("t", TypeRef::text());
    auto txn = doc.transact_mut();
    ItemPtr f1 = append(txn, text, ItemContent::format(b, c.value));
    ItemPtr f2 = append(txn, text, ItemContent::format(b, c.value));
    append(txn, text, ItemContent::string("x"));
    // A mutable copy, because cleanup_formatting_gap writes the restored attributes into it.
    FormatAttributes current = c.current_before;
    cleanup_formatting_gap(txn, f1, f2, c.start, current);
    EXPECT_TRUE(f1->is_deleted()) << c.name;
    EXPECT_FALSE(f2->is_deleted()) << c.name;
    EXPECT_EQ(current, c.current_after) << c.name;
  }
}

// The source has cleanup enabled, yet its own local edit keeps both formats, as the first check
// shows. The two targets receive the same update and differ only in their flag.
TEST(CleanupTest, CommitCleansOnlyRemoteChangesWithTheOptionOn) {
  // Two formats of one key before the text: the earlier is redundant.
  Doc source = doc_with_cleanup(1, true);
  BranchPtr text = source.get_or_insert_root("t", TypeRef::text());
  {
    auto txn = source.transact_mut();
    append(txn, text, format("b", 1));
    append(txn, text, format("b", 2));
    append(txn, text, ItemContent::string("x"));
  }
  EXPECT_EQ(live_formats(text), (std::vector<std::string>{"b=1", "b=2"})) << "local edit";

  struct Case {
    bool cleanup;
    std::vector<std::string> expected;
  } cases[] = {
      {false, {"b=1", "b=2"}},
      {true, {"b=2"}},
  };
  for (const Case& c : cases) {
    Doc target = doc_with_cleanup(2, c.cleanup);
    // The target receives the source's blocks as a remote update, which is the case the
    // commit-time pass handles.
    testing::sync(source, target);
    BranchPtr copied = target.get_or_insert_root("t", TypeRef::text());
    EXPECT_EQ(live_formats(copied), c.expected) << c.cleanup;
  }
}

}  // namespace
}  // namespace crdt::testing
