#include "canvas/element_listing.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "canvas/element_json.h"
#include "canvas/element_store.h"

namespace ostrel::canvas {
namespace {

// The layer index of an item: a missing or non-string "index" sorts as "".
std::string_view layer_index(const nlohmann::json& item) {
  const auto properties = item.find("properties");
  if (properties == item.end() || !properties->is_object()) return {};
  const auto index = properties->find("index");
  if (index == properties->end() || !index->is_string()) return {};
  return index->get_ref<const std::string&>();
}

std::string_view id_of(const nlohmann::json& item) {
  const auto id = item.find("id");
  if (id == item.end() || !id->is_string()) return {};
  return id->get_ref<const std::string&>();
}

}  // namespace

bool element_order(const nlohmann::json& a, const nlohmann::json& b) {
  const std::string_view index_a = layer_index(a);
  const std::string_view index_b = layer_index(b);
  if (index_a != index_b) return index_a < index_b;
  return id_of(a) < id_of(b);
}

Result<nlohmann::json> element_listing(const crdt::Doc& doc) {
  auto element_map = elements(doc);
  if (!element_map) return std::unexpected(element_map.error());
  auto element_json = element_map_json(doc, *element_map);
  if (!element_json) return std::unexpected(element_json.error());
  if (!element_json->is_object()) return fail("Invalid surface elements");

  nlohmann::json items = nlohmann::json::array();
  auto& list = items.get_ref<nlohmann::json::array_t&>();
  list.reserve(element_json->size());
  for (auto& [id, properties] : element_json->items()) {
    list.push_back(nlohmann::json{{"id", id}, {"properties", std::move(properties)}});
  }
  std::stable_sort(list.begin(), list.end(), element_order);
  return items;
}

}  // namespace ostrel::canvas
