// Tools as the protocol carries them: a tool's definition in "tools/list", the
// parameters of "tools/call", what a route receives, and the tool result.

#ifndef OSTREL_SERVER_MCP_TOOL_H_
#define OSTREL_SERVER_MCP_TOOL_H_

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "server/mcp/handler.h"
#include "server/mcp/jsonrpc.h"
#include "support/json_dismantle.h"

namespace ostrel::mcp {

// The four hints, always written, in this order.
struct ToolAnnotations {
  bool read_only = false;
  bool destructive = false;
  bool idempotent = false;
  bool open_world = false;
};

struct Tool {
  std::string name;
  std::string description;
  std::shared_ptr<const nlohmann::json> input_schema;
  ToolAnnotations annotations;

  // {"name","description","inputSchema","annotations"} in this order.
  std::string definition_text() const;
};

// The schema of a tool without parameters: {"properties":{},"type":"object"}, built
// once and shared.
std::shared_ptr<const nlohmann::json> empty_object_schema();

// The params of "tools/call". The params' own "_meta" is not kept. The arguments may
// be a long line's worth, so they are dismantled when dropped.
struct CallToolParams {
  std::string name;
  OptionalDecodedJson arguments;  // an object
  OptionalDecodedJson task;
};

// Reads the params of "tools/call", moving the arguments and the task out of them;
// -32602 when "name" is no string or "arguments" no object.
std::expected<CallToolParams, RpcError> parse_call_params(nlohmann::json&& params);

// What a route's handler receives for one call.
struct CallContext {
  std::string name;
  OptionalDecodedJson arguments;
  OptionalDecodedJson task;
  RequestContext request;
};

// One text item and the error flag. When `structured`, the text is the compact JSON
// of an object that is also the structured content.
struct ToolResult {
  std::string text;
  bool structured = false;
  bool is_error = false;

  // {"content":[{"type":"text","text":...}],"structuredContent":...,"isError":...},
  // framed as a result of the "complete" kind.
  Result into_result() &&;
};

using ToolOutcome = std::expected<ToolResult, RpcError>;
// Receives a call's outcome exactly once, on any thread.
using ToolReply = std::move_only_function<void(ToolOutcome)>;

}  // namespace ostrel::mcp

#endif  // OSTREL_SERVER_MCP_TOOL_H_
