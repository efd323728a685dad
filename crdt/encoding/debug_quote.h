// The quoted form of a text in debug output, which the engine's errors and the
// layers above share.

#ifndef CRDT_ENCODING_DEBUG_QUOTE_H_
#define CRDT_ENCODING_DEBUG_QUOTE_H_

#include <string>
#include <string_view>

namespace crdt {

// Quotes a text as debug output does: double quotes, with \" \\ \n \r \t \0 and
// \u{..} for other control characters.
std::string debug_quote(std::string_view text);

}  // namespace crdt

#endif  // CRDT_ENCODING_DEBUG_QUOTE_H_
