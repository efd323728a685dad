/*
 * Checks where find_utf8_error reports the first broken sequence and its wording, and how
 * to_text_lossy replaces broken bytes.
 */
#include "support/utf8_text.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(Utf8Text, FindsWhereAndHowTheBytesBreak) {
  struct Case {
    std::string bytes;
    std::optional<std::string> message;
  };
  // A lead byte that can never start a valid sequence (overlong, surrogate, above the maximum)
  // counts as a 1-byte fault; a sequence cut short by a byte that does not continue it counts the
  // bytes read so far; one cut off by the end of input is "incomplete".
  const Case cases[] = {
      {"", std::nullopt},
      {"plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt},
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},        // overlong lead
      {"a\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"},   // overlong 3-byte
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},    // surrogate
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"ok\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xF0", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const Case& c : cases) {
    const auto fault = find_utf8_error(c.bytes);
    ASSERT_EQ(fault.has_value(), c.message.has_value()) << c.bytes;
    if (fault) {
      EXPECT_EQ(fault->message(), *c.message) << c.bytes;
    }
  }
}

TEST(Utf8Text, LossyFormReplacesEachBrokenSequence) {
  EXPECT_EQ(to_text_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
  // The literal is split so that "b" is not read as a further hex digit of \xFE; each bad byte
  // becomes its own three-byte replacement character.
  EXPECT_EQ(to_text_lossy("a\xFF\xFE" "b"), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
  EXPECT_EQ(to_text_lossy("\xE2\x82x"), "\xEF\xBF\xBDx");
  // A sequence cut off by the end becomes a single replacement character, not one for each byte.
  EXPECT_EQ(to_text_lossy("end\xF0\x9F"), "end\xEF\xBF\xBD");
}

}  // namespace
}  // namespace ostrel
