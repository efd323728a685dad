/*
 * Tests text, which flattens any JSON value into plain text, and member, a lookup that yields null
 * instead of failing. In these cases, strings are kept as they are, numbers are written in the
 * JSON writer's form, and booleans, null and empty containers give nothing. Array elements are
 * joined in order, and an object element contributes its "insert". An object whose string "type"
 * carries the marker prefix is read through its "value", and any other object through its "delta".
 */
#include "documents/text.h"

#include <gtest/gtest.h>

namespace ostrel::documents {
namespace {

using nlohmann::json;

TEST(DocumentText, ExtractsTextFromEveryShape) {
  struct Case {
    const char* name;
    json value;
    const char* expected;
  };
  // 2.0 gives "2.0" and 42 gives "42", so a float and an integer of the same value stay distinct.
  // A "type" that is not a string, or a marker object without "value", falls through to "delta".
  // An "insert" is read only from array elements, not from a top-level object.
  const Case cases[] = {
      {"string kept with its blanks", "  padded  ", "  padded  "},
      {"integer", 42, "42"},
      {"negative integer", -7, "-7"},
      {"float in the writer's form", 1.5, "1.5"},
      {"integral float keeps its point", 2.0, "2.0"},
      {"true", true, ""},
      {"false", false, ""},
      {"null", nullptr, ""},
      {"empty object", json::object(), ""},
      {"empty array", json::array(), ""},
      {"wrapped string", json::parse(R"({"type":"$gantrix:internal:native$","value":"abc"})"), "abc"},
      {"wrapped delta", json::parse(R"({"type":"$gantrix:internal:native$","value":{"delta":[{"insert":"x"}]}})"),
       "x"},
      {"unmarked type is no wrapper", json::parse(R"({"type":"other","value":"abc"})"), ""},
      {"marker without value falls through to delta", json::parse(R"({"type":"$gantrix:x","delta":"d"})"), "d"},
      {"non-string type is no marker", json::parse(R"({"type":1,"value":"abc","delta":"d"})"), "d"},
      {"delta inserts concatenated",
       json::parse(R"({"delta":[{"insert":"Hello "},{"insert":"world","attributes":{"bold":true}}]})"),
       "Hello world"},
      {"array of mixed elements", json::parse(R"([{"insert":1},"a",{"other":"b"}])"), "1a"},
      {"insert of a wrapped value", json::parse(R"([{"insert":{"type":"$gantrix:a","value":"w"}},"z"])"), "wz"},
      {"nested arrays in order", json::parse(R"(["a",["b",["c"]],"d"])"), "abcd"},
      {"wrapper holding an array", json::parse(R"({"type":"$gantrix:a","value":[true,"t",null,2]})"), "t2"},
      {"top-level insert is not unwrapped", json::parse(R"({"insert":"x"})"), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.value), c.expected) << c.name;
}

// The test passes only if text reaches the leaf through 200000 levels of arrays without exhausting
// the stack.
TEST(DocumentText, DeeplyNestedArraysDoNotExhaustTheStack) {
  json root = json::array();
  // Taking back() after each push is valid because later pushes go into the new child, never into
  // the parent whose element the pointer refers to.
  json* innermost = &root;
  for (int i = 0; i < 200000; ++i) {
    innermost->push_back(json::array());
    innermost = &innermost->back();
  }
  innermost->push_back("leaf");
  EXPECT_EQ(text(root), "leaf");
}

TEST(DocumentText, MemberIsNullForMissingKeysAndNonObjects) {
  const json object = {{"a", 1}};
  // member returns null for a missing key, and also for arrays and strings, so callers never need
  // a type check first.
  EXPECT_EQ(member(object, "a"), 1);
  EXPECT_TRUE(member(object, "b").is_null());
  EXPECT_TRUE(member(json::array({1}), "a").is_null());
  EXPECT_TRUE(member(json("a"), "a").is_null());
}

}  // namespace
}  // namespace ostrel::documents
