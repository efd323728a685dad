/*
 * Tests text_window, which cuts a page of at most max_chars Unicode scalar values from UTF-8 text,
 * starting at a scalar offset. It reports the page text, the total scalar count, the end offset
 * and, when text remains, next_offset, with has_more mirroring it. The second test chains pages
 * through next_offset and requires them to rebuild the text byte for byte.
 */
#include "documents/text_window.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace ostrel::documents {
namespace {

// Offsets and lengths at the top of uint64_t must not wrap. Offset kMax yields end kMax, and
// max_chars kMax from offset 9 yields end 10.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

TEST(TextWindow, PagesThroughScalarValues) {
  struct Case {
    std::string text;
    uint64_t offset;
    uint64_t max_chars;
    std::string window;
    uint64_t total;
    uint64_t end;
    std::optional<uint64_t> next_offset;
  };
  const std::string ten = "0123456789";
  const std::string wide = "a\U0001F600\u00e9\u20acb";  // five scalar values, eleven bytes
  // Offsets count scalar values, not bytes. On the wide text, offset 1 with one char returns the
  // four-byte emoji, and the end becomes 2. An offset past the text returns an empty page whose
  // end is the offset itself (25 stays 25), not the total.
  const Case cases[] = {
      {ten, 0, 4, "0123", 10, 4, 4},
      {ten, 8, 4, "89", 10, 10, std::nullopt},
      {ten, 6, 4, "6789", 10, 10, std::nullopt},
      {ten, 0, 10, ten, 10, 10, std::nullopt},
      {ten, 10, 4, "", 10, 10, std::nullopt},
      {ten, 25, 4, "", 10, 25, std::nullopt},
      {ten, kMax, 4, "", 10, kMax, std::nullopt},
      {ten, 9, kMax, "9", 10, 10, std::nullopt},
      {"", 0, 1, "", 0, 0, std::nullopt},
      {wide, 0, 2, "a\U0001F600", 5, 2, 2},
      {wide, 1, 1, "\U0001F600", 5, 2, 2},
      {wide, 2, 2, "\u00e9\u20ac", 5, 4, 4},
      {wide, 4, 100000, "b", 5, 5, std::nullopt},
  };
  for (const Case& c : cases) {
    const TextWindow window = text_window(c.text, c.offset, c.max_chars);
    EXPECT_EQ(window.text, c.window) << c.text << " @" << c.offset;
    EXPECT_EQ(window.total_chars, c.total) << c.text << " @" << c.offset;
    EXPECT_EQ(window.end, c.end) << c.text << " @" << c.offset;
    EXPECT_EQ(window.has_more, c.next_offset.has_value()) << c.text << " @" << c.offset;
    EXPECT_EQ(window.next_offset, c.next_offset) << c.text << " @" << c.offset;
  }
}

TEST(TextWindow, ConsecutiveWindowsRebuildTheText) {
  const std::string text = "# Title\n\nΑβγ \U0001F600 Straße 日本語 \u20ac.";
  std::string rebuilt;
  uint64_t offset = 0;
  for (;;) {
    // Pages of three scalars each cross the multi-byte letters and the emoji. The loop stops on
    // the first page without next_offset.
    const TextWindow window = text_window(text, offset, 3);
    rebuilt += window.text;
    if (!window.next_offset) break;
    offset = *window.next_offset;
  }
  EXPECT_EQ(rebuilt, text);
}

}  // namespace
}  // namespace ostrel::documents
