// Decoding of tool arguments: any JSON value becomes a described parameter type or the
// one error text a client is shown. Decoding checks shape only; the first failure ends
// it, and no text ever carries a path or an index.

#ifndef OSTREL_PARAMS_PARAM_DECODER_H_
#define OSTREL_PARAMS_PARAM_DECODER_H_

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "params/wire_format.h"

namespace ostrel {

// Decoding into an existing value: nothing, or the error text.
using DecodeStatus = std::expected<void, std::string>;

// "null", "boolean `true`", "integer `7`", "floating point `1.5`", "string \"x\"",
// "sequence" or "map".
std::string describe_json_value(const nlohmann::json& value);

// The error texts, filled in.
std::string invalid_type(const nlohmann::json& value, std::string_view expected);
std::string invalid_value(const nlohmann::json& value, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string unknown_field(std::string_view key, std::span<const std::string_view> fields);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

// "struct Node with 10 elements"-style counts: "1 element", "2 elements".
std::string element_count(std::size_t count);

// The value kinds. Each overwrites `out` only in part on failure; callers drop it.
DecodeStatus decode_value(const nlohmann::json& value, std::string& out);
DecodeStatus decode_value(const nlohmann::json& value, bool& out);
DecodeStatus decode_value(const nlohmann::json& value, std::uint64_t& out);
DecodeStatus decode_value(const nlohmann::json& value, std::uint32_t& out);
DecodeStatus decode_value(const nlohmann::json& value, double& out);
template <std::size_t N>
DecodeStatus decode_value(const nlohmann::json& value, std::array<double, N>& out);
template <class T>
DecodeStatus decode_value(const nlohmann::json& value, std::vector<T>& out);
// Null gives no value; anything else is decoded as T.
template <class T>
DecodeStatus decode_value(const nlohmann::json& value, std::optional<T>& out);
template <Described T>
DecodeStatus decode_value(const nlohmann::json& value, T& out);

// Decodes a tool call's arguments; none, or null, count as an empty object.
template <class P>
std::expected<P, std::string> decode_parameters(const std::optional<nlohmann::json>& arguments);

// ---- Implementation ----

template <std::size_t N>
DecodeStatus decode_value(const nlohmann::json& value, std::array<double, N>& out) {
  static_assert(N == 2 || N == 4);
  static constexpr std::string_view kExpected = N == 2 ? "an array of length 2" : "an array of length 4";
  if (!value.is_array()) return std::unexpected(invalid_type(value, kExpected));
  for (std::size_t i = 0; i < N; ++i) {
    if (i >= value.size()) return std::unexpected(invalid_length(i, kExpected));
    if (auto status = decode_value(value[i], out[i]); !status) return status;
  }
  if (value.size() > N) return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
  return {};
}

template <class T>
DecodeStatus decode_value(const nlohmann::json& value, std::vector<T>& out) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  out.clear();
  out.reserve(value.size());
  for (const nlohmann::json& element : value) {
    if (auto status = decode_value(element, out.emplace_back()); !status) return status;
  }
  return {};
}

template <class T>
DecodeStatus decode_value(const nlohmann::json& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  return decode_value(value, out.emplace());
}

namespace decoding {

// Calls fn(field, index) for each field in order while it returns true; returns
// whether every call did.
template <class Tuple, class Fn>
bool for_each_field(const Tuple& fields, Fn&& fn) {
  return std::apply(
      [&](const auto&... field) {
        std::size_t index = 0;
        return (fn(field, index++) && ...);
      },
      fields);
}

template <class T, class Field>
void take_default(const Field& field, T& out) {
  if constexpr (Field::kind == FieldKind::kDefaulted) {
    out.*field.member = field.default_value();
  } else if constexpr (Field::kind == FieldKind::kOptional) {
    (out.*field.member).reset();
  }
}

// The object form: entries in byte order of their keys (the order of the object), then
// the first missing required field in declared order. `skipped_key` is an entry that
// belongs to someone else (a choice's tag).
template <class T, class... Fields>
DecodeStatus decode_object_form(const nlohmann::json& object, const RecordType<T, Fields...>& type, T& out,
                                std::optional<std::string_view> skipped_key = std::nullopt) {
  std::bitset<sizeof...(Fields)> seen;
  for (auto entry = object.begin(); entry != object.end(); ++entry) {
    const std::string& key = entry.key();
    if (skipped_key && key == *skipped_key) continue;
    DecodeStatus status;
    const bool unmatched = for_each_field(type.fields, [&](const auto& field, std::size_t index) {
      if (key != field.name) return true;
      seen.set(index);
      status = decode_value(entry.value(), out.*field.member);
      return false;
    });
    if (!status) return status;
    if (unmatched && !type.open) {
      const auto names = type.field_names();
      return std::unexpected(unknown_field(key, names));
    }
  }
  DecodeStatus status;
  for_each_field(type.fields, [&](const auto& field, std::size_t index) {
    if (seen.test(index)) return true;
    if constexpr (std::remove_cvref_t<decltype(field)>::kind == FieldKind::kRequired) {
      status = std::unexpected(missing_field(field.name));
      return false;
    } else {
      take_default(field, out);
      return true;
    }
  });
  return status;
}

// The array form over the elements of `array` from `first` on, one per field in
// declared order. Where the elements run out only defaulted fields may follow;
// `short_text` and `long_text` are the expected texts of the two length failures.
template <class T, class... Fields>
DecodeStatus decode_array_form(const nlohmann::json& array, std::size_t first, const RecordType<T, Fields...>& type,
                               T& out, std::string_view short_text, std::string_view long_text) {
  const std::size_t count = array.size() - first;
  DecodeStatus status;
  for_each_field(type.fields, [&](const auto& field, std::size_t index) {
    if (index < count) {
      status = decode_value(array[first + index], out.*field.member);
      return status.has_value();
    }
    if constexpr (std::remove_cvref_t<decltype(field)>::kind == FieldKind::kDefaulted) {
      take_default(field, out);
      return true;
    } else {
      status = std::unexpected(invalid_length(index, short_text));
      return false;
    }
  });
  if (!status) return status;
  if (count > type.size) return std::unexpected(invalid_length(count, long_text));
  return {};
}

template <class T, class... Fields>
DecodeStatus decode_described(const nlohmann::json& value, const RecordType<T, Fields...>& type, T& out) {
  if (value.is_object()) return decode_object_form(value, type, out);
  const std::string struct_text = "struct " + std::string(type.name);
  if (value.is_array()) {
    return decode_array_form(value, 0, type, out, struct_text + " with " + element_count(type.size),
                             "fewer elements in array");
  }
  return std::unexpected(invalid_type(value, struct_text));
}

template <class E, std::size_t N>
DecodeStatus decode_described(const nlohmann::json& value, const EnumType<E, N>& type, E& out) {
  auto by_name = [&](const std::string& name) -> DecodeStatus {
    for (std::size_t i = 0; i < N; ++i) {
      if (type.wire_names[i] == name) {
        out = static_cast<E>(i);
        return {};
      }
    }
    return std::unexpected(unknown_variant(name, type.wire_names));
  };
  if (value.is_string()) return by_name(value.get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1) return std::unexpected(invalid_value(value, "map with a single key"));
    const auto entry = value.begin();
    if (auto status = by_name(entry.key()); !status) return status;
    if (!entry.value().is_null()) return std::unexpected(invalid_type(entry.value(), "unit"));
    return {};
  }
  return std::unexpected(invalid_type(value, "string or map"));
}

template <class T, class... Variants>
DecodeStatus decode_described(const nlohmann::json& value, const TaggedChoiceType<T, Variants...>& type, T& out) {
  const bool is_object = value.is_object();
  if (!is_object && !value.is_array()) {
    return std::unexpected(invalid_type(value, "internally tagged enum " + std::string(type.name)));
  }
  const std::string tag_key(type.tag_key);
  const nlohmann::json* tag = nullptr;
  if (is_object) {
    const auto it = value.find(tag_key);
    if (it != value.end()) tag = &*it;
  } else if (!value.empty()) {
    tag = &value[0];
  }
  if (tag == nullptr) return std::unexpected(missing_field(type.tag_key));
  if (!tag->is_string()) return std::unexpected(invalid_type(*tag, "variant identifier"));
  const std::string& tag_value = tag->get_ref<const std::string&>();

  DecodeStatus status = std::unexpected(std::string());
  const bool unmatched = for_each_field(type.variants, [&](const auto& variant, std::size_t) {
    if (tag_value != variant.tag_value) return true;
    typename std::remove_cvref_t<decltype(variant)>::BodyType body{};
    if (is_object) {
      status = decode_object_form(value, variant.body, body, type.tag_key);
    } else {
      const std::string short_text = "struct variant " + std::string(type.name) + "::" + std::string(variant.name) +
                                     " with " + element_count(variant.body.size);
      status = decode_array_form(value, 1, variant.body, body, short_text,
                                 element_count(variant.body.size) + " in sequence");
    }
    if (status) out = T{std::move(body)};
    return false;
  });
  if (unmatched) {
    std::vector<std::string_view> tags;
    for_each_field(type.variants, [&](const auto& variant, std::size_t) {
      tags.push_back(variant.tag_value);
      return true;
    });
    return std::unexpected(unknown_variant(tag_value, tags));
  }
  return status;
}

template <class T, class Form, class Member>
bool try_form(const nlohmann::json& value, const ValueForm<Form, Member>& form, T& out) {
  Form decoded{};
  if (!decode_value(value, decoded.*form.member)) return false;
  out = T{std::move(decoded)};
  return true;
}

template <class T, class Form, class... Fields>
bool try_form(const nlohmann::json& value, const ObjectForm<Form, Fields...>& form, T& out) {
  if (!value.is_object()) return false;
  Form decoded{};
  if (!decode_object_form(value, form.record, decoded)) return false;
  out = T{std::move(decoded)};
  return true;
}

template <class T, class... Forms>
DecodeStatus decode_described(const nlohmann::json& value, const UntaggedChoiceType<T, Forms...>& type, T& out) {
  const bool matched = !for_each_field(type.forms, [&](const auto& form, std::size_t) {
    return !try_form(value, form, out);
  });
  if (matched) return {};
  return std::unexpected("data did not match any variant of untagged enum " + std::string(type.name));
}

}  // namespace decoding

template <Described T>
DecodeStatus decode_value(const nlohmann::json& value, T& out) {
  return decoding::decode_described(value, WireFormat<T>::type, out);
}

template <class P>
std::expected<P, std::string> decode_parameters(const std::optional<nlohmann::json>& arguments) {
  P params{};
  const nlohmann::json none = nlohmann::json::object();
  const nlohmann::json& value = arguments && !arguments->is_null() ? *arguments : none;
  if (auto status = decode_value(value, params); !status) return std::unexpected(std::move(status.error()));
  return params;
}

}  // namespace ostrel

#endif  // OSTREL_PARAMS_PARAM_DECODER_H_
