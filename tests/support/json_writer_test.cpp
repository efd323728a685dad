/*
 * Checks the JSON text forms the program writes: how a double is spelled, compact and pretty
 * output of whole values, output of very deep nesting, and the text of error reports built from
 * causes.
 */
#include "support/json_writer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "crdt/number_format.h"
#include "support/error.h"

namespace ostrel {
namespace {

TEST(FormatJsonDouble, FollowsTheNumberForm) {
  struct Case {
    double value;
    const char* text;
  };
  // A whole number keeps ".0"; plain digits hold from 1e-5 up to 1e15, while 1e-6 and 1e16 switch
  // to an exponent, which is signed "+" only when positive; NaN and both infinities have no JSON
  // number and come out as null.
  const Case cases[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {1e15, "1000000000000000.0"},
      {1e-5, "0.00001"},
      {1e16, "1e+16"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0.5, "0.5"},
      {12.5, "12.5"},
      {-260.75, "-260.75"},
      {0.1, "0.1"},
      {123456.789, "123456.789"},
      {1e21, "1e+21"},
      {1e-6, "1e-6"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crdt::format_json_double(c.value), c.text) << c.text;
  }
}

TEST(WriteJson, CompactSortsKeysAndEscapes) {
  // Keys come out sorted whatever order they are given in; only the quote, backslash and control
  // bytes are escaped, so "/", 0x7f and the two-byte UTF-8 sequence pass through raw.
  nlohmann::json v = {{"b", 1}, {"a", {1.0, -2, "x\"\\\n\t\x01/\x7f\xc3\xa9"}}, {"c", nullptr}, {"d", true}};
  EXPECT_EQ(write_json(v), "{\"a\":[1.0,-2,\"x\\\"\\\\\\n\\t\\u0001/\x7f\xc3\xa9\"],\"b\":1,\"c\":null,\"d\":true}");
  EXPECT_EQ(write_json(nlohmann::json::object()), "{}");
  EXPECT_EQ(write_json(nlohmann::json::array()), "[]");
  // The largest unsigned 64-bit value stays an exact integer and is not turned into a double.
  EXPECT_EQ(write_json(18446744073709551615ULL), "18446744073709551615");
}

TEST(WriteJson, PrettyUsesTwoSpaceIndent) {
  nlohmann::json v = {{"list", {1, 2}}, {"empty", nlohmann::json::array()}, {"obj", {{"k", "v"}}}};
  EXPECT_EQ(write_json_pretty(v),
            "{\n  \"empty\": [],\n  \"list\": [\n    1,\n    2\n  ],\n  \"obj\": {\n    \"k\": \"v\"\n  }\n}");
  EXPECT_EQ(write_json_pretty(3), "3");
}

TEST(WriteJson, DeepNestingDoesNotExhaustTheStack) {
  nlohmann::json v = nlohmann::json::array();
  nlohmann::json* cur = &v;
  for (int i = 0; i < 100000; ++i) {
    cur->push_back(nlohmann::json::array());
    cur = &(*cur)[0];
  }
  const std::string text = write_json(v);
  // 100000 inner arrays plus the outer one are 100001 arrays of two bytes each: 200002.
  EXPECT_EQ(text.size(), 200002u);
  // nlohmann's destructor recurses too; unwind it iteratively.
  while (!v.empty() && !v[0].empty()) {
    // The child is moved into a local first because assigning v[0] straight into v would move from
    // a part of the value being overwritten; v's old array then holds only a null and frees just
    // one level.
    nlohmann::json inner = std::move(v[0]);
    v = std::move(inner);
  }
}

TEST(ErrorReport, FormatsCauses) {
  EXPECT_EQ(Error("Unknown argument: --verbose; use --help").report(),
            "Error: Unknown argument: --verbose; use --help\n");
  const Error one = Error::caused_by("Invalid Yjs data for doc", "unexpected end\nof input");
  // A single cause sits under "Caused by:" with every line indented by four spaces.
  EXPECT_EQ(one.report(), "Error: Invalid Yjs data for doc\n\nCaused by:\n    unexpected end\n    of input\n");
  EXPECT_EQ(one.chain(), "Invalid Yjs data for doc: unexpected end\nof input");
  const Error two = Error::caused_by("outer", one);
  // With two or more causes each one is numbered from 0, and its continuation lines line up under
  // the text, past the number.
  EXPECT_EQ(two.report(),
            "Error: outer\n\nCaused by:\n    0: Invalid Yjs data for doc\n    1: unexpected end\n       of input\n");
  EXPECT_EQ(two.chain(), "outer: Invalid Yjs data for doc: unexpected end\nof input");
}

}  // namespace
}  // namespace ostrel
