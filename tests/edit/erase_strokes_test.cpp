#include "edit/erase_strokes.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "canvas/canvas_doc.h"
#include "canvas/element_json.h"
#include "crdt/transaction.h"

namespace ostrel::edit {
namespace {

using nlohmann::json;

crdt::MapPrelim dot_brush(double x, double y, bool locked = false) {
  crdt::MapPrelim brush{
      {"type", crdt::Any("brush")},
      {"xywh", crdt::Any("[" + std::to_string(x) + "," + std::to_string(y) + ",2,2]")},
      {"lineWidth", crdt::Any(2.0)},
      {"points", crdt::Any(crdt::Any::Array{crdt::Any(crdt::Any::Array{crdt::Any(1.0), crdt::Any(1.0)})})}};
  if (locked) brush.insert("lockedBySelf", crdt::Any(true));
  return brush;
}

// Strokes "near" and "held" (locked) at the origin, "far" at (1000, 1000), the shape
// "box", the connector "link" from "near" to "box", and the frame block "frame".
CanvasDoc canvas_with_strokes() {
  CanvasDoc canvas = canvas_doc(Container::kWrapped, {"frame"});
  put_map(canvas.doc, canvas.elements, "near", dot_brush(0, 0));
  put_map(canvas.doc, canvas.elements, "held", dot_brush(0, 0, true));
  put_map(canvas.doc, canvas.elements, "far", dot_brush(1000, 1000));
  put_map(canvas.doc, canvas.elements, "box", crdt::MapPrelim{{"type", crdt::Any("shape")}});
  put_map(canvas.doc, canvas.elements, "link",
          crdt::MapPrelim{{"type", crdt::Any("connector")},
                          {"source", crdt::Any(crdt::Any::Map{{"id", crdt::Any("near")}})},
                          {"target", crdt::Any(crdt::Any::Map{{"id", crdt::Any("box")}})}});
  put_block(canvas, "frame", "ostrel:frame");
  return canvas;
}

std::string erase(const CanvasDoc& canvas, std::vector<std::string> ids, std::vector<Pair> path = {}) {
  auto result = erase_strokes(canvas.doc, EraseCanvas{"ws", "doc", std::move(ids), std::move(path), 8, true});
  return result ? result->dump() : result.error().message();
}

TEST(EraseStrokes, ChecksExplicitIdsInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    const char* expected;
  };
  const Case cases[] = {
      {"bad id", {"near", "a b"}, "Invalid brush ID: a b"},
      {"a shape", {"box"}, "Eraser stroke ID box does not reference a brush"},
      {"a block", {"frame"}, "Eraser stroke ID frame does not reference a brush"},
      {"locked", {"held"}, "Canvas element or ancestor held is locked; unlock in Ostrel first"},
      {"nothing named", {"nothing"}, R"({"deletedIds":[],"skippedLockedIds":[],"wholeStrokeErasure":true})"},
  };
  for (const Case& c : cases) EXPECT_EQ(erase(canvas_with_strokes(), c.ids), c.expected) << c.name;
}

TEST(EraseStrokes, SweepSkipsLockedStrokesAndTakesBoundConnectors) {
  const CanvasDoc canvas = canvas_with_strokes();
  EXPECT_EQ(erase(canvas, {}, {{-5, 1}, {5, 1}}),
            R"({"deletedIds":["link","near"],"skippedLockedIds":["held"],"wholeStrokeErasure":true})");
  const json elements = canvas::element_map_json(canvas.doc, canvas.elements).value();
  EXPECT_TRUE(elements.contains("held"));
  EXPECT_TRUE(elements.contains("far"));
  EXPECT_TRUE(elements.contains("box"));
  EXPECT_FALSE(elements.contains("near"));
}

crdt::StateVector state_of(const crdt::Doc& doc) { return doc.transact().store().blocks.get_state_vector(); }

// A stored NaN or infinity reads as null, as a null does: the sweep cannot place such a
// stroke, so it refuses to erase around it rather than leave it under the path.
TEST(EraseStrokes, ADamagedStrokeFailsTheSweepAndWritesNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const auto one_point = [](crdt::Any x, crdt::Any y) {
    return crdt::Any(crdt::Any::Array{crdt::Any(crdt::Any::Array{std::move(x), std::move(y)})});
  };
  struct Case {
    const char* name;
    const char* key;  // the entry of "bad" that replaces the sound one
    crdt::Any value;
    const char* expected;
  };
  const Case cases[] = {
      {"null in the box", "xywh", crdt::Any("[null,0,10,10]"), "invalid type: null, expected a number"},
      {"box not four numbers", "xywh", crdt::Any("[0,0,10]"), "invalid length 3, expected an array of 4 numbers"},
      {"box beyond the canvas", "xywh", crdt::Any("[0,0,10,2000001001]"), "Invalid brush bounds"},
      {"box without area", "xywh", crdt::Any("[0,0,0,10]"), "Invalid brush bounds"},
      {"NaN line width", "lineWidth", crdt::Any(nan), "Invalid brush lineWidth"},
      {"infinite line width", "lineWidth", crdt::Any(inf), "Invalid brush lineWidth"},
      {"null line width", "lineWidth", crdt::Any::null(), "Invalid brush lineWidth"},
      {"null x", "points", one_point(crdt::Any::null(), crdt::Any(1.0)), "Invalid brush x"},
      {"NaN x", "points", one_point(crdt::Any(nan), crdt::Any(1.0)), "Invalid brush x"},
      {"infinite y", "points", one_point(crdt::Any(1.0), crdt::Any(-inf)), "Invalid brush y"},
      {"a point off the canvas", "points", one_point(crdt::Any(2e10), crdt::Any(1.0)), "Invalid brush coordinates"},
      // A rotation that is not a number, NaN read as null included, means no rotation.
      {"NaN rotation", "rotate", crdt::Any(nan),
       R"({"deletedIds":["bad","good"],"skippedLockedIds":[],"wholeStrokeErasure":true})"},
  };
  for (const Case& c : cases) {
    const CanvasDoc canvas = canvas_doc();
    put_map(canvas.doc, canvas.elements, "good", dot_brush(0, 0));
    crdt::MapPrelim bad = dot_brush(0, 0);
    bad.insert(c.key, c.value);
    put_map(canvas.doc, canvas.elements, "bad", std::move(bad));
    const crdt::StateVector before = state_of(canvas.doc);

    auto result = erase_strokes(canvas.doc, EraseCanvas{"ws", "doc", {}, {{1, 1}}, 5, true});
    EXPECT_EQ(result ? result->dump() : result.error().message(), c.expected) << c.name;
    if (result) continue;
    EXPECT_EQ(state_of(canvas.doc), before) << c.name;
    EXPECT_TRUE(canvas::element_map_json(canvas.doc, canvas.elements).value().contains("good")) << c.name;
  }
}

TEST(EraseStrokes, AnEraseByIdsAloneDoesNotReadOtherStrokes) {
  const CanvasDoc canvas = canvas_doc();
  put_map(canvas.doc, canvas.elements, "good", dot_brush(0, 0));
  crdt::MapPrelim bad = dot_brush(0, 0);
  bad.insert("xywh", crdt::Any("[null,0,10,10]"));
  put_map(canvas.doc, canvas.elements, "bad", std::move(bad));
  EXPECT_EQ(erase(canvas, {"good"}), R"({"deletedIds":["good"],"skippedLockedIds":[],"wholeStrokeErasure":true})");
}

TEST(EraseStrokes, AGroupRefusesEvenAnEraseByIds) {
  const CanvasDoc canvas = canvas_with_strokes();
  put_map(canvas.doc, canvas.elements, "g", crdt::MapPrelim{{"type", crdt::Any("group")}});
  EXPECT_EQ(erase(canvas, {"near"}), "Erasing grouped canvases is not supported; ungroup in Ostrel first");
}

TEST(EraseStrokes, ARequestCheckComesBeforeTheCanvas) {
  const CanvasDoc canvas = canvas_doc(Container::kWrapped);
  put_map(canvas.doc, canvas.elements, "g", crdt::MapPrelim{{"type", crdt::Any("group")}});
  EXPECT_EQ(erase(canvas, {}), "Supply strokeIds or an eraser path");
}

}  // namespace
}  // namespace ostrel::edit
