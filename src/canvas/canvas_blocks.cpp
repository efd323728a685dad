/*
 * Lists the canvas blocks that stand directly under the surface block, in layer order.
 * canvas_blocks takes a blocks-only snapshot and keeps each entry that is both a surface child and
 * of a canvas flavour. It wraps each kept entry as {"id", "properties"} and stable-sorts the items
 * with canvas_block_order, which compares "prop:index" and then "id" through helpers that treat a
 * missing or non-string part as smaller than any string.
 */
#include "canvas/canvas_blocks.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "canvas/canvas_state.h"

namespace ostrel::canvas {
namespace {

constexpr std::array<std::string_view, 5> kCanvasBlockFlavours = {
    "ostrel:frame", "ostrel:bookmark", "ostrel:embed-linked-doc", "ostrel:image", "ostrel:attachment"};

// The string under key of value, or none when value is no object or holds no string there.
const std::string* string_member(const nlohmann::json& value, std::string_view key) {
  // Returns a pointer into value, so the result lives only as long as value does.
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

// A missing part sorts before every string.
bool part_less(const std::string* a, const std::string* b) {
  // A strict weak order: part_less(null, "a") is true, part_less("a", null) is false and
  // part_less(null, null) is false.
  if (a == nullptr) return b != nullptr;
  if (b == nullptr) return false;
  return *a < *b;
}

bool part_equal(const std::string* a, const std::string* b) {
  // Two missing parts are equal; a missing part never equals a present one.
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

}  // namespace

bool is_canvas_block(const nlohmann::json& block) {
  const std::string* flavour = string_member(block, "sys:flavour");
  return flavour != nullptr && std::ranges::find(kCanvasBlockFlavours, *flavour) != kCanvasBlockFlavours.end();
}

bool canvas_block_order(const nlohmann::json& a, const nlohmann::json& b) {
  const auto properties = [](const nlohmann::json& item) -> const nlohmann::json& {
    // A static null stands in for a missing "properties" key, so string_member sees a non-object
    // and yields none; being static keeps the returned reference valid after the lambda returns.
    static const nlohmann::json kNone;
    const auto found = item.find("properties");
    return found == item.end() ? kNone : *found;
  };
  const std::string* index_a = string_member(properties(a), "prop:index");
  const std::string* index_b = string_member(properties(b), "prop:index");
  // The id decides only when both indices are equal or both missing: indices "a0" and "a1" order
  // by index, two "a0" by id.
  if (!part_equal(index_a, index_b)) return part_less(index_a, index_b);
  return part_less(string_member(a, "id"), string_member(b, "id"));
}

Result<nlohmann::json> canvas_blocks(const crdt::Doc& doc) {
  auto state = load_canvas_state(doc, SnapshotParts::kBlocksOnly);
  if (!state) return std::unexpected(state.error());
  nlohmann::json items = nlohmann::json::array();
  for (auto& [id, block] : state->blocks.items()) {
    if (!state->surface_children.contains(id) || !is_canvas_block(block)) continue;
    // The snapshot is local and read no further, so each block is moved into its item rather than
    // copied.
    items.push_back(nlohmann::json{{"id", id}, {"properties", std::move(block)}});
  }
  auto& list = items.get_ref<nlohmann::json::array_t&>();
  // Items that compare equal keep the key order of the snapshot's block object.
  std::stable_sort(list.begin(), list.end(), canvas_block_order);
  return items;
}

}  // namespace ostrel::canvas
