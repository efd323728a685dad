// The shapes of a tool call's outcome: an operation's value or error as a tool
// result, a failed storage job as a protocol error, and arguments that did not decode.

#ifndef OSTREL_SERVER_TOOL_RESULT_H_
#define OSTREL_SERVER_TOOL_RESULT_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/blocking_pool.h"
#include "server/mcp/handler.h"
#include "server/mcp/jsonrpc.h"
#include "server/mcp/tool.h"
#include "support/error.h"
#include "support/json_writer.h"

namespace ostrel {

inline constexpr std::string_view kDecodeFailurePrefix = "failed to deserialize parameters:";

// An operation's value: a JSON tree, or JSON text already written for a value too
// large to hold as a tree.
using ToolValue = std::variant<nlohmann::json, JsonText>;

// The value as "structuredContent" and, as compact JSON text, in the one text item.
mcp::ToolResult tool_result_from_value(ToolValue&& value);

// {"error": the whole cause chain joined by ": "}, flagged as an error.
mcp::ToolResult tool_result_from_error(const Error& error);

// -32603 "Storage worker failed: " and the failure's description; no data.
mcp::RpcError worker_failure(const runtime::JobFailure& failure);

// -32602 "failed to deserialize parameters: " and the decoder's text; no data.
mcp::RpcError decode_failure(std::string_view decoder_text);

// A route's outcome as the client receives it: a decoding failure becomes a tool
// result flagged as an error (its text the whole message, no structured content);
// every other outcome passes unchanged.
mcp::Outcome tool_call_answer(mcp::ToolOutcome outcome);

}  // namespace ostrel

#endif  // OSTREL_SERVER_TOOL_RESULT_H_
