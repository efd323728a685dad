// Plain text of a value from a document's JSON form, whatever shape the desktop
// application gave it: a string, rich-text deltas, or a value in a "$gantrix:" wrapper.

#ifndef OSTREL_DOCUMENTS_TEXT_H_
#define OSTREL_DOCUMENTS_TEXT_H_

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ostrel::documents {

// The member `key` of `value`; JSON null when the key is absent or `value` is not an object.
const nlohmann::json& member(const nlohmann::json& value, std::string_view key);

// True when `object` is an object whose "type" is a string beginning with
// "$gantrix:", the application's marker of a wrapped value.
bool has_wrapper_type(const nlohmann::json& object);

// The text of `value`: strings as they are, numbers as the JSON writer prints them,
// arrays as the concatenated texts of their elements (an element's "insert" when it
// has one), wrappers and deltas unwrapped; everything else is empty. Never fails.
std::string text(const nlohmann::json& value);

}  // namespace ostrel::documents

#endif  // OSTREL_DOCUMENTS_TEXT_H_
