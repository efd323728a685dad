// The published schemas must agree with the decoder: arguments that a draft 2020-12
// validator accepts under a tool's schema decode, and arguments it refuses do not.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "params/tool_params.h"
#include "support/json_writer.h"

namespace ostrel {
namespace {

// Pairs one tool's published input schema with the decoder for its parameter type and labelled
// argument samples. The boolean beside each sample text says whether decoding should succeed.
struct ToolSamples {
  std::string name;
  std::shared_ptr<const nlohmann::json> schema;
  // Type-erased so that samples for different parameter types fit in one vector. It reports only
  // whether decoding succeeded, not the error text.
  std::function<bool(const nlohmann::json&)> decodes;
  std::vector<std::pair<std::string_view, bool>> samples;  // arguments, valid
};

// Instantiated per parameter type to fill ToolSamples::decodes. The error text is dropped because
// agreement is judged on acceptance alone.
template <class P>
bool decodes_as(const nlohmann::json& arguments) {
  return decode_parameters<P>(arguments).has_value();
}

// Built afresh on each call, so both tests see the same table. Refused samples cover wrongly cased
// names, negative or fractional counts, wrong value types, unknown enum spellings, missing
// required fields and unexpected fields. Accepted samples pass null for some optional fields,
// while create_document refuses a null mode, so the schema must mark null per field exactly as the
// decoder does.
std::vector<ToolSamples> tool_samples() {
  return {
      {"ostrel_list_documents",
       cached_input_schema<ListParams>(),
       decodes_as<ListParams>,
       {{R"({"workspaceId": "w", "offset": 0, "limit": null})", true},
        {R"({"workspaceId": "w", "Limit": 5})", false},
        {R"({"workspaceId": "w", "limit": -1})", false},
        {R"({"workspaceId": "w", "limit": 1.5})", false},
        {R"({"workspaceId": 7})", false},
        {"{}", false}}},
      {"ostrel_read_document",
       cached_input_schema<ReadParams>(),
       decodes_as<ReadParams>,
       {{R"({"workspaceId": "w", "documentId": "d", "maxChars": 100})", true},
        {R"({"workspaceId": "w"})", false},
        {R"({"workspaceId": "w", "documentId": "d", "offset": "1"})", false}}},
      {"ostrel_search_documents",
       cached_input_schema<SearchParams>(),
       decodes_as<SearchParams>,
       {{R"({"workspaceId": "w", "query": "x", "offset": 5})", true},
        {R"({"workspaceId": "w", "query": null})", false}}},
      {"ostrel_create_document",
       cached_input_schema<CreateParams>(),
       decodes_as<CreateParams>,
       {{R"({"workspaceId": "w", "title": "t", "content": "", "mode": "wideboard", "documentId": null})", true},
        {R"({"workspaceId": "w", "title": "t", "content": ""})", true},
        {R"({"workspaceId": "w", "title": "t", "content": "", "mode": "Page"})", false},
        {R"({"workspaceId": "w", "title": "t", "content": "", "mode": null})", false},
        {R"({"workspaceId": "w", "title": "t"})", false}}},
      {"ostrel_create_diagram",
       cached_input_schema<CreateDiagram>(),
       decodes_as<CreateDiagram>,
       {{R"({"workspaceId": "w", "title": "t", "direction": "LR", "nodes": [
            {"id": "a", "text": "A", "shape": "diamond", "position": [0, 0], "fillColor": "#fff",
             "strokeColor": {"light": "#000", "dark": "#fff", "note": 1}, "fontSize": 12},
            {"id": "b", "text": "B", "size": null}],
           "edges": [{"id": "e", "source": "a", "target": "b", "routing": "curve", "sourceAnchor": "top",
                      "endEndpoint": null, "strokeColor": "#123"}]})",
         true},
        {R"({"workspaceId": "w", "title": "t", "nodes": [{"id": "a"}]})", false},
        {R"({"workspaceId": "w", "title": "t", "nodes": [], "edges": null})", false},
        {R"({"workspaceId": "w", "title": "t", "nodes": [], "direction": "lr"})", false},
        {R"({"workspaceId": "w", "title": "t", "nodes": [{"id": "a", "text": "A", "fillColor": {"light": "#fff"}}]})",
         false}}},
      {"ostrel_read_canvas",
       cached_input_schema<CanvasParams>(),
       decodes_as<CanvasParams>,
       {{R"({"workspaceId": "w", "documentId": "d"})", true},
        {R"({"workspaceId": "w", "documentId": "d", "x": 1})", false}}},
      {"ostrel_edit_canvas",
       cached_input_schema<EditCanvas>(),
       decodes_as<EditCanvas>,
       {{R"({"workspaceId": "w", "documentId": "d",
            "nodes": [{"id": "n", "text": "N", "position": [1, 2]}],
            "edges": [{"id": "e", "source": "n", "target": "m", "text": "", "startEndpoint": "arrow"}],
            "strokes": [{"id": "s", "points": [[0, 0, 0.5], [1, 1]], "color": null}],
            "curves": [{"id": "c", "source": [0, 0], "target": [5, 5], "startArrow": true, "strokeWidth": 2}],
            "frames": [{"id": "f", "title": "F", "bounds": [0, 0, 10, 10], "childIds": [], "presentationIndex": 3}],
            "links": [{"id": "l", "target": {"kind": "external", "url": "https://a"}, "position": [3, 3]},
                      {"id": "k", "target": {"kind": "document", "documentId": "d2"}, "position": [3, 3], "size": null}],
            "media": [{"id": "m", "filePath": "a.png", "position": [4, 4], "kind": "image", "caption": "c"}],
            "deleteIds": ["old"], "confirmDelete": true})",
         true},
        {R"({"workspaceId": "w", "documentId": "d", "links": [{"id": "l", "target": {"kind": "web", "url": "u"},
            "position": [0, 0]}]})",
         false},
        {R"({"workspaceId": "w", "documentId": "d", "links": [{"id": "l", "target": {"kind": "external", "url": "u",
            "title": "t"}, "position": [0, 0]}]})",
         false},
        {R"({"workspaceId": "w", "documentId": "d", "frames": [{"id": "f", "title": "F", "bounds": [0, 0, 1]}]})",
         false},
        {R"({"workspaceId": "w", "documentId": "d", "frames": [{"id": "f", "title": "F", "bounds": [0, 0, 1, 1],
            "presentationIndex": -1}]})",
         false},
        {R"({"workspaceId": "w", "documentId": "d", "title": "x"})", false},
        {R"({"workspaceId": "w", "documentId": "d", "confirmDelete": "true"})", false}}},
      {"ostrel_draw_pen",
       cached_input_schema<DrawPen>(),
       decodes_as<DrawPen>,
       {{R"({"workspaceId": "w", "documentId": "d", "strokes": [{"id": "s", "points": [[1, 2]], "lineWidth": 2,
            "color": {"light": "#000", "dark": "#fff"}}]})",
         true},
        {R"({"workspaceId": "w", "documentId": "d", "strokes": [{"id": "s", "points": [], "lineWidth": null}]})",
         false},
        {R"({"workspaceId": "w", "documentId": "d", "strokes": [{"id": "s", "points": [[1, "2"]]}]})", false},
        {R"({"workspaceId": "w", "documentId": "d"})", false}}},
      {"ostrel_erase_canvas",
       cached_input_schema<EraseCanvas>(),
       decodes_as<EraseCanvas>,
       {{R"({"workspaceId": "w", "documentId": "d", "strokeIds": ["s"], "path": [[0, 0], [1, 1]], "radius": 3,
            "confirm": true})",
         true},
        {R"({"workspaceId": "w", "documentId": "d", "path": [[1, 2, 3]]})", false},
        {R"({"workspaceId": "w", "documentId": "d", "confirm": "true"})", false},
        {R"({"workspaceId": "w", "documentId": "d", "strokes": []})", false}}},
      {"ostrel_import_media",
       cached_input_schema<ImportMedia>(),
       decodes_as<ImportMedia>,
       {{R"({"workspaceId": "w", "documentId": "d", "media": [{"id": "m", "filePath": "f", "position": [0, 0],
            "size": null}]})",
         true},
        {R"({"workspaceId": "w", "documentId": "d", "media": [{"id": "m", "filePath": "f", "position": [0, 0],
            "kind": "png"}]})",
         false},
        {R"({"workspaceId": "w", "documentId": "d", "media": [{"id": "m", "filePath": "f", "position": [0, 0],
            "caption": null}]})",
         false}}},
  };
}

// Where the validator package lives: OSTREL_NODE_MODULES, else the end-to-end tests'
// own node_modules.
std::filesystem::path validator_modules() {
  // When the variable is set, its value is used as is. The validator test then checks for ajv
  // under whichever path results.
  if (const char* dir = std::getenv("OSTREL_NODE_MODULES")) return dir;
  // OSTREL_SOURCE_DIR is a compile-time definition, and the same root also locates the node
  // script.
  return std::filesystem::path(OSTREL_SOURCE_DIR) / "tests" / "e2e" / "node_modules";
}

// This test needs no node: it pins each sample's label to the decoder, so the table stays correct
// even when the validator test is skipped.
TEST(SchemaAgreement, SamplesDecodeAsLabelled) {
  for (const auto& tool : tool_samples()) {
    for (const auto& [arguments, valid] : tool.samples) {
      // The tool name and raw sample text in the failure message identify the row that disagreed.
      EXPECT_EQ(tool.decodes(nlohmann::json::parse(arguments)), valid) << tool.name << " " << arguments;
    }
  }
}

// Writes every tool's schema, with the decoder's verdict on each sample, to a temporary JSON file
// and runs the node script on it. The test passes only if the script exits with status 0 and
// reports zero disagreements.
TEST(SchemaAgreement, ValidatorJudgesSamplesAsTheDecoderDoes) {
  const std::filesystem::path modules = validator_modules();
  // Both checks must pass: the ajv draft 2020-12 build must be at the expected path, and node must
  // run. If either fails, the test is skipped rather than failed.
  const bool have_validator = std::filesystem::exists(modules / "ajv" / "dist" / "2020.js") &&
                              std::system("node --version >/dev/null 2>&1") == 0;
  if (!have_validator) {
    GTEST_SKIP() << "node with ajv not found under " << modules;
  }
  nlohmann::json tools = nlohmann::json::array();
  for (const auto& tool : tool_samples()) {
    nlohmann::json samples = nlohmann::json::array();
    for (const auto& [arguments, valid] : tool.samples) {
      const nlohmann::json value = nlohmann::json::parse(arguments);
      // The decoder's actual verdict is sent instead of the label, so this compares schema with
      // decoder directly; the other test covers the labels.
      samples.push_back({{"arguments", value}, {"accepted", tool.decodes(value)}});
    }
    tools.push_back({{"name", tool.name}, {"schema", *tool.schema}, {"samples", std::move(samples)}});
  }
  const std::filesystem::path cases =
      std::filesystem::temp_directory_path() / ("ostrel-schema-cases-" + std::to_string(::getpid()) + ".json");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before node reads it.
  std::ofstream(cases) << write_json(tools);
  // Single quotes keep each path one shell word even with spaces. 2>&1 folds the script's error
  // output into the captured text so it appears in failure messages.
  const std::string command = "node '" + std::string(OSTREL_SOURCE_DIR) + "/tests/params/schema_agreement.mjs' '" +
                              cases.string() + "' '" + modules.string() + "' 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // pclose waits for node to exit and returns its wait status, which is zero only for a normal
  // exit with code 0.
  const int status = ::pclose(pipe);
  // The file is removed before the assertions, so it is cleaned up whether or not they fail.
  std::filesystem::remove(cases);
  EXPECT_EQ(status, 0) << output;
  // The summary must also contain ", 0 disagreements"; a zero exit status alone is not taken as
  // agreement.
  EXPECT_NE(output.find(", 0 disagreements"), std::string::npos) << output;
}

}  // namespace
}  // namespace ostrel
