/*
 * Each adder turns its value into JSON text and passes it to raw, which appends the separator,
 * quoted key, colon and text.
 */
#include "server/mcp/ordered_object.h"

#include "support/json_writer.h"

namespace ostrel::mcp {

OrderedObject& OrderedObject::raw(std::string_view key, std::string_view json_text) {
  // Size 1 is the bare opening brace; anything longer means a member precedes this one.
  if (text_.size() > 1) text_ += ',';
  append_json_string(text_, key);
  text_ += ':';
  text_ += json_text;
  return *this;
}

OrderedObject& OrderedObject::value(std::string_view key, const nlohmann::json& value) {
  return raw(key, write_json(value));
}

OrderedObject& OrderedObject::string(std::string_view key, std::string_view text) {
  std::string quoted;
  append_json_string(quoted, text);
  return raw(key, quoted);
}

OrderedObject& OrderedObject::boolean(std::string_view key, bool flag) { return raw(key, flag ? "true" : "false"); }

}  // namespace ostrel::mcp
