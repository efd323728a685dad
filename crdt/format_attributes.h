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
const Any& value_or_null(const FormatAttributes& attrs, const SharedString& key);

// Sets key to value in attrs; a null value removes the key.
void update_current_attributes(FormatAttributes& attrs, const SharedString& key, const Any& value);

}  // namespace text

}  // namespace crdt

#endif  // CRDT_FORMAT_ATTRIBUTES_H_
