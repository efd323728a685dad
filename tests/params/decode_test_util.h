// Helpers for the decoding tests of the parameter types: decode a JSON text as a type
// and get the value, or the error text.

#ifndef OSTREL_TESTS_PARAMS_DECODE_TEST_UTIL_H_
#define OSTREL_TESTS_PARAMS_DECODE_TEST_UTIL_H_

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "params/tool_params.h"

namespace ostrel::testing {

// The value decoded from `json_text` as T, or the decoding error text.
template <class T>
std::expected<T, std::string> decode_text(std::string_view json_text) {
  T value{};
  if (auto status = decode_value(nlohmann::json::parse(json_text), value); !status) {
    return std::unexpected(status.error());
  }
  return value;
}

// The error text of decoding `json_text` as T, or "ok" when it decodes.
template <class T>
std::string decode_error(std::string_view json_text) {
  const auto decoded = decode_text<T>(json_text);
  return decoded ? std::string("ok") : decoded.error();
}

// One row of an error table: the input and the text it must give ("ok" to decode).
struct DecodeCase {
  std::string_view input;
  std::string_view expected;
};

}  // namespace ostrel::testing

#endif  // OSTREL_TESTS_PARAMS_DECODE_TEST_UTIL_H_
