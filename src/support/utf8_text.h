// Text from bytes the operating system or the database hands us: where UTF-8 breaks,
// and the display form in which each broken sequence becomes U+FFFD.

#ifndef OSTREL_SUPPORT_UTF8_TEXT_H_
#define OSTREL_SUPPORT_UTF8_TEXT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// Where a byte string stops being UTF-8.
struct Utf8Error {
  size_t valid_up_to;                   // bytes before the fault are valid
  std::optional<size_t> invalid_length;  // absent: the input ends inside a sequence

  // "invalid utf-8 sequence of N bytes from index I" or
  // "incomplete utf-8 byte sequence from index I".
  std::string message() const;
};

// The first fault of `bytes`, or none when they are valid UTF-8.
std::optional<Utf8Error> find_utf8_error(std::string_view bytes);

// `bytes` as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string to_text_lossy(std::string_view bytes);

}  // namespace ostrel

#endif  // OSTREL_SUPPORT_UTF8_TEXT_H_
