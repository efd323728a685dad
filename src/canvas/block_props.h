// The properties a canvas edit writes for its link cards and frames: what the
// desktop app needs to show a bookmark, a linked-document card or a frame.

#ifndef OSTREL_CANVAS_BLOCK_PROPS_H_
#define OSTREL_CANVAS_BLOCK_PROPS_H_

#include <string>

#include <nlohmann/json.hpp>

#include "canvas/canvas_state.h"
#include "params/drawing_params.h"

namespace ostrel::canvas {

inline constexpr const char* kFrameFlavour = "ostrel:frame";
inline constexpr const char* kBookmarkFlavour = "ostrel:bookmark";
inline constexpr const char* kLinkedDocFlavour = "ostrel:embed-linked-doc";

// A canvas block to write: its flavour and its property object (keys without "prop:").
struct BlockProps {
  std::string flavour;
  nlohmann::json props;

  bool operator==(const BlockProps&) const = default;
};

// A bookmark card for an external target, a linked-document card for a document
// target; of the default card size when the link gives no size, also for an existing card.
// REQUIRES: the link passed the edit's validation.
BlockProps link_card_props(const Link& link);

// The properties of a frame. A frame that `snapshot` (taken before the edit) does not
// hold is new and gets a transparent background and no members unless the request
// gives them; an existing frame keeps what the request leaves out.
// REQUIRES: the frame passed the edit's validation.
nlohmann::json frame_block_props(const Frame& frame, const CanvasState& snapshot);

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_BLOCK_PROPS_H_
