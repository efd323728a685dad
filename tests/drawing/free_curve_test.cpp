/*
 * Tests free curves, which join two free points rather than two shapes. curve_edge turns a Curve
 * into an Edge with curve routing between the placeholder ids "curve-source" and "curve-target",
 * with both endpoint styles set explicitly. curve_props builds the stored connector properties
 * with default styling. One test pins the full default object, and another requires each option to
 * change only its own keys.
 */
#include "drawing/free_curve.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ostrel::drawing {
namespace {

using nlohmann::json;

// The base curve runs from (0, 0) to (100, 50) with no label, arrows or colours, and the other
// tests change one field at a time from here.
Curve curve() { return Curve{.id = "c", .source = {0, 0}, .target = {100, 50}}; }

TEST(CurveEdge, IsAConnectorBetweenPlaceholdersInTheCurveRouting) {
  Curve c = curve();
  c.label = "why";
  c.end_arrow = true;
  c.stroke = Color{Color::Solid{"#123456"}};
  // Only the end arrow is set, so the start is written as kNone and the end as kArrow. The label
  // becomes the edge text and the stroke colour is passed through unchanged.
  EXPECT_EQ(curve_edge(c), (Edge{.id = "c",
                                 .source = "curve-source",
                                 .target = "curve-target",
                                 .text = "why",
                                 .routing = Routing::kCurve,
                                 .start_endpoint = Endpoint::kNone,
                                 .end_endpoint = Endpoint::kArrow,
                                 .stroke_color = Color{Color::Solid{"#123456"}}}));
  c.start_arrow = true;
  c.end_arrow = false;
  const Edge edge = curve_edge(c);
  EXPECT_EQ(edge.start_endpoint, Endpoint::kArrow);
  EXPECT_EQ(edge.end_endpoint, Endpoint::kNone) << "the end is always given, so no default arrow appears";
  // A curve ends at free points, so the edge carries no anchors on either side.
  EXPECT_FALSE(edge.source_anchor);
  EXPECT_FALSE(edge.target_anchor);
}

TEST(CurveProps, AnUnstyledCurveBetweenTwoPoints) {
  const json props = curve_props(curve());
  // Both ends are stored as positions, not shape ids. Default colours are light/dark pairs, the
  // label sits at distance 0.5 from the centre, and the stroke width is 2.0.
  const json expected = {
      {"frontEndpointStyle", "None"},
      {"labelConstraints", {{"hasMaxWidth", true}, {"maxWidth", 280}}},
      {"labelDisplay", true},
      {"labelOffset", {{"anchor", "center"}, {"distance", 0.5}}},
      {"labelStyle",
       {{"color", {{"dark", "#e2e8f0"}, {"light", "#172554"}}},
        {"fontFamily", "gantrix:surface:Inter"},
        {"fontSize", 16},
        {"fontStyle", "normal"},
        {"fontWeight", "400"},
        {"textAlign", "center"}}},
      {"mode", 2},
      {"rearEndpointStyle", "None"},
      {"rough", false},
      {"roughness", 1.4},
      {"source", {{"position", {0.0, 0.0}}}},
      {"stroke", {{"dark", "#94a3b8"}, {"light", "#475569"}}},
      {"strokeStyle", "solid"},
      {"strokeWidth", 2.0},
      {"target", {{"position", {100.0, 50.0}}}},
      {"text", ""},
      {"type", "connector"},
  };
  EXPECT_EQ(props, expected);
  // The json equality above treats 2 and 2.0 as equal, so these lines check the stored number
  // types separately: strokeWidth and positions as floats, mode as an integer.
  EXPECT_TRUE(props["strokeWidth"].is_number_float());
  EXPECT_TRUE(props["mode"].is_number_integer());
  for (const char* end : {"source", "target"}) {
    for (const auto& number : props[end]["position"]) EXPECT_TRUE(number.is_number_float()) << end;
  }
}

TEST(CurveProps, OptionsChangeOnlyTheirOwnKeys) {
  const json plain = curve_props(curve());
  struct Case {
    std::string name;
    // A plain function pointer works here because each case's lambda captures nothing.
    void (*change)(Curve&);
    json changed;  // the keys that differ from the plain curve, with their values
  };
  // The start arrow maps to frontEndpointStyle and the end arrow to rearEndpointStyle. A solid
  // colour replaces the light/dark pair with a plain string. A theme colour's first value becomes
  // "light" and its second "dark".
  const Case cases[] = {
      {"start arrow", [](Curve& c) { c.start_arrow = true; }, {{"frontEndpointStyle", "Arrow"}}},
      {"end arrow", [](Curve& c) { c.end_arrow = true; }, {{"rearEndpointStyle", "Arrow"}}},
      {"label", [](Curve& c) { c.label = "note"; }, {{"text", "note"}}},
      {"stroke width", [](Curve& c) { c.stroke_width = 3.5; }, {{"strokeWidth", 3.5}}},
      {"stroke colour", [](Curve& c) { c.stroke = Color{Color::Solid{"#ff0000"}}; }, {{"stroke", "#ff0000"}}},
      {"label colour pair",
       [](Curve& c) { c.label_color = Color{Color::Theme{"#010101", "#020202"}}; },
       {{"labelStyle",
         {{"color", {{"dark", "#020202"}, {"light", "#010101"}}},
          {"fontFamily", "gantrix:surface:Inter"},
          {"fontSize", 16},
          {"fontStyle", "normal"},
          {"fontWeight", "400"},
          {"textAlign", "center"}}}}},
      {"label colour solid",
       [](Curve& c) { c.label_color = Color{Color::Solid{"#fff"}}; },
       {{"labelStyle",
         {{"color", "#fff"},
          {"fontFamily", "gantrix:surface:Inter"},
          {"fontSize", 16},
          {"fontStyle", "normal"},
          {"fontWeight", "400"},
          {"textAlign", "center"}}}}},
  };
  for (const auto& c : cases) {
    Curve changed = curve();
    c.change(changed);
    json expected = plain;
    // The changed keys are laid over the plain props, and whole-object equality then shows that no
    // other key moved.
    for (const auto& [key, value] : c.changed.items()) expected[key] = value;
    EXPECT_EQ(curve_props(changed), expected) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::drawing
