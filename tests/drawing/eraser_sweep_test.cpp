/*
 * Tests the eraser's request checks and its sweep. check_erase_request looks at confirmation,
 * whether there is anything to erase, list sizes, radius and path coordinates, and reports the
 * first failure. swept_brush_ids reads every brush in the element JSON and places its points in
 * world coordinates. It returns, in id order, the brushes whose line lies within half its width
 * plus the radius of the path. It fails instead when any brush is malformed or when the work
 * exceeds a budget.
 */
#include "drawing/eraser_sweep.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ostrel::drawing {
namespace {

using nlohmann::json;

EraseCanvas request(std::vector<std::string> ids, std::vector<Pair> path, double radius = 8, bool confirm = true) {
  // The fields are positional: workspace, document, stroke ids, path, radius, confirm. The
  // defaults (radius 8, confirmed) let each case vary one thing.
  return EraseCanvas{"ws", "doc", std::move(ids), std::move(path), radius, confirm};
}

std::string error_of(const Result<void>& result) { return result ? "ok" : result.error().message(); }

TEST(EraseRequest, RefusesFaultyRequestsWithTheFirstFailure) {
  const std::vector<std::string> many_ids(1001, "s");
  const std::vector<std::string> max_ids(1000, "s");
  const std::vector<Pair> many_points(1001, Pair{0, 0});
  const std::vector<Pair> max_points(1000, Pair{0, 0});
  const double nan = std::nan("");
  struct Case {
    const char* name;
    EraseCanvas request;
    const char* expected;
  };
  // With radius -1 and no confirmation, the confirmation message wins, so it is checked first. The
  // 1000 limit applies to each list on its own, since 1000 ids plus 1000 points pass. Radius
  // accepts 0 through 1000 inclusive and refuses NaN. Coordinates accept exactly ±1,000,000 and
  // refuse values beyond it or that are not finite.
  const Case cases[] = {
      {"no confirm, empty", request({}, {}, -1, false), "Erasing requires confirm=true"},
      {"nothing to erase", request({}, {}), "Supply strokeIds or an eraser path"},
      {"too many ids without a path", request(many_ids, {}), "At most 1000 stroke IDs/path points"},
      {"too many path points", request({}, many_points), "At most 1000 stroke IDs/path points"},
      {"both lists at their limits", request(max_ids, max_points), "ok"},
      {"negative radius", request({"s"}, {}, -0.5), "Eraser radius must be in 0..1000"},
      {"radius above the limit", request({"s"}, {}, 1000.5), "Eraser radius must be in 0..1000"},
      {"NaN radius", request({"s"}, {}, nan), "Eraser radius must be in 0..1000"},
      {"radius 0 and 1000", request({"s"}, {{0, 0}}, 1000), "ok"},
      {"path y out of range", request({}, {{0, 0}, {1, 1000000.5}}),
       "Canvas coordinates must be finite and within +/-1,000,000"},
      {"path x not finite", request({}, {{nan, 0}}), "Canvas coordinates must be finite and within +/-1,000,000"},
      {"path at the limit", request({}, {{-1000000, 1000000}}, 0), "ok"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(check_erase_request(c.request)), c.expected) << c.name;
}

// xywh is passed as JSON text, the form the canvas stores. The json-typed parameters let cases
// supply wrong types, null or non-finite numbers.
json brush(const char* xywh, json points, json line_width = 4, json rotate = 0) {
  return {{"type", "brush"},
          {"xywh", xywh},
          {"points", std::move(points)},
          {"lineWidth", std::move(line_width)},
          {"rotate", std::move(rotate)}};
}

// Hit ids are joined with commas, or the error message is returned, so one string carries either
// outcome. Radius defaults to 0 here.
std::string sweep(const json& elements, std::vector<Pair> path, double radius = 0) {
  auto hits = swept_brush_ids(elements, path, radius);
  if (!hits) return hits.error().message();
  std::string joined;
  for (const std::string& id : *hits) joined += (joined.empty() ? "" : ",") + id;
  return joined;
}

TEST(EraserSweep, HitsStrokesWithinHalfTheirWidthPlusTheRadius) {
  // A horizontal stroke from (0, 0) to (100, 0), line width 4.
  const json elements = {{"s", brush("[0,-2,100,4]", json::array({json{0, 2}, json{100, 2}}))}};
  // The stroke lies at world y = -2 + 2 = 0, and its half width is 2. At radius 0 the point (50,
  // 2) is exactly 2 away and hits, while 2.5 misses. Radius 8 extends the reach to 10, so 10 hits
  // and 10.5 misses, showing the bound is inclusive.
  EXPECT_EQ(sweep(elements, {{50, 2}}), "s");
  EXPECT_EQ(sweep(elements, {{50, 2.5}}), "");
  EXPECT_EQ(sweep(elements, {{50, 10}}, 8), "s");
  EXPECT_EQ(sweep(elements, {{50, 10.5}}, 8), "");
}

TEST(EraserSweep, APathCrossingAThinStrokeHitsItWithRadiusZero) {
  const json elements = {{"s", brush("[0,0,100,100]", json::array({json{0, 0}, json{100, 100}}), 0.001)}};
  // The two diagonals cross at (50, 50), where the distance is 0. The hit therefore comes from
  // segment crossing, not from sampled points.
  EXPECT_EQ(sweep(elements, {{0, 100}, {100, 0}}), "s");
}

TEST(EraserSweep, HonoursTheStrokeRotation) {
  // Box centre (50, 50); the stored points lie left of it. Turned by 90 degrees they lie above it.
  const json points = json::array({json{10, 50}, json{20, 50}});
  // Worked: (10, 50) and (20, 50) lie (-40, 0) and (-30, 0) from the centre. Turned 90 degrees
  // they become (50, 10) and (50, 20), a vertical stroke that the "above" path at y = 15 crosses.
  // A null rotation behaves as no rotation, so the straight stroke stays horizontal at y = 50 and
  // only the "left" path at x = 15 crosses it.
  const json turned = {{"s", brush("[0,0,100,100]", points, 2, 90)}};
  const json straight = {{"s", brush("[0,0,100,100]", points, 2, nullptr)}};
  const std::vector<Pair> above = {{40, 15}, {60, 15}};
  const std::vector<Pair> left = {{15, 40}, {15, 60}};
  EXPECT_EQ(sweep(turned, above), "s");
  EXPECT_EQ(sweep(turned, left), "");
  EXPECT_EQ(sweep(straight, above), "");
  EXPECT_EQ(sweep(straight, left), "s");
}

TEST(EraserSweep, ReportsHitsInIdOrderAndLooksOnlyAtBrushes) {
  const json dot = json::array({json{1, 1}});
  const json elements = {{"b", brush("[0,0,2,2]", dot)},
                         {"a", brush("[0,0,2,2]", dot)},
                         {"shape", {{"type", "shape"}, {"xywh", "[0,0,2,2]"}}},
                         {"odd", 5}};
  // The ids come back as a, b even though b is listed first. The shape and the bare number are
  // skipped without error.
  EXPECT_EQ(sweep(elements, {{1, 1}}), "a,b");
}

TEST(EraserSweep, RefusesMalformedBrushesAnywhereOnTheCanvas) {
  const json dot = json::array({json{1, 1}});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    json brush;
    const char* expected;
  };
  // The box text goes through the canvas model's own box reader first, so its messages appear
  // unchanged. The eraser's limits apply only after that. A box x of magnitude 2,000,001,000
  // passes, and 2,000,001,001 fails. lineWidth must be a number above 0 and at most 1000. Points
  // must be a non-empty list of [x, y] number pairs. A point that leaves the finite range after
  // rotation counts as a coordinate error.
  const Case cases[] = {
      {"xywh not a text", {{"type", "brush"}, {"xywh", json::array({0, 0, 2, 2})}}, "Invalid brush bounds"},
      // The stored box is read as the canvas model reads every box, with its messages.
      {"xywh a number", brush("5", dot), "invalid type: 5, expected an array of 4 numbers"},
      {"xywh a string", brush(R"("[0,0,2,2]")", dot),
       R"(invalid type: string "[0,0,2,2]", expected an array of 4 numbers)"},
      {"xywh an object", brush(R"({"x":0})", dot), "invalid type: map, expected an array of 4 numbers"},
      {"three numbers", brush("[0,0,2]", dot), "invalid length 3, expected an array of 4 numbers"},
      {"a string member", brush(R"([0,0,2,"a"])", dot), R"(invalid type: string "a", expected a number)"},
      {"a number beyond the doubles", brush("[0,0,2,1e400]", dot),
       "JSON parsing error: number out of range at line 1 column 13"},
      {"trailing text", brush("[0,0,2,2]x", dot), "JSON parsing error: trailing characters at line 1 column 10"},
      // Then the eraser's own limits.
      {"zero width", brush("[0,0,0,2]", dot), "Invalid brush bounds"},
      {"box too far out", brush("[2000001001,0,2,2]", dot), "Invalid brush bounds"},
      {"box far out at the limit", brush("[-2000001000,0,2,2]", dot), ""},
      {"no line width", {{"type", "brush"}, {"xywh", "[0,0,2,2]"}, {"points", dot}}, "Invalid brush lineWidth"},
      {"text line width", brush("[0,0,2,2]", dot, "4"), "Invalid brush lineWidth"},
      {"line width too large", brush("[0,0,2,2]", dot, 1000.5), "Invalid brush lineWidth"},
      {"zero line width", brush("[0,0,2,2]", dot, 0), "Invalid brush lineWidth"},
      {"points not a list", brush("[0,0,2,2]", json::object()), "Invalid brush points"},
      {"no points", brush("[0,0,2,2]", json::array()), "Invalid brush point count"},
      {"point not a list", brush("[0,0,2,2]", json::array({5})), "Invalid brush x"},
      {"point x a text", brush("[0,0,2,2]", json::array({json{"1", 1}})), "Invalid brush x"},
      {"point without y", brush("[0,0,2,2]", json::array({json{1}})), "Invalid brush y"},
      {"point far out", brush("[0,0,2,2]", json::array({json{2e10, 1}})), "Invalid brush coordinates"},
      // A stored number that is not finite reads as null; it fails the sweep like any other damage.
      {"null in the box", brush("[0,0,null,2]", dot), "invalid type: null, expected a number"},
      {"null line width", brush("[0,0,2,2]", dot, nullptr), "Invalid brush lineWidth"},
      {"null x after a sound point", brush("[0,0,2,2]", json::array({json{1, 1}, json{nullptr, 1}})),
       "Invalid brush x"},
      {"null y", brush("[0,0,2,2]", json::array({json{1, nullptr}})), "Invalid brush y"},
      {"world point overflows", brush("[0,0,2,2]", json::array({json{1.7e308, -1.7e308}}), 4, 45),
       "Invalid brush coordinates"},
      // Numbers the JSON text cannot hold, should a caller's JSON carry them.
      {"NaN line width", brush("[0,0,2,2]", dot, nan), "Invalid brush lineWidth"},
      {"infinite rotation", brush("[0,0,2,2]", dot, 4, inf), "Invalid brush rotation"},
      {"NaN x", brush("[0,0,2,2]", json::array({json{nan, 1}})), "Invalid brush coordinates"},
      // The first failure in the order of checking wins.
      {"bad box before bad width", brush("[0,0,0,2]", dot, nullptr), "Invalid brush bounds"},
      {"bad width before bad points", brush("[0,0,2,2]", json::object(), 0), "Invalid brush lineWidth"},
      {"bad x before bad y", brush("[0,0,2,2]", json::array({json{nullptr, nullptr}})), "Invalid brush x"},
  };
  for (const Case& c : cases) {
    const json elements = {{"a", brush("[0,0,2,2]", dot)}, {"b", c.brush}};
    // The faulty brush "b" sits beside the sound brush "a", and the path at (500, 500) is far from
    // both. An error therefore shows that every brush is checked, not only those near the path. An
    // expected "" means no error and no hit.
    EXPECT_EQ(sweep(elements, {{500, 500}}), c.expected) << c.name;
  }
}

TEST(EraserSweep, ElevenLargeStrokesExceedTheBudgetEvenFarAway) {
  json points = json::array();
  // x cycles through 0 to 99 at y = 1, which keeps each point inside the [0,0,100,2] box while
  // giving each brush 100000 points.
  for (int i = 0; i < 100000; ++i) points.push_back(json{i % 100, 1});
  json elements = json::object();
  for (int i = 0; i < 10; ++i) elements["s" + std::to_string(i)] = brush("[0,0,100,2]", points);
  const std::vector<Pair> far = {{900000, 900000}, {900001, 900000}};
  EXPECT_EQ(sweep(elements, far), "");
  elements["s10"] = brush("[0,0,100,2]", points);
  // Ten such brushes pass but an eleventh is refused, even though the path is about 900000 away.
  // The budget therefore counts work regardless of distance, and its limit falls between ten and
  // eleven of these brushes.
  EXPECT_EQ(sweep(elements, far), "Eraser sweep is too complex; use strokeIds or a shorter path");
}

}  // namespace
}  // namespace ostrel::drawing
