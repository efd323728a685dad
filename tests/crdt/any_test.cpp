/*
 * Pins down Any's observable behaviour through table-driven cases. They cover the bytes encode
 * writes for each kind and decode reading them back, and the error decode reports for malformed,
 * truncated, oversized or too-deep input. Other tables cover equality across integer and float
 * forms, to_string output, conversion to and from nlohmann::json values, parsing JSON text with
 * positioned errors and a 127-level limit, compact JSON writing, and saturating_to_i64. The
 * helpers wrap a write buffer and a read cursor so each case states only a value and its bytes or
 * text.
 */
#include "crdt/any.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace crdt {
namespace {

using encoding::read::Cursor;
using encoding::read::Error;
using Bytes = std::vector<uint8_t>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

Bytes encode(const Any& value) {
  encoding::write::Buffer out;
  value.encode(out);
  return out.take();
}

encoding::read::Result<Any> decode(const Bytes& bytes) {
  Cursor cursor(bytes);
  return Any::decode(cursor);
}

std::string json_text(const Any& value) {
  std::string out;
  write_any_json(value, out);
  return out;
}

// Nested arrays: depth levels of "[", innermost empty.
std::string nested_json_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(AnyEncode, WritesTheTagAndPayloadOfEachKind) {
  // Integers within 32 bits share their tag with 0 and -1, but that range stops at -2147483647:
  // -2147483648 and the wider integers share tags with the float rows, except 2^53 + 1, which has
  // a tag of its own.
  const struct {
    Any value;
    Bytes bytes;
  } cases[] = {
      {Any::null(), {126}},
      {Any::undefined(), {127}},
      {Any(true), {120}},
      {Any(false), {121}},
      {Any(0), {125, 0x00}},
      {Any(-1), {125, 0x41}},
      {Any(2147483647), {125, 0xBF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {Any(-2147483647), {125, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {Any(int64_t{-2147483648}), {124, 0xCF, 0x00, 0x00, 0x00}},
      {Any(int64_t{2147483648}), {124, 0x4F, 0x00, 0x00, 0x00}},
      {Any(kI64Max), {124, 0x5F, 0x00, 0x00, 0x00}},
      {Any(kI64Min), {124, 0xDF, 0x00, 0x00, 0x00}},
      {Any(int64_t{1} << 53), {124, 0x5A, 0x00, 0x00, 0x00}},
      {Any((int64_t{1} << 53) + 1), {122, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
      {Any((int64_t{1} << 40) + 1), {123, 0x42, 0x70, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00}},
      {Any(0.5), {124, 0x3F, 0x00, 0x00, 0x00}},
      {Any(0.1), {123, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}},
      {Any(kNaN), {123, 0x7F, 0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {Any(kInf), {124, 0x7F, 0x80, 0x00, 0x00}},
      {Any(-kInf), {124, 0xFF, 0x80, 0x00, 0x00}},
      {Any(0.0), {124, 0x00, 0x00, 0x00, 0x00}},
      {Any(-0.0), {124, 0x80, 0x00, 0x00, 0x00}},
      {Any(1e300), {123, 0x7E, 0x37, 0xE4, 0x3C, 0x88, 0x00, 0x75, 0x9C}},
      {Any("a"), {119, 0x01, 'a'}},
      {Any(""), {119, 0x00}},
      {Any(Any::Bytes{0x0A, 0xFF}), {116, 0x02, 0x0A, 0xFF}},
      {Any(Any::Array{Any("a"), Any(1)}), {117, 0x02, 119, 0x01, 'a', 125, 0x01}},
      {Any(Any::Map{{"k", Any::null()}}), {118, 0x01, 0x01, 'k', 126}},
      {Any(Any::Array{}), {117, 0x00}},
      {Any(Any::Map{}), {118, 0x00}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.value), c.bytes) << c.value.to_string();
  }
}

TEST(AnyDecode, ReadsBackWhatEncodeWrites) {
  const Any values[] = {
      Any::null(), Any::undefined(), Any(true), Any(false), Any(0), Any(-64), Any(2147483647),
      Any((int64_t{1} << 53) + 1), Any(kI64Min + 1), Any(0.1), Any(-2.5), Any(kInf), Any("h\xC3\xA9llo"),
      Any(Any::Bytes{1, 2, 3}),
      Any(Any::Array{Any(1), Any(Any::Array{Any("x")}), Any(Any::Map{{"a", Any(false)}, {"b", Any(1.5)}})}),
  };
  for (const Any& v : values) {
    const Bytes bytes = encode(v);
    Cursor cursor(bytes);
    auto decoded = Any::decode(cursor);
    ASSERT_TRUE(decoded.has_value()) << v.to_string();
    EXPECT_EQ(*decoded, v) << v.to_string();
    // Equality crosses number forms, so is_float is compared separately to show each form survives
    // the round trip; at_end shows decode consumed exactly the encoded bytes.
    EXPECT_EQ(decoded->is_float(), v.is_float()) << v.to_string();
    EXPECT_TRUE(cursor.at_end());
  }
}

TEST(AnyDecode, IntegersWrittenAsFloatsComeBackInFloatForm) {
  const struct {
    int64_t value;
    double read_back;
  } cases[] = {
      {-2147483648, -2147483648.0},
      {2147483648, 2147483648.0},
      {kI64Max, 9223372036854775808.0},
      {1700000000000, 1700000000000.0},
  };
  for (const auto& c : cases) {
    auto decoded = decode(encode(Any(c.value)));
    ASSERT_TRUE(decoded.has_value());
    ASSERT_TRUE(decoded->is_float()) << c.value;
    // kI64Max reads back as 2^63 because no float can hold 2^63 - 1, yet the decoded value still
    // equals the integer.
    EXPECT_EQ(*decoded->as_float(), c.read_back);
    EXPECT_EQ(*decoded, Any(c.value));
  }
  auto big = decode(encode(Any((int64_t{1} << 53) + 1)));
  // 2^53 + 1 has no exact double, and it is the one integer here that comes back as an integer.
  EXPECT_TRUE(big->is_integer());
}

TEST(AnyDecode, ReportsEachMalformedInput) {
  // Tags 0, 115, 128 and 255 lie outside 116 to 127, the tags the encode table uses. end_of_buffer
  // carries the size of the read that ran out: {119, 5, 'a'} gives 5 because the string's length
  // prefix asks for five bytes and one remains. Eleven continuation bytes make a var-int invalid,
  // whether as an integer or as an array count.
  const struct {
    Bytes input;
    Error error;
  } cases[] = {
      {{}, Error::end_of_buffer(1)},
      {{0}, Error::unexpected_value()},
      {{115}, Error::unexpected_value()},
      {{128}, Error::unexpected_value()},
      {{255}, Error::unexpected_value()},
      {{123, 1, 2, 3, 4, 5, 6, 7}, Error::end_of_buffer(8)},
      {{122, 1}, Error::end_of_buffer(8)},
      {{124, 1, 2, 3}, Error::end_of_buffer(4)},
      {{119, 5, 'a'}, Error::end_of_buffer(5)},
      {{116, 3}, Error::end_of_buffer(3)},
      {{119, 1, 0xFF}, Error::unexpected_value()},
      {{118, 1, 1, 0xC0}, Error::unexpected_value()},
      {{118, 1, 4, 'k'}, Error::end_of_buffer(4)},
      {{117, 0x80}, Error::end_of_buffer(1)},
      {{117, 2, 126}, Error::end_of_buffer(1)},
      {{125}, Error::end_of_buffer(1)},
      {{125, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Error::invalid_var_int()},
      {{117, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, Error::invalid_var_int()},
      {{117, 2, 126, 7}, Error::unexpected_value()},
  };
  for (const auto& c : cases) {
    auto r = decode(c.input);
    ASSERT_FALSE(r.has_value()) << ::testing::PrintToString(c.input);
    EXPECT_EQ(r.error(), c.error) << ::testing::PrintToString(c.input) << " gave " << r.error().debug_string();
  }
}

TEST(AnyDecode, CountsBeyondTheInputFailWithoutReservingThem) {
  // 2^64 - 1 elements cannot be held at all.
  Bytes huge = {117, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  EXPECT_EQ(decode(huge).error(), Error::not_enough_memory(encoding::read::ReserveFailure::kCapacityOverflow));
  // The same count read as a map length fails the same way.
  huge[0] = 118;
  EXPECT_EQ(decode(huge).error(), Error::not_enough_memory(encoding::read::ReserveFailure::kCapacityOverflow));
  // 2^42 elements with two bytes behind them: the input runs out first.
  const Bytes large = {117, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 126, 126};
  EXPECT_EQ(decode(large).error(), Error::end_of_buffer(1));
}

TEST(AnyDecode, EveryTruncationOfAValueFails) {
  const Any value(Any::Array{Any("text"), Any(0.1), Any(kI64Max), Any(Any::Bytes{1, 2}), Any(-300),
                             Any(Any::Map{{"key", Any(Any::Array{Any(true), Any::undefined()})}})});
  const Bytes full = encode(value);
  // Every proper prefix, from empty to one byte short, must fail with kEndOfBuffer rather than
  // another error or a partial value.
  for (size_t n = 0; n < full.size(); ++n) {
    const Bytes prefix(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
    auto r = decode(prefix);
    ASSERT_FALSE(r.has_value()) << n;
    EXPECT_EQ(r.error().kind(), Error::Kind::kEndOfBuffer) << n;
  }
  EXPECT_EQ(*decode(full), value);
}

TEST(AnyDecode, RepeatedMapKeyKeepsTheLaterValue) {
  // Two map entries both keyed "a": decode keeps a single entry holding the second value rather
  // than failing or keeping both.
  const Bytes input = {118, 2, 1, 'a', 125, 1, 1, 'a', 125, 2};
  auto r = decode(input);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->as_map()->size(), 1u);
  EXPECT_EQ(*r->get("a")->as_integer(), 2);
}

TEST(AnyDecode, NestingIsBounded) {
  const auto nested = [](int depth) {
    Bytes bytes;
    // Each {117, 1} opens a one-element array and the final 126 is null, so depth 2 gives {117, 1,
    // 117, 1, 126}; one level past kMaxDecodeDepth, or a million levels, fails with
    // unexpected_value.
    for (int k = 0; k < depth; ++k) bytes.insert(bytes.end(), {117, 1});
    bytes.push_back(126);
    return bytes;
  };
  EXPECT_TRUE(decode(nested(Any::kMaxDecodeDepth)).has_value());
  EXPECT_EQ(decode(nested(Any::kMaxDecodeDepth + 1)).error(), Error::unexpected_value());
  EXPECT_EQ(decode(nested(1'000'000)).error(), Error::unexpected_value());
}

TEST(AnyEquality, ComparesByValueAcrossNumberForms) {
  // Rounding 2^53 + 1 to a double gives 2^53, yet they compare unequal, so an integer is not
  // simply converted before comparing; kI64Max still equals 2^63 as a double. NaN never equals
  // itself while 0 and -0.0 are equal, and each row is checked in both orders.
  const struct {
    Any a;
    Any b;
    bool equal;
  } cases[] = {
      {Any(1), Any(1.0), true},
      {Any(kI64Max), Any(9223372036854775808.0), true},
      {Any((int64_t{1} << 53) + 1), Any(9007199254740992.0), false},
      {Any(kNaN), Any(kNaN), false},
      {Any(0.0), Any(-0.0), true},
      {Any(0), Any(-0.0), true},
      {Any(2), Any(2.5), false},
      {Any::null(), Any::undefined(), false},
      {Any::null(), Any::null(), true},
      {Any(true), Any(1), false},
      {Any("a"), Any("a"), true},
      {Any("a"), Any("ab"), false},
      {Any("1"), Any(1), false},
      {Any(Any::Bytes{1}), Any(Any::Bytes{1}), true},
      {Any(Any::Bytes{1}), Any(Any::Array{Any(1)}), false},
      {Any(Any::Array{Any(1), Any("x")}), Any(Any::Array{Any(1.0), Any("x")}), true},
      {Any(Any::Array{Any(1)}), Any(Any::Array{Any(1), Any(2)}), false},
      {Any(Any::Map{{"a", Any(1)}, {"b", Any(2)}}), Any(Any::Map{{"b", Any(2.0)}, {"a", Any(1)}}), true},
      {Any(Any::Map{{"a", Any(1)}}), Any(Any::Map{{"b", Any(1)}}), false},
      {Any(Any::Map{}), Any(Any::Map{}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.to_string() << " vs " << c.b.to_string();
    EXPECT_EQ(c.b == c.a, c.equal) << c.b.to_string() << " vs " << c.a.to_string();
  }
  // Two holders of the same storage must still compare equal.
  const Any shared("same storage");
  const Any copy = shared;
  EXPECT_EQ(copy, shared);
}

TEST(AnyDisplay, FloatsArePositionalAndShortest) {
  // Output is positional, never an exponent, and uses the shortest digits that read back to the
  // same double: 1e23 prints as 1 and 23 zeros though its exact binary value differs, and 5e-324
  // as 323 zeros after the point, then 5.
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {1.0, "1"},
      {0.5, "0.5"},
      {1e21, "1" + std::string(21, '0')},
      {1e23, "1" + std::string(23, '0')},
      {1e-7, "0.0000001"},
      {-0.0, "-0"},
      {0.0, "0"},
      {-1.5, "-1.5"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.5e300, "15" + std::string(299, '0')},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(Any(c.value).to_string(), c.text) << c.value;
}

TEST(AnyDisplay, OtherKinds) {
  // Strings print raw, without quotes or escapes, bytes as lowercase hex after 0x, and arrays and
  // maps with ", " and ": " separators.
  const struct {
    Any value;
    std::string text;
  } cases[] = {
      {Any::null(), "null"},
      {Any::undefined(), "undefined"},
      {Any(true), "true"},
      {Any(false), "false"},
      {Any(-42), "-42"},
      {Any(kI64Min), "-9223372036854775808"},
      {Any("raw \"text\"\n"), "raw \"text\"\n"},
      {Any(Any::Bytes{0x0A, 0xFF}), "0x0aff"},
      {Any(Any::Bytes{}), "0x"},
      {Any(Any::Array{}), "[]"},
      {Any(Any::Map{}), "{}"},
      {Any(Any::Array{Any("a"), Any(1)}), "[a, 1]"},
      {Any(Any::Map{{"k", Any(Any::Array{Any(2.5), Any::null()})}}), "{k: [2.5, null]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.to_string(), c.text);
}

TEST(AnyToJsonValue, IntegralFloatsBecomeIntegers) {
  using nlohmann::json;
  // The type is checked as well as the value because nlohmann::json compares numbers by value
  // across kinds. Integral floats become unsigned when not negative, -0.0 included, and signed
  // when negative; 2^63 clamps to 9223372036854775807 while 1e19 stays a float, and NaN,
  // infinities and undefined all become null.
  const struct {
    Any value;
    json expected;
  } cases[] = {
      {Any(3.0), json(uint64_t{3})},
      {Any(2.5), json(2.5)},
      {Any(-0.0), json(uint64_t{0})},
      {Any(-7.0), json(int64_t{-7})},
      {Any(9223372036854775808.0), json(uint64_t{9223372036854775807u})},
      {Any(1e19), json(1e19)},
      {Any(kNaN), json(nullptr)},
      {Any(kInf), json(nullptr)},
      {Any(-kInf), json(nullptr)},
      {Any::undefined(), json(nullptr)},
      {Any(5), json(uint64_t{5})},
      {Any(-5), json(int64_t{-5})},
      {Any(Any::Bytes{10, 255}), json::array({10, 255})},
      {Any("s"), json("s")},
      {Any(Any::Array{Any(true), Any(1.5)}), json::array({true, 1.5})},
  };
  for (const auto& c : cases) {
    const json got = any_to_json_value(c.value);
    EXPECT_EQ(got, c.expected) << c.value.to_string();
    EXPECT_EQ(got.type(), c.expected.type()) << c.value.to_string();
  }
  const json object = any_to_json_value(Any(Any::Map{{"b", Any(1)}, {"a", Any(2)}}));
  ASSERT_TRUE(object.is_object());
  // nlohmann::json's default object keeps keys sorted, so "a" comes first although "b" was given
  // first.
  EXPECT_EQ(object.begin().key(), "a");
  EXPECT_EQ(any_into_json_value(Any(Any::Array{Any(1.0)})), json::array({1}));
}

TEST(AnyFromJsonValue, ConvertsEachKindAndRefusesLargeUnsigned) {
  using nlohmann::json;
  auto converted = any_from_json_value(json::parse(R"({"a":[1,-2,2.5,"x",null,true],"b":{}})"));
  ASSERT_TRUE(converted.has_value());
  const Any expected(Any::Map{
      {"a", Any(Any::Array{Any(1), Any(-2), Any(2.5), Any("x"), Any::null(), Any(true)})},
      {"b", Any(Any::Map{})},
  });
  EXPECT_EQ(*converted, expected);
  EXPECT_TRUE(converted->get("a")->as_array()->at(0).is_integer());
  EXPECT_TRUE(converted->get("a")->as_array()->at(2).is_float());

  // Non-negative JSON integers arrive as unsigned, so anything above the int64 maximum is refused;
  // the error carries no position because no text was parsed.
  auto too_big = any_from_json_value(json(uint64_t{9223372036854775808u}));
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().message, "Value 9223372036854775808 out of range for i64");
  EXPECT_FALSE(too_big.error().has_position());

  auto most_negative = any_from_json_value(json(kI64Min));
  ASSERT_TRUE(most_negative.has_value());
  EXPECT_EQ(*most_negative->as_integer(), kI64Min);

  // One bad number nested in an array fails the whole array conversion with the same message.
  auto nested_bad = any_array_from_json_value(json::array_t{json(1), json::array({uint64_t{18446744073709551615u}})});
  ASSERT_FALSE(nested_bad.has_value());
  EXPECT_EQ(nested_bad.error().message, "Value 18446744073709551615 out of range for i64");

  auto array = any_array_from_json_value(json::array_t{json("a"), json(1)});
  EXPECT_EQ(*array, Any(Any::Array{Any("a"), Any(1)}));
}

TEST(AnyFromJsonValue, DeepNestingFailsInsteadOfRecursingWithoutBound) {
  auto ok = any_from_json_value(nlohmann::json::parse(nested_json_arrays(127)));
  EXPECT_TRUE(ok.has_value());
  auto deep = any_from_json_value(nlohmann::json::parse(nested_json_arrays(100'000)));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

TEST(AnyFromJson, ClassifiesNumbersByTheirLiteral) {
  // A literal with a fraction or exponent, or "-0", is a float; other integers stay integers
  // inside the int64 range. Beyond it, -9223372036854775809 and 2^64 become floats, while literals
  // from 2^63 to 2^64 - 1 are errors, as the failure table shows. Underflow yields a zero that
  // keeps its sign, which signbit checks below because -0.0 == 0.0.
  const struct {
    std::string text;
    Any value;
    bool is_float;
  } cases[] = {
      {"1.0", Any(1.0), true},
      {"1e2", Any(100.0), true},
      {"1E+2", Any(100.0), true},
      {"-0", Any(-0.0), true},
      {"0", Any(0), false},
      {"-0.0", Any(-0.0), true},
      {"9223372036854775807", Any(kI64Max), false},
      {"-9223372036854775808", Any(kI64Min), false},
      {"-9223372036854775809", Any(-9223372036854775809.0), true},
      {"18446744073709551616", Any(18446744073709551616.0), true},
      {"123456789012345678901234567890", Any(1.2345678901234568e29), true},
      {"0.1", Any(0.1), true},
      {"2.5e-3", Any(0.0025), true},
      {"1e-400", Any(0.0), true},
      {"-1e-400", Any(-0.0), true},
      {"0.00000000000000000000000000000000000000000000000000001e-300", Any(0.0), true},
      {"5e-324", Any(5e-324), true},
  };
  for (const auto& c : cases) {
    auto r = Any::from_json(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.value) << c.text;
    EXPECT_EQ(r->is_float(), c.is_float) << c.text;
  }
  EXPECT_TRUE(std::signbit(*Any::from_json("-0")->as_float()));
  EXPECT_TRUE(std::signbit(*Any::from_json("-1e-400")->as_float()));
}

TEST(AnyFromJson, ParsesStructuresAndStrings) {
  // The repeated key keeps its later value, as decode does, and whitespace around the value is
  // skipped.
  auto r = Any::from_json(" {\"a\": 1, \"a\": 2, \"list\": [true, false, null, \"x\"], \"o\": {}} \n");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  const Any expected(Any::Map{
      {"a", Any(2)},
      {"list", Any(Any::Array{Any(true), Any(false), Any::null(), Any("x")})},
      {"o", Any(Any::Map{})},
  });
  EXPECT_EQ(*r, expected);

  const struct {
    std::string text;
    std::string value;
  } strings[] = {
      {R"("plain")", "plain"},
      {R"("q\"b\\s\/")", "q\"b\\s/"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {"\"h\xC3\xA9\"", "h\xC3\xA9"},
  };
  for (const auto& s : strings) {
    auto v = Any::from_json(s.text);
    ASSERT_TRUE(v.has_value()) << s.text << ": " << v.error().to_string();
    EXPECT_EQ(*v->as_string(), s.value) << s.text;
  }
  EXPECT_EQ(*Any::from_json("\n 1 \r\n\t"), Any(1));
}

TEST(AnyFromJson, FailuresAreInvalidJsonWithAPosition) {
  const struct {
    std::string text;
    std::string message;
    uint64_t line;
    uint64_t column;
  } cases[] = {
      {"", "EOF while parsing a value", 1, 0},
      {"   ", "EOF while parsing a value", 1, 3},
      {"[1,]", "trailing comma", 1, 4},
      {"{\"a\":1,}", "trailing comma", 1, 8},
      {"1 x", "trailing characters", 1, 3},
      {"[1\n,2", "EOF while parsing a list", 2, 2},
      {"[1 2]", "expected `,` or `]`", 1, 4},
      {"{\"a\" 1}", "expected `:`", 1, 6},
      {"{1:2}", "key must be a string", 1, 2},
      {"nul", "EOF while parsing a value", 1, 3},
      {"nulx", "expected ident", 1, 4},
      {"+1", "expected value", 1, 1},
      {"01", "invalid number", 1, 2},
      {"1.", "EOF while parsing a value", 1, 2},
      {"1.e5", "invalid number", 1, 3},
      {"-", "EOF while parsing a value", 1, 1},
      {"1e400", "number out of range", 1, 5},
      {"9223372036854775808", "Value 9223372036854775808 out of range for i64", 1, 19},
      {"18446744073709551615", "Value 18446744073709551615 out of range for i64", 1, 20},
      {"\"abc", "EOF while parsing a string", 1, 4},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
      {"\"\\x\"", "invalid escape", 1, 3},
      {"\"\\u12G4\"", "invalid escape", 1, 6},
      {"\"\\ud800\"", "lone leading surrogate in hex escape", 1, 8},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape", 1, 14},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape", 1, 8},
      {"\"\xFF\"", "invalid unicode code point", 1, 2},
      {"\"\xED\xA0\x80\"", "invalid unicode code point", 1, 2},
      {"// c\n1", "expected value", 1, 1},
      {"[1] [2]", "trailing characters", 1, 5},
  };
  for (const auto& c : cases) {
    auto r = Any::from_json(c.text);
    ASSERT_FALSE(r.has_value()) << ::testing::PrintToString(c.text);
    ASSERT_EQ(r.error().kind(), Error::Kind::kInvalidJSON);
    EXPECT_EQ(r.error().json_error(), (JsonError{c.message, c.line, c.column}))
        << ::testing::PrintToString(c.text) << " gave " << r.error().to_string();
  }
  EXPECT_EQ(Any::from_json("[1,]").error().to_string(), "JSON parsing error: trailing comma at line 1 column 4");
}

TEST(AnyFromJson, NestingLimitIs127Levels) {
  EXPECT_TRUE(Any::from_json(nested_json_arrays(127)).has_value());
  auto r = Any::from_json(nested_json_arrays(128));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().json_error().message, "recursion limit exceeded");

  std::string objects;
  for (int k = 0; k < 127; ++k) objects += "{\"k\":";
  objects += "1" + std::string(127, '}');
  EXPECT_TRUE(Any::from_json(objects).has_value());
  // Wrapping the 127 nested objects in one array makes 128 levels, so objects and arrays count
  // toward the same limit.
  EXPECT_FALSE(Any::from_json("[" + objects + "]").has_value());
  EXPECT_FALSE(Any::from_json(std::string(1'000'000, '[')).has_value());
}

TEST(WriteAnyJson, WritesCompactText) {
  const struct {
    Any value;
    std::string text;
  } cases[] = {
      {Any(Any::Array{Any(1), Any(2)}), "[1,2]"},
      {Any(1.0), "1"},
      {Any(0.5), "0.5"},
      {Any(-0.0), "0"},
      {Any(1e19), "1e+19"},
      {Any(9223372036854775808.0), "9223372036854775807"},
      {Any(1.5e-7), "1.5e-7"},
      {Any(kNaN), "null"},
      {Any(kInf), "null"},
      {Any::undefined(), "null"},
      {Any::null(), "null"},
      {Any(true), "true"},
      {Any(kI64Min), "-9223372036854775808"},
      {Any(Any::Bytes{10, 255}), "[10,255]"},
      {Any(Any::Map{{"a", Any(1)}, {"b", Any(Any::Map{})}}), "{\"a\":1,\"b\":{}}"},
      {Any("q\"\\/\b\f\n\r\t\x01\x1f\x7f\xC3\xA9"), "\"q\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xC3\xA9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text(c.value), c.text) << c.value.to_string();
}

TEST(WriteAnyJson, TextReadsBackAsAnEqualValue) {
  // The value includes an empty key, the integral float 1.0 and extremes like 5e-324 and kI64Min;
  // 1.0 comes back as integer 1 and still matches because equality crosses number forms.
  const Any value(Any::Map{
      {"n", Any(Any::Array{Any(1.0), Any(-3), Any(0.1), Any(1e300), Any(5e-324), Any(kI64Min)})},
      {"s", Any("tab\there \xF0\x9F\x98\x80 \x01")},
      {"m", Any(Any::Map{{"", Any(true)}, {"x", Any::null()}})},
  });
  auto back = Any::from_json(json_text(value));
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, value);

  // What JSON cannot carry comes back changed but still equal where it can be.
  EXPECT_TRUE(Any::from_json(json_text(Any(2.0)))->is_integer());
  EXPECT_EQ(*Any::from_json(json_text(Any(kNaN))), Any::null());
  EXPECT_EQ(*Any::from_json(json_text(Any::undefined())), Any::null());
  EXPECT_EQ(*Any::from_json(json_text(Any(Any::Bytes{7, 8}))), Any(Any::Array{Any(7), Any(8)}));
}

TEST(SaturatingToI64, TruncatesAndClamps) {
  // Truncates toward zero, maps NaN to 0 and clamps at the int64 limits, so 2^63 and above give
  // kI64Max while -2^63, exactly representable, gives kI64Min.
  const struct {
    double value;
    int64_t result;
  } cases[] = {
      {0.0, 0},          {-0.0, 0},        {2.9, 2},        {-2.9, -2},
      {kNaN, 0},         {kInf, kI64Max},  {-kInf, kI64Min}, {9223372036854775808.0, kI64Max},
      {1e30, kI64Max},   {-9223372036854775808.0, kI64Min}, {-1e30, kI64Min},
  };
  for (const auto& c : cases) EXPECT_EQ(saturating_to_i64(c.value), c.result) << c.value;
}

}  // namespace
}  // namespace crdt
