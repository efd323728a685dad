/*
 * Checks delete_canvas_objects. It takes a list of ids and either deletes every accepted object or
 * refuses the whole request with a message. On success it returns the deleted ids in sorted order.
 * Connectors bound to deleted objects are freed in one growing pass, and frames drop deleted
 * members. Surface children are pruned, and protected, locked, grouped or unsupported objects stop
 * the deletion. A local Canvas fixture builds the document from JSON, and outcome() turns each
 * result into one comparable string.
 */
#include "edit/delete_objects.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "canvas/canvas_doc.h"
#include "canvas/canvas_state.h"
#include "crdt/any.h"
#include "documents/root_json.h"

namespace ostrel::edit {
namespace {

using nlohmann::json;
using Ids = std::vector<std::string>;

// Converts plain JSON to a stored value; value() fails the test if the conversion fails.
crdt::Any plain(json value) { return crdt::any_from_json_value(std::move(value)).value(); }

// A shared map of the given JSON entries: "sys:children" becomes a shared array and a
// "prop:childElementIds" object a shared map, as the desktop app stores them; every other
// value is stored plain.
crdt::MapPrelim prelim(const json& entries) {
  crdt::MapPrelim map;
  for (const auto& [key, value] : entries.items()) {
    // Only an array under sys:children becomes a shared array; any other value under that key is
    // stored plain.
    if (key == "sys:children" && value.is_array()) {
      crdt::ArrayPrelim children;
      for (const auto& child : value) children.push_back(plain(child));
      map.insert(key, std::move(children));
    } else if (key == "prop:childElementIds" && value.is_object()) {
      // The nested membership object is built by the same function; its boolean entries are stored
      // plain.
      map.insert(key, prelim(value));
    } else {
      map.insert(key, plain(value));
    }
  }
  return map;
}

// The shape has valid non-zero bounds, so deletion tests are not refused for bad bounds.
json shape() { return {{"type", "shape"}, {"xywh", "[0.0,0.0,10.0,10.0]"}}; }
json connector(const std::string& source, const std::string& target) {
  return {{"type", "connector"}, {"source", {{"id", source}}}, {"target", {{"id", target}}}};
}
// A deletable-looking block: version 1, an empty children array and bounds. Tests change single
// entries to make it invalid.
json block(const std::string& flavour) {
  return {{"sys:flavour", flavour}, {"sys:version", 1}, {"sys:children", json::array()}, {"prop:xywh", "[0,0,1,1]"}};
}
// Members are written in the flattened form, one prop:childElementIds.<id> entry per member set to
// true.
json frame(const Ids& members) {
  json f = block("ostrel:frame");
  for (const auto& m : members) f["prop:childElementIds." + m] = true;
  return f;
}

// A canvas document holding the given elements and, under the surface, the given blocks.
struct Canvas {
  CanvasDoc doc;

  // Every given block becomes a surface child, plus any extra ids that have no block behind them.
  Canvas(const json& elements, const json& blocks, Ids extra_children = {})
      : doc(canvas_doc(Container::kWrapped, children_of(blocks, std::move(extra_children)))) {
    for (const auto& [id, value] : elements.items()) put_map(doc.doc, doc.elements, id, prelim(value));
    for (const auto& [id, value] : blocks.items()) put_map(doc.doc, doc.blocks, id, prelim(value));
  }

  // Static so it can run in the member initializer before doc exists; extra is taken by value and
  // extended.
  static Ids children_of(const json& blocks, Ids extra) {
    for (const auto& [id, value] : blocks.items()) extra.push_back(id);
    return extra;
  }

  // Each call works on the same document, so repeated calls see earlier deletions.
  Result<Ids> remove(const Ids& ids) const { return delete_canvas_objects(doc.doc, ids); }
  json blocks() const { return documents::root_json(doc.doc, "blocks").value(); }
  canvas::CanvasState state() const { return canvas::load_canvas_state(doc.doc).value(); }
  std::vector<std::string> element_ids() const {
    const canvas::CanvasState now = state();
    Ids ids;
    // JSON objects iterate in key order, so the returned ids are sorted.
    for (const auto& [id, value] : now.elements.items()) ids.push_back(id);
    return ids;
  }
};

std::string outcome(const Result<Ids>& result) {
  if (!result) return result.error().message();
  std::string listed;
  // Joins ids with commas, so an empty success reads "deleted " with a trailing space.
  for (const auto& id : *result) listed += (listed.empty() ? "" : ",") + id;
  return "deleted " + listed;
}

// Each deletable kind gets its own fresh canvas, so one deletion cannot affect another case.
TEST(DeleteCanvasObjects, RemovesEachDeletableKind) {
  const json elements = {{"shape", shape()}, {"conn", connector("x", "y")}, {"brush", {{"type", "brush"}}}};
  const json blocks = {{"frame", frame({})},
                       {"bookmark", block("ostrel:bookmark")},
                       {"linked", block("ostrel:embed-linked-doc")},
                       {"image", block("ostrel:image")},
                       {"file", block("ostrel:attachment")}};
  for (const std::string id : {"shape", "conn", "brush", "frame", "bookmark", "linked", "image", "file"}) {
    const Canvas canvas(elements, blocks);
    EXPECT_EQ(outcome(canvas.remove({id})), "deleted " + id);
    const canvas::CanvasState after = canvas.state();
    EXPECT_FALSE(after.elements.contains(id)) << id;
    EXPECT_FALSE(after.blocks.contains(id)) << id;
    EXPECT_FALSE(after.surface_children.contains(id)) << id;
    // The total must come out one above the number of given objects, so no other element or block
    // went with the deleted one.
    EXPECT_EQ(after.elements.size() + after.blocks.size(), elements.size() + blocks.size() + 1) << id;
  }
}

TEST(DeleteCanvasObjects, RefusesWhatIsNoCanvasObjectOrIsProtected) {
  const std::string kUnsupported = " is missing or unsupported; note/page/surface deletion is forbidden";
  struct Case {
    std::string name;
    json elements;
    json blocks;
    std::string id;
    std::string expected;
  };
  // Blocks made invalid one entry at a time: a nested child, no sys:children at all, versions 2,
  // 1.5 and the text "1", and locks.
  json nested = block("ostrel:image");
  nested["sys:children"] = {"p1"};
  json childless = block("ostrel:image");
  childless.erase("sys:children");
  json version_2 = block("ostrel:bookmark");
  version_2["sys:version"] = 2;
  json version_1_5 = block("ostrel:bookmark");
  version_1_5["sys:version"] = 1.5;
  json version_text = block("ostrel:bookmark");
  version_text["sys:version"] = "1";
  json locked_shape = shape();
  // The lock is the string "true", not a boolean, and it still counts as locked.
  locked_shape["lockedBySelf"] = "true";
  json locked_frame = frame({"s"});
  locked_frame["prop:lockedBySelf"] = true;
  // Each case expects one exact refusal message. A group anywhere on the canvas refuses even a
  // plain shape, and a locked frame reports its own id for a member.
  const Case cases[] = {
      {"text element", {{"t", {{"type", "text"}}}}, json::object(), "t", "Canvas element t" + kUnsupported},
      {"group element", {{"g", {{"type", "group"}}}}, json::object(), "g", "Canvas element g" + kUnsupported},
      {"note block", json::object(), {{"n", block("ostrel:note")}}, "n", "Canvas element n" + kUnsupported},
      {"page block", json::object(), json::object(), "page", "Canvas element page" + kUnsupported},
      {"surface block", json::object(), json::object(), "surface", "Canvas element surface" + kUnsupported},
      {"block version 2", json::object(), {{"b", version_2}}, "b", "Unsupported canvas block version for b"},
      {"block version 1.5", json::object(), {{"b", version_1_5}}, "b", "Unsupported canvas block version for b"},
      {"block version as text", json::object(), {{"b", version_text}}, "b", "Unsupported canvas block version for b"},
      {"block with a child", json::object(), {{"i", nested}}, "i",
       "Cannot delete a canvas block with nested document blocks"},
      {"block without children", json::object(), {{"i", childless}}, "i",
       "Cannot delete a canvas block with nested document blocks"},
      {"group elsewhere", {{"s", shape()}, {"g", {{"type", "group"}}}}, json::object(), "s",
       "Editing grouped canvases is not supported; ungroup in Ostrel first"},
      {"shape locked by the text true", {{"s", locked_shape}}, json::object(), "s",
       "Canvas element or ancestor s is locked; unlock in Ostrel first"},
      {"shape in a locked frame", {{"s", shape()}}, {{"f", locked_frame}}, "s",
       "Canvas element or ancestor f is locked; unlock in Ostrel first"},
      {"cyclic frames", json::object(), {{"a", frame({"b"})}, {"b", frame({"a"})}}, "a", "Cyclic frame membership"},
  };
  for (const auto& c : cases) {
    const Canvas canvas(c.elements, c.blocks);
    const json before = canvas.blocks();
    EXPECT_EQ(outcome(canvas.remove({c.id})), c.expected) << c.name;
    // Every refusal must leave the blocks exactly as they were.
    EXPECT_EQ(canvas.blocks(), before) << c.name << ": a refused deletion changes nothing";
  }

  // A frame that is no direct child of the surface is no canvas object either.
  Canvas canvas(json::object(), json::object());
  // The frame is added after construction, so it never appears among the surface children.
  put_map(canvas.doc.doc, canvas.doc.blocks, "f", prelim(frame({})));
  EXPECT_EQ(outcome(canvas.remove({"f"})), "Canvas element f" + kUnsupported);
}

TEST(DeleteCanvasObjects, BoundConnectorsGoInOneGrowingPass) {
  const json elements = {{"a", shape()},
                         {"b", shape()},
                         {"c", shape()},
                         {"e1", connector("a", "b")},
                         {"e2", connector("c", "a")},
                         {"e3", connector("b", "c")},
                         {"e4", connector("e1", "c")},    // bound to a connector removed earlier in the pass
                         {"d0", connector("e4", "c")},    // bound to one removed only later: stays
                         {"e5", connector("ghost", "c")}};
  const Canvas canvas(elements, json::object());
  // Removing "a" frees e1 and e2 directly, and e4 because e1 is already in the set. d0 stays, e3
  // binds only kept shapes, and e5 names only "ghost" and "c".
  EXPECT_EQ(outcome(canvas.remove({"a"})), "deleted a,e1,e2,e4");
  EXPECT_EQ(canvas.element_ids(), (Ids{"b", "c", "d0", "e3", "e5"}));

  const Canvas both_ends(elements, json::object());
  // e1 is bound to both deleted shapes but appears once in the sorted result.
  EXPECT_EQ(outcome(both_ends.remove({"b", "a"})), "deleted a,b,e1,e2,e3,e4") << "e1 is listed once";

  const Canvas dangling(elements, json::object());
  // "ghost" exists nowhere, yet deleting it frees e5 and is itself reported.
  EXPECT_EQ(outcome(dangling.remove({"ghost"})), "deleted e5,ghost")
      << "an id naming nothing still frees its connectors";
}

TEST(DeleteCanvasObjects, ALockedConnectorStopsTheWholeDeletion) {
  // The connector is not named in the request; it is only reached through its bound endpoint "a".
  json locked = connector("a", "b");
  locked["lockedBySelf"] = true;
  const Canvas canvas({{"a", shape()}, {"b", shape()}, {"e", locked}}, json::object());
  const json before = canvas.blocks();
  // The refusal names the connector, and nothing is deleted, not even "a".
  EXPECT_EQ(outcome(canvas.remove({"a"})), "Canvas element or ancestor e is locked; unlock in Ostrel first");
  EXPECT_EQ(canvas.blocks(), before);
}

TEST(DeleteCanvasObjects, AnIdNamingNothingIsListedAndChangesNothing) {
  const Canvas canvas({{"s", shape()}}, {{"f", frame({"s"})}});
  const json before = canvas.blocks();
  // An unknown id is reported as deleted while the canvas stays unchanged.
  EXPECT_EQ(outcome(canvas.remove({"nothing"})), "deleted nothing");
  EXPECT_EQ(canvas.blocks(), before);
  // An empty list succeeds and lists nothing.
  EXPECT_EQ(outcome(canvas.remove({})), "deleted ");
  EXPECT_EQ(canvas.blocks(), before);
}

TEST(DeleteCanvasObjects, FramesKeepTheirOtherMembersInTheFlattenedForm) {
  json mapped = block("ostrel:frame");
  // Membership is stored as a map, including a false entry. A separate dotted entry set to false
  // sits beside it.
  mapped["prop:childElementIds"] = {{"a", true}, {"b", true}, {"c", true}, {"x", false}};
  mapped["prop:childElementIds.y"] = false;
  const json untouched = [] {
    json f = block("ostrel:frame");
    f["prop:childElementIds"] = {{"d", true}};
    return f;
  }();
  const Canvas canvas({{"a", shape()}, {"b", shape()}, {"c", shape()}, {"d", shape()}},
                      {{"f", mapped}, {"g", untouched}});
  // Deleting "b" touches frame "f" but not frame "g".
  EXPECT_EQ(outcome(canvas.remove({"b"})), "deleted b");
  const json blocks = canvas.blocks();
  json membership = json::object();
  for (const auto& [key, value] : blocks["f"].items()) {
    if (key.starts_with("prop:childElementIds")) membership[key] = value;
  }
  // "f" is rewritten in the flattened form with only the true members left. The map, the false
  // entries and "b" are gone.
  EXPECT_EQ(membership, (json{{"prop:childElementIds.a", true}, {"prop:childElementIds.c", true}}));
  EXPECT_EQ(blocks["g"], untouched) << "a frame that loses nobody keeps its form";
}

TEST(DeleteCanvasObjects, DeletingAFrameLeavesItsMembers) {
  const Canvas canvas({{"a", shape()}, {"b", shape()}}, {{"f", frame({"a", "b"})}, {"img", block("ostrel:image")}});
  EXPECT_EQ(outcome(canvas.remove({"f"})), "deleted f");
  const canvas::CanvasState after = canvas.state();
  EXPECT_EQ(canvas.element_ids(), (Ids{"a", "b"}));
  EXPECT_FALSE(after.blocks.contains("f"));
  // The frame's own surface entry goes, while the image and the shape members stay.
  EXPECT_EQ(after.surface_children, (std::set<std::string>{"img"}));
}

TEST(DeleteCanvasObjects, OnlyTheObjectAcceptedGoesWhenAnElementAndABlockShareAnId) {
  // The app never writes such a pair; a shape's deletion must not take a note with it.
  Canvas canvas({{"x", shape()}}, json::object());
  // Adds a note block under the same id as the shape, outside the surface children.
  put_map(canvas.doc.doc, canvas.doc.blocks, "x", prelim(block("ostrel:note")));
  EXPECT_EQ(outcome(canvas.remove({"x"})), "deleted x");
  EXPECT_FALSE(canvas.state().elements.contains("x"));
  // The note stays unchanged; only the shape element was removed.
  EXPECT_EQ(canvas.blocks()["x"]["sys:flavour"], "ostrel:note");
}

TEST(DeleteCanvasObjects, ADanglingSurfaceChildIsDropped) {
  // "ghost" is listed among the surface children but has no block or element.
  const Canvas canvas(json::object(), {{"img", block("ostrel:image")}}, {"ghost"});
  EXPECT_EQ(outcome(canvas.remove({"ghost"})), "deleted ghost");
  // The dangling id is removed from the children while the real image stays.
  EXPECT_EQ(canvas.blocks()["surface"]["sys:children"], (json{"img"}));
}

}  // namespace
}  // namespace ostrel::edit
