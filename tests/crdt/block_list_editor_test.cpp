/*
 * Checks BlockListEditor, which removes index ranges of blocks from a ClientBlockList, against
 * erasing the same ranges from a plain vector of clock ranges. After every removal, the editor's
 * blocks and its find_index answer for each clock must equal those of a list built afresh from the
 * vector. Once the editor's scope closes, the underlying list must hold the same blocks. Removals
 * that reach outside the list must fault and change nothing.
 */
#include "crdt/block_list_editor.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "shared_types_fixture.h"

namespace crdt {
namespace {

const ClientID kClient = ClientID::from_number(1);

// One GC block's start clock and length, compared field by field.
struct Range {
  uint32_t clock;
  uint32_t len;

  bool operator==(const Range&) const = default;
};

// GC ranges of lengths 1, 2, ..., n, so that no two blocks look alike.
std::vector<Range> growing_ranges(uint32_t n) {
  // For n = 3 this gives {0,1}, {1,2}, {3,3}: clocks run on without gaps.
  std::vector<Range> ranges;
  uint32_t clock = 0;
  for (uint32_t len = 1; len <= n; ++len) {
    ranges.push_back({clock, len});
    clock += len;
  }
  return ranges;
}

ClientBlockList list_of(const std::vector<Range>& ranges) {
  ClientBlockList list;
  for (Range r : ranges) list.push_back(Block::gc(BlockRange{ID(kClient, r.clock), r.len}));
  return list;
}

// Templated so one helper reads both the editor and a plain list through size(), indexing, clock()
// and len().
template <class Blocks>
std::vector<Range> ranges_in(const Blocks& blocks) {
  std::vector<Range> ranges;
  for (size_t i = 0; i < blocks.size(); ++i) ranges.push_back({blocks[i].clock(), blocks[i].len()});
  return ranges;
}

// Each step's removal, seen through the editor, must leave what erasing the same
// blocks from a plain list leaves: the same blocks at the same indices, and the
// same answer from find_index for every clock.
TEST(BlockListEditorTest, RemovalsInAnyOrderMatchErasingFromAList) {
  struct Case {
    const char* name;
    std::vector<std::pair<size_t, size_t>> removals;
  };
  // Each pair is a half-open [first, last) of indices into the list as it stands after the
  // previous removals; {4, 4} removes nothing.
  const Case cases[] = {
      {"right to left", {{8, 10}, {5, 7}, {2, 3}, {1, 2}}},
      {"leftwards, then back to the right", {{6, 8}, {3, 5}, {3, 4}, {5, 6}}},
      {"left to right", {{0, 1}, {0, 1}, {3, 5}, {6, 7}}},
      {"over the gap", {{4, 6}, {2, 7}}},
      {"nothing, then everything", {{4, 4}, {0, 10}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Range> expected = growing_ranges(12);
    // With twelve ranges the last starts at 66 with length 12, so the probe runs to clock 78, one
    // past the last held clock.
    const uint32_t end_clock = expected.back().clock + expected.back().len;
    ClientBlockList list = list_of(expected);
    {
      // The list itself is checked only after this scope closes and the editor is gone.
      BlockListEditor editor(list);
      for (auto [first, last] : c.removals) {
        editor.remove(first, last);
        expected.erase(expected.begin() + static_cast<ptrdiff_t>(first),
                       expected.begin() + static_cast<ptrdiff_t>(last));
        ASSERT_EQ(ranges_in(editor), expected) << "after removing [" << first << ", " << last << ")";
        ClientBlockList reference = list_of(expected);
        for (uint32_t clock = 0; clock <= end_clock; ++clock) {
          EXPECT_EQ(editor.find_index(clock), reference.find_index(clock)) << "clock " << clock;
        }
      }
    }
    EXPECT_EQ(ranges_in(list), expected);
  }
}

TEST(BlockListEditorTest, RemovingOutsideTheListFaultsAndLeavesItWhole) {
  const std::vector<Range> ranges = growing_ranges(5);
  ClientBlockList list = list_of(ranges);
  {
    BlockListEditor editor(list);
    // After this the list has four blocks, so [2, 1), with first past last, and [0, 5), past the
    // end, both fault.
    editor.remove(3, 4);
    testing::expect_fault([&] { editor.remove(2, 1); }, "Cannot remove blocks outside the list");
    testing::expect_fault([&] { editor.remove(0, 5); }, "Cannot remove blocks outside the list");
    EXPECT_EQ(editor.size(), 4u);
  }
  EXPECT_EQ(ranges_in(list), (std::vector<Range>{ranges[0], ranges[1], ranges[2], ranges[4]}));
}

}  // namespace
}  // namespace crdt
