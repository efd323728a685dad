/*
 * Filters the pages registry: active_pages checks its shape, then keeps each entry that
 * is_active_entry accepts, sharing one seen set so only an id's first entry can count.
 */
#include "storage/docs/active_pages.h"

namespace ostrel::storage {

bool is_active_entry(std::set<std::string>& seen, const nlohmann::json& element) {
  if (!element.is_object()) return false;
  const auto id = element.find("id");
  if (id == element.end() || !id->is_string()) return false;
  if (!seen.insert(id->get<std::string>()).second) return false;
  const auto trash = element.find("trash");
  return trash == element.end() || !trash->is_boolean() || !trash->get<bool>();
}

Result<std::vector<const nlohmann::json*>> active_pages(const nlohmann::json& meta) {
  const auto pages = meta.find("pages");
  // meta.find runs before the is_object check; nlohmann's find on a non-object returns end(), so a
  // non-object meta still fails here cleanly.
  if (!meta.is_object() || pages == meta.end() || !pages->is_array()) {
    return fail("Unsupported workspace: missing active document registry");
  }
  std::set<std::string> seen;
  std::vector<const nlohmann::json*> active;
  for (const nlohmann::json& element : *pages) {
    if (is_active_entry(seen, element)) active.push_back(&element);
  }
  return active;
}

}  // namespace ostrel::storage
