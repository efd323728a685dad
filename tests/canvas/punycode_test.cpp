/*
 * Tests punycode_encode and punycode_decode, which convert between a label's code points and its
 * Punycode text without any "xn--" prefix. It checks round trips on the RFC 3492 samples and on
 * labels thousands of code points long. It also checks that decode refuses text that no valid
 * label encodes to and that encode refuses a label whose delta overflows.
 */
#include "canvas/punycode.h"

#include <string>

#include <gtest/gtest.h>

namespace ostrel::canvas {
namespace {

struct Sample {
  const char* name;
  std::u32string code_points;
  std::string punycode;
};

// The published samples of RFC 3492; Node's url.domainToASCII gives the same, lower-cased.
const Sample kSamples[] = {
    {"Arabic",
     U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628\u064A\u061F",
     "egbpdaj6bu4bxfgehfvwxn"},
    {"simplified Chinese", U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
    {"traditional Chinese", U"\u4ED6\u5011\u7232\u4EC0\u9EBD\u4E0D\u8AAA\u4E2D\u6587",
     "ihqwctvzc91f659drss3x8bo0yb"},
    {"Czech, capital kept", U"Pro\u010Dprost\u011Bnemluv\u00ED\u010Desky", "Proprostnemluvesky-uyb24dma41a"},
    {"basic code points between others", U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
    {"basic part beginning with a hyphen", U"\u5B89\u5BA4\u5948\u7F8E\u6075-with-SUPER-MONKEYS",
     "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
    {"Japanese", U"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067", "d9juau41awczczp"},
    {"basic code points alone", U"-> $1.00 <-", "-> $1.00 <--"},
    {"empty", U"", ""},
};

TEST(Punycode, EncodesAndDecodesThePublishedSamples) {
  for (const auto& sample : kSamples) {
    EXPECT_EQ(punycode_encode(sample.code_points), sample.punycode) << sample.name;
    EXPECT_EQ(punycode_decode(sample.punycode), sample.code_points) << sample.name;
  }
  // Decoding accepts upper-case digits, while encoding writes them in lower case.
  EXPECT_EQ(punycode_decode("IHQWCRB4CV8A8DQG056PQJYE"), kSamples[1].code_points) << "digits in upper case";
}

// Far past the 1000 code points and 2000 characters at which ICU's Punycode stops.
TEST(Punycode, RoundTripsLongLabels) {
  // Whole samples and a short hyphenated piece are appended alternately until at least 3000 code
  // points, mixing basic and non-basic ones.
  std::u32string mixed;
  for (int i = 0; mixed.size() < 3000; ++i) mixed += i % 3 == 0 ? kSamples[2].code_points : U"x-\u00E9";
  // The three labels are one non-basic code point followed by 3000 basic ones, 2500 copies of one
  // non-basic code point, and the mixed label.
  const std::u32string labels[] = {U"\u00E9" + std::u32string(3000, U'x'), std::u32string(2500, U'\u00DF'), mixed};
  for (const auto& label : labels) {
    const auto encoded = punycode_encode(label);
    ASSERT_TRUE(encoded) << label.size();
    EXPECT_EQ(punycode_decode(*encoded), label) << *encoded;
  }
}

TEST(Punycode, RefusesWhatNoLabelEncodes) {
  // Encode accepts these code points, so its outputs serve as decoder inputs that must be refused.
  const auto beyond_unicode = punycode_encode(std::u32string{char32_t{0x110000}});
  const auto surrogate = punycode_encode(std::u32string{char32_t{0xD800}});
  ASSERT_TRUE(beyond_unicode && surrogate);
  const std::pair<const char*, std::string> cases[] = {
      {"a basic code point that is not ASCII", "\xC3\xA9-zca"},
      {"a character that is no digit", "abc-d*f"},
      {"a lone delimiter", "-"},
      {"a number cut short", "abc-z"},
      {"a number past 32 bits", "99999999999999"},
      {"a code point past U+10FFFF", *beyond_unicode},
      {"a surrogate", *surrogate},
  };
  for (const auto& [name, input] : cases) EXPECT_EQ(punycode_decode(input), std::nullopt) << name;
  // With 4000 basic code points handled, the first delta is (0x10FFFF - 0x80) × 4001 = 1,113,983 ×
  // 4001 = 4,457,045,983, which exceeds 2^32 - 1.
  EXPECT_EQ(punycode_encode(std::u32string(4000, U'a') + U'\U0010FFFF'), std::nullopt) << "a delta past 32 bits";
}

}  // namespace
}  // namespace ostrel::canvas
