/*
 * Tests the layer index keys that order canvas objects. next_index gives the key that follows one
 * key. next_element_index scans a document's element and block maps for the largest key and
 * returns the key after it. LayerKeys hands out a run of keys. Keys are a head letter followed by
 * an integer part in the digits 0-9, A-Z, a-z, and the head fixes how many digits there are.
 */
#include "canvas/layer_index.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "canvas/canvas_doc.h"
#include "crdt/transaction.h"

namespace ostrel::canvas {
namespace {

using testing::canvas_doc;
using testing::put_block;
using testing::put_map;

// Head 'a' takes one digit, 'b' two, up to 'z' with 26; 'Z' takes one, 'Y' two, down to 'A' with
// 26. An overflowing integer moves the head, so "az" carries into "b00" and "Zz" into "a0".
// Anything after the integer is dropped before incrementing, so "a0V" gives "a1".
TEST(NextIndex, FollowsEveryKeyWithCarryAndHeadChanges) {
  struct Case {
    std::string key;
    std::string next;
  };
  const Case cases[] = {
      {"a0", "a1"},
      {"a9", "aA"},
      {"aZ", "aa"},
      {"ay", "az"},
      {"az", "b00"},
      {"b0z", "b10"},
      {"Zy", "Zz"},
      {"Zz", "a0"},
      {"Yzz", "Z0"},
      {"A" + std::string(26, 'z'), "B" + std::string(25, '0')},
      {"a0V", "a1"},
      {"a1Vxyz", "a2"},
      {"y" + std::string(25, 'z'), "z" + std::string(26, '0')},
  };
  for (const Case& c : cases) {
    auto next = next_index(c.key);
    ASSERT_TRUE(next) << c.key << ": " << next.error().chain();
    EXPECT_EQ(*next, c.next) << c.key;
  }
  // With no key at all, the first key is "a0".
  EXPECT_EQ(next_index(std::nullopt).value(), "a0");
}

TEST(NextIndex, RefusesMalformedAndExhaustedKeysNamingThem) {
  struct Case {
    std::string key;
    std::string message;
  };
  // Head 'z' followed by 26 'z' digits is the largest possible integer, so no key follows it, even
  // with a fraction appended.
  const std::string last = "z" + std::string(26, 'z');
  // Digit-count mismatches ("b0", "a") and trailing characters are invalid, while a head outside
  // the letters is unsupported, including a multi-byte character.
  const Case cases[] = {
      {"", "Empty canvas layer index"},
      {"b0", "Invalid canvas layer index: b0"},
      {"a0-", "Invalid canvas layer index: a0-"},
      {"a0 ", "Invalid canvas layer index: a0 "},
      {"a", "Invalid canvas layer index: a"},
      {"5", "Unsupported canvas layer index: 5"},
      {"~a0", "Unsupported canvas layer index: ~a0"},
      {"\xc3\xa9", "Unsupported canvas layer index: \xc3\xa9"},
      {last, "Canvas layer index exhausted"},
      {last + "V", "Canvas layer index exhausted"},
  };
  for (const Case& c : cases) {
    auto next = next_index(c.key);
    ASSERT_FALSE(next) << c.key;
    EXPECT_EQ(next.error().chain(), c.message);
  }
}

// Next key over the elements' "index" and the blocks' "prop:index" of a document.
Result<std::string> next_for(const testing::CanvasDoc& canvas) {
  // The read transaction lives only for the scan, so later writes can open their own.
  const crdt::Transaction txn = canvas.doc.transact();
  return next_element_index(txn, canvas.elements);
}

// The index is an Any so that tests can also store values that are not text.
void put_element(const testing::CanvasDoc& canvas, const std::string& id, crdt::Any index) {
  put_map(canvas.doc, canvas.elements, id, crdt::MapPrelim{{"index", std::move(index)}});
}

TEST(NextElementIndex, TakesTheLargestKeyOfElementsAndBlocks) {
  auto canvas = canvas_doc();
  // An empty canvas gives the first key.
  EXPECT_EQ(next_for(canvas).value(), "a0");
  put_element(canvas, "e1", "a1");
  put_element(canvas, "e2", "Zz");
  put_block(canvas, "f1", "ostrel:frame", "a3");
  // "a3" on a block beats "a1" and "Zz" on elements, so both maps are pooled and "a4" follows.
  EXPECT_EQ(next_for(canvas).value(), "a4");

  auto other = canvas_doc(testing::Container::kBare);
  put_element(other, "e1", "b00");
  put_block(other, "note", "ostrel:note", "az");  // every block counts, not only canvas blocks
  put_block(other, "plain", "ostrel:paragraph");
  // "b00" outranks "az", and a block without an index adds nothing.
  EXPECT_EQ(next_for(other).value(), "b01");
}

TEST(NextElementIndex, SkipsDeletedEntriesAndValuesThatAreNotMaps) {
  auto canvas = canvas_doc();
  put_element(canvas, "e1", "a5");
  put_element(canvas, "gone", "y0");
  {
    crdt::TransactionMut txn = canvas.doc.transact_mut();
    canvas.elements.remove(txn, "gone");
    // "plain" is stored as a plain Any map rather than a nested map, so the scan skips it, and
    // "gone" is deleted; only "a5" remains.
    canvas.elements.insert(txn, "plain", crdt::Any(crdt::Any::Map{{"index", "x0"}}));
  }
  EXPECT_EQ(next_for(canvas).value(), "a6");
}

// A malformed largest key blocks every new object until it is changed; below the
// largest valid key it does no harm.
TEST(NextElementIndex, MalformedLargestKeyFailsAndNumbersCountAsText) {
  auto canvas = canvas_doc();
  put_element(canvas, "e1", "a0");
  // "~x" sorts above "a0" byte by byte, so it is the largest key and is refused.
  put_element(canvas, "bad", "~x");
  EXPECT_EQ(next_for(canvas).error().chain(), "Unsupported canvas layer index: ~x");

  auto numbered = canvas_doc();
  // The integer 5 is read as the text "5" and refused as unsupported.
  put_element(numbered, "e1", crdt::Any::integer(5));
  EXPECT_EQ(next_for(numbered).error().chain(), "Unsupported canvas layer index: 5");
  // "a0" sorts above "5", so the bad key is no longer the largest and "a1" follows.
  put_element(numbered, "e2", "a0");
  EXPECT_EQ(next_for(numbered).value(), "a1");
}

// A run of new objects scans once: each later key follows the one before it, as a
// fresh scan after writing that key would find, across a change of head too.
TEST(LayerKeys, EachKeyFollowsThePreviousOneAsAFreshScanWould) {
  struct Case {
    const char* largest;  // none: a canvas without keys
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {nullptr, {"a0", "a1", "a2"}},
      {"Zy", {"Zz", "a0", "a1"}},
      {"az", {"b00", "b01", "b02"}},
  };
  for (const Case& c : cases) {
    auto canvas = canvas_doc();
    if (c.largest != nullptr) put_element(canvas, "old", c.largest);
    // A single LayerKeys serves the whole run; it is never rebuilt between calls.
    LayerKeys keys;
    for (size_t i = 0; i < c.keys.size(); ++i) {
      std::string key;
      {
        const crdt::Transaction txn = canvas.doc.transact();
        // The read transaction must close before put_element writes.
        key = keys.next(txn, canvas.elements).value();
      }
      EXPECT_EQ(key, c.keys[i]) << (c.largest ? c.largest : "none") << " #" << i;
      // The fresh scan runs before the write, so it sees every earlier key and none of the one
      // just handed out.
      EXPECT_EQ(next_for(canvas).value(), key) << "a scan before the write agrees";
      put_element(canvas, "new" + std::to_string(i), key);
    }
  }
}

}  // namespace
}  // namespace ostrel::canvas
