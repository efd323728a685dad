#include "documents/text.h"

#include <string_view>
#include <vector>

#include "support/json_writer.h"

namespace ostrel::documents {
namespace {

constexpr std::string_view kWrapperPrefix = "$gantrix:";
const nlohmann::json kNull;

// Follows wrappers and deltas down to the value that carries the text; null when an
// object has neither.
const nlohmann::json& unwrap(const nlohmann::json& value) {
  const nlohmann::json* v = &value;
  while (v->is_object()) {
    if (const auto inner = v->find("value"); inner != v->end() && has_wrapper_type(*v)) {
      v = &*inner;
    } else if (const auto delta = v->find("delta"); delta != v->end()) {
      v = &*delta;
    } else {
      return kNull;
    }
  }
  return *v;
}

}  // namespace

const nlohmann::json& member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return kNull;
  const auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

bool has_wrapper_type(const nlohmann::json& object) {
  if (!object.is_object()) return false;
  const auto type = object.find("type");
  return type != object.end() && type->is_string() &&
         type->get_ref<const std::string&>().starts_with(kWrapperPrefix);
}

std::string text(const nlohmann::json& value) {
  // Nested arrays come straight from stored data, so they are walked with an
  // explicit stack instead of recursion.
  std::string out;
  std::vector<const nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    const nlohmann::json& v = unwrap(*pending.back());
    pending.pop_back();
    if (v.is_string()) {
      out += v.get_ref<const std::string&>();
    } else if (v.is_number()) {
      out += write_json(v);
    } else if (v.is_array()) {
      for (auto it = v.rbegin(); it != v.rend(); ++it) {
        const nlohmann::json* element = &*it;
        if (element->is_object()) {
          if (const auto insert = element->find("insert"); insert != element->end()) element = &*insert;
        }
        pending.push_back(element);
      }
    }
  }
  return out;
}

}  // namespace ostrel::documents
