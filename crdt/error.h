// The error of applying a decoded update to a document. Decode errors and the
// JSON reader's error belong to the byte layer (encoding/).

#ifndef CRDT_ERROR_H_
#define CRDT_ERROR_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "crdt/ids.h"

namespace crdt {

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

}  // namespace crdt

#endif  // CRDT_ERROR_H_
