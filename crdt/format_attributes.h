// Formatting attributes: the map of format keys to values in force at a text
// position, and the two steps every walk over format items takes on it.

#ifndef CRDT_FORMAT_ATTRIBUTES_H_
#define CRDT_FORMAT_ATTRIBUTES_H_

#include <unordered_map>

#include "crdt/any.h"
#include "crdt/shared_string.h"

namespace crdt {

// Formatting attributes in force at a text position.
using FormatAttributes = std::unordered_map<SharedString, Any, SharedStringHash, SharedStringEq>;

namespace text {

// The value of key in attrs, null when attrs does not set it.
inline const Any& value_or_null(const FormatAttributes& attrs, const SharedString& key) {
  static const Any kNull;
  auto it = attrs.find(key);
  return it != attrs.end() ? it->second : kNull;
}

// Sets key to value in attrs; a null value removes the key.
inline void update_current_attributes(FormatAttributes& attrs, const SharedString& key,
                                      const Any& value) {
  if (value.is_null()) {
    attrs.erase(key);
  } else {
    attrs.insert_or_assign(key, value);
  }
}

}  // namespace text

}  // namespace crdt

#endif  // CRDT_FORMAT_ATTRIBUTES_H_
