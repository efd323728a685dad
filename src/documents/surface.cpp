/*
 * Renders a surface block's canvas elements as text lines. surface unwraps "prop:elements" to its
 * element object and sorts the elements by their "index" text, then id. It joins the lines from
 * canvas_element_line and skips unlabelled elements.
 */
#include "documents/surface.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "documents/text.h"

namespace ostrel::documents {
namespace {

// The element map inside the container's wrappers; null when a wrapper holds
// something other than an object.
const nlohmann::json* unwrap_container(const nlohmann::json& elements) {
  const nlohmann::json* e = &elements;
  // Each wrapper step follows its "value"; a wrapper without one ends the walk and is itself taken
  // as the container.
  while (has_wrapper_type(*e)) {
    const auto inner = e->find("value");
    if (inner == e->end()) break;
    e = &*inner;
    if (!e->is_object()) return nullptr;
  }
  return e->is_object() ? e : nullptr;
}

}  // namespace

std::optional<std::string> canvas_element_line(std::string_view id, const nlohmann::json& element) {
  std::string label = text(member(element, "text"));
  if (label.empty()) label = text(member(element, "title"));
  if (label.empty()) label = text(member(element, "label"));
  // An element without a label adds no line, even when it has a type.
  if (label.empty()) return std::nullopt;
  std::string line = "[Canvas ";
  line += text(member(element, "type"));
  line += ' ';
  line += id;
  line += "] ";
  line += label;
  return line;
}

std::string surface(const nlohmann::json& elements) {
  const nlohmann::json* container = unwrap_container(elements);
  // An absent "prop:elements" arrives as null and gives empty text.
  if (container == nullptr) return {};
  // Entries point into container, which outlives this call.
  struct Entry {
    std::string index;
    const std::string* id;
    const nlohmann::json* element;
  };
  std::vector<Entry> entries;
  entries.reserve(container->size());
  for (const auto& [id, element] : container->get_ref<const nlohmann::json::object_t&>()) {
    // A missing index reads as empty and so sorts before any element that has one.
    entries.push_back(Entry{text(member(element, "index")), &id, &element});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // Equal indexes are ordered by id.
    return std::tie(a.index, *a.id) < std::tie(b.index, *b.id);
  });
  std::string out;
  for (const Entry& entry : entries) {
    std::optional<std::string> line = canvas_element_line(*entry.id, *entry.element);
    if (!line) continue;
    if (!out.empty()) out += "\n\n";
    out += *line;
  }
  return out;
}

}  // namespace ostrel::documents
