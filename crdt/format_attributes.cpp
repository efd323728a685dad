/*
 * Reads and updates current formatting attributes, where a null value means the attribute is
 * absent.
 */
#include "crdt/format_attributes.h"

namespace crdt::text {

const Any& value_or_null(const FormatAttributes& attrs, const SharedString& key) {
  // A missing key yields a static null that outlives any call.
  static const Any kNull;
  auto it = attrs.find(key);
  return it != attrs.end() ? it->second : kNull;
}

void update_current_attributes(FormatAttributes& attrs, const SharedString& key, const Any& value) {
  if (value.is_null()) {
    attrs.erase(key);
  } else {
    attrs.insert_or_assign(key, value);
  }
}

}  // namespace crdt::text
