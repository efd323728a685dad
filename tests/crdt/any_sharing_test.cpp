/*
 * Checks that an Any holding text, bytes, an array or a map keeps that content in one shared box.
 * Copies and copy assignment point at the same box, moves hand it over and leave the source null,
 * and releasing one holder leaves the others intact. box_of reads the box's address through the
 * as_* accessors, so equal addresses across holders show sharing rather than a deep copy. Further
 * tests cover self-assignment, assigning a part of the value over itself, releasing copies on
 * several threads, factories adopting their argument's storage, and decode sizing arrays exactly.
 */
#include "crdt/any.h"

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace crdt {
namespace {

using Bytes = std::vector<uint8_t>;

// One value of each kind that lives in a box, plus a scalar and a nesting of boxes.
std::vector<Any> sample_values() {
  // The int and float entries have no box, so box_of yields nullptr for both holders and only the
  // value checks say anything about them.
  return {
      Any(int64_t{7}),
      Any(2.5),
      Any::string(std::string(40, 'x')),
      Any::buffer(Bytes{1, 2, 3}),
      Any::array({Any(1), Any("two"), Any::array({Any(3.0)})}),
      Any::map({{"k", Any("v")}, {"nested", Any::map({{"a", Any::array({Any(1)})}})}}),
  };
}

// The address of the shared text, bytes, array or map; nullptr for a scalar.
const void* box_of(const Any& value) {
  // Whichever accessor matches the held kind gives the box's address; a scalar matches none and
  // falls through to nullptr.
  if (auto* s = value.as_string()) return s;
  if (auto* b = value.as_buffer()) return b;
  if (auto* a = value.as_array()) return a;
  if (auto* m = value.as_map()) return m;
  return nullptr;
}

TEST(AnySharing, CopiesShareTheValueAndMovesLeaveTheSourceNull) {
  for (const Any& original : sample_values()) {
    SCOPED_TRACE(original.to_string());
    const Any expected = original;

    Any copy(original);
    EXPECT_EQ(copy, expected);
    EXPECT_EQ(box_of(copy), box_of(original));

    Any moved(std::move(copy));
    EXPECT_EQ(moved, expected);
    EXPECT_EQ(box_of(moved), box_of(original));
    EXPECT_TRUE(copy.is_null());  // NOLINT: the moved-from state is what is tested

    Any assigned = Any::string("replaced");
    assigned = original;
    EXPECT_EQ(assigned, expected);
    EXPECT_EQ(box_of(assigned), box_of(original));

    Any move_assigned = Any::array({Any("replaced")});
    move_assigned = std::move(assigned);
    EXPECT_EQ(move_assigned, expected);
    EXPECT_TRUE(assigned.is_null());  // NOLINT: the moved-from state is what is tested

    // Overwriting one holder with a scalar drops only that holder's share, so the original, still
    // holding the box, must compare equal to expected afterwards.
    Any scalar_over_box = original;
    scalar_over_box = Any(false);
    EXPECT_EQ(scalar_over_box, Any(false));
    EXPECT_EQ(original, expected);
  }
}

TEST(AnySharing, SelfAssignmentKeepsTheValue) {
  for (const Any& original : sample_values()) {
    SCOPED_TRACE(original.to_string());
    Any value = original;
    const Any& same = value;
    // Copy-assigning from a reference to itself must keep the shared box alive through the
    // assignment, so its address is unchanged.
    value = same;
    EXPECT_EQ(value, original);
    EXPECT_EQ(box_of(value), box_of(original));

    Any& alias = value;
    // Self move-assignment through an alias must leave the value in place, unlike the moved-from
    // checks above, which expect null.
    value = std::move(alias);
    EXPECT_EQ(value, original);
    EXPECT_EQ(box_of(value), box_of(original));
  }
}

// The value assigned lives inside the box that the assignment releases.
TEST(AnySharing, AssigningAPartOfTheValueItselfKeepsThePart) {
  Any value = Any::array({Any::map({{"k", Any("inner")}}), Any(1)});
  value = (*value.as_array())[0];
  EXPECT_EQ(value, Any::map({{"k", Any("inner")}}));

  value = Any::map({{"k", Any::buffer(Bytes{9})}});
  value = *value.get("k");
  EXPECT_EQ(value, Any::buffer(Bytes{9}));
}

TEST(AnySharing, CopiesMayBeReleasedOnOtherThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  Any::Array points;
  for (int k = 0; k < 64; ++k) points.push_back(Any::array({Any(k), Any(k * 0.5)}));
  const Any expected = Any::array(points);

  Any shared = Any::array(std::move(points));
  std::latch released(1);
  std::vector<std::jthread> threads;
  std::vector<int> matches(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // Each lambda captures its own copy, so the box gains eight holders on the main thread before
    // any worker runs; match binds to one slot of matches, which is never resized, so the
    // reference stays valid.
    threads.emplace_back([copy = shared, &expected, &released, &match = matches[t]] {
      released.wait();
      for (int round = 0; round < kRounds; ++round) {
        // Each round copies and drops holders of the same box on several threads at once, so the
        // holder count changes concurrently while the content must still read back whole.
        const Any inner = copy;
        const Any point = (*inner.as_array())[round % 64];
        if (inner == expected && point == (*expected.as_array())[round % 64]) ++match;
      }
    });
  }
  // The main thread lets go before the workers start, so a worker frees the box.
  shared = Any();
  released.count_down();
  // Destroying the jthreads joins them, so every worker has finished and released its copy before
  // matches is compared.
  threads.clear();
  EXPECT_EQ(matches, std::vector<int>(kThreads, kRounds));
}

TEST(AnySharing, FactoriesTakeTheirArgumentOverWithoutCopying) {
  std::string text(64, 't');
  const char* text_data = text.data();
  // Equal data pointers show the storage was moved in, not copied; 64 characters exceeds the
  // small-string buffer of common standard libraries, so the moved text keeps its heap pointer.
  EXPECT_EQ(Any::string(std::move(text)).as_string()->data(), text_data);

  Bytes bytes(64, 1);
  const uint8_t* bytes_data = bytes.data();
  EXPECT_EQ(Any::buffer(std::move(bytes)).as_buffer()->data(), bytes_data);

  Any::Array elements{Any(1), Any(2)};
  const Any* elements_data = elements.data();
  EXPECT_EQ(Any::array(std::move(elements)).as_array()->data(), elements_data);

  Any::Array implicit{Any(1)};
  const Any* implicit_data = implicit.data();
  EXPECT_EQ(Any(std::move(implicit)).as_array()->data(), implicit_data);

  Any::Map entries{{"k", Any(1)}};
  const Any* entry = &entries.begin()->second;
  EXPECT_EQ(Any::map(std::move(entries)).get("k"), entry);
}

// Every array in a decoded value holds exactly its elements: a loaded document
// keeps them for its whole life.
TEST(AnyDecode, ArraysHoldNoSpareCapacity) {
  const Any value = Any::array({Any::array({Any(1.5), Any(2.5)}), Any::array({Any(1), Any(2), Any(3)}),
                                Any::map({{"p", Any::array({Any(0), Any(1), Any(2), Any(3), Any(4)})}})});
  encoding::write::Buffer out;
  value.encode(out);
  const Bytes bytes = out.take();
  encoding::read::Cursor cursor(bytes);
  auto decoded = Any::decode(cursor);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(*decoded, value);

  const Any::Array& outer = *decoded->as_array();
  // Each capacity equals the count written: 3 for the outer array, then 2, 3 and 5 for the nested
  // ones.
  EXPECT_EQ(outer.capacity(), 3u);
  EXPECT_EQ(outer[0].as_array()->capacity(), 2u);
  EXPECT_EQ(outer[1].as_array()->capacity(), 3u);
  EXPECT_EQ(outer[2].get("p")->as_array()->capacity(), 5u);
}

}  // namespace
}  // namespace crdt
