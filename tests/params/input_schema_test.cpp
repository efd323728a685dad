/*
 * Checks the JSON schema published for each tool parameter type against a stored file under
 * tests/params/schemas. The comparison is byte for byte, after layout whitespace is removed from
 * the file. all_parameter_types pairs each type name with its cached schema function and its
 * uncached root builder, so every test loops over the same ten types. Further tests check that the
 * root differs from the published document only by a title, that $defs holds exactly the
 * referenced definitions, and that the cached document is a single shared object across threads.
 * The SchemaContext naming rules and the nullable_schema helper are tested directly.
 */
#include "params/input_schema.h"

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "params/tool_params.h"
#include "support/json_writer.h"

namespace ostrel {
namespace {

// The expected document as compact JSON text: the file's bytes without the layout
// whitespace between tokens, so member order and number forms stay as written.
std::string expected_schema_text(const std::string& type_name) {
  // If the file cannot be opened, the buffer stays empty and the function returns an empty string,
  // which the caller's ASSERT_FALSE catches.
  std::ifstream file(std::string(OSTREL_SOURCE_DIR) + "/tests/params/schemas/" + type_name + ".json");
  std::stringstream buffer;
  buffer << file.rdbuf();
  const std::string text = buffer.str();
  std::string compact;
  bool in_string = false;
  // Outside strings, spaces, tabs, carriage returns and newlines are dropped. Inside strings,
  // every byte is kept. For example, { "a b": 1 } becomes {"a b":1}.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      compact += c;
      // The byte after a backslash is copied without being examined, so an escaped quote does not
      // end the string.
      if (c == '\\') {
        compact += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      compact += c;
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      compact += c;
    }
  }
  return compact;
}

struct SchemaCase {
  std::string type_name;
  // published returns the cached shared document, while root builds a fresh document that the test
  // may modify.
  std::function<std::shared_ptr<const nlohmann::json>()> published;
  std::function<nlohmann::json()> root;
};

std::vector<SchemaCase> all_parameter_types() {
  return {
      {"ListParams", cached_input_schema<ListParams>, input_schema_for<ListParams>},
      {"ReadParams", cached_input_schema<ReadParams>, input_schema_for<ReadParams>},
      {"SearchParams", cached_input_schema<SearchParams>, input_schema_for<SearchParams>},
      {"CreateParams", cached_input_schema<CreateParams>, input_schema_for<CreateParams>},
      {"CreateDiagram", cached_input_schema<CreateDiagram>, input_schema_for<CreateDiagram>},
      {"CanvasParams", cached_input_schema<CanvasParams>, input_schema_for<CanvasParams>},
      {"EditCanvas", cached_input_schema<EditCanvas>, input_schema_for<EditCanvas>},
      {"DrawPen", cached_input_schema<DrawPen>, input_schema_for<DrawPen>},
      {"EraseCanvas", cached_input_schema<EraseCanvas>, input_schema_for<EraseCanvas>},
      {"ImportMedia", cached_input_schema<ImportMedia>, input_schema_for<ImportMedia>},
  };
}

TEST(InputSchema, EachPublishedDocumentIsExactlyTheExpectedText) {
  for (const auto& c : all_parameter_types()) {
    const std::string expected = expected_schema_text(c.type_name);
    ASSERT_FALSE(expected.empty()) << c.type_name;
    // write_json output must equal the file text, so member order and number forms in the
    // published document are part of what is checked.
    EXPECT_EQ(write_json(*c.published()), expected) << c.type_name;
  }
}

// The root carries the type name as its title and has type object. Once the title is erased, it
// must equal the published document.
TEST(InputSchema, RootHandedToTheToolLayerCarriesTheTitleOnly) {
  for (const auto& c : all_parameter_types()) {
    nlohmann::json root = c.root();
    EXPECT_EQ(root["title"], c.type_name);
    EXPECT_EQ(root["type"], "object");
    root.erase("title");
    EXPECT_EQ(root, *c.published()) << c.type_name;
  }
}

// Gathers every "$ref" string at any depth, including references made from inside $defs entries.
void collect_refs(const nlohmann::json& value, std::set<std::string>& refs) {
  if (value.is_object()) {
    if (const auto ref = value.find("$ref"); ref != value.end()) refs.insert(ref->get<std::string>());
    for (const auto& member : value) collect_refs(member, refs);
  } else if (value.is_array()) {
    for (const auto& element : value) collect_refs(element, refs);
  }
}

TEST(InputSchema, DefinitionsAreExactlyTheReachedOnes) {
  for (const auto& c : all_parameter_types()) {
    const nlohmann::json& document = *c.published();
    std::set<std::string> refs;
    collect_refs(document, refs);
    std::set<std::string> defined;
    // A document may omit $defs, but if present it must not be empty. A type without references
    // must therefore leave $defs out entirely.
    if (document.contains("$defs")) {
      ASSERT_FALSE(document["$defs"].empty()) << c.type_name;
      // Each definition name is turned into the "#/$defs/<name>" form that references use, so the
      // two sets compare directly. Equal sets mean no dangling reference and no unused definition.
      for (const auto& [name, schema] : document["$defs"].items()) defined.insert("#/$defs/" + name);
    }
    EXPECT_EQ(refs, defined) << c.type_name;
  }
}

// Eight threads fetch the schema at once, each writing only its own slot, and all slots are read
// after the joins. Equal pointers show that one document is built and shared.
TEST(InputSchema, CachedDocumentIsSharedAcrossThreads) {
  std::vector<std::shared_ptr<const nlohmann::json>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = cached_input_schema<EditCanvas>(); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& schema : seen) EXPECT_EQ(schema.get(), seen[0].get());
}

// The first argument is the identity that decides reuse. The second call with a::Node returns the
// same reference without running build, so build runs three times over four calls. A different
// identity that has the same short name gets a numbered suffix, starting at 2.
TEST(SchemaContext, GivesEachIdentityOneDefinitionAndNumbersClashingNames) {
  SchemaContext context;
  int builds = 0;
  const auto build = [&builds](SchemaContext&) {
    ++builds;
    return nlohmann::json{{"type", "string"}};
  };
  EXPECT_EQ(context.definition_ref("a::Node", "Node", build), (nlohmann::json{{"$ref", "#/$defs/Node"}}));
  EXPECT_EQ(context.definition_ref("a::Node", "Node", build), (nlohmann::json{{"$ref", "#/$defs/Node"}}));
  EXPECT_EQ(context.definition_ref("b::Node", "Node", build), (nlohmann::json{{"$ref", "#/$defs/Node2"}}));
  EXPECT_EQ(context.definition_ref("c::Node", "Node", build), (nlohmann::json{{"$ref", "#/$defs/Node3"}}));
  EXPECT_EQ(builds, 3);
  EXPECT_EQ(context.definitions().size(), 3u);
}

// A schema with a type keeps its other members and gains "null" in a type array. A reference
// schema cannot be widened that way, so it is wrapped in anyOf with a null schema.
TEST(NullableSchema, WidensTheTypeOrWrapsAReference) {
  EXPECT_EQ(write_json(nullable_schema({{"format", "uint32"}, {"minimum", 0}, {"type", "integer"}})),
            R"({"format":"uint32","minimum":0,"type":["integer","null"]})");
  EXPECT_EQ(write_json(nullable_schema({{"$ref", "#/$defs/Color"}})),
            R"({"anyOf":[{"$ref":"#/$defs/Color"},{"type":"null"}]})");
}

}  // namespace
}  // namespace ostrel
