/*
 * Checks upsert_canvas_block, which creates or updates one block that sits directly under the
 * canvas surface. New blocks get fixed system entries, a layer key above every element and block,
 * and a place at the end of the surface children. Existing blocks keep what the call does not
 * name. Object-valued props are spread over dotted "prop:" keys, and a title can be edited in
 * place as shared text. Refused requests come back as error messages. A second overload takes a
 * loaded canvas state and keeps it equal to a fresh load.
 */
#include "edit/canvas_block_upsert.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "canvas/canvas_doc.h"
#include "canvas/canvas_state.h"
#include "crdt/out.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/types/text.h"
#include "documents/root_json.h"

namespace ostrel::edit {
namespace {

using nlohmann::json;

// Reads the document's "blocks" root as JSON; value() fails the test if reading fails.
json blocks_of(const CanvasDoc& canvas) { return documents::root_json(canvas.doc, "blocks").value(); }

// Reduces the result to "ok" or the error message, so tests compare a single string.
std::string upsert(const CanvasDoc& canvas, const std::string& id, const std::string& flavour, const json& props,
                   std::optional<std::string_view> title = std::nullopt) {
  auto done = upsert_canvas_block(canvas.doc, id, flavour, props, title);
  return done ? "ok" : done.error().message();
}

// A canvas whose element "shape" has index a5 and whose block "old" (a bookmark under the surface) has a3.
CanvasDoc canvas_with_objects() {
  // The wrapped canvas document starts with "old" as its only surface child.
  CanvasDoc canvas = canvas_doc(Container::kWrapped, {"old"});
  put_map(canvas.doc, canvas.elements, "shape",
          crdt::MapPrelim{{"type", crdt::Any("shape")}, {"index", crdt::Any("a5")}, {"xywh", crdt::Any("[0,0,1,1]")}});
  put_map(canvas.doc, canvas.blocks, "old",
          crdt::MapPrelim{{"sys:id", crdt::Any("old")},
                          {"sys:flavour", crdt::Any("ostrel:bookmark")},
                          {"sys:version", crdt::Any(1)},
                          {"sys:children", crdt::ArrayPrelim()},
                          {"prop:index", crdt::Any("a3")},
                          {"prop:extra", crdt::Any("kept")}});
  // The title is added as shared text in a separate write transaction, so later tests can see
  // whether it stays a text branch or becomes a plain value.
  crdt::TransactionMut txn = canvas.doc.transact_mut();
  crdt::MapRef(canvas.blocks.get(txn, "old")->as_branch()).insert(txn, "prop:title", crdt::TextPrelim("Old title"));
  return canvas;
}

TEST(UpsertCanvasBlock, NewBlockGetsItsFixedEntriesTheTopLayerAndTheLastSurfacePlace) {
  const CanvasDoc canvas = canvas_with_objects();
  // Props are given without the "prop:" prefix; a null caption must still be written as an
  // explicit null.
  ASSERT_EQ(upsert(canvas, "card", "ostrel:bookmark", {{"title", "T"}, {"rotate", 0}, {"caption", nullptr}}), "ok");
  const json blocks = blocks_of(canvas);
  // The highest existing layer key is the element's a5, above the block's a3, so the new block
  // gets a6. lockedBySelf false is added only because the block is new.
  EXPECT_EQ(blocks["card"], json::parse(R"({"sys:id": "card", "sys:flavour": "ostrel:bookmark", "sys:version": 1,
      "sys:children": [], "prop:index": "a6", "prop:lockedBySelf": false, "prop:title": "T", "prop:rotate": 0,
      "prop:caption": null})"));
  // The new id is appended after the existing child, not put in front of it.
  EXPECT_EQ(blocks["surface"]["sys:children"], json::parse(R"(["old", "card"])"));
}

TEST(UpsertCanvasBlock, ExistingBlockKeepsItsSystemEntriesAndUnnamedProps) {
  const CanvasDoc canvas = canvas_with_objects();
  // The title goes in the props, not through the title argument, so the existing text value is
  // overwritten.
  ASSERT_EQ(upsert(canvas, "old", "ostrel:bookmark", {{"title", "plain"}, {"xywh", "[1.0,2.0,3.0,4.0]"}}), "ok");
  const json block = blocks_of(canvas)["old"];
  EXPECT_EQ(block["prop:index"], "a3");
  // An existing block gets no lockedBySelf entry added.
  EXPECT_FALSE(block.contains("prop:lockedBySelf"));
  EXPECT_EQ(block["prop:extra"], "kept");
  EXPECT_EQ(block["prop:xywh"], "[1.0,2.0,3.0,4.0]");
  // Updating a block already under the surface must not list it a second time.
  EXPECT_EQ(blocks_of(canvas)["surface"]["sys:children"], json::parse(R"(["old"])"));
  // The title text value became a plain string.
  const crdt::Transaction txn = canvas.doc.transact();
  const crdt::MapRef stored(canvas.blocks.get(txn, "old")->as_branch());
  // kAny, not kText: the shared text branch was replaced by a plain string.
  EXPECT_EQ(stored.get(txn, "prop:title")->kind(), crdt::Out::Kind::kAny);
  EXPECT_EQ(stored.get(txn, "prop:title")->to_string(txn), "plain");
}

TEST(UpsertCanvasBlock, TitleTextIsEditedInPlace) {
  const CanvasDoc canvas = canvas_with_objects();
  // Remembers the text branch before the upsert, to compare identity afterwards.
  crdt::BranchPtr before = nullptr;
  {
    // This read transaction is scoped so it ends before the upsert opens its own write.
    const crdt::Transaction txn = canvas.doc.transact();
    before = crdt::MapRef(canvas.blocks.get(txn, "old")->as_branch()).get(txn, "prop:title")->as_branch();
  }
  // Empty props with a title argument edit only the title.
  ASSERT_EQ(upsert(canvas, "old", "ostrel:bookmark", json::object(), "New title"), "ok");
  const crdt::Transaction txn = canvas.doc.transact();
  const std::optional<crdt::Out> title =
      crdt::MapRef(canvas.blocks.get(txn, "old")->as_branch()).get(txn, "prop:title");
  ASSERT_EQ(title->kind(), crdt::Out::Kind::kText);
  // Same branch pointer: the text was rewritten inside its existing branch, not swapped for a new
  // one.
  EXPECT_EQ(title->as_branch(), before);
  EXPECT_EQ(crdt::TextRef(title->as_branch()).get_string(txn), "New title");
}

// Writes an object value, then a string and an empty object, then an object again, and checks
// after each step which keys remain.
TEST(UpsertCanvasBlock, ObjectValuesSpreadOverDottedEntriesThatReplaceEachOther) {
  const CanvasDoc canvas = canvas_with_objects();
  ASSERT_EQ(
      upsert(canvas, "f", "ostrel:frame",
             {{"background", {{"light", "#fff"}, {"dark", "#000"}}}, {"childElementIds", {{"a", true}, {"b", true}}}},
             "Frame"),
      "ok");
  json frame = blocks_of(canvas)["f"];
  // {"background": {"light", "dark"}} is stored as prop:background.dark and prop:background.light,
  // with no prop:background key.
  EXPECT_EQ(frame["prop:background.dark"], "#000");
  EXPECT_EQ(frame["prop:background.light"], "#fff");
  EXPECT_EQ(frame["prop:childElementIds.a"], true);
  EXPECT_EQ(frame["prop:title"], "Frame");

  // A string replaces every dotted background entry, and an empty object is stored whole under the
  // plain key rather than spread into nothing.
  ASSERT_EQ(upsert(canvas, "f", "ostrel:frame", {{"background", "#abc"}, {"childElementIds", json::object()}}), "ok");
  frame = blocks_of(canvas)["f"];
  EXPECT_EQ(frame["prop:background"], "#abc");
  EXPECT_EQ(frame["prop:childElementIds"], json::object());
  for (const char* gone :
       {"prop:background.dark", "prop:background.light", "prop:childElementIds.a", "prop:childElementIds.b"}) {
    EXPECT_FALSE(frame.contains(gone)) << gone;
  }
  // Going back to a non-empty object removes the plain key and writes the dotted form again.
  ASSERT_EQ(upsert(canvas, "f", "ostrel:frame", {{"childElementIds", {{"c", true}}}}), "ok");
  frame = blocks_of(canvas)["f"];
  EXPECT_FALSE(frame.contains("prop:childElementIds"));
  EXPECT_EQ(frame["prop:childElementIds.c"], true);
}

TEST(UpsertCanvasBlock, RefusesBlocksItMayNotTouch) {
  const CanvasDoc canvas = canvas_with_objects();
  // "elsewhere" exists in the blocks map but is never added to the surface children.
  put_map(canvas.doc, canvas.blocks, "elsewhere",
          crdt::MapPrelim{{"sys:flavour", crdt::Any("ostrel:bookmark")}, {"sys:version", crdt::Any(1)}});
  // "v2" is made a surface child below, so only its version can cause its refusal.
  put_map(canvas.doc, canvas.blocks, "v2",
          crdt::MapPrelim{{"sys:flavour", crdt::Any("ostrel:bookmark")}, {"sys:version", crdt::Any(2)}});
  // "locked" has no sys:version and is not a surface child, yet the expected refusal names the
  // lock.
  put_map(canvas.doc, canvas.blocks, "locked",
          crdt::MapPrelim{{"sys:flavour", crdt::Any("ostrel:frame")}, {"prop:lockedBySelf", crdt::Any(true)}});
  {
    crdt::TransactionMut txn = canvas.doc.transact_mut();
    // A non-map value stored under a block id.
    canvas.blocks.insert(txn, "plain", crdt::Any("not a map"));
    // Adds "v2" and "plain" to the shared children array inside the same write transaction.
    crdt::MapRef(canvas.blocks.get(txn, "surface")->as_branch())
        .get(txn, "sys:children")
        .transform([&](const crdt::Out& children) {
          crdt::ArrayRef(children.as_branch()).push_back(txn, "v2");
          crdt::ArrayRef(children.as_branch()).push_back(txn, "plain");
          return 0;
        });
  }
  struct Case {
    const char* id;
    const char* flavour;
    json props;
    const char* expected;
  };
  // Each case runs on the same canvas and expects one refusal message. The last passes the largest
  // unsigned 64-bit value, which no i64 can hold.
  const Case cases[] = {
      {"shape", "ostrel:frame", json::object(), "Block ID shape collides with a surface element"},
      {"old", "ostrel:embed-linked-doc", json::object(), "Existing block old has a different flavour"},
      {"elsewhere", "ostrel:bookmark", json::object(), "Existing block elsewhere is not a direct surface child"},
      {"v2", "ostrel:bookmark", json::object(), "Unsupported canvas block version for v2"},
      {"plain", "ostrel:bookmark", json::object(), "Invalid canvas block plain"},
      {"locked", "ostrel:frame", json::object(), "Canvas element or ancestor locked is locked; unlock in Ostrel first"},
      {"old", "ostrel:bookmark", json::array(), "Invalid canvas block properties"},
      {"big", "ostrel:bookmark", {{"n", 18446744073709551615ULL}}, "Value 18446744073709551615 out of range for i64"},
  };
  // Refused calls must not change the canvas in a way that alters a later case's outcome.
  for (const Case& c : cases) EXPECT_EQ(upsert(canvas, c.id, c.flavour, c.props), c.expected) << c.id;
}

// The state overload updates the loaded state as it writes. After creating, updating and
// re-updating blocks, that state must equal a fresh load of the document.
TEST(UpsertCanvasBlock, KeptStateMatchesAFreshSnapshotAfterARunOfUpserts) {
  const CanvasDoc canvas = canvas_with_objects();
  auto state = canvas::load_canvas_state(canvas.doc);
  ASSERT_TRUE(state);
  const json frame = {
      {"background", "transparent"}, {"childElementIds", {{"card", true}}}, {"xywh", "[0.0,0.0,9.0,9.0]"}};
  // Creates "card", then the frame "f" that lists it as a member, then updates "old" and updates
  // "f" a second time with a new title.
  ASSERT_TRUE(upsert_canvas_block(canvas.doc, *state, "card", "ostrel:bookmark", {{"title", "T"}}, std::nullopt));
  ASSERT_TRUE(upsert_canvas_block(canvas.doc, *state, "f", "ostrel:frame", frame, "Frame"));
  ASSERT_TRUE(upsert_canvas_block(canvas.doc, *state, "old", "ostrel:bookmark", {{"rotate", 1.5}}, std::nullopt));
  ASSERT_TRUE(upsert_canvas_block(canvas.doc, *state, "f", "ostrel:frame", {{"presentationIndex", 3}}, "Again"));
  const auto fresh = canvas::load_canvas_state(canvas.doc);
  ASSERT_TRUE(fresh);
  // All four parts are compared, so each must be updated in step: block entries, elements, surface
  // children and surface id.
  EXPECT_EQ(state->blocks, fresh->blocks);
  EXPECT_EQ(state->elements, fresh->elements);
  EXPECT_EQ(state->surface_children, fresh->surface_children);
  EXPECT_EQ(state->surface_id, fresh->surface_id);
}

}  // namespace
}  // namespace ostrel::edit
