/*
 * Checks how brush_props turns a Stroke into the JSON properties of a brush element. It checks the
 * bounding box and relative points, the exact key set and value kinds, and both colour forms. The
 * last test writes the result through canvas::upsert and reads it back with
 * canvas::load_canvas_state, showing that a repeated id replaces the shape but keeps its layer
 * key.
 */
#include "drawing/pen_stroke.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "canvas/canvas_doc.h"
#include "canvas/canvas_state.h"
#include "canvas/element_store.h"

namespace ostrel::drawing {
namespace {

using nlohmann::json;

// Builds a stroke with id "s" and a default line width of 4, so each case only states its points
// and any other width.
Stroke stroke(std::vector<std::vector<double>> points, double line_width = 4.0) {
  return Stroke{.id = "s", .points = std::move(points), .line_width = line_width};
}

// The box starts at the smallest x and y minus half the line width, and spans the coordinate range
// plus one full line width. Each point is stored relative to the box origin.
TEST(BrushProps, BoxGrowsByHalfTheLineWidthAndPointsBecomeRelative) {
  struct Case {
    std::string name;
    Stroke stroke;
    std::string xywh;
    json points;
  };
  // Two points (10,20) and (30,60) at width 4 give origin (8,18), size (20+4, 40+4) = (24,44), and
  // points (2,2) and (22,42). In the extremes case, width 1 gives origin (-5.5,-1.5) and size
  // (10+1, 10+1), so (5,5) becomes (10.5,6.5).
  const Case cases[] = {
      {"one point", stroke({{10, 20}}), "[8.0,18.0,4.0,4.0]", {{2.0, 2.0}}},
      {"two points", stroke({{10, 20}, {30, 60}}), "[8.0,18.0,24.0,44.0]", {{2.0, 2.0}, {22.0, 42.0}}},
      {"pressure kept, forms mixed", stroke({{10, 20, 0.5}, {30, 60}}), "[8.0,18.0,24.0,44.0]",
       {{2.0, 2.0, 0.5}, {22.0, 42.0}}},
      {"extremes anywhere in the list", stroke({{5, 5}, {-5, 9}, {0, -1}}, 1), "[-5.5,-1.5,11.0,11.0]",
       {{10.5, 6.5}, {0.5, 10.5}, {5.5, 0.5}}},
      {"fractional width", stroke({{0, 0}}, 0.5), "[-0.25,-0.25,0.5,0.5]", {{0.25, 0.25}}},
  };
  for (const auto& c : cases) {
    const json props = brush_props(c.stroke);
    EXPECT_EQ(props["xywh"], c.xywh) << c.name;
    EXPECT_EQ(props["points"], c.points) << c.name;
    // Integer input coordinates must come out as JSON floats, not ints that only compare equal to
    // them.
    for (const auto& point : props["points"]) {
      for (const auto& number : point) EXPECT_TRUE(number.is_number_float()) << c.name;
    }
  }
}

// Whole-object equality means no extra key may appear. A stroke without a colour gets the default
// light/dark theme pair.
TEST(BrushProps, HoldsExactlyTheBrushKeysWithTheirKinds) {
  const json props = brush_props(stroke({{10, 20}}));
  EXPECT_EQ(props, (json{{"color", {{"dark", "#e2e8f0"}, {"light", "#1e293b"}}},
                         {"lineWidth", 4.0},
                         {"points", {{2.0, 2.0}}},
                         {"rotate", 0},
                         {"type", "brush"},
                         {"xywh", "[8.0,18.0,4.0,4.0]"}}));
  // Equality alone would accept 4 for 4.0 and 0.0 for 0, so the number kinds are asserted
  // separately.
  EXPECT_TRUE(props["lineWidth"].is_number_float());
  EXPECT_TRUE(props["rotate"].is_number_integer());

  // A solid colour is written as the bare string, with its letter case unchanged.
  Stroke solid = stroke({{0, 0}});
  solid.color = Color{Color::Solid{"#AbC"}};
  EXPECT_EQ(brush_props(solid)["color"], "#AbC");
  // The first Theme value lands under "light" and the second under "dark".
  Stroke themed = stroke({{0, 0}});
  themed.color = Color{Color::Theme{"#111111", "#eeeeee"}};
  EXPECT_EQ(brush_props(themed)["color"], (json{{"dark", "#eeeeee"}, {"light", "#111111"}}));
}

TEST(BrushProps, AStrokeSentAgainReplacesItsShapeAndKeepsItsLayer) {
  // One canvas document takes all three writes, so the second write of "s" meets the element the
  // first one created.
  const auto canvas = canvas::testing::canvas_doc();
  Stroke first = stroke({{10, 20}});
  first.color = Color{Color::Solid{"#000"}};
  ASSERT_TRUE(canvas::upsert(canvas.doc, canvas.elements, "s", brush_props(first)));
  // "other" is written between the two writes of "s", so it takes a later layer key than "s".
  ASSERT_TRUE(canvas::upsert(canvas.doc, canvas.elements, "other", brush_props(stroke({{0, 0}}))));
  ASSERT_TRUE(canvas::upsert(canvas.doc, canvas.elements, "s", brush_props(stroke({{0, 0}, {100, 0}}, 2))));

  const auto state = canvas::load_canvas_state(canvas.doc);
  ASSERT_TRUE(state) << state.error().chain();
  const json& brush = state->elements["s"];
  // "s" keeps the a0 it got on its first write; rewriting it does not move it above "other".
  EXPECT_EQ(brush["index"], "a0");
  // Points (0,0) and (100,0) at width 2 give origin (-1,-1) and size (100+2, 0+2).
  EXPECT_EQ(brush["xywh"], "[-1.0,-1.0,102.0,2.0]");
  EXPECT_EQ(brush["points"], (json{{1.0, 1.0}, {101.0, 1.0}}));
  EXPECT_EQ(brush["lineWidth"], 2);
  // The second stroke set no colour, so the solid "#000" is replaced by the default pair rather
  // than kept.
  EXPECT_EQ(brush["color"], (json{{"dark", "#e2e8f0"}, {"light", "#1e293b"}}));
  EXPECT_EQ(brush["rotate"], 0);
}

}  // namespace
}  // namespace ostrel::drawing
