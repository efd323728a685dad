/*
 * Tests apply_canvas_edit, which applies one EditCanvas request of nodes, edges, frames, links,
 * strokes and deletions to a CRDT canvas document. It returns a JSON summary or an error. Each
 * test builds a fresh canvas with canvas_doc and put_map, applies a request, then reads the stored
 * elements or blocks back as JSON. The cases cover how omitted node fields keep stored values,
 * which shapes connectors may bind to, and the order of checks. In the refusal case shown, no node
 * of the request is written.
 */
#include "drawing/canvas_edit.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "canvas/canvas_doc.h"
#include "canvas/element_json.h"
#include "documents/root_json.h"

namespace ostrel::drawing {
namespace {

using canvas::testing::canvas_doc;
using canvas::testing::CanvasDoc;
using canvas::testing::Container;
using canvas::testing::put_map;
using nlohmann::json;

// A canvas with the shape "box" at (10, 20, 30, 40).
CanvasDoc canvas_with_box() {
  // The box's xywh is stored as JSON text, and its index is "a0".
  CanvasDoc canvas = canvas_doc(Container::kWrapped);
  put_map(
      canvas.doc, canvas.elements, "box",
      crdt::MapPrelim{{"type", crdt::Any("shape")}, {"index", crdt::Any("a0")}, {"xywh", crdt::Any("[10,20,30,40]")}});
  return canvas;
}

// Only the workspace and document ids are set, and each test adds the fields it exercises.
EditCanvas edit() { return EditCanvas{.workspace_id = "ws", .document_id = "doc"}; }

std::string outcome(const CanvasDoc& canvas, const EditCanvas& request) {
  auto result = apply_canvas_edit(canvas.doc, request, {});
  // The Result is folded into "ok" or the error message, so each expectation compares a single
  // string.
  return result ? "ok" : result.error().message();
}

// value() throws if the element map cannot be read, which fails the test.
json elements_of(const CanvasDoc& canvas) { return canvas::element_map_json(canvas.doc, canvas.elements).value(); }

TEST(ApplyCanvasEdit, ExistingShapesKeepWhatTheNodeLeavesOut) {
  struct Case {
    const char* name;
    Node node;
    const char* xywh;
  };
  // Omitted fields keep the stored ones. A size alone replaces w and h, giving [10,20,50,60], and
  // a position alone replaces x and y. Values come back written as floats. A new node given only a
  // position receives a size of 260 by 120.
  const Case cases[] = {
      {"neither", Node{.id = "box", .text = "x"}, "[10.0,20.0,30.0,40.0]"},
      {"size only", Node{.id = "box", .text = "x", .size = Pair{50, 60}}, "[10.0,20.0,50.0,60.0]"},
      {"position only", Node{.id = "box", .text = "x", .position = Pair{1, 2}}, "[1.0,2.0,30.0,40.0]"},
      {"new at a position", Node{.id = "new", .text = "x", .position = Pair{1, 2}}, "[1.0,2.0,260.0,120.0]"},
  };
  for (const Case& c : cases) {
    const CanvasDoc canvas = canvas_with_box();
    EditCanvas request = edit();
    request.nodes = {c.node};
    ASSERT_EQ(outcome(canvas, request), "ok") << c.name;
    EXPECT_EQ(elements_of(canvas)[c.node.id]["xywh"], c.xywh) << c.name;
  }
}

TEST(ApplyCanvasEdit, ANewNodeWithoutPositionFailsBeforeAnyNodeIsWritten) {
  const CanvasDoc canvas = canvas_with_box();
  EditCanvas request = edit();
  // Node "a" is valid and comes first, but "b" is new and has no position. The whole request
  // fails, and the next line checks that "a" was never written.
  request.nodes = {Node{.id = "a", .text = "a", .position = Pair{0, 0}}, Node{.id = "b", .text = "b"}};
  EXPECT_EQ(outcome(canvas, request), "New canvas nodes require a position; use ostrel_create_diagram for auto-layout");
  EXPECT_FALSE(elements_of(canvas).contains("a"));
}

TEST(ApplyCanvasEdit, ConnectorsBindOnlyToShapesThatRemain) {
  const CanvasDoc canvas = canvas_with_box();
  put_map(canvas.doc, canvas.elements, "pen", crdt::MapPrelim{{"type", crdt::Any("brush")}});
  // Builds a request that creates node "moved" at (100, 0) and an edge from it to target. With
  // delete_box set, it also deletes "box" with confirmation. The source is created by the same
  // request, so edges may point at shapes that are new in that edit.
  const auto with_edge = [](const std::string& target, bool delete_box) {
    EditCanvas request = edit();
    request.nodes = {Node{.id = "moved", .text = "", .position = Pair{100, 0}}};
    request.edges = {Edge{.id = "e", .source = "moved", .target = target}};
    if (delete_box) {
      request.delete_ids = {"box"};
      request.confirm_delete = true;
    }
    return request;
  };
  const char* refused = "Connector e endpoints must reference existing, non-deleted shapes";
  // "pen" exists but is a brush, "nothing" is absent, and "box" is deleted in the same request.
  // All three are refused the same way. Only the kept shape succeeds, and it is stored as target
  // {"id": "box"}.
  EXPECT_EQ(outcome(canvas, with_edge("pen", false)), refused);
  EXPECT_EQ(outcome(canvas, with_edge("nothing", false)), refused);
  EXPECT_EQ(outcome(canvas, with_edge("box", true)), refused);
  ASSERT_EQ(outcome(canvas, with_edge("box", false)), "ok");
  EXPECT_EQ(elements_of(canvas)["e"]["target"]["id"], "box");
}

TEST(ApplyCanvasEdit, ABrokenShapeRefusesEveryEditUnlessItIsDeleted) {
  const CanvasDoc canvas = canvas_with_box();
  put_map(canvas.doc, canvas.elements, "broken",
          crdt::MapPrelim{{"type", crdt::Any("shape")}, {"xywh", crdt::Any("[0,0,0,1]")}});
  EditCanvas request = edit();
  // The stroke has nothing to do with "broken", yet the width-0 shape still refuses the edit.
  // Deleting "broken" in the same confirmed request lets the edit through.
  request.strokes = {Stroke{.id = "s", .points = {{0, 0}}}};
  EXPECT_EQ(outcome(canvas, request), "Invalid existing shape bounds");
  request.delete_ids = {"broken"};
  request.confirm_delete = true;
  ASSERT_EQ(outcome(canvas, request), "ok");
  EXPECT_FALSE(elements_of(canvas).contains("broken"));
}

TEST(ApplyCanvasEdit, ResultListsObjectsByKindAndDeletionsSorted) {
  const CanvasDoc canvas = canvas_with_box();
  EditCanvas request = edit();
  request.frames = {Frame{.id = "f", .title = "F", .bounds = {0, 0, 10, 10}}};
  request.edges = {Edge{.id = "e", .source = "n", .target = "n"}};
  request.nodes = {Node{.id = "n", .text = "", .position = Pair{0, 0}}};
  // The request sets frames before edges and nodes, but upsertedIds lists nodes, then edges, then
  // frames. The edge here joins node "n" to itself.
  auto result = apply_canvas_edit(canvas.doc, request, {});
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, json::parse(R"({"deletedIds": [], "importedMedia": [], "upsertedIds": ["n", "e", "f"]})"));
}

TEST(ApplyCanvasEdit, MembershipIsCheckedBeforeDeletions) {
  const CanvasDoc canvas = canvas_doc(Container::kWrapped, {"frame"});
  // The frame's child list names "gone", which is not on the canvas. Even a request that only
  // deletes this frame fails on that reference.
  put_map(canvas.doc, canvas.blocks, "frame",
          crdt::MapPrelim{{"sys:flavour", crdt::Any("ostrel:frame")},
                          {"sys:version", crdt::Any(1)},
                          {"sys:children", crdt::ArrayPrelim()},
                          {"prop:childElementIds.gone", crdt::Any(true)}});
  EditCanvas request = edit();
  request.delete_ids = {"frame"};
  request.confirm_delete = true;
  EXPECT_EQ(outcome(canvas, request), "Frame frame references missing/non-canvas child gone");
}

TEST(ApplyCanvasEdit, ANewFrameMayHoldObjectsOfTheSameEdit) {
  const CanvasDoc canvas = canvas_with_box();
  EditCanvas request = edit();
  request.links = {Link{.id = "card", .target = {LinkTarget::External{"https://example.com"}}, .position = {0, 0}}};
  // The frame is created in the same edit as the link "card" that it holds. Afterwards the card is
  // recorded as a child of the frame, both sit in the surface's children as card then frame, and
  // the card's index sorts below the frame's.
  request.frames = {
      Frame{.id = "f", .title = "F", .bounds = {0, 0, 10, 10}, .child_ids = std::vector<std::string>{"box", "card"}}};
  ASSERT_EQ(outcome(canvas, request), "ok");
  const json blocks = documents::root_json(canvas.doc, "blocks").value();
  EXPECT_EQ(blocks["f"]["prop:childElementIds.card"], true);
  EXPECT_EQ(blocks["surface"]["sys:children"], json::parse(R"(["card", "f"])"));
  EXPECT_LT(blocks["card"]["prop:index"], blocks["f"]["prop:index"]);
}

}  // namespace
}  // namespace ostrel::drawing
