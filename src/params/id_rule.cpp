/*
 * Checks one identifier with a length test and then a per-byte scan.
 */
#include "params/id_rule.h"

#include "params/limits.h"

namespace ostrel {

bool is_valid_id(std::string_view id) {
  // The empty string fails, and so does anything over 128 bytes.
  if (id.empty() || id.size() > limits::kDocumentIdMaxBytes) return false;
  for (char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace ostrel
