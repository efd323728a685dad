#include "canvas/protections.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace ostrel::canvas {
namespace {

constexpr std::string_view kMembers = "prop:childElementIds";
constexpr std::string_view kMemberPrefix = "prop:childElementIds.";

bool is_true(const nlohmann::json& value) { return value.is_boolean() && value.get<bool>(); }

bool is_lock_value(const nlohmann::json& value) {
  return is_true(value) || (value.is_string() && value.get_ref<const std::string&>() == "true");
}

// The member ids of a frame block as views into the block's own keys; sorted, unique.
std::vector<std::string_view> member_views(const nlohmann::json& block) {
  std::vector<std::string_view> members;
  if (!block.is_object()) return members;
  if (const auto map = block.find(kMembers); map != block.end() && map->is_object()) {
    for (const auto& [member, value] : map->items()) {
      if (is_true(value)) members.push_back(member);
    }
  }
  // The flattened keys sort together, right from their common prefix.
  const auto& entries = block.get_ref<const nlohmann::json::object_t&>();
  for (auto it = entries.lower_bound(kMemberPrefix); it != entries.end(); ++it) {
    const std::string_view key = it->first;
    if (!key.starts_with(kMemberPrefix)) break;
    if (is_true(it->second)) members.push_back(key.substr(kMemberPrefix.size()));
  }
  std::sort(members.begin(), members.end());
  members.erase(std::unique(members.begin(), members.end()), members.end());
  return members;
}

// The value under id in the element map, else in the block map; null when in neither.
const nlohmann::json* find_object(const CanvasState& state, std::string_view id) {
  if (const auto it = state.elements.find(id); it != state.elements.end()) return &*it;
  if (const auto it = state.blocks.find(id); it != state.blocks.end()) return &*it;
  return nullptr;
}

bool may_be_member(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  if (const auto type = value.find("type"); type != value.end() && type->is_string()) {
    const auto& text = type->get_ref<const std::string&>();
    if (text == "shape" || text == "connector" || text == "brush") return true;
  }
  const auto xywh = value.find("prop:xywh");
  return xywh != value.end() && xywh->is_string();
}

bool is_group(const nlohmann::json& element) {
  if (!element.is_object()) return false;
  const auto type = element.find("type");
  return type != element.end() && type->is_string() && type->get_ref<const std::string&>() == "group";
}

constexpr const char* kGroupMessage = "Editing grouped canvases is not supported; ungroup in Ostrel first";

// Whether a frame block lists member in either form. REQUIRES: block is an object.
bool lists_member(const nlohmann::json& block, std::string_view member) {
  const auto& entries = block.get_ref<const nlohmann::json::object_t&>();
  if (const auto map = entries.find(kMembers); map != entries.end() && map->second.is_object()) {
    const auto& listed = map->second.get_ref<const nlohmann::json::object_t&>();
    if (const auto entry = listed.find(member); entry != listed.end() && is_true(entry->second)) return true;
  }
  std::string key(kMemberPrefix);
  key += member;
  const auto entry = entries.find(key);
  return entry != entries.end() && is_true(entry->second);
}

// From id up through every frame that lists it, directly or nested; push_frames(id,
// stack) pushes the frames listing id in ascending order, so the greatest is taken
// first. A stack, not recursion: membership comes from the user's file and may be deep
// or cyclic.
template <class PushFrames>
Result<void> lock_walk(const CanvasState& state, std::string_view id, PushFrames push_frames) {
  std::vector<std::string_view> stack{id};
  std::unordered_set<std::string_view> visited;
  while (!stack.empty()) {
    const std::string_view current = stack.back();
    stack.pop_back();
    if (!visited.insert(current).second) return fail("Cyclic frame membership");
    if (const nlohmann::json* value = find_object(state, current); value != nullptr && is_locked(*value)) {
      return fail("Canvas element or ancestor " + std::string(current) + " is locked; unlock in Ostrel first");
    }
    push_frames(current, stack);
  }
  return {};
}

}  // namespace

bool is_locked(const nlohmann::json& value) {
  if (!value.is_object()) return false;
  for (const char* key : {"lockedBySelf", "prop:lockedBySelf"}) {
    if (const auto it = value.find(key); it != value.end() && is_lock_value(*it)) return true;
  }
  return false;
}

bool is_frame(const nlohmann::json& block) {
  if (!block.is_object()) return false;
  const auto flavour = block.find("sys:flavour");
  return flavour != block.end() && flavour->is_string() && flavour->get_ref<const std::string&>() == "ostrel:frame";
}

std::vector<std::string> frame_child_ids(const nlohmann::json& block) {
  const auto views = member_views(block);
  return {views.begin(), views.end()};
}

Protections::Protections(const CanvasState& state) : state_(&state) {
  for (const auto& element : state.elements) {
    if (is_group(element)) {
      has_group_ = true;
      break;
    }
  }
  for (const auto& [id, block] : state.blocks.items()) {
    if (!is_frame(block)) continue;
    const std::string_view frame = id;
    for (const std::string_view member : member_views(block)) member_frames_.emplace_back(member, frame);
  }
  // By member, then frame: a member's frames come in ascending order.
  std::sort(member_frames_.begin(), member_frames_.end());
}

std::pair<size_t, size_t> Protections::frames_of(std::string_view member) const {
  const auto [first, last] =
      std::equal_range(member_frames_.begin(), member_frames_.end(), std::pair{member, std::string_view()},
                       [](const auto& a, const auto& b) { return a.first < b.first; });
  return {static_cast<size_t>(first - member_frames_.begin()), static_cast<size_t>(last - member_frames_.begin())};
}

Result<void> Protections::check_editable(std::string_view id) const {
  if (has_group_) return fail(kGroupMessage);
  return lock_walk(*state_, id, [this](std::string_view member, std::vector<std::string_view>& stack) {
    const auto [first, last] = frames_of(member);
    for (size_t i = first; i < last; ++i) stack.push_back(member_frames_[i].second);
  });
}

Result<void> check_editable(const CanvasState& state, std::string_view id) {
  for (const auto& element : state.elements) {
    if (is_group(element)) return fail(kGroupMessage);
  }
  // One check needs no index while the walk is short: each step asks every block for the
  // id's two membership keys. Once the blocks asked come near the cost of indexing every
  // member, the walk starts again on the index, which takes the same path.
  const size_t budget = (state.elements.size() + state.blocks.size()) / 8;
  size_t scanned = 0;
  bool over_budget = false;
  auto result = lock_walk(state, id, [&](std::string_view member, std::vector<std::string_view>& stack) {
    scanned += state.blocks.size();
    if (scanned > budget) {
      over_budget = true;
      stack.clear();
      return;
    }
    for (const auto& [frame, block] : state.blocks.items()) {
      if (is_frame(block) && lists_member(block, member)) stack.push_back(frame);
    }
  });
  if (!over_budget) return result;
  return Protections(state).check_editable(id);
}

Result<void> check_frame_membership(const CanvasState& state) {
  std::unordered_map<std::string_view, std::string_view> frame_of;
  frame_of.reserve(state.elements.size() + state.blocks.size());
  std::vector<std::string_view> frames;
  for (const auto& [id, block] : state.blocks.items()) {
    if (!is_frame(block)) continue;
    const std::string_view frame = id;
    frames.push_back(frame);
    for (const std::string_view member : member_views(block)) {
      const nlohmann::json* value = member == frame ? nullptr : find_object(state, member);
      if (value == nullptr || !may_be_member(*value)) {
        return fail("Frame " + id + " references missing/non-canvas child " + std::string(member));
      }
      if (!frame_of.emplace(member, frame).second) {
        return fail("Canvas object " + std::string(member) + " belongs to multiple frames");
      }
    }
  }
  // Follow each member up through its frames. Past its first step a walk meets frames
  // only, so a cycle shows from the members that are frames themselves; and an id whose
  // chain is known to end is not walked again, so deep nesting costs one pass.
  enum class Mark { kOnPath, kEnds };
  std::unordered_map<std::string_view, Mark> marks;
  std::vector<std::string_view> path;
  for (const std::string_view start : frames) {
    if (!frame_of.contains(start)) continue;
    path.clear();
    std::string_view current = start;
    for (;;) {
      const auto [mark, fresh] = marks.emplace(current, Mark::kOnPath);
      if (!fresh) {
        if (mark->second == Mark::kOnPath) return fail("Cyclic frame membership");
        break;
      }
      path.push_back(current);
      const auto up = frame_of.find(current);
      if (up == frame_of.end()) break;
      current = up->second;
    }
    for (const std::string_view id : path) marks[id] = Mark::kEnds;
  }
  return {};
}

}  // namespace ostrel::canvas
