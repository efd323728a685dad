#include "documents/unicode_text.h"

#include <string>

#include <gtest/gtest.h>

namespace ostrel::documents {
namespace {

TEST(TrimWhiteSpace, RemovesWhiteSpacePropertyCharactersAtBothEnds) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r a \u0085", "a"},
      {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u3000", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space: not White_Space
      {"\ufeffx", "\ufeffx"},              // byte order mark: not White_Space
      {"   ", ""},
      {"", ""},
      {"\xff \xff", "\xff \xff"},  // ill-formed bytes are kept
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.expected) << c.text;
}

TEST(LowerCase, UsesTheDefaultFullMappingNotFolding) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"STRASSE", "strasse"},
      {"Straße", "straße"},  // ß has no lowercase change; folding would give "ss"
      {"ΟΔΟΣ", "οδος"},
      {"ΟΔΟΣ ΣΟΦΟΣ.", "οδος σοφος."},
      {"Σ", "σ"},  // no cased letter before it: not final
      {"ΑΣ'Α", "ασ'α"},
      {"İstanbul", "i\u0307stanbul"},  // full mapping, no Turkish rule
      {"IJK", "ijk"},                  // no Turkish dotless i in the root locale
      {"ǅ", "ǆ"},
      {"ΑΣ\xff", "ας\xff"},
      {"ABCΣ", "abcς"},  // an ASCII letter before it makes the sigma final
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(lower_case(c.text), c.expected) << c.text;
}

TEST(LowerCase, ChangesOnlyTheCapitalLettersOfAscii) {
  std::string ascii;
  std::string expected;
  for (int c = 0; c < 0x80; ++c) {
    ascii += static_cast<char>(c);
    expected += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  EXPECT_EQ(lower_case(ascii), expected);
  EXPECT_EQ(lower_case(ascii + "\u00C9"), expected + "\u00E9");
}

TEST(LowerCase, KeepsFinalSigmaContextAcrossLongTexts) {
  std::string text;
  std::string expected;
  while (text.size() < (size_t{3} << 20)) {
    text += "ΟΔΟΣ ";
    expected += "οδος ";
  }
  EXPECT_EQ(lower_case(text), expected);

  std::string unbroken(size_t{5} << 20, 'A');
  EXPECT_EQ(lower_case(unbroken), std::string(unbroken.size(), 'a'));
}

TEST(Contains, MatchesByteExactSubstrings) {
  EXPECT_TRUE(contains("project plan", "plan"));
  EXPECT_TRUE(contains("plan", "plan"));
  EXPECT_TRUE(contains("x", ""));
  EXPECT_FALSE(contains("straße", "strasse"));
  EXPECT_FALSE(contains("pla", "plan"));
  EXPECT_FALSE(contains("", "a"));
  const std::string repetitive(200000, 'a');
  EXPECT_FALSE(contains(repetitive, std::string(999, 'a') + "b"));
  EXPECT_TRUE(contains(repetitive + "b", std::string(999, 'a') + "b"));
}

TEST(ScalarValues, CountAndCutAtScalarBoundaries) {
  const std::string text = "a\u00e9\u20ac\U0001F600z";  // 1, 2, 3, 4 and 1 bytes
  EXPECT_EQ(scalar_count(text), 5u);
  EXPECT_EQ(scalar_count(""), 0u);
  EXPECT_EQ(scalar_prefix(text, 0), "");
  EXPECT_EQ(scalar_prefix(text, 3), "a\u00e9\u20ac");
  EXPECT_EQ(scalar_prefix(text, 4), "a\u00e9\u20ac\U0001F600");
  EXPECT_EQ(scalar_prefix(text, 100), text);
  // Each maximal ill-formed subpart is one unit: a lone trail byte, a truncated
  // three-byte sequence, an encoded surrogate (three single bytes).
  EXPECT_EQ(scalar_count("\x80"), 1u);
  EXPECT_EQ(scalar_count("\xe2\x82z"), 2u);
  EXPECT_EQ(scalar_count("\xed\xa0\x80"), 3u);
  EXPECT_EQ(scalar_prefix("\xe2\x82z", 1), "\xe2\x82");
}

}  // namespace
}  // namespace ostrel::documents
