/*
 * Builds the property objects a canvas edit writes for link cards and frames. The card's flavour
 * follows the link target's variant, and a frame's defaults depend on whether the snapshot taken
 * before the edit already holds it.
 */
#include "canvas/block_props.h"

#include <variant>

#include "canvas/geometry.h"
#include "params/limits.h"

namespace ostrel::canvas {

BlockProps link_card_props(const Link& link) {
  // An absent size falls back to the default card extent, even for a card that already exists.
  const Pair size = link.size.value_or(Pair{limits::kLinkCardWidthDefault, limits::kLinkCardHeightDefault});
  nlohmann::json props = {
      {"xywh", write_xywh(box_of(link.position, size))},
      {"rotate", 0},
      {"style", "horizontal"},
      {"title", link.title},
      {"description", link.description},
      {"caption", nullptr},
  };
  if (const auto* external = std::get_if<LinkTarget::External>(&link.target.variant)) {
    props["url"] = external->url;
    return {kBookmarkFlavour, std::move(props)};
  }
  // Any target that is not External is read as a Document and gets "pageId" instead of "url".
  props["pageId"] = std::get<LinkTarget::Document>(link.target.variant).document_id;
  return {kLinkedDocFlavour, std::move(props)};
}

nlohmann::json frame_block_props(const Frame& frame, const CanvasState& snapshot) {
  // Used only to pick defaults: for an existing frame, an omitted background or member list leaves
  // that key out of the result.
  const bool is_new = !snapshot.blocks.contains(frame.id);
  nlohmann::json props = {{"xywh", write_xywh(box_of(frame.bounds))}};
  if (frame.background) {
    props["background"] = frame.background->serialize();
  } else if (is_new) {
    props["background"] = "transparent";
  }
  if (frame.child_ids) {
    nlohmann::json members = nlohmann::json::object();
    // Members become an object keyed by child id; duplicates collapse, so ["a","b","a"] gives
    // {"a":true,"b":true}.
    for (const std::string& child : *frame.child_ids) members[child] = true;
    props["childElementIds"] = std::move(members);
  } else if (is_new) {
    props["childElementIds"] = nlohmann::json::object();
  }
  if (frame.presentation_index) props["presentationIndex"] = *frame.presentation_index;
  return props;
}

}  // namespace ostrel::canvas
