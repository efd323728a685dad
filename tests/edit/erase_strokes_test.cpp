#include "edit/erase_strokes.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "canvas/canvas_doc.h"
#include "canvas/element_json.h"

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
