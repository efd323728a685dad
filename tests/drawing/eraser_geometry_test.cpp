/*
 * Tests the geometry the eraser uses. BrushPlacement maps a brush's stored points to world
 * coordinates by adding the box origin and turning by a number of degrees about the box centre.
 * segment_distance_squared gives the squared distance between two segments, and a segment with
 * equal ends acts as a point. polylines_touch reports whether any segment of one polyline comes
 * within a squared distance of any segment of the other.
 */
#include "drawing/eraser_geometry.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::drawing {
namespace {

using canvas::Point;

TEST(BrushPlacement, WithoutRotationAddsTheBoxOrigin) {
  const BrushPlacement placement({10, 20, 30, 40}, 0);
  EXPECT_EQ(placement.world({2, 3}), (Point{12, 23}));
}

TEST(BrushPlacement, QuarterTurnMovesAPointLeftOfTheCentreAboveIt) {
  // Box centre (50, 50); the stored point (20, 50) lies 30 to the left of it.
  const BrushPlacement placement({0, 0, 100, 100}, 90);
  // The point sits 30 to the left of the centre. A 90-degree turn moves it 30 above, to (50, 20),
  // with y growing downward. x needs a tolerance because the cosine of 90 degrees is not exactly
  // zero in floating point.
  const Point world = placement.world({20, 50});
  EXPECT_NEAR(world.x, 50, 1e-12);
  EXPECT_DOUBLE_EQ(world.y, 20);
}

TEST(BrushPlacement, HalfTurnMirrorsThroughTheCentre) {
  const BrushPlacement placement({0, 0, 100, 100}, 180);
  // (10, 30) lies (-40, -20) from the centre (50, 50). Turned 180 degrees it lies (40, 20) from
  // the centre, which is (90, 70).
  const Point world = placement.world({10, 30});
  EXPECT_NEAR(world.x, 90, 1e-12);
  EXPECT_NEAR(world.y, 70, 1e-12);
}

TEST(SegmentDistance, MeasuresCrossingParallelAndDegenerateSegments) {
  struct Case {
    const char* name;
    Point a, b, c, d;
    double expected;
  };
  const Case cases[] = {
      {"crossing", {0, 0}, {10, 10}, {0, 10}, {10, 0}, 0},
      {"touching at an end", {0, 0}, {10, 0}, {10, 0}, {10, 5}, 0},
      {"parallel apart", {0, 0}, {10, 0}, {0, 3}, {10, 3}, 9},
      {"collinear with a gap", {0, 0}, {10, 0}, {13, 0}, {20, 0}, 9},
      {"end near the middle of the other", {5, 2}, {5, 10}, {0, 0}, {10, 0}, 4},
      {"point to segment", {5, 4}, {5, 4}, {0, 0}, {10, 0}, 16},
      {"point past the segment end", {13, 4}, {13, 4}, {0, 0}, {10, 0}, 25},
      {"two points", {0, 0}, {0, 0}, {3, 4}, {3, 4}, 25},
      {"same point", {1, 1}, {1, 1}, {1, 1}, {1, 1}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(segment_distance_squared(c.a, c.b, c.c, c.d), c.expected) << c.name;
    // Swapping the two segments must not change the result.
    EXPECT_DOUBLE_EQ(segment_distance_squared(c.c, c.d, c.a, c.b), c.expected) << c.name << " (swapped)";
  }
}

TEST(SegmentDistance, PassesOverDistancesThatAreNotANumber) {
  // Projections onto the huge segment overflow to NaN; the other distances still count.
  const double huge = 1e200;
  EXPECT_FALSE(std::isnan(segment_distance_squared({0, 5}, {0, 5}, {-huge, 0}, {huge, 0})));
  // Both argument orders are tried, so the guard must hold whichever segment is the huge one.
  EXPECT_FALSE(std::isnan(segment_distance_squared({-huge, 0}, {huge, 0}, {0, 5}, {0, 5})));
}

TEST(PolylinesTouch, OnePointLinesAreSegmentsOfLengthZero) {
  const std::vector<Point> stroke = {{0, 0}};
  const std::vector<Point> near = {{3, 4}};
  // The threshold is inclusive: squared distance 25 touches at 25 but not at 24.999.
  EXPECT_TRUE(polylines_touch(stroke, near, 25));
  EXPECT_FALSE(polylines_touch(stroke, near, 24.999));
}

TEST(PolylinesTouch, FindsACrossingOnAnyLaterSegment) {
  const std::vector<Point> stroke = {{0, 0}, {10, 0}, {10, 10}, {20, 10}};
  const std::vector<Point> path = {{-50, 50}, {-40, 50}, {15, 0}, {15, 20}};
  // The path's last segment, from (15, 0) to (15, 20), crosses the stroke's last segment at (15,
  // 10), so threshold 0 is enough. The "away" path is nearest at (-40, 50) to (0, 0), a squared
  // distance of 4100, well past 100.
  EXPECT_TRUE(polylines_touch(stroke, path, 0));
  const std::vector<Point> away = {{-50, 50}, {-40, 50}};
  EXPECT_FALSE(polylines_touch(stroke, away, 100));
}

}  // namespace
}  // namespace ostrel::drawing
