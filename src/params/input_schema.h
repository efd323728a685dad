// The JSON Schema documents (draft 2020-12) that clients see for each tool's
// parameters, built from the types' wire descriptions. Named types live under "$defs"
// and are reached by reference; members come in byte order of their keys.

#ifndef OSTREL_PARAMS_INPUT_SCHEMA_H_
#define OSTREL_PARAMS_INPUT_SCHEMA_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "params/wire_format.h"

namespace ostrel {

inline constexpr std::string_view kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";

// The state of one document being built: the definitions collected so far and the
// definition name of each type identity met.
class SchemaContext {
 public:
  using Builder = std::function<nlohmann::json(SchemaContext&)>;

  // The reference to the definition of `identity`; the first time, the type gets
  // `name` (or name2, name3... when another type holds it) and `build` makes its schema.
  nlohmann::json definition_ref(std::string_view identity, std::string_view name, const Builder& build);

  // Every definition so far, keyed by definition name.
  const nlohmann::json& definitions() const { return definitions_; }

 private:
  std::map<std::string, std::string, std::less<>> name_of_identity_;
  std::set<std::string, std::less<>> names_in_use_;
  nlohmann::json definitions_ = nlohmann::json::object();
};

// A "type" string becomes [type, "null"]; a reference becomes
// {"anyOf": [reference, {"type": "null"}]}.
nlohmann::json nullable_schema(nlohmann::json schema);

// {"items": items, "type": "array"}.
nlohmann::json list_schema(nlohmann::json items);

// The value-kind schemas, written in place; described types give references.
nlohmann::json value_schema(SchemaContext& context, std::type_identity<std::string>);
nlohmann::json value_schema(SchemaContext& context, std::type_identity<bool>);
nlohmann::json value_schema(SchemaContext& context, std::type_identity<double>);
nlohmann::json value_schema(SchemaContext& context, std::type_identity<std::uint64_t>);
nlohmann::json value_schema(SchemaContext& context, std::type_identity<std::uint32_t>);
template <std::size_t N>
nlohmann::json value_schema(SchemaContext& context, std::type_identity<std::array<double, N>>);
template <class T>
nlohmann::json value_schema(SchemaContext& context, std::type_identity<std::vector<T>>);
template <class T>
nlohmann::json value_schema(SchemaContext& context, std::type_identity<std::optional<T>>);
template <Described T>
nlohmann::json value_schema(SchemaContext& context, std::type_identity<T>);

// The root document of a parameter type as the tool layer receives it: the object
// schema plus "title", "$schema" and, when any type is reached, "$defs".
template <Described P>
nlohmann::json input_schema_for();

// The published input schema of a parameter type (root "title" and "description"
// removed), built on first use and shared by every later caller on any thread.
template <Described P>
std::shared_ptr<const nlohmann::json> cached_input_schema();

// ---- Implementation ----

template <std::size_t N>
nlohmann::json value_schema(SchemaContext& context, std::type_identity<std::array<double, N>>) {
  nlohmann::json schema = list_schema(value_schema(context, std::type_identity<double>{}));
  schema["maxItems"] = N;
  schema["minItems"] = N;
  return schema;
}

template <class T>
nlohmann::json value_schema(SchemaContext& context, std::type_identity<std::vector<T>>) {
  return list_schema(value_schema(context, std::type_identity<T>{}));
}

template <class T>
nlohmann::json value_schema(SchemaContext& context, std::type_identity<std::optional<T>>) {
  return nullable_schema(value_schema(context, std::type_identity<T>{}));
}

namespace schema_building {

template <class Field>
nlohmann::json property_schema(SchemaContext& context, const Field& field) {
  nlohmann::json schema = value_schema(context, std::type_identity<typename Field::MemberType>{});
  if (!field.description.empty()) schema["description"] = field.description;
  if constexpr (Field::publishes_default) schema["default"] = value_json(field.default_value());
  return schema;
}

// {"additionalProperties": false, "properties": ..., "required": [...], "type": "object"};
// an open record has no "additionalProperties".
template <class T, class... Fields>
nlohmann::json object_schema(SchemaContext& context, const RecordType<T, Fields...>& type) {
  nlohmann::json properties = nlohmann::json::object();
  nlohmann::json required = nlohmann::json::array();
  std::apply(
      [&](const auto&... field) {
        ((properties[std::string(field.name)] = property_schema(context, field),
          std::remove_cvref_t<decltype(field)>::kind == FieldKind::kRequired ? required.push_back(field.name)
                                                                              : void()),
         ...);
      },
      type.fields);
  nlohmann::json schema = nlohmann::json::object();
  if (!type.open) schema["additionalProperties"] = false;
  schema["properties"] = std::move(properties);
  if (!required.empty()) schema["required"] = std::move(required);
  schema["type"] = "object";
  return schema;
}

template <class T, class... Fields>
nlohmann::json described_schema(SchemaContext& context, const RecordType<T, Fields...>& type) {
  return object_schema(context, type);
}

template <class E, std::size_t N>
nlohmann::json described_schema(SchemaContext&, const EnumType<E, N>& type) {
  nlohmann::json names = nlohmann::json::array();
  for (std::string_view name : type.wire_names) names.push_back(name);
  return {{"enum", std::move(names)}, {"type", "string"}};
}

// Each variant's object schema with the tag added to "properties" and put first in
// "required".
template <class T, class... Variants>
nlohmann::json described_schema(SchemaContext& context, const TaggedChoiceType<T, Variants...>& type) {
  nlohmann::json variants = nlohmann::json::array();
  std::apply(
      [&](const auto&... variant) {
        (variants.push_back([&] {
          nlohmann::json schema = object_schema(context, variant.body);
          schema["type"] = "object";
          schema["properties"][std::string(type.tag_key)] = {{"const", variant.tag_value}, {"type", "string"}};
          nlohmann::json& required = schema["required"];
          required.insert(required.begin(), type.tag_key);
          return schema;
        }()),
         ...);
      },
      type.variants);
  return {{"oneOf", std::move(variants)}};
}

template <class Form, class Member>
nlohmann::json form_schema(SchemaContext& context, const ValueForm<Form, Member>& form) {
  nlohmann::json schema = value_schema(context, std::type_identity<Member>{});
  if (!form.description.empty()) schema["description"] = form.description;
  return schema;
}

template <class Form, class... Fields>
nlohmann::json form_schema(SchemaContext& context, const ObjectForm<Form, Fields...>& form) {
  return object_schema(context, form.record);
}

template <class T, class... Forms>
nlohmann::json described_schema(SchemaContext& context, const UntaggedChoiceType<T, Forms...>& type) {
  nlohmann::json forms = nlohmann::json::array();
  std::apply([&](const auto&... form) { (forms.push_back(form_schema(context, form)), ...); }, type.forms);
  return {{"anyOf", std::move(forms)}};
}

// Drops the root's "title" and "description" for publishing.
nlohmann::json published_form(nlohmann::json root);

}  // namespace schema_building

template <Described T>
nlohmann::json value_schema(SchemaContext& context, std::type_identity<T>) {
  const auto& type = WireFormat<T>::type;
  return context.definition_ref(type.identity, type.name, [](SchemaContext& inner) {
    return schema_building::described_schema(inner, WireFormat<T>::type);
  });
}

template <Described P>
nlohmann::json input_schema_for() {
  const auto& type = WireFormat<P>::type;
  SchemaContext context;
  nlohmann::json root = schema_building::object_schema(context, type);
  if (!root.contains("title")) root["title"] = type.name;
  root["$schema"] = kSchemaDialect;
  if (!context.definitions().empty()) root["$defs"] = context.definitions();
  return root;
}

template <Described P>
std::shared_ptr<const nlohmann::json> cached_input_schema() {
  static const std::shared_ptr<const nlohmann::json> schema =
      std::make_shared<const nlohmann::json>(schema_building::published_form(input_schema_for<P>()));
  return schema;
}

}  // namespace ostrel

#endif  // OSTREL_PARAMS_INPUT_SCHEMA_H_
