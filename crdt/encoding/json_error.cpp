/*
 * Formats a JsonError for messages and for debug output. to_string adds the position only when the
 * error has one, while debug_string always shows both numbers.
 */
#include "crdt/encoding/json_error.h"

#include "crdt/encoding/debug_quote.h"

namespace crdt {

std::string JsonError::to_string() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string JsonError::debug_string() const {
  return "JsonError(" + debug_quote(message) + ", line: " + std::to_string(line) +
         ", column: " + std::to_string(column) + ")";
}

}  // namespace crdt
