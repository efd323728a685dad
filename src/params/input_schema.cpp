/*
 * Builds the parts of the published JSON Schema. SchemaContext gives each described type a "$defs"
 * name and hands back references to it, and the free functions give the schemas for nullable
 * values, lists and scalars. definition_ref records a type's name before it builds the type's
 * schema.
 */
#include "params/input_schema.h"

namespace ostrel {

nlohmann::json SchemaContext::definition_ref(std::string_view identity, std::string_view name,
                                             const Builder& build) {
  auto reference = [](const std::string& definition) {
    return nlohmann::json{{"$ref", "#/$defs/" + definition}};
  };
  // A type that is already known gets only a reference. Because the name is recorded before build
  // runs, a type that reaches itself while being built also gets a reference here instead of
  // recursing forever.
  if (const auto known = name_of_identity_.find(identity); known != name_of_identity_.end()) {
    return reference(known->second);
  }
  std::string definition(name);
  // If "Color" is already held by another identity, the loop tries "Color2", then "Color3", and so
  // on, until it finds a free name.
  for (int suffix = 2; names_in_use_.contains(definition); ++suffix) {
    definition = std::string(name) + std::to_string(suffix);
  }
  names_in_use_.insert(definition);
  name_of_identity_.emplace(std::string(identity), definition);
  // build may add other definitions through this same context, so the result is stored only after
  // build returns.
  nlohmann::json schema = build(*this);
  definitions_[definition] = std::move(schema);
  return reference(definition);
}

nlohmann::json nullable_schema(nlohmann::json schema) {
  // A "$ref" schema has no "type" to widen, so it is wrapped in anyOf instead.
  if (schema.contains("$ref")) {
    return {{"anyOf", nlohmann::json::array({std::move(schema), {{"type", "null"}}})}};
  }
  // For example, {"type":"string"} becomes {"type":["string","null"]}.
  schema["type"] = nlohmann::json::array({schema["type"], "null"});
  return schema;
}

nlohmann::json list_schema(nlohmann::json items) {
  return {{"items", std::move(items)}, {"type", "array"}};
}

nlohmann::json value_schema(SchemaContext&, std::type_identity<std::string>) { return {{"type", "string"}}; }

nlohmann::json value_schema(SchemaContext&, std::type_identity<bool>) { return {{"type", "boolean"}}; }

nlohmann::json value_schema(SchemaContext&, std::type_identity<double>) {
  return {{"format", "double"}, {"type", "number"}};
}

nlohmann::json value_schema(SchemaContext&, std::type_identity<std::uint64_t>) {
  return {{"format", "uint"}, {"minimum", 0}, {"type", "integer"}};
}

nlohmann::json value_schema(SchemaContext&, std::type_identity<std::uint32_t>) {
  return {{"format", "uint32"}, {"minimum", 0}, {"type", "integer"}};
}

namespace schema_building {

nlohmann::json published_form(nlohmann::json root) {
  // Erasing a key that is absent has no effect.
  root.erase("title");
  root.erase("description");
  return root;
}

}  // namespace schema_building

}  // namespace ostrel
