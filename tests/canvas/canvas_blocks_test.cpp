/*
 * Tests the canvas block helpers on documents built with the canvas_doc fixtures: which flavours
 * count as canvas blocks, the comparison that orders them, and the listing of surface children in
 * that order.
 */
#include "canvas/canvas_blocks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "canvas/canvas_doc.h"

namespace ostrel::canvas {
namespace {

using nlohmann::json;
using testing::canvas_doc;
using testing::Container;
using testing::listed_ids;
using testing::put_block;
using testing::put_map;

TEST(IsCanvasBlock, KnowsTheFiveFlavours) {
  for (const char* flavour :
       {"ostrel:frame", "ostrel:bookmark", "ostrel:embed-linked-doc", "ostrel:image", "ostrel:attachment"}) {
    EXPECT_TRUE(is_canvas_block(json{{"sys:flavour", flavour}})) << flavour;
  }
  // Near misses are rejected: other flavours, a trailing space, the wrong key, a list instead of a
  // string, and values that are not objects.
  for (const json& block : {json{{"sys:flavour", "ostrel:note"}}, json{{"sys:flavour", "ostrel:surface"}},
                            json{{"sys:flavour", "ostrel:frame "}}, json{{"flavour", "ostrel:frame"}},
                            json{{"sys:flavour", {"ostrel:frame"}}}, json("ostrel:frame"), json(nullptr)}) {
    EXPECT_FALSE(is_canvas_block(block)) << block;
  }
}

TEST(CanvasBlockOrder, IndexThenIdWithMissingPartsFirst) {
  const auto item = [](json id, json index) {
    json properties = json::object();
    if (!index.is_null()) properties["prop:index"] = index;
    return json{{"id", id}, {"properties", properties}};
  };
  // Each item sorts before the next one.
  const std::vector<json> ordered = {item(5, nullptr),    item("a", nullptr), item("b", 7),     item("B", "a0"),
                                     item("a", "a0"),     item("x", "a0V"),   item("x", "a1"),  item("x", "b00")};
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_TRUE(canvas_block_order(ordered[i], ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_FALSE(canvas_block_order(ordered[i + 1], ordered[i])) << ordered[i + 1] << " !< " << ordered[i];
  }
  // An item is not less than an equal one, as a strict weak ordering requires.
  EXPECT_FALSE(canvas_block_order(item("a", "a0"), item("a", "a0")));
}

TEST(CanvasBlocks, ListsOnlyCanvasBlocksDirectlyUnderTheSurfaceInLayerOrder) {
  const auto canvas = canvas_doc(Container::kWrapped, {"f2", "img", "noindex", "note", "link", "missing", "zz"});
  put_block(canvas, "f2", "ostrel:frame", "a2");
  put_block(canvas, "img", "ostrel:image", "a1");
  put_block(canvas, "noindex", "ostrel:attachment");
  put_block(canvas, "note", "ostrel:note", "a0");
  put_block(canvas, "link", "ostrel:bookmark", "a1");
  put_block(canvas, "zz", "ostrel:embed-linked-doc", "Zz");
  put_block(canvas, "nested", "ostrel:image", "a0");  // a canvas flavour, but not a surface child
  // An indexed entry in the surface's elements map, which the listing must not pick up.
  put_map(canvas.doc, canvas.elements, "el", crdt::MapPrelim{{"index", crdt::Any("a0")}});
  auto listed = canvas_blocks(canvas.doc);
  ASSERT_TRUE(listed) << listed.error().chain();
  // The block with no index comes first. "Zz" precedes "a1" because upper case sorts first, and
  // the two "a1" blocks fall back to their ids. The note, the id with no block and the nested
  // image are all left out.
  EXPECT_EQ(listed_ids(*listed), (std::vector<std::string>{"noindex", "zz", "img", "link", "f2"}));
  EXPECT_EQ((*listed)[4], (json{{"id", "f2"},
                                {"properties",
                                 {{"prop:index", "a2"}, {"sys:flavour", "ostrel:frame"}, {"sys:id", "f2"}}}}));
}

TEST(CanvasBlocks, EmptySurfaceListsNothingAndBrokenSurfacesFail) {
  const auto canvas = canvas_doc();
  EXPECT_EQ(canvas_blocks(canvas.doc).value(), json::array());
  crdt::Doc empty;
  // A document with no blocks map at all fails instead of listing nothing.
  EXPECT_EQ(canvas_blocks(empty).error().chain(), "Missing blocks");
}

}  // namespace
}  // namespace ostrel::canvas
