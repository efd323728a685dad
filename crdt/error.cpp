/*
 * Builds UpdateError's display and debug texts. The multiline debug form nests the parent ID's own
 * multiline form one four-space level deep.
 */
#include "crdt/error.h"

namespace crdt {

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

// The indent goes only before the field lines and the closing brace, so the ID lines up inside an
// outer multiline form such as InvalidParent's.
std::string id_debug_string_multiline(const ID& id, std::string_view indent) {
  const std::string in(indent);
  return "ID {\n" + in + "    client: " + id.client.debug_string() + ",\n" + in +
         "    clock: " + std::to_string(id.clock) + ",\n" + in + "}";
}

}  // namespace crdt
