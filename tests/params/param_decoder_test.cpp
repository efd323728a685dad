/*
 * Tests the shared decoding pieces beneath every parameter type. describe_json_value renders a
 * JSON value for error messages, and name_list joins field names. The tests also cover how
 * scalars, pairs, quadruples and lists decode, including each exact refusal text, and that numbers
 * keep their values. decode_parameters treats absent or null arguments as an empty object. A
 * seeded random generator feeds thousands of arbitrary values to every request type, and a
 * 100000-deep array checks that refusal happens without descending through the whole value.
 */
#include "params/param_decoder.h"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "params/decode_test_util.h"
#include "params/tool_params.h"

namespace ostrel {
namespace {

using testing::DecodeCase;
using testing::decode_error;

TEST(DescribeJsonValue, DescribesEachKindAsClientsSeeIt) {
  const struct {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"7", "integer `7`"},
      {"-1", "integer `-1`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"18446744073709551616", "floating point `1.8446744073709552e+19`"},
      {"1.5", "floating point `1.5`"},
      {"2.0", "floating point `2.0`"},
      {"1e3", "floating point `1000.0`"},
      {"-0.0", "floating point `-0.0`"},
      {"1e300", "floating point `1e+300`"},
      {R"("5")", R"(string "5")"},
      {R"("")", R"(string "")"},
      {R"("a\"b\\c")", R"(string "a\"b\\c")"},
      {R"("\t\r\n\u0000")", R"(string "\t\r\n\0")"},
      {R"("\u001b\u007f")", R"(string "\u{1b}\u{7f}")"},
      {R"("é")", R"(string "é")"},
      {"[]", "sequence"},
      {"[1, 2]", "sequence"},
      {"{}", "map"},
      {R"({"a": 1})", "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_json_value(nlohmann::json::parse(c.input)), c.expected) << c.input;
  }
}

// A value built from a signed 64-bit integer is stored as nlohmann's signed kind, yet a
// non-negative value still prints as an integer.
TEST(DescribeJsonValue, SignedKindHoldingNonNegativeIsAnInteger) {
  EXPECT_EQ(describe_json_value(nlohmann::json(std::int64_t{5})), "integer `5`");
}

// One name is simply quoted. Two names are joined with "or". Three or more are prefixed with "one
// of" and separated by commas.
TEST(NameList, JoinsOneTwoOrMoreNames) {
  const std::vector<std::string_view> one{"url"};
  const std::vector<std::string_view> two{"workspaceId", "documentId"};
  const std::vector<std::string_view> three{"workspaceId", "offset", "limit"};
  EXPECT_EQ(name_list(one), "`url`");
  EXPECT_EQ(name_list(two), "`workspaceId` or `documentId`");
  EXPECT_EQ(name_list(three), "one of `workspaceId`, `offset`, `limit`");
}

struct KindCase {
  std::string_view kind;
  std::string (*decode)(std::string_view);
  DecodeCase row;
};

// usize refuses every float, even integral ones like 2.0 and 1e3. A negative integer is an invalid
// value, while a string or null is an invalid type. A pair or quadruple with too many elements
// fails on length before its extra element is checked: [1, 2, "x"] reports length, not the string.
// A map with keys "0" and "1" is not taken as a pair.
TEST(ValueKinds, AcceptTheirJsonAndRefuseAllElseWithExactTexts) {
  using Strings = std::vector<std::string>;
  using NumberLists = std::vector<std::vector<double>>;
  const KindCase cases[] = {
      {"string", decode_error<std::string>, {R"("")", "ok"}},
      {"string", decode_error<std::string>, {"7", "invalid type: integer `7`, expected a string"}},
      {"string", decode_error<std::string>, {"null", "invalid type: null, expected a string"}},
      {"string", decode_error<std::string>, {"[]", "invalid type: sequence, expected a string"}},
      {"boolean", decode_error<bool>, {"false", "ok"}},
      {"boolean", decode_error<bool>, {R"("true")", R"(invalid type: string "true", expected a boolean)"}},
      {"boolean", decode_error<bool>, {"1", "invalid type: integer `1`, expected a boolean"}},
      {"usize", decode_error<std::uint64_t>, {"0", "ok"}},
      {"usize", decode_error<std::uint64_t>, {"18446744073709551615", "ok"}},
      {"usize", decode_error<std::uint64_t>,
       {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected usize"}},
      {"usize", decode_error<std::uint64_t>, {"-1", "invalid value: integer `-1`, expected usize"}},
      {"usize", decode_error<std::uint64_t>,
       {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected usize"}},
      {"usize", decode_error<std::uint64_t>, {"1.5", "invalid type: floating point `1.5`, expected usize"}},
      {"usize", decode_error<std::uint64_t>, {"2.0", "invalid type: floating point `2.0`, expected usize"}},
      {"usize", decode_error<std::uint64_t>, {"1e3", "invalid type: floating point `1000.0`, expected usize"}},
      {"usize", decode_error<std::uint64_t>, {R"("5")", R"(invalid type: string "5", expected usize)"}},
      {"usize", decode_error<std::uint64_t>, {"null", "invalid type: null, expected usize"}},
      {"u32", decode_error<std::uint32_t>, {"4294967295", "ok"}},
      {"u32", decode_error<std::uint32_t>, {"4294967296", "invalid value: integer `4294967296`, expected u32"}},
      {"u32", decode_error<std::uint32_t>, {"-1", "invalid value: integer `-1`, expected u32"}},
      {"u32", decode_error<std::uint32_t>, {"1.5", "invalid type: floating point `1.5`, expected u32"}},
      {"u32", decode_error<std::uint32_t>, {"true", "invalid type: boolean `true`, expected u32"}},
      {"f64", decode_error<double>, {"-3", "ok"}},
      {"f64", decode_error<double>, {"1e308", "ok"}},
      {"f64", decode_error<double>, {R"("20")", R"(invalid type: string "20", expected f64)"}},
      {"f64", decode_error<double>, {"null", "invalid type: null, expected f64"}},
      {"f64", decode_error<double>, {"{}", "invalid type: map, expected f64"}},
      {"pair", decode_error<Pair>, {"[1, 2.5]", "ok"}},
      {"pair", decode_error<Pair>, {"[1, 2, 3]", "invalid length 3, expected fewer elements in array"}},
      {"pair", decode_error<Pair>, {"[1]", "invalid length 1, expected an array of length 2"}},
      {"pair", decode_error<Pair>, {"[]", "invalid length 0, expected an array of length 2"}},
      {"pair", decode_error<Pair>, {R"([1, "2"])", R"(invalid type: string "2", expected f64)"}},
      {"pair", decode_error<Pair>, {R"([1, 2, "x"])", "invalid length 3, expected fewer elements in array"}},
      {"pair", decode_error<Pair>, {R"("x")", R"(invalid type: string "x", expected an array of length 2)"}},
      {"pair", decode_error<Pair>, {R"({"0": 1, "1": 2})", "invalid type: map, expected an array of length 2"}},
      {"quadruple", decode_error<Quadruple>, {"[0, 0, 1, 1]", "ok"}},
      {"quadruple", decode_error<Quadruple>, {"[1, 2, 3]", "invalid length 3, expected an array of length 4"}},
      {"quadruple", decode_error<Quadruple>, {"[1, 2, 3, 4, 5]", "invalid length 5, expected fewer elements in array"}},
      {"quadruple", decode_error<Quadruple>, {"null", "invalid type: null, expected an array of length 4"}},
      {"list", decode_error<Strings>, {"[]", "ok"}},
      {"list", decode_error<Strings>, {"null", "invalid type: null, expected a sequence"}},
      {"list", decode_error<Strings>, {R"("a")", R"(invalid type: string "a", expected a sequence)"}},
      {"list", decode_error<Strings>, {R"(["a", "b", 3])", "invalid type: integer `3`, expected a string"}},
      {"list", decode_error<NumberLists>, {"[[], [1], [1, 2, 3, 4]]", "ok"}},
      {"list", decode_error<NumberLists>, {"[[1, 2], [1, [2]]]", "invalid type: sequence, expected f64"}},
      {"list", decode_error<NumberLists>, {"[1]", "invalid type: integer `1`, expected a sequence"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.decode(c.row.input), c.row.expected) << c.kind << " " << c.row.input;
  }
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold, so it decodes to the nearest double,
// 9007199254740992. The 64-bit and 32-bit maxima decode exactly.
TEST(ValueKinds, NumbersKeepTheirValues) {
  EXPECT_EQ(testing::decode_text<std::uint64_t>("18446744073709551615").value(), 18446744073709551615u);
  EXPECT_EQ(testing::decode_text<std::uint32_t>("4294967295").value(), 4294967295u);
  EXPECT_EQ(testing::decode_text<double>("-3").value(), -3.0);
  EXPECT_EQ(testing::decode_text<double>("9007199254740993").value(), 9007199254740992.0);
  EXPECT_EQ(testing::decode_text<Pair>("[1, 2.5]").value(), (Pair{1.0, 2.5}));
}

// No arguments, a JSON null, and an empty object all lead to the same missing-field error for the
// first required field.
TEST(DecodeParameters, NoArgumentsOrNullCountAsAnEmptyObject) {
  EXPECT_EQ(decode_parameters<ListParams>(std::nullopt).error(), "missing field `workspaceId`");
  EXPECT_EQ(decode_parameters<ListParams>(nlohmann::json(nullptr)).error(), "missing field `workspaceId`");
  EXPECT_EQ(decode_parameters<ListParams>(nlohmann::json::object()).error(), "missing field `workspaceId`");
}

// Random JSON built from the names the types use, so that many values get deep into
// the decoders: decoding must end in a value or a non-empty text, never a fault.
class RandomJson {
 public:
  // A fixed seed makes the sequence of values, and so any failure, reproducible.
  explicit RandomJson(std::uint32_t seed) : random_(seed) {}

  nlohmann::json value(int depth) {
    // Past depth 5, only cases 0 to 5 can be picked, which are all scalars, so nesting stops by
    // depth 6. Below that, cases 6 and 7 give arrays and case 8 gives an object.
    switch (pick(depth > 5 ? 6 : 9)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      // random_() yields 0 to 2^32 - 1, so subtracting 2^31 spreads values over the whole signed
      // 32-bit range, negatives included.
      case 2: return static_cast<std::int64_t>(random_()) - (std::int64_t{1} << 31);
      case 3: return std::uniform_real_distribution<double>(-1e6, 1e6)(random_);
      case 4: return 18446744073709551615u;
      case 5: return std::string(word());
      case 6:
      case 7: {
        nlohmann::json array = nlohmann::json::array();
        for (int i = pick(7); i > 0; --i) array.push_back(value(depth + 1));
        return array;
      }
      default: {
        nlohmann::json object = nlohmann::json::object();
        // Keys are drawn from a small word list, so repeats are likely. A repeated key overwrites
        // the earlier value, and an object may end with fewer than the picked count of members.
        for (int i = pick(7); i > 0; --i) object[std::string(word())] = value(depth + 1);
        return object;
      }
    }
  }

 private:
  // Returns a value from 0 to n - 1 by taking the generator output modulo n.
  int pick(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }

  // Field names, variant names and other strings used by the parameter types, so random objects
  // often match real members and reach nested decoders.
  std::string_view word() {
    static constexpr std::string_view kWords[] = {
        "workspaceId", "documentId", "nodes",   "edges",   "strokes",  "curves",   "frames",     "links",
        "media",       "id",         "text",    "shape",   "position", "size",     "kind",       "url",
        "points",      "color",      "light",   "dark",    "target",   "source",   "bounds",     "childIds",
        "external",    "document",   "rect",    "TB",      "auto",     "limit",    "offset",     "mode",
        "page",        "path",       "radius",  "confirm", "title",    "filePath", "lineWidth",  "x"};
    return kWords[random_() % std::size(kWords)];
  }

  std::mt19937 random_;
};

// Only failures are inspected: the error text must not be empty. A successful decode passes
// without further checks.
template <class P>
void expect_ends_well(const std::optional<nlohmann::json>& arguments) {
  const auto decoded = decode_parameters<P>(arguments);
  if (!decoded) {
    EXPECT_FALSE(decoded.error().empty());
  }
}

// Each random value is decoded as all ten request types, 3000 values in turn. Top-level values
// include scalars and arrays as well as objects.
TEST(DecodeParameters, ArbitraryJsonGivesAValueOrAText) {
  RandomJson random(20240611);
  for (int i = 0; i < 3000; ++i) {
    const std::optional<nlohmann::json> arguments = random.value(0);
    expect_ends_well<ListParams>(arguments);
    expect_ends_well<ReadParams>(arguments);
    expect_ends_well<SearchParams>(arguments);
    expect_ends_well<CreateParams>(arguments);
    expect_ends_well<CreateDiagram>(arguments);
    expect_ends_well<CanvasParams>(arguments);
    expect_ends_well<EditCanvas>(arguments);
    expect_ends_well<DrawPen>(arguments);
    expect_ends_well<EraseCanvas>(arguments);
    expect_ends_well<ImportMedia>(arguments);
  }
}

TEST(DecodeParameters, DeeplyNestedValuesAreRefusedWithoutDescending) {
  // Built and handed over by moves only: copying such a value would itself recurse.
  nlohmann::json deep = nlohmann::json::array();
  // Each pass wraps the previous array in a new one, so path ends up as one chain of nested
  // single-element arrays.
  for (int i = 0; i < 100000; ++i) {
    nlohmann::json outer = nlohmann::json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  std::optional<nlohmann::json> arguments = nlohmann::json{{"workspaceId", "w"}, {"documentId", "d"}};
  (*arguments)["path"] = std::move(deep);
  // path holds pairs, and the first pair's first element is itself an array, so the refusal comes
  // three levels down. This happens without walking the rest of the chain.
  EXPECT_EQ(decode_parameters<EraseCanvas>(arguments).error(), "invalid type: sequence, expected f64");
  (*arguments)["strokes"] = std::move((*arguments)["path"]);
  arguments->erase("path");
  EXPECT_EQ(decode_parameters<DrawPen>(arguments).error(), "invalid type: sequence, expected a string");
}

}  // namespace
}  // namespace ostrel
