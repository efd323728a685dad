/*
 * Cuts a window from a text by Unicode scalar offsets, reporting the total scalar count and where
 * the next window starts.
 */
#include "documents/text_window.h"

#include <limits>

#include "documents/unicode_text.h"

namespace ostrel::documents {

TextWindow text_window(std::string_view text, uint64_t offset, uint64_t max_chars) {
  // One pass finds the byte bounds of the window and counts the rest.
  size_t begin_byte = text.size();
  size_t end_byte = text.size();
  uint64_t index = 0;
  uint64_t taken = 0;
  for (size_t pos = 0; pos < text.size(); pos = next_scalar_end(text, pos), ++index) {
    if (index == offset) begin_byte = pos;
    if (index >= offset) {
      // Stops at the first scalar past the window; max_chars 0 gives an empty window.
      if (taken == max_chars) {
        end_byte = pos;
        break;
      }
      ++taken;
    }
  }
  // For "héllo", offset 2, max 2: text "ll", end 4, total 5, next_offset 4.
  const uint64_t total = index + scalar_count(text.substr(end_byte));

  TextWindow window;
  window.text = text.substr(begin_byte, end_byte - begin_byte);
  window.total_chars = total;
  // Saturates rather than wraps when offset is near the top of uint64_t.
  window.end = offset > std::numeric_limits<uint64_t>::max() - taken ? std::numeric_limits<uint64_t>::max()
                                                                     : offset + taken;
  window.has_more = window.end < total;
  if (window.has_more) window.next_offset = window.end;
  return window;
}

}  // namespace ostrel::documents
