/*
 * Checks that TextChunks gives back exactly what was appended, in order, whatever the sizes are,
 * and that move_into leaves it empty.
 */
#include "support/text_chunks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Whatever the sizes of the appends, joining gives their concatenation, and the
// size counts every byte.
TEST(TextChunks, JoinsAppendsOfEverySizeInOrder) {
  const size_t piece = TextChunks::kChunkBytes;
  // These sizes fall on either side of the chunk size: one byte short, exactly one chunk, and
  // several chunks with a remainder.
  const std::vector<std::vector<size_t>> cases = {
      {},
      {0},
      {1, 2, 3},
      {piece - 1, 1, 1},
      {piece, piece},
      {piece / 2, piece, 5},
      {3 * piece + 7, 2},
      {10, 3 * piece, 10},
  };
  for (const std::vector<size_t>& sizes : cases) {
    TextChunks chunks;
    std::string expected;
    char fill = 'a';
    for (const size_t size : sizes) {
      // Each append gets its own letter, so bytes that land out of order change the joined text.
      const std::string text(size, fill++);
      chunks.append(text);
      expected += text;
    }
    EXPECT_EQ(chunks.size(), expected.size());
    // The text starts with "head:" to show that move_into appends after what is already there.
    std::string joined = "head:";
    std::move(chunks).move_into(joined);
    EXPECT_EQ(joined, "head:" + expected) << sizes.size() << " appends";
  }
}

TEST(TextChunks, IsEmptyOnceMovedInto) {
  TextChunks chunks;
  chunks.append(std::string(TextChunks::kChunkBytes * 2, 'x'));
  std::string joined;
  std::move(chunks).move_into(joined);
  EXPECT_EQ(joined.size(), TextChunks::kChunkBytes * 2);
  // After move_into the chunks count zero bytes, and a second move_into adds nothing.
  EXPECT_EQ(chunks.size(), 0u);  // NOLINT(bugprone-use-after-move): emptied on purpose
  std::string again;
  std::move(chunks).move_into(again);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(again, "");
}

}  // namespace
}  // namespace ostrel
