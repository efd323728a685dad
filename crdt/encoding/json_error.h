// The JSON reader's error: carried by decode errors and by JSON conversions.

#ifndef CRDT_ENCODING_JSON_ERROR_H_
#define CRDT_ENCODING_JSON_ERROR_H_

#include <cstdint>
#include <string>

namespace crdt {

// A JSON conversion or parse failure: a message and, for text, where reading stopped.
struct JsonError {
  std::string message;
  uint64_t line = 0;    // 1-based; 0 when the error carries no position
  uint64_t column = 0;  // 1-based byte column within the line

  bool has_position() const { return line != 0; }
  // The message, then " at line L column C" when there is a position.
  std::string to_string() const;
  // JsonError("message", line: L, column: C).
  std::string debug_string() const;

  bool operator==(const JsonError&) const = default;
};

}  // namespace crdt

#endif  // CRDT_ENCODING_JSON_ERROR_H_
