/*
 * Tests the box and colour helpers. write_xywh prints a Box as the stored xywh text, and read_xywh
 * parses such text. bounds takes an element's "xywh" text and also refuses empty boxes, while
 * check_color and color_json validate and print colours. The message tables pin the exact texts,
 * including those passed through from the JSON reader, so bounds and read_xywh are seen to fail
 * alike.
 */
#include "canvas/geometry.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "canvas/color_rules.h"
#include "support/json_writer.h"

namespace ostrel::canvas {
namespace {

using nlohmann::json;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Solid and theme colours are refused with this one text.
constexpr const char* kColorMessage = "Colors must be CSS hex strings or {light, dark} hex colors";

TEST(WriteXywh, WritesEachNumberInTheSystemNumberForm) {
  struct Case {
    Box box;
    const char* text;
  };
  // Integral values get ".0", -0.0 keeps its sign, and each non-finite value becomes null.
  const Case cases[] = {
      {{100, 320, 260, 120}, "[100.0,320.0,260.0,120.0]"},
      {{0.5, -0.0, 1e16, 2.5e-7}, "[0.5,-0.0,1e+16,2.5e-7]"},
      {{0, 0, kInf, 120}, "[0.0,0.0,null,120.0]"},
      {{-kInf, std::numeric_limits<double>::quiet_NaN(), 1, 1}, "[null,null,1.0,1.0]"},
      {{123456.789, 0.1 + 0.2, -260.75, 1.5e-7}, "[123456.789,0.30000000000000004,-260.75,1.5e-7]"},
      {{1e15, 0.00001, 1.7976931348623157e308, 5e-324},
       "[1000000000000000.0,0.00001,1.7976931348623157e+308,5e-324]"},
  };
  for (const Case& c : cases) EXPECT_EQ(write_xywh(c.box), c.text);
}

// The stored text and the JSON a reader receives are different forms of the same
// numbers: integral floats keep ".0" in the text but print as integers once read back.
TEST(WriteXywh, TextFormDiffersFromTheJsonFormOfReadBackNumbers) {
  EXPECT_EQ(write_xywh({270, 100, 260, 120}), "[270.0,100.0,260.0,120.0]");
  // The JSON writer prints 20 without ".0", unlike write_xywh's 270.0.
  EXPECT_EQ(write_json(json{{"fontSize", 20}, {"radius", 0.1}}), R"({"fontSize":20,"radius":0.1})");
}

TEST(Bounds, ReadsFourNumbersWithSpacesAndIntegers) {
  auto box = bounds(json{{"xywh", " [ 1 , 2 , 3 , 4 ] "}});
  ASSERT_TRUE(box) << box.error().chain();
  EXPECT_EQ(*box, (Box{1, 2, 3, 4}));
  // Text written by write_xywh reads back to the same four doubles.
  auto written = bounds(json{{"xywh", write_xywh({0.5, -7.25, 1e16, 2.5e-7})}});
  ASSERT_TRUE(written) << written.error().chain();
  EXPECT_EQ(*written, (Box{0.5, -7.25, 1e16, 2.5e-7}));
}

TEST(Bounds, RefusesElementsWithoutATextBox) {
  // Not an object, no key, an array instead of text, or null all count as having no xywh.
  for (const json& element : {json(nullptr), json("[1,2,3,4]"), json::object(), json{{"xywh", {1, 2, 3, 4}}},
                              json{{"xywh", nullptr}}}) {
    auto box = bounds(element);
    ASSERT_FALSE(box) << element;
    EXPECT_EQ(box.error().chain(), "Shape has no xywh");
  }
}

TEST(Bounds, PassesTheReaderMessageForTextsThatAreNotFourNumbers) {
  // Includes "[0.0,0.0,null,120.0]", the text write_xywh gives for an infinite width, which bounds
  // refuses as not four numbers.
  for (const char* text : {"[1,2,3]", "[1,2,3,4,5]", "[0.0,0.0,null,120.0]", "[1,2,3,4] x", "[1,2,\"3\",4]",
                           "{}", "", "[1,2,3,4"}) {
    auto box = bounds(json{{"xywh", text}});
    ASSERT_FALSE(box) << text;
    EXPECT_FALSE(box.error().message().empty());
    // The reader's own message comes through instead of either of bounds' own texts.
    EXPECT_NE(box.error().message(), "Invalid existing shape bounds") << text;
    EXPECT_NE(box.error().message(), "Shape has no xywh") << text;
  }
}

// The texts of the stored boxes that every reader of them refuses alike.
struct RefusedBox {
  const char* name;
  const char* text;
  const char* message;
};
// Each message is the JSON reader's, passed through word for word by both read_xywh and bounds.
constexpr RefusedBox kRefusedBoxes[] = {
    {"a number", "5", "invalid type: 5, expected an array of 4 numbers"},
    {"a string", R"("[1,2,3,4]")", R"(invalid type: string "[1,2,3,4]", expected an array of 4 numbers)"},
    {"an object", R"({"x":1})", "invalid type: map, expected an array of 4 numbers"},
    {"null", "null", "invalid type: null, expected an array of 4 numbers"},
    {"three numbers", "[1,2,3]", "invalid length 3, expected an array of 4 numbers"},
    {"five numbers", "[1,2,3,4,5]", "invalid length 5, expected an array of 4 numbers"},
    {"a string member", R"([0,0,2,"a"])", R"(invalid type: string "a", expected a number)"},
    {"a boolean member", "[0,0,true,1]", "invalid type: boolean `true`, expected a number"},
    {"a nested array", "[0,0,[2],1]", "invalid type: sequence, expected a number"},
    {"a number beyond the doubles", "[1e400,0,1,1]", "JSON parsing error: number out of range at line 1 column 7"},
    {"text after the array", "[1,2,3,4] x", "JSON parsing error: trailing characters at line 1 column 11"},
};

TEST(ReadXywh, RefusesWhatIsNotFourNumbersWithTheReaderMessage) {
  for (const RefusedBox& c : kRefusedBoxes) {
    auto read = read_xywh(c.text);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().chain(), c.message) << c.name;
    auto box = bounds(json{{"xywh", c.text}});
    ASSERT_FALSE(box) << c.name;
    EXPECT_EQ(box.error().chain(), c.message) << c.name;
  }
}

TEST(ReadXywh, RefusesNullAndReadsBigIntegersAsDoubles) {
  auto refused = read_xywh("[0,null,2,\"a\"]");
  ASSERT_FALSE(refused);
  // Reading stops at the first bad member: null is reported, not the later "a".
  EXPECT_EQ(refused.error().chain(), "invalid type: null, expected a number");

  // An integer beyond 64 bits reads as the nearest double, as every JSON number does.
  auto read = read_xywh(" [ 1.5 , 2 , -3 , 18446744073709551616 ] ");
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ(read->x, 1.5);
  EXPECT_EQ(read->y, 2);
  EXPECT_EQ(read->w, -3);
  EXPECT_EQ(read->h, 18446744073709551616.0);
}

TEST(Bounds, RefusesEmptyOrNonFiniteBoxes) {
  // A zero or negative width or height, -0.0 included, is refused after the text parses.
  for (const char* text : {"[1,2,0,4]", "[1,2,3,0]", "[1,2,-3,4]", "[1,2,3,-0.0]"}) {
    auto box = bounds(json{{"xywh", text}});
    ASSERT_FALSE(box) << text;
    EXPECT_EQ(box.error().chain(), "Invalid existing shape bounds") << text;
  }
}

TEST(CheckColor, AcceptsHashAndThreeFourSixOrEightHexDigits) {
  // Accepted colours are a '#' followed by 3, 4, 6 or 8 hex digits in either case.
  for (const char* text : {"#abc", "#ABCD", "#a1b2c3", "#A1B2C3D4"}) {
    EXPECT_TRUE(check_color(Color{Color::Solid{text}})) << text;
  }
  // Refused here: 2, 5 or 7 digits, no '#', a non-hex letter, a trailing space, non-ASCII bytes,
  // empty text and a lone '#'.
  for (const char* text : {"#ab", "#abcde", "abc", "#abcdeg", "#abc ", "#\xc3\xa9\x61\x62", "", "#", "#abcdef0"}) {
    auto checked = check_color(Color{Color::Solid{text}});
    ASSERT_FALSE(checked) << text;
    EXPECT_EQ(checked.error().chain(), kColorMessage);
  }
}

TEST(CheckColor, ThemeNeedsBothTextsValid) {
  // Both texts must pass, and one bad text fails the whole theme.
  EXPECT_TRUE(check_color(Color{Color::Theme{"#000", "#ffffff"}}));
  EXPECT_FALSE(check_color(Color{Color::Theme{"#000", "white"}}));
  EXPECT_FALSE(check_color(Color{Color::Theme{"black", "#fff"}}));
}

TEST(ColorJson, GivesTheColourAsItCameOrTheDefaultPair) {
  // With no colour given, the result is kFillColor's light and dark pair.
  EXPECT_EQ(write_json(color_json(std::nullopt, kFillColor)), R"({"dark":"#1e293b","light":"#eef2ff"})");
  EXPECT_EQ(write_json(color_json(Color{Color::Solid{"#FF0000"}}, kFillColor)), R"("#FF0000")");
  // Theme's first text comes out under "light" and its second under "dark"; write_json sorts the
  // keys.
  EXPECT_EQ(write_json(color_json(Color{Color::Theme{"#000", "#fff"}}, kFillColor)),
            R"({"dark":"#fff","light":"#000"})");
}

}  // namespace
}  // namespace ostrel::canvas
