// What the user protected on a canvas in the desktop app, and frame membership kept
// sound: a group anywhere refuses every change, a lock on an object or on any frame
// around it refuses changing that object, and every frame member must exist, sit in one
// frame only and never contain its own frame.

#ifndef OSTREL_CANVAS_PROTECTIONS_H_
#define OSTREL_CANVAS_PROTECTIONS_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "canvas/canvas_state.h"
#include "support/error.h"

namespace ostrel::canvas {

// True when the value's "lockedBySelf" or "prop:lockedBySelf" is the boolean true or
// the text "true" (both forms lock, as the element store's own update check reads them).
bool is_locked(const nlohmann::json& value);

// True for a block whose "sys:flavour" is the text "ostrel:frame".
bool is_frame(const nlohmann::json& block);

// The members of a frame block, from its "prop:childElementIds" map and its flattened
// "prop:childElementIds.<id>" keys, each only when its value is the boolean true;
// without duplicates, ascending by bytes. Empty for a value that is not an object.
std::vector<std::string> frame_child_ids(const nlohmann::json& block);

// The protections of one canvas state, read once so that many objects can be checked
// against it: whether the canvas holds a group, and which frames list each object.
// REQUIRES: the state outlives this value and does not change meanwhile.
class Protections {
 public:
  explicit Protections(const CanvasState& state);

  // Fails with "Editing grouped canvases is not supported; ungroup in Ostrel first"
  // while the canvas holds a group; otherwise walks from id up through every frame
  // that lists it, directly or nested, greatest frame id first, and fails with "Canvas
  // element or ancestor {} is locked; unlock in Ostrel first" naming the first locked id
  // met, or "Cyclic frame membership" when the walk meets an id twice.
  Result<void> check_editable(std::string_view id) const;

 private:
  // The frames that list `member`, ascending.
  std::pair<size_t, size_t> frames_of(std::string_view member) const;

  const CanvasState* state_;
  bool has_group_ = false;
  std::vector<std::pair<std::string_view, std::string_view>> member_frames_;  // sorted (member, frame) pairs
};

// Protections(state).check_editable(id), for a single check: the same result without
// indexing the whole canvas unless the walk turns out long. Callers that check many
// objects against one state build one Protections instead.
Result<void> check_editable(const CanvasState& state, std::string_view id);

// Checks every frame, in id order, and its members in order: a member must not be the
// frame itself and must be a shape, connector or brush element or else an element or
// block with a text "prop:xywh" ("Frame {} references missing/non-canvas child {}"); it
// must not be listed by an earlier frame ("Canvas object {} belongs to multiple
// frames"). Then no chain of frames may lead back to itself ("Cyclic frame membership").
Result<void> check_frame_membership(const CanvasState& state);

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_PROTECTIONS_H_
