/*
 * Turns a tool's definition and a tool result into JSON text, and parses "tools/call" params.
 * Arguments and task are moved out of the decoded params rather than copied.
 */
#include "server/mcp/tool.h"

#include "support/json_writer.h"

namespace ostrel::mcp {

// Keys are written in call order. The annotations object is built as text and inserted raw.
// input_schema must be non-null, since it is dereferenced.
std::string Tool::definition_text() const {
  return OrderedObject()
      .string("name", name)
      .string("description", description)
      .value("inputSchema", *input_schema)
      .raw("annotations", OrderedObject()
                              .boolean("readOnlyHint", annotations.read_only)
                              .boolean("destructiveHint", annotations.destructive)
                              .boolean("idempotentHint", annotations.idempotent)
                              .boolean("openWorldHint", annotations.open_world)
                              .text())
      .text();
}

std::shared_ptr<const nlohmann::json> empty_object_schema() {
  // A function-local static is built once, even with concurrent first calls, and every call
  // returns the same shared object.
  static const auto schema = std::make_shared<const nlohmann::json>(
      nlohmann::json{{"type", "object"}, {"properties", nlohmann::json::object()}});
  return schema;
}

std::expected<CallToolParams, RpcError> parse_call_params(nlohmann::json&& params) {
  auto invalid = [](const char* reason) {
    return std::unexpected(
        RpcError{error_code::kInvalidParams, std::string("Invalid params: ") + reason, std::nullopt});
  };
  // Params that are not an object, null included, get the same message as a missing name.
  if (!params.is_object()) return invalid("missing field `name`");
  CallToolParams call;
  const auto name = params.find("name");
  if (name == params.end()) return invalid("missing field `name`");
  if (!name->is_string()) return invalid("name must be a string");
  call.name = name->get<std::string>();
  const auto arguments = params.find("arguments");
  // A null "arguments" counts as absent rather than as a non-object.
  if (arguments != params.end() && !arguments->is_null()) {
    if (!arguments->is_object()) return invalid("arguments must be an object");
    // Moving out leaves that member of params moved-from, which is why params is taken by rvalue.
    call.arguments.emplace(std::move(*arguments));
  }
  const auto task = params.find("task");
  // task is kept as any non-null JSON value, unchecked.
  if (task != params.end() && !task->is_null()) call.task.emplace(std::move(*task));
  return call;
}

Result ToolResult::into_result() && {
  std::string content = R"([{"type":"text","text":)";
  // text is escaped as a JSON string here, but below it is inserted raw as structuredContent: for
  // text {"a":1}, content holds "{\"a\":1}" and structuredContent holds {"a":1}.
  append_json_string(content, text);
  content += "}]";
  Result result;
  result.body.raw("content", content);
  // Assigning an empty string frees the buffer now rather than at return; text is released the
  // same way below.
  content = std::string();
  if (structured) result.body.raw("structuredContent", text);
  text = std::string();
  result.body.boolean("isError", is_error);
  result.kind = ResultKind::kComplete;
  return result;
}

}  // namespace ostrel::mcp
