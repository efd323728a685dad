// Canvas text of a surface block: one line per labelled canvas element, in the
// canvas's own index order.

#ifndef OSTREL_DOCUMENTS_SURFACE_H_
#define OSTREL_DOCUMENTS_SURFACE_H_

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrel::documents {

// The canvas text of a surface's "prop:elements" value (null when absent): the
// element lines joined by blank lines, possibly empty.
std::string surface(const nlohmann::json& elements);

// "[Canvas {type} {id}] {label}", the label being the first non-empty of the
// element's "text", "title" and "label"; nothing when all three are empty.
std::optional<std::string> canvas_element_line(std::string_view id, const nlohmann::json& element);

}  // namespace ostrel::documents

#endif  // OSTREL_DOCUMENTS_SURFACE_H_
