// How a parameter type looks on the wire: a record's fields with their JSON names,
// kinds and descriptions, an enumeration's names, a choice's forms. Each type states
// this once by specialising WireFormat; the decoder and the schema builder read it.

#ifndef OSTREL_PARAMS_WIRE_FORMAT_H_
#define OSTREL_PARAMS_WIRE_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel {

// Specialised by every described type with one member, `static constexpr auto type`,
// holding a RecordType, EnumType, TaggedChoiceType or UntaggedChoiceType.
template <class T>
struct WireFormat;

template <class T>
concept Described = requires { WireFormat<T>::type; };

// [x, y] or [w, h]; and [x, y, w, h].
using Pair = std::array<double, 2>;
using Quadruple = std::array<double, 4>;

// Required: must be present. Optional: absent or null leave no value. Defaulted:
// absent takes the default, null is refused like any value of the wrong kind.
enum class FieldKind { kRequired, kOptional, kDefaulted };

// One field of a record. The default of a defaulted field is what the member holds in
// a default-constructed owner, so the struct definition is the one place it is stated.
template <class Owner, class Member, FieldKind Kind, bool PublishDefault>
struct Field {
  using OwnerType = Owner;
  using MemberType = Member;
  static constexpr FieldKind kind = Kind;
  static constexpr bool publishes_default = PublishDefault;

  Member Owner::*member;
  std::string_view name;
  std::string_view description;

  Member default_value() const { return Owner{}.*member; }
};

template <class Owner, class Member>
constexpr Field<Owner, Member, FieldKind::kRequired, false> required_field(
    Member Owner::*member, std::string_view name, std::string_view description = {}) {
  return {member, name, description};
}

// REQUIRES: the member is a std::optional.
template <class Owner, class Member>
constexpr Field<Owner, std::optional<Member>, FieldKind::kOptional, false> optional_field(
    std::optional<Member> Owner::*member, std::string_view name,
    std::string_view description = {}) {
  return {member, name, description};
}

// A defaulted field whose default the schema does not show.
template <class Owner, class Member>
constexpr Field<Owner, Member, FieldKind::kDefaulted, false> defaulted_field(
    Member Owner::*member, std::string_view name, std::string_view description = {}) {
  return {member, name, description};
}

// A defaulted field whose schema shows its default under "default".
template <class Owner, class Member>
constexpr Field<Owner, Member, FieldKind::kDefaulted, true> published_default_field(
    Member Owner::*member, std::string_view name, std::string_view description = {}) {
  return {member, name, description};
}

// A record: fields in declared order. That order is the array form's element order,
// the order of names in the unknown-field text, of missing-field reports and of the
// schema's "required". An open record ignores keys that name none of its fields.
template <class T, class... Fields>
struct RecordType {
  std::string_view name;
  std::string_view identity;
  bool open;
  std::tuple<Fields...> fields;

  static constexpr std::size_t size = sizeof...(Fields);

  constexpr std::array<std::string_view, sizeof...(Fields)> field_names() const {
    return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(Fields)>{f.name...}; },
                      fields);
  }
};

// `name` is the type name of the texts ("struct Node") and of the definition;
// `identity` tells types apart while a schema document is built.
template <class T, class... Fields>
constexpr RecordType<T, Fields...> record(std::string_view name, std::string_view identity,
                                          Fields... fields) {
  static_assert(sizeof...(Fields) > 0 && sizeof...(Fields) <= 64);
  return {name, identity, false, {fields...}};
}

template <class T, class... Fields>
constexpr RecordType<T, Fields...> open_record(std::string_view name, std::string_view identity,
                                               Fields... fields) {
  static_assert(sizeof...(Fields) > 0 && sizeof...(Fields) <= 64);
  return {name, identity, true, {fields...}};
}

// An enumeration without data. REQUIRES: E's enumerators are 0..N-1 in the order of
// `wire_names`.
template <class E, std::size_t N>
struct EnumType {
  std::string_view name;
  std::string_view identity;
  std::array<std::string_view, N> wire_names;
};

template <class E, std::size_t N>
constexpr EnumType<E, N> enumeration(std::string_view name, std::string_view identity,
                                     const std::string_view (&wire_names)[N]) {
  EnumType<E, N> type{name, identity, {}};
  for (std::size_t i = 0; i < N; ++i) type.wire_names[i] = wire_names[i];
  return type;
}

// One variant of an internally tagged choice: the tag's value, the variant's own name
// (in "struct variant LinkTarget::External") and the record of its body.
template <class Body, class... Fields>
struct TaggedVariant {
  using BodyType = Body;

  std::string_view tag_value;
  std::string_view name;
  RecordType<Body, Fields...> body;
};

template <class Body, class... Fields>
constexpr TaggedVariant<Body, Fields...> tagged_variant(std::string_view tag_value, std::string_view name,
                                                        Fields... fields) {
  return {tag_value, name, record<Body>(name, name, fields...)};
}

// A choice told apart by the string under `tag_key`. T is built from a variant's body
// as T{body}.
template <class T, class... Variants>
struct TaggedChoiceType {
  std::string_view name;
  std::string_view identity;
  std::string_view tag_key;
  std::tuple<Variants...> variants;
};

template <class T, class... Variants>
constexpr TaggedChoiceType<T, Variants...> tagged_choice(std::string_view name, std::string_view identity,
                                                         std::string_view tag_key, Variants... variants) {
  return {name, identity, tag_key, {variants...}};
}

// A form of an untagged choice that holds one value: the whole JSON value is that
// member's value kind.
template <class Form, class Member>
struct ValueForm {
  Member Form::*member;
  std::string_view description;
};

template <class Form, class Member>
constexpr ValueForm<Form, Member> value_form(Member Form::*member, std::string_view description = {}) {
  return {member, description};
}

// A form of an untagged choice with named members, met only as a JSON object.
template <class Form, class... Fields>
struct ObjectForm {
  RecordType<Form, Fields...> record;
};

template <class Form, class... Fields>
constexpr ObjectForm<Form, Fields...> object_form(RecordType<Form, Fields...> record) {
  return {record};
}

// A choice told apart by the JSON kind of the value alone; the forms are tried in
// order and T is built from the first that fits as T{form}.
template <class T, class... Forms>
struct UntaggedChoiceType {
  std::string_view name;
  std::string_view identity;
  std::tuple<Forms...> forms;
};

template <class T, class... Forms>
constexpr UntaggedChoiceType<T, Forms...> untagged_choice(std::string_view name, std::string_view identity,
                                                          Forms... forms) {
  return {name, identity, {forms...}};
}

// The wire name of an enumeration value.
template <Described E>
  requires std::is_enum_v<E>
std::string_view wire_name(E value) {
  return WireFormat<E>::type.wire_names[static_cast<std::size_t>(value)];
}

// JSON forms of values, as published defaults show them: numbers, strings and
// booleans as themselves, a pair as an array, an absent value as null, an enumeration
// by its wire name, a record as an object of all its fields.
inline nlohmann::json value_json(const std::string& value) { return value; }
inline nlohmann::json value_json(bool value) { return value; }
inline nlohmann::json value_json(double value) { return value; }
inline nlohmann::json value_json(std::uint64_t value) { return value; }
inline nlohmann::json value_json(std::uint32_t value) { return value; }
template <std::size_t N>
nlohmann::json value_json(const std::array<double, N>& value);
template <class T>
nlohmann::json value_json(const std::vector<T>& value);
template <class T>
nlohmann::json value_json(const std::optional<T>& value);
template <Described T>
nlohmann::json value_json(const T& value);

template <std::size_t N>
nlohmann::json value_json(const std::array<double, N>& value) {
  nlohmann::json out = nlohmann::json::array();
  for (double x : value) out.push_back(x);
  return out;
}

template <class T>
nlohmann::json value_json(const std::vector<T>& value) {
  nlohmann::json out = nlohmann::json::array();
  for (const T& element : value) out.push_back(value_json(element));
  return out;
}

template <class T>
nlohmann::json value_json(const std::optional<T>& value) {
  return value ? value_json(*value) : nlohmann::json(nullptr);
}

template <class T, class... Fields>
nlohmann::json record_json(const T& value, const RecordType<T, Fields...>& type) {
  nlohmann::json out = nlohmann::json::object();
  std::apply([&](const auto&... field) { ((out[std::string(field.name)] = value_json(value.*field.member)), ...); },
             type.fields);
  return out;
}

template <Described T>
nlohmann::json value_json(const T& value) {
  if constexpr (std::is_enum_v<T>) {
    return std::string(wire_name(value));
  } else {
    return record_json(value, WireFormat<T>::type);
  }
}

}  // namespace ostrel

#endif  // OSTREL_PARAMS_WIRE_FORMAT_H_
