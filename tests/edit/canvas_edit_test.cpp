/*
 * Checks apply_canvas_edit, which applies in one call a request of nodes, edges, strokes, link
 * cards, frames, media and deletions to a canvas document. It returns the upserted ids, the
 * deleted ids and the imported media items. Each test builds a fresh canvas, applies a request,
 * and compares either the error message or the written elements and blocks. The tests show that
 * checks run before writing, and that new objects take consecutive layer keys in a fixed writing
 * order. Deletions run after the writes and see their results.
 */
#include "edit/canvas_edit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "canvas/canvas_doc.h"
#include "canvas/element_json.h"
#include "documents/root_json.h"
#include "media/prepare_media.h"

namespace ostrel::edit {
namespace {

using nlohmann::json;

// A canvas with the shape "box" at (10, 20, 30, 40).
CanvasDoc canvas_with_box() {
  CanvasDoc canvas = canvas_doc(Container::kWrapped);
  put_map(
      canvas.doc, canvas.elements, "box",
      crdt::MapPrelim{{"type", crdt::Any("shape")}, {"index", crdt::Any("a0")}, {"xywh", crdt::Any("[10,20,30,40]")}});
  return canvas;
}

// Every request targets the same workspace and document ids; tests fill in only the objects they
// need.
EditCanvas edit() { return EditCanvas{.workspace_id = "ws", .document_id = "doc"}; }

// Passes no prepared media, so only requests without media entries use this helper.
std::string outcome(const CanvasDoc& canvas, const EditCanvas& request) {
  auto result = apply_canvas_edit(canvas.doc, request, {});
  return result ? "ok" : result.error().message();
}

// Reads the elements map as JSON and fails the test if that read fails.
json elements_of(const CanvasDoc& canvas) { return canvas::element_map_json(canvas.doc, canvas.elements).value(); }

json blocks_of(const CanvasDoc& canvas) { return documents::root_json(canvas.doc, "blocks").value(); }

// A prepared entry as media preparation would hand it over, without any file.
media::Prepared prepared(const std::string& id, const std::string& flavour, const std::string& caption = "") {
  // The mime type and the extra props are chosen by flavour: width and height for an image, file
  // fields for anything else.
  const bool image = flavour == "ostrel:image";
  // The blob key ends in the id's first letter, so ids with different first letters get different
  // keys.
  const std::string key = std::string(42, 'k') + id[0];
  // Integer values such as rotate and size stay integers, so the block props can be compared with
  // written integers.
  json props{{"caption", caption}, {"rotate", 0}, {"size", 3}, {"sourceId", key}, {"xywh", "[0.0,0.0,1.0,1.0]"}};
  if (image) {
    props.update({{"width", 1}, {"height", 1}});
  } else {
    props.update({{"embed", false},
                  {"footnoteIdentifier", nullptr},
                  {"name", id + ".pdf"},
                  {"style", "horizontalThin"},
                  {"type", "application/pdf"}});
  }
  // The three bytes stand in for file contents; block_id ties the entry to the request's media
  // entry with the same id.
  return media::Prepared{.block_id = id,
                         .flavour = flavour,
                         .props = props,
                         .blob_key = key,
                         .bytes = {1, 2, 3},
                         .mime = image ? "image/png" : "application/pdf"};
}

// The request's media entries for prepared ones.
std::vector<Media> entries_of(const std::vector<media::Prepared>& items) {
  std::vector<Media> entries;
  for (const media::Prepared& item : items) {
    // The request entry carries the id as its file path and a zero position; the written block
    // comes from the prepared entry.
    entries.push_back(Media{.id = item.block_id, .file_path = item.block_id, .position = {0, 0}});
  }
  return entries;
}

// Each case runs on a fresh canvas with "box" at (10,20,30,40).
TEST(ApplyCanvasEdit, ExistingShapesKeepWhatTheNodeLeavesOut) {
  struct Case {
    const char* name;
    Node node;
    const char* xywh;
  };
  // A new node at (1,2) with no size gets 260 by 120. Existing "box" takes only the size or
  // position the node gives.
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
    // Every xywh is written back with decimal points, even when the stored one had integers.
    ASSERT_EQ(outcome(canvas, request), "ok") << c.name;
    EXPECT_EQ(elements_of(canvas)[c.node.id]["xywh"], c.xywh) << c.name;
  }
}

TEST(ApplyCanvasEdit, ANewNodeWithoutPositionFailsBeforeAnyNodeIsWritten) {
  const CanvasDoc canvas = canvas_with_box();
  EditCanvas request = edit();
  // Node "a" is valid and comes first, but "b" lacks a position.
  request.nodes = {Node{.id = "a", .text = "a", .position = Pair{0, 0}}, Node{.id = "b", .text = "b"}};
  EXPECT_EQ(outcome(canvas, request), "New canvas nodes require a position; use ostrel_create_diagram for auto-layout");
  // "a" is absent: all nodes are checked before any is written.
  EXPECT_FALSE(elements_of(canvas).contains("a"));
}

TEST(ApplyCanvasEdit, ConnectorsBindOnlyToShapesThatRemain) {
  const CanvasDoc canvas = canvas_with_box();
  // "pen" is a brush, not a shape, so it cannot be a connector endpoint.
  put_map(canvas.doc, canvas.elements, "pen", crdt::MapPrelim{{"type", crdt::Any("brush")}});
  // Each request also creates node "moved" as the source. Only the target and an optional deletion
  // of "box" vary.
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
  // The same message covers a non-shape target, a missing id and a shape deleted in the same edit.
  const char* refused = "Connector e endpoints must reference existing, non-deleted shapes";
  EXPECT_EQ(outcome(canvas, with_edge("pen", false)), refused);
  EXPECT_EQ(outcome(canvas, with_edge("nothing", false)), refused);
  EXPECT_EQ(outcome(canvas, with_edge("box", true)), refused);
  // Runs on the canvas left by the three refused requests, so a refusal must not block a later
  // valid edit.
  ASSERT_EQ(outcome(canvas, with_edge("box", false)), "ok");
  EXPECT_EQ(elements_of(canvas)["e"]["target"]["id"], "box");
}

TEST(ApplyCanvasEdit, ABrokenShapeRefusesEveryEditUnlessItIsDeleted) {
  const CanvasDoc canvas = canvas_with_box();
  // A width of zero makes the stored bounds invalid.
  put_map(canvas.doc, canvas.elements, "broken",
          crdt::MapPrelim{{"type", crdt::Any("shape")}, {"xywh", crdt::Any("[0,0,0,1]")}});
  EditCanvas request = edit();
  request.strokes = {Stroke{.id = "s", .points = {{0, 0}}}};
  // The request only adds an unrelated stroke, yet the broken shape refuses it.
  EXPECT_EQ(outcome(canvas, request), "Invalid existing shape bounds");
  // Deleting the broken shape in the same edit lets it through.
  request.delete_ids = {"broken"};
  request.confirm_delete = true;
  ASSERT_EQ(outcome(canvas, request), "ok");
  EXPECT_FALSE(elements_of(canvas).contains("broken"));
}

// The request fills frames, edges and nodes, each with a single object.
TEST(ApplyCanvasEdit, ResultListsObjectsByKindAndDeletionsSorted) {
  const CanvasDoc canvas = canvas_with_box();
  EditCanvas request = edit();
  request.frames = {Frame{.id = "f", .title = "F", .bounds = {0, 0, 10, 10}}};
  request.edges = {Edge{.id = "e", .source = "n", .target = "n"}};
  request.nodes = {Node{.id = "n", .text = "", .position = Pair{0, 0}}};
  auto result = apply_canvas_edit(canvas.doc, request, {});
  ASSERT_TRUE(result) << result.error().message();
  // Ids come out as node, edge, frame, in that order. The empty lists are still present.
  EXPECT_EQ(*result, json::parse(R"({"deletedIds": [], "importedMedia": [], "upsertedIds": ["n", "e", "f"]})"));
}

TEST(ApplyCanvasEdit, MembershipIsCheckedBeforeDeletions) {
  const CanvasDoc canvas = canvas_doc(Container::kWrapped, {"frame"});
  // The frame claims member "gone", which exists nowhere on the canvas.
  put_map(canvas.doc, canvas.blocks, "frame",
          crdt::MapPrelim{{"sys:flavour", crdt::Any("ostrel:frame")},
                          {"sys:version", crdt::Any(1)},
                          {"sys:children", crdt::ArrayPrelim()},
                          {"prop:childElementIds.gone", crdt::Any(true)}});
  EditCanvas request = edit();
  request.delete_ids = {"frame"};
  request.confirm_delete = true;
  // Deleting the frame itself still fails, so the membership check runs before the deletion would
  // remove the bad reference.
  EXPECT_EQ(outcome(canvas, request), "Frame frame references missing/non-canvas child gone");
}

TEST(ApplyCanvasEdit, ANewFrameMayHoldObjectsOfTheSameEdit) {
  const CanvasDoc canvas = canvas_with_box();
  EditCanvas request = edit();
  // The link card "card" is new in this edit and is written before the frame that lists it.
  request.links = {Link{.id = "card", .target = {LinkTarget::External{"https://example.com"}}, .position = {0, 0}}};
  request.frames = {
      Frame{.id = "f", .title = "F", .bounds = {0, 0, 10, 10}, .child_ids = std::vector<std::string>{"box", "card"}}};
  ASSERT_EQ(outcome(canvas, request), "ok");
  const json blocks = documents::root_json(canvas.doc, "blocks").value();
  EXPECT_EQ(blocks["f"]["prop:childElementIds.card"], true);
  // The frame is written after the card, so it is appended after it among the surface children.
  EXPECT_EQ(blocks["surface"]["sys:children"], json::parse(R"(["card", "f"])"));
  // Layer keys are strings, so the card's key sorts lower than the frame's.
  EXPECT_LT(blocks["card"]["prop:index"], blocks["f"]["prop:index"]);
}

TEST(ApplyCanvasEdit, MediaBlocksStandBetweenLinkCardsAndFramesAndAreReportedInRequestOrder) {
  const CanvasDoc canvas = canvas_with_box();
  // An attachment and an image, given to the request in that order.
  const std::vector<media::Prepared> media = {prepared("doc-file", "ostrel:attachment"),
                                              prepared("pic", "ostrel:image")};
  EditCanvas request = edit();
  request.frames = {
      Frame{.id = "f", .title = "F", .bounds = {0, 0, 10, 10}, .child_ids = std::vector<std::string>{"pic"}}};
  request.links = {Link{.id = "card", .target = {LinkTarget::External{"https://example.com"}}, .position = {0, 0}}};
  request.media = entries_of(media);
  auto result = apply_canvas_edit(canvas.doc, request, media);
  ASSERT_TRUE(result) << result.error().message();
  // The report puts the frame first, then the link card, then media in request order.
  EXPECT_EQ((*result)["upsertedIds"], json::parse(R"(["f", "card", "doc-file", "pic"])"));
  EXPECT_EQ((*result)["importedMedia"],
            json::array({media::imported_media_item(media[0]), media::imported_media_item(media[1])}));
  EXPECT_EQ((*result)["importedMedia"][0]["kind"], "attachment");

  const json blocks = blocks_of(canvas);
  // On the surface the frame comes last, after the card and both media blocks. This is the same
  // order as their layer keys below.
  EXPECT_EQ(blocks["surface"]["sys:children"], json::parse(R"(["card", "doc-file", "pic", "f"])"));
  EXPECT_LT(blocks["card"]["prop:index"], blocks["doc-file"]["prop:index"]);
  EXPECT_LT(blocks["doc-file"]["prop:index"], blocks["pic"]["prop:index"]);
  EXPECT_LT(blocks["pic"]["prop:index"], blocks["f"]["prop:index"]);
  EXPECT_EQ(blocks["pic"]["sys:flavour"], "ostrel:image");
  // The image block stores the prepared blob key as its sourceId.
  EXPECT_EQ(blocks["pic"]["prop:sourceId"], media[1].blob_key);
  EXPECT_EQ(blocks["pic"]["prop:width"], 1);
  EXPECT_EQ(blocks["pic"]["prop:lockedBySelf"], false);
  EXPECT_EQ(blocks["doc-file"]["sys:flavour"], "ostrel:attachment");
  EXPECT_EQ(blocks["doc-file"]["prop:footnoteIdentifier"], nullptr);
  EXPECT_EQ(blocks["doc-file"]["prop:type"], "application/pdf");
  EXPECT_EQ(blocks["f"]["prop:childElementIds.pic"], true);
}

// An edit first creates link card "card" and image "pic". A second edit then sends one media entry
// whose id and flavour vary by case.
TEST(ApplyCanvasEdit, AnExistingMediaBlockIsUpdatedInPlaceUnlessItIsSomethingElse) {
  struct Case {
    const char* name;
    media::Prepared item;
    const char* expected;
  };
  const Case cases[] = {
      {"same flavour", prepared("pic", "ostrel:image", "new caption"), "ok"},
      {"image as attachment", prepared("pic", "ostrel:attachment"), "Existing block pic has a different flavour"},
      {"a link card's id", prepared("card", "ostrel:image"), "Existing block card has a different flavour"},
      {"a shape's id", prepared("box", "ostrel:image"), "Block ID box collides with a surface element"},
  };
  for (const Case& c : cases) {
    const CanvasDoc canvas = canvas_with_box();
    EditCanvas first = edit();
    first.links = {Link{.id = "card", .target = {LinkTarget::External{"https://example.com"}}, .position = {0, 0}}};
    first.media = entries_of({prepared("pic", "ostrel:image")});
    // The first edit must succeed for every case, since each later check depends on it.
    ASSERT_TRUE(apply_canvas_edit(canvas.doc, first, {prepared("pic", "ostrel:image")})) << c.name;
    const json before = blocks_of(canvas);

    EditCanvas again = edit();
    again.media = entries_of({c.item});
    // The prepared list holds only the case's item, matching the request's one media entry.
    auto result = apply_canvas_edit(canvas.doc, again, {c.item});
    EXPECT_EQ(result ? "ok" : result.error().message(), c.expected) << c.name;
    if (!result) continue;
    const json blocks = blocks_of(canvas);
    // Only "same flavour" reaches here; its new caption replaces the old one.
    EXPECT_EQ(blocks["pic"]["prop:caption"], "new caption");
    // The block keeps its layer key and surface place; an update takes no new key.
    EXPECT_EQ(blocks["pic"]["prop:index"], before["pic"]["prop:index"]);
    EXPECT_EQ(blocks["surface"]["sys:children"], before["surface"]["sys:children"]);
    EXPECT_EQ((*result)["importedMedia"], json::array({media::imported_media_item(c.item)}));
  }
}

// The deletions come after the writes of the same edit and must see them: a connector
// rebound away from the deleted shape stays, and a frame written in the edit loses
// the member the edit deletes.
TEST(ApplyCanvasEdit, DeletionsDecideOnTheCanvasAsTheEditLeftIt) {
  // Connector "c" starts bound from "old" to "box", and "old" is deleted in the same edit.
  const CanvasDoc canvas = canvas_with_box();
  put_map(canvas.doc, canvas.elements, "old",
          crdt::MapPrelim{{"type", crdt::Any("shape")}, {"index", crdt::Any("a1")}, {"xywh", crdt::Any("[0,0,5,5]")}});
  put_map(canvas.doc, canvas.elements, "c",
          crdt::MapPrelim{{"type", crdt::Any("connector")},
                          {"index", crdt::Any("a2")},
                          {"source", crdt::Any(crdt::Any::Map{{"id", crdt::Any("old")}})},
                          {"target", crdt::Any(crdt::Any::Map{{"id", crdt::Any("box")}})}});
  EditCanvas request = edit();
  request.nodes = {Node{.id = "n", .text = "", .position = Pair{100, 100}}};
  // The edit rebinds "c" from "box" to "n", so it no longer refers to "old".
  request.edges = {Edge{.id = "c", .source = "box", .target = "n"}};
  request.frames = {
      Frame{.id = "f", .title = "F", .bounds = {0, 0, 50, 50}, .child_ids = std::vector<std::string>{"box", "old"}}};
  request.delete_ids = {"old"};
  request.confirm_delete = true;
  auto result = apply_canvas_edit(canvas.doc, request, {});
  ASSERT_TRUE(result) << result.error().message();
  // Only "old" is deleted; "c" is not removed with it because the rebinding came first.
  EXPECT_EQ((*result)["deletedIds"], json::array({"old"}));

  const json elements = elements_of(canvas);
  EXPECT_FALSE(elements.contains("old"));
  EXPECT_EQ(elements["c"]["source"]["id"], "box");
  const json frame = blocks_of(canvas)["f"];
  json members;
  for (const auto& [key, value] : frame.items()) {
    if (key.starts_with("prop:childElementIds")) members[key] = value;
  }
  // Only the box membership remains; the entry for "old" was removed from the frame written
  // earlier in the edit.
  EXPECT_EQ(members, (json{{"prop:childElementIds.box", true}}));
}

// Every new object goes on top of the one before, elements and blocks alike, while
// an object that is only updated keeps its key and takes none.
TEST(ApplyCanvasEdit, NewObjectsTakeConsecutiveLayerKeysInWritingOrder) {
  const CanvasDoc canvas = canvas_with_box();
  // The note's key "az" is higher than box's a0, so new keys must start above "az".
  put_block(canvas, "note", "ostrel:note", "az");
  EditCanvas request = edit();
  // "box" is only updated, so it keeps a0 and takes no key.
  request.nodes = {Node{.id = "box", .text = "kept"}, Node{.id = "n", .text = "", .position = Pair{0, 0}}};
  request.strokes = {Stroke{.id = "s", .points = {{0, 0}}}};
  request.links = {Link{.id = "card", .target = {LinkTarget::External{"https://example.com"}}, .position = {0, 0}}};
  request.frames = {Frame{.id = "f", .title = "F", .bounds = {0, 0, 10, 10}}};
  ASSERT_EQ(outcome(canvas, request), "ok");
  const json elements = elements_of(canvas);
  const json blocks = blocks_of(canvas);
  EXPECT_EQ(elements["box"]["index"], "a0");
  // Starting above "az", new objects take b00, b01, b02 and b03 in writing order: node, stroke,
  // link card, frame.
  EXPECT_EQ(elements["n"]["index"], "b00");
  EXPECT_EQ(elements["s"]["index"], "b01");
  EXPECT_EQ(blocks["card"]["prop:index"], "b02");
  EXPECT_EQ(blocks["f"]["prop:index"], "b03");
}

// The deletion step checks the surface also when there is nothing to delete.
TEST(ApplyCanvasEdit, AnEditThatDeletesNothingStillChecksTheSurfaceChildren) {
  const CanvasDoc canvas = canvas_with_box();
  {
    crdt::TransactionMut txn = canvas.doc.transact_mut();
    const crdt::MapRef surface(canvas.blocks.get(txn, "surface")->as_branch());
    // Replaces the shared children array with a plain array value.
    surface.insert(txn, "sys:children", crdt::Any(crdt::Any::Array{}));
  }
  EditCanvas request = edit();
  request.strokes = {Stroke{.id = "s", .points = {{0, 0}}}};
  // The request has no deletions, yet the surface check still refuses it.
  EXPECT_EQ(outcome(canvas, request), "Invalid surface children");
}

}  // namespace
}  // namespace ostrel::edit
