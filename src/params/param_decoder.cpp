/*
 * Decodes JSON values into the string, boolean, integer and floating-point members of the
 * parameter types, and spells out each decoding error. Each decode_value writes out only when the
 * value is accepted; otherwise it returns std::unexpected with a message. Those messages come from
 * the helpers here, which name the offending value through describe_json_value in the form
 * "invalid type: ..., expected ...".
 */
#include "params/param_decoder.h"

#include <limits>

#include "crdt/encoding/debug_quote.h"
#include "crdt/number_format.h"

namespace ostrel {

std::string describe_json_value(const nlohmann::json& value) {
  using Kind = nlohmann::json::value_t;
  // Names the kind of a value and, for scalars, quotes the value itself, as in "integer `7`" or
  // "string ...".
  switch (value.type()) {
    case Kind::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Kind::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Kind::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Kind::number_float:
      return "floating point `" + crdt::format_json_double(value.get<double>()) + "`";
    case Kind::string:
      return "string " + crdt::debug_quote(value.get_ref<const std::string&>());
    case Kind::array:
    case Kind::binary:
      // Binary values are reported as sequences, the same as arrays.
      return "sequence";
    case Kind::object:
      return "map";
    case Kind::null:
    // Discarded values fall through and are described as "null", the same as a real null.
    case Kind::discarded:
      break;
  }
  return "null";
}

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const nlohmann::json& value, std::string_view expected) {
  return "invalid value: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string unknown_field(std::string_view key, std::span<const std::string_view> fields) {
  return "unknown field `" + std::string(key) + "`, expected " + name_list(fields);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  return "unknown variant `" + std::string(name) + "`, expected " + name_list(variants);
}

std::string name_list(std::span<const std::string_view> names) {
  auto ticked = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  // One name gives "`a`", two give "`a` or `b`", and three give "one of `a`, `b`, `c`". An empty
  // span gives just "one of ".
  if (names.size() == 1) return ticked(names[0]);
  if (names.size() == 2) return ticked(names[0]) + " or " + ticked(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += ticked(names[i]);
  }
  return out;
}

std::string element_count(std::size_t count) {
  // 1 gives "1 element", while 0 and 2 take the plural.
  return std::to_string(count) + (count == 1 ? " element" : " elements");
}

DecodeStatus decode_value(const nlohmann::json& value, std::string& out) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  out = value.get_ref<const std::string&>();
  return {};
}

DecodeStatus decode_value(const nlohmann::json& value, bool& out) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  out = value.get<bool>();
  return {};
}

DecodeStatus decode_value(const nlohmann::json& value, std::uint64_t& out) {
  // "usize" is the word used in the messages for this 64-bit unsigned target.
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return {};
  }
  // A value built in memory may hold a non-negative integer in the signed kind.
  if (value.is_number_integer()) {
    const auto signed_value = value.get<std::int64_t>();
    // A negative integer is the right type but out of range. -1 gives "invalid value: integer
    // `-1`, expected usize", not a type error.
    if (signed_value < 0) return std::unexpected(invalid_value(value, "usize"));
    out = static_cast<std::uint64_t>(signed_value);
    return {};
  }
  return std::unexpected(invalid_type(value, "usize"));
}

DecodeStatus decode_value(const nlohmann::json& value, std::uint32_t& out) {
  // is_number_integer is true for both the signed and the unsigned kinds. Floats such as 3.0 fail
  // here as a type error.
  if (!value.is_number_integer()) return std::unexpected(invalid_type(value, "u32"));
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // 4294967295 fits. 4294967296 fails as an invalid value, and so does any negative signed value.
  const bool fits = value.is_number_unsigned() ? value.get<std::uint64_t>() <= kMax
                                               : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= kMax;
  if (!fits) return std::unexpected(invalid_value(value, "u32"));
  out = value.is_number_unsigned() ? static_cast<std::uint32_t>(value.get<std::uint64_t>())
                                   : static_cast<std::uint32_t>(value.get<std::int64_t>());
  return {};
}

DecodeStatus decode_value(const nlohmann::json& value, double& out) {
  if (value.is_number_float()) {
    out = value.get<double>();
  } else if (value.is_number_unsigned()) {
    out = static_cast<double>(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    out = static_cast<double>(value.get<std::int64_t>());
  } else {
    return std::unexpected(invalid_type(value, "f64"));
  }
  return {};
}

}  // namespace ostrel
