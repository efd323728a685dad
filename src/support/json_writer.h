// The program's JSON writer. Every JSON text the program prints goes through it, so
// that numbers, escapes and layout are the same everywhere: object members in the
// value's own (byte-sorted) key order, doubles in the system's float form.

#ifndef OSTREL_SUPPORT_JSON_WRITER_H_
#define OSTREL_SUPPORT_JSON_WRITER_H_

#include <string>

#include <nlohmann/json.hpp>

namespace ostrel {

// A JSON value already written in the compact form below, for values too large to
// hold as a JSON tree.
struct JsonText {
  std::string text;
};

// Compact form: no whitespace between tokens, no line breaks.
std::string write_json(const nlohmann::json& value);

// Pretty form: two-space indent, "key": value, empty containers as [] and {}.
std::string write_json_pretty(const nlohmann::json& value);

// Appends the quoted, escaped form of a UTF-8 text: the quote and backslash with a
// backslash, \b \t \n \f \r, other controls as \u00XX, everything else as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace ostrel

#endif  // OSTREL_SUPPORT_JSON_WRITER_H_
