// The text of a JSON object whose members keep the order they were added in. The
// protocol's envelopes and tool definitions are written this way; the values inside
// them, which keep byte-sorted keys, go through the JSON writer.

#ifndef OSTREL_SERVER_MCP_ORDERED_OBJECT_H_
#define OSTREL_SERVER_MCP_ORDERED_OBJECT_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ostrel::mcp {

class OrderedObject {
 public:
  // Adds a member whose value is already JSON text. REQUIRES: json_text is one value.
  OrderedObject& raw(std::string_view key, std::string_view json_text);
  // Adds a member holding `value` in the JSON writer's compact form.
  OrderedObject& value(std::string_view key, const nlohmann::json& value);
  OrderedObject& string(std::string_view key, std::string_view text);
  OrderedObject& boolean(std::string_view key, bool flag);

  // The object's compact text, "{}" when it has no members.
  std::string text() const { return text_ + "}"; }
  // The same, taking the object's buffer instead of copying it.
  std::string take_text() && {
    text_ += '}';
    return std::move(text_);
  }

 private:
  std::string text_ = "{";  // the members so far, after the opening brace
};

}  // namespace ostrel::mcp

#endif  // OSTREL_SERVER_MCP_ORDERED_OBJECT_H_
