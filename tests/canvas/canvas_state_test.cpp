/*
 * Tests load_canvas_state, which turns a canvas document into a snapshot holding the surface's
 * block key, its child ids, the elements as JSON and the blocks as JSON. It also tests the
 * SnapshotParts choices that trim that snapshot. Each test builds a document with canvas_doc and
 * alters it inside a braced write transaction that ends before loading. It then checks the
 * snapshot's fields against fixed JSON, or checks one part's snapshot against the whole one.
 * Failures are checked by the exact text of the error chain.
 */
#include "canvas/canvas_state.h"

#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "canvas/canvas_doc.h"
#include "canvas/element_store.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/types/text.h"

namespace ostrel::canvas {
namespace {

using nlohmann::json;
using testing::canvas_doc;
using testing::CanvasDoc;
using Strings = std::set<std::string>;

// The surface block's map, for tests that change it.
crdt::MapRef surface_of(const CanvasDoc& canvas, crdt::TransactionMut& txn) {
  // Takes the "surface" entry of "blocks" as a shared map, so it is only called while the entry
  // canvas_doc inserted is still there.
  return crdt::MapRef(canvas.blocks.get(txn, "surface")->as_branch());
}

TEST(LoadCanvasState, TakesElementsBlocksSurfaceAndItsTextChildren) {
  // The children list f1 twice and also name "ghost", which has no block; the expected set shows
  // the duplicate merged and the unknown id kept.
  const CanvasDoc canvas = canvas_doc(testing::Container::kWrapped, {"f1", "ghost", "f1"});
  // Block f1 sits at index a1, which is why e1 below gets a2 rather than a0.
  testing::put_block(canvas, "f1", "ostrel:frame", "a1");
  ASSERT_TRUE(upsert(canvas.doc, canvas.elements, "e1", json{{"type", "shape"}, {"text", "Hi"}, {"fontSize", 20.0}}));
  {
    crdt::TransactionMut txn = canvas.doc.transact_mut();
    const crdt::ArrayRef children(surface_of(canvas, txn).get(txn, "sys:children")->as_branch());
    // A map pushed among the children is not a string id, and it does not appear in
    // surface_children.
    children.push_back(txn, crdt::MapPrelim());
  }
  auto state = load_canvas_state(canvas.doc);
  ASSERT_TRUE(state) << state.error().chain();
  EXPECT_EQ(state->surface_id, "surface");
  EXPECT_EQ(state->surface_children, (Strings{"f1", "ghost"}));
  // Besides the given keys, upsert added "index" a2 (one above f1's a1) and "seed" 1; the stored
  // 20.0 compares equal to 20 here.
  EXPECT_EQ(state->elements, (json{{"e1", {{"fontSize", 20}, {"index", "a2"}, {"seed", 1}, {"text", "Hi"}, {"type", "shape"}}}}));
  EXPECT_EQ(state->blocks["f1"]["prop:index"], "a1");
  EXPECT_EQ(state->blocks["surface"]["prop:elements"]["type"], "$gantrix:internal:native$");

  // A snapshot is a copy: later writes show only in a new one.
  ASSERT_TRUE(upsert(canvas.doc, canvas.elements, "e2", json{{"type", "shape"}}));
  // e2 was written after state was taken, so only a fresh load sees it.
  EXPECT_FALSE(state->elements.contains("e2"));
  EXPECT_TRUE(load_canvas_state(canvas.doc)->elements.contains("e2"));
}

// The lighter snapshots differ from the whole one only by the copy of the elements
// under the surface, the checks' one by what it keeps of each element, and the
// blocks-only one by the elements too.
TEST(LoadCanvasState, LighterPartsLeaveOutOnlyTheElementCopies) {
  const CanvasDoc canvas = canvas_doc(testing::Container::kWrapped, {"f1"});
  testing::put_block(canvas, "f1", "ostrel:frame", "a1");
  ASSERT_TRUE(upsert(canvas.doc, canvas.elements, "e1", json{{"type", "shape"}, {"text", "Hi"}}));
  {
    // A later surface-flavoured block that is no map stays whole: only maps hold elements.
    crdt::TransactionMut txn = canvas.doc.transact_mut();
    // A plain Any value with the surface flavour, not a shared map. Loading still succeeds, and
    // its "prop:elements" of 1 stays in every part's blocks.
    canvas.blocks.insert(txn, "z-plain", crdt::Any(crdt::Any::Map{{"sys:flavour", crdt::Any("ostrel:surface")},
                                                                {"prop:elements", crdt::Any(1)}}));
  }
  const CanvasState whole = load_canvas_state(canvas.doc).value();
  json expected_blocks = whole.blocks;
  // Only the real surface's copy of the elements is dropped from the expected blocks.
  expected_blocks["surface"].erase("prop:elements");
  ASSERT_TRUE(whole.blocks["surface"].contains("prop:elements"));

  const CanvasState lean = load_canvas_state(canvas.doc, SnapshotParts::kWithoutSurfaceElements).value();
  EXPECT_EQ(lean.elements, whole.elements);
  EXPECT_EQ(lean.blocks, expected_blocks);
  EXPECT_EQ(lean.surface_id, whole.surface_id);
  EXPECT_EQ(lean.surface_children, whole.surface_children);

  // The checks' snapshot keeps of each element what they read: the label goes.
  const CanvasState checks = load_canvas_state(canvas.doc, SnapshotParts::kForChecks).value();
  // kForChecks keeps "type" but drops "text", and also the "index" and "seed" that upsert added.
  EXPECT_EQ(checks.elements, (json{{"e1", {{"type", "shape"}}}}));
  EXPECT_EQ(checks.blocks, expected_blocks);
  EXPECT_EQ(checks.surface_children, whole.surface_children);

  const CanvasState blocks_only = load_canvas_state(canvas.doc, SnapshotParts::kBlocksOnly).value();
  EXPECT_EQ(blocks_only.elements, json::object());
  EXPECT_EQ(blocks_only.blocks, expected_blocks);
  EXPECT_EQ(blocks_only.surface_children, whole.surface_children);
}

TEST(LoadCanvasState, EmptySurfaceAndSurfaceUnderAnotherKey) {
  const CanvasDoc canvas = canvas_doc();
  {
    crdt::TransactionMut txn = canvas.doc.transact_mut();
    // Rewriting sys:id leaves surface_id as "surface", because the id comes from the block's key
    // in "blocks".
    surface_of(canvas, txn).insert(txn, "sys:id", "not-the-key");
  }
  auto state = load_canvas_state(canvas.doc);
  ASSERT_TRUE(state) << state.error().chain();
  EXPECT_EQ(state->surface_id, "surface");
  // The wrapped container is empty and no children were given, so both come back empty rather than
  // as an error.
  EXPECT_EQ(state->elements, json::object());
  EXPECT_TRUE(state->surface_children.empty());
}

TEST(LoadCanvasState, RefusesBrokenSurfaces) {
  struct Case {
    const char* name;
    std::function<void(const CanvasDoc&, crdt::TransactionMut&)> breakage;
    const char* message;
  };
  // A missing children entry and a plain string share one message; removing the surface gives the
  // exactly-one message.
  const Case cases[] = {
      {"children missing",
       [](const CanvasDoc& c, crdt::TransactionMut& txn) { surface_of(c, txn).remove(txn, "sys:children"); },
       "Invalid surface children"},
      {"children not a list",
       [](const CanvasDoc& c, crdt::TransactionMut& txn) { surface_of(c, txn).insert(txn, "sys:children", "f1"); },
       "Invalid surface children"},
      {"no surface",
       [](const CanvasDoc& c, crdt::TransactionMut& txn) { c.blocks.remove(txn, "surface"); },
       "Expected exactly one Ostrel surface"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh document, so breakages never stack.
    const CanvasDoc canvas = canvas_doc();
    {
      crdt::TransactionMut txn = canvas.doc.transact_mut();
      c.breakage(canvas, txn);
    }
    auto state = load_canvas_state(canvas.doc);
    ASSERT_FALSE(state) << c.name;
    EXPECT_EQ(state.error().chain(), c.message) << c.name;
  }
}

// Every part finds the same surface, or fails the same way, whatever form the
// surface's entries take.
TEST(LoadCanvasState, EveryPartFindsTheSurfaceAlike) {
  struct Case {
    const char* name;
    std::function<void(const CanvasDoc&, crdt::TransactionMut&)> change;
  };
  const Case cases[] = {
      {"children missing",
       [](const CanvasDoc& c, crdt::TransactionMut& txn) { surface_of(c, txn).remove(txn, "sys:children"); },},
      {"children a plain list",
       [](const CanvasDoc& c, crdt::TransactionMut& txn) {
         surface_of(c, txn).insert(txn, "sys:children", crdt::Any(crdt::Any::Array{crdt::Any("f1")}));
       }},
      {"flavour a shared text",
       [](const CanvasDoc& c, crdt::TransactionMut& txn) {
         surface_of(c, txn).insert(txn, "sys:flavour", crdt::TextPrelim("ostrel:surface"));
       }},
      {"a plain surface before the shared one",
       [](const CanvasDoc& c, crdt::TransactionMut& txn) {
         c.blocks.insert(txn, "a-plain",
                         crdt::Any(crdt::Any::Map{{"sys:flavour", crdt::Any("ostrel:surface")},
                                                  {"sys:children", crdt::Any(crdt::Any::Array{crdt::Any("f1")})}}));
       }},
  };
  // Folds a result into one string: the error chain, or the surface id followed by each child
  // after a space. One comparison then covers success and failure alike.
  const auto found = [](const Result<CanvasState>& state) {
    if (!state) return state.error().chain();
    std::string children;
    for (const std::string& child : state->surface_children) children += " " + child;
    return state->surface_id + children;
  };
  for (const Case& c : cases) {
    const CanvasDoc canvas = canvas_doc();
    {
      crdt::TransactionMut txn = canvas.doc.transact_mut();
      c.change(canvas, txn);
    }
    // The whole snapshot is the reference; no case asserts whether it succeeds, only that the
    // three lighter parts agree with it.
    const std::string whole = found(load_canvas_state(canvas.doc));
    for (const SnapshotParts parts :
         {SnapshotParts::kWithoutSurfaceElements, SnapshotParts::kForChecks, SnapshotParts::kBlocksOnly}) {
      EXPECT_EQ(found(load_canvas_state(canvas.doc, parts)), whole) << c.name;
    }
  }
}

}  // namespace
}  // namespace ostrel::canvas
