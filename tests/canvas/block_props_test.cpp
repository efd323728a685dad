/*
 * Tests the canvas block properties built from link and frame requests by comparing them with
 * expected JSON. Numeric fields get separate checks, because nlohmann::json treats an integer and
 * an equal float as equal.
 */
#include "canvas/block_props.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ostrel::canvas {
namespace {

using nlohmann::json;

TEST(LinkCardProps, ExternalTargetIsABookmarkWithTheDefaultSize) {
  // An external target with no size gets the default 460 by 180, so position {10, -20.5} becomes
  // "[10.0,-20.5,460.0,180.0]".
  const Link link{"l", {LinkTarget::External{"https://example.com/a?b"}}, "Title", "", {10, -20.5}, std::nullopt};
  const BlockProps card = link_card_props(link);
  EXPECT_EQ(card.flavour, "ostrel:bookmark");
  EXPECT_EQ(card.props, json::parse(R"({"caption": null, "description": "", "rotate": 0, "style": "horizontal",
      "title": "Title", "url": "https://example.com/a?b", "xywh": "[10.0,-20.5,460.0,180.0]"})"));
  // The equality above would also accept 0.0, so the integer type of rotate is checked on its own.
  EXPECT_TRUE(card.props["rotate"].is_number_integer());
}

TEST(LinkCardProps, DocumentTargetIsALinkedDocumentCardWithItsSize) {
  const Link link{"l", {LinkTarget::Document{"doc-2"}}, "", "About", {0, 0}, Pair{300, 90}};
  const BlockProps card = link_card_props(link);
  EXPECT_EQ(card.flavour, "ostrel:embed-linked-doc");
  EXPECT_EQ(card.props, json::parse(R"({"caption": null, "description": "About", "pageId": "doc-2", "rotate": 0,
      "style": "horizontal", "title": "", "xywh": "[0.0,0.0,300.0,90.0]"})"));
}

// A canvas state holding one frame block under the given id, so a request using that id counts as
// an existing frame.
CanvasState snapshot_with(const char* block_id) {
  CanvasState state;
  state.blocks = {{block_id, {{"sys:flavour", "ostrel:frame"}}}};
  return state;
}

TEST(FrameBlockProps, NewAndExistingFramesDifferOnlyInWhatTheRequestLeavesOut) {
  const CanvasState state = snapshot_with("old");
  struct Case {
    const char* name;
    Frame frame;
    const char* expected;
  };
  // For a new frame, defaults for background and children are filled in. An existing frame gets
  // only what the request names. The children {"b","a","b"} become the object {"a":true,"b":true}:
  // duplicates collapse and keys sort.
  const Case cases[] = {
      {"new, bare",
       {"new", "T", {1, 2, 3, 4}},
       R"({"background": "transparent", "childElementIds": {}, "xywh": "[1.0,2.0,3.0,4.0]"})"},
      {"existing, bare", {"old", "T", {1, 2, 3, 4}}, R"({"xywh": "[1.0,2.0,3.0,4.0]"})"},
      {"existing, emptied",
       {"old", "T", {1, 2, 3, 4}, std::vector<std::string>{}},
       R"({"childElementIds": {}, "xywh": "[1.0,2.0,3.0,4.0]"})"},
      {"new, everything",
       {"new", "T", {0, 0, 10, 10}, std::vector<std::string>{"b", "a", "b"}, Color{Color::Theme{"#fff", "#000"}}, 7},
       R"({"background": {"dark": "#000", "light": "#fff"}, "childElementIds": {"a": true, "b": true},
           "presentationIndex": 7, "xywh": "[0.0,0.0,10.0,10.0]"})"},
      {"existing, solid background",
       {"old", "T", {0, 0, 10, 10}, std::nullopt, Color{Color::Solid{"#ABC"}}},
       R"({"background": "#ABC", "xywh": "[0.0,0.0,10.0,10.0]"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(frame_block_props(c.frame, state), json::parse(c.expected)) << c.name;
  // cases[3] is "new, everything"; its presentationIndex 7 must stay an integer.
  EXPECT_TRUE(frame_block_props(cases[3].frame, state)["presentationIndex"].is_number_integer());
}

}  // namespace
}  // namespace ostrel::canvas
