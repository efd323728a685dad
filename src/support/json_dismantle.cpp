#include "support/json_dismantle.h"

#include <string>
#include <type_traits>
#include <vector>

#include "support/heap.h"

namespace ostrel {
namespace {

using nlohmann::json;

// Text up to this length sits inside the string object itself (libstdc++).
constexpr size_t kInlineTextBytes = 15;
// The colour and three links of a std::map node, besides its key and value.
constexpr size_t kMapNodeLinkBytes = 32;

bool has_members(const json& value) { return value.is_structured() && !value.empty(); }

size_t text_bytes(const std::string& text) {
  return sizeof(std::string) + (text.capacity() > kInlineTextBytes ? text.capacity() + 1 : 0);
}

// The heap a value with no members holds of its own; an array's slots count with it.
size_t own_bytes(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return text_bytes(*value.get_ptr<const json::string_t*>());
    case json::value_t::array:
      return sizeof(json::array_t) + value.get_ptr<const json::array_t*>()->capacity() * sizeof(json);
    case json::value_t::object:
      return sizeof(json::object_t);
    case json::value_t::binary:
      return sizeof(json::binary_t) + value.get_ptr<const json::binary_t*>()->capacity();
    default:
      return 0;
  }
}

size_t member_bytes(const std::string& key) { return kMapNodeLinkBytes + text_bytes(key) + sizeof(json); }

}  // namespace

size_t dismantle(json& value) {
  size_t bytes = 0;
  // Containers taken out of their parents, innermost last. A container with leaves
  // alone is emptied where it is, so a flat value needs none.
  std::vector<json> taken;
  json* current = &value;
  for (;;) {
    json inner;
    if (current->is_array()) {
      json::array_t& items = *current->get_ptr<json::array_t*>();
      while (!items.empty() && !has_members(items.back())) {
        bytes += own_bytes(items.back());
        items.pop_back();
      }
      if (!items.empty()) {
        inner = std::move(items.back());
        items.pop_back();
      }
    } else if (current->is_object()) {
      // Erasing the first member of a map takes constant time, amortized.
      json::object_t& members = *current->get_ptr<json::object_t*>();
      while (!members.empty()) {
        const auto first = members.begin();
        bytes += member_bytes(first->first);
        if (has_members(first->second)) {
          inner = std::move(first->second);
          members.erase(first);
          break;
        }
        bytes += own_bytes(first->second);
        members.erase(first);
      }
    }
    if (!inner.is_null()) {
      taken.push_back(std::move(inner));
      current = &taken.back();
      continue;
    }
    bytes += own_bytes(*current);
    if (taken.empty()) break;
    taken.pop_back();
    current = taken.empty() ? &value : &taken.back();
  }
  value = nullptr;
  return bytes;
}

void drop_json(json& value) {
  if (dismantle(value) < kLargeJsonBytes) return;
  give_back_heap();
}

template <typename Held>
DroppedJson<Held>::~DroppedJson() {
  reset();
}

template <typename Held>
DroppedJson<Held>& DroppedJson<Held>::operator=(DroppedJson other) noexcept {
  reset();
  // As a Held: std::optional would take the holder for a value to convert.
  Held::operator=(static_cast<Held&&>(other));
  return *this;
}

template <typename Held>
void DroppedJson<Held>::reset() noexcept {
  if constexpr (std::is_same_v<Held, json>) {
    drop_json(*this);
  } else if (this->has_value()) {
    drop_json(**this);
    Held::reset();
  }
}

template class DroppedJson<json>;
template class DroppedJson<std::optional<json>>;

}  // namespace ostrel
