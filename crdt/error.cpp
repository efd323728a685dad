#include "crdt/error.h"

#include <cstdio>

namespace crdt {

std::string JsonError::to_string() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string JsonError::debug_string() const {
  return "JsonError(" + debug_quote(message) + ", line: " + std::to_string(line) +
         ", column: " + std::to_string(column) + ")";
}

std::string UpdateError::to_string() const {
  return "block parent " + parent.to_string() + " must be deleted or shared ref type. Type: " +
         std::to_string(content_ref);
}

std::string UpdateError::debug_string(bool multiline) const {
  if (!multiline) {
    return "InvalidParent(" + parent.debug_string() + ", " + std::to_string(content_ref) + ")";
  }
  return "InvalidParent(\n    " + id_debug_string_multiline(parent, "    ") + ",\n    " +
         std::to_string(content_ref) + ",\n)";
}

std::string id_debug_string_multiline(const ID& id, std::string_view indent) {
  const std::string in(indent);
  return "ID {\n" + in + "    client: " + id.client.debug_string() + ",\n" + in +
         "    clock: " + std::to_string(id.clock) + ",\n" + in + "}";
}

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace crdt
