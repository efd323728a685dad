// A window of a text counted in Unicode scalar values, through which a client pages
// through a long rendered document.

#ifndef OSTREL_DOCUMENTS_TEXT_WINDOW_H_
#define OSTREL_DOCUMENTS_TEXT_WINDOW_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::documents {

struct TextWindow {
  std::string_view text;                // at most max_chars scalar values from `offset`
  uint64_t total_chars = 0;             // scalar values of the whole text
  uint64_t end = 0;                     // offset plus the window's length, saturating
  bool has_more = false;                // end < total_chars
  std::optional<uint64_t> next_offset;  // end when has_more
};

// The window of `text` starting at scalar value `offset` (empty at or past the end)
// holding at most `max_chars` scalar values. The window points into `text`.
TextWindow text_window(std::string_view text, uint64_t offset, uint64_t max_chars);

}  // namespace ostrel::documents

#endif  // OSTREL_DOCUMENTS_TEXT_WINDOW_H_
