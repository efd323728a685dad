// Error values of the engine that are not decode errors: the JSON reader's error
// (carried by decode errors and by JSON conversions) and the error of applying a
// decoded update to a document.

#ifndef CRDT_ERROR_H_
#define CRDT_ERROR_H_

#include <cstdint>
#include <string>

#include "crdt/ids.h"

namespace crdt {

// A JSON conversion or parse failure: a message and, for text, where reading stopped.
struct JsonError {
  std::string message;
  uint64_t line = 0;    // 1-based; 0 when the error carries no position
  uint64_t column = 0;  // 1-based byte column within the line

  bool has_position() const { return line != 0; }
  // The message, then " at line L column C" when there is a position.
  std::string to_string() const;
  // JsonError("message", line: L, column: C).
  std::string debug_string() const;

  bool operator==(const JsonError&) const = default;
};

// The error of applying an update: a block names as its parent an item whose
// content is neither a shared type nor deleted. Its one variant is InvalidParent.
struct UpdateError {
  ID parent;            // the item the block names as its parent
  uint8_t content_ref;  // the wire content ref of that item's content

  // "block parent <c#k> must be deleted or shared ref type. Type: n".
  std::string to_string() const;
  // "InvalidParent(ID { client: ClientID(c), clock: k }, n)"; multiline puts each
  // payload and field on its own line, indented by four spaces.
  std::string debug_string(bool multiline = false) const;

  bool operator==(const UpdateError&) const = default;
};

// The multi-line debug form of an ID: each field on its own line, indented by
// four spaces and followed by a comma; `indent` prefixes every line after the first.
std::string id_debug_string_multiline(const ID& id, std::string_view indent = "");

// Quotes a text as debug output does: double quotes, with \" \\ \n \r \t \0 and
// \u{..} for other control characters.
std::string debug_quote(std::string_view text);

}  // namespace crdt

#endif  // CRDT_ERROR_H_
