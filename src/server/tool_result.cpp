/*
 * Turns tool operations' outcomes into protocol answers: values and operation errors become tool
 * results, and worker and decoding failures become RPC errors. tool_call_answer later turns
 * decoding failures back into error-flagged tool results.
 */
#include "server/tool_result.h"

#include <utility>

#include "support/json_writer.h"

namespace ostrel {

mcp::ToolResult tool_result_from_value(ToolValue&& value) {
  // Text already written as JSON is moved out as it is, with no tree built from it.
  if (JsonText* text = std::get_if<JsonText>(&value)) return mcp::ToolResult{std::move(text->text), true, false};
  return mcp::ToolResult{write_json(std::get<nlohmann::json>(value)), true, false};
}

mcp::ToolResult tool_result_from_error(const Error& error) {
  std::string text = R"({"error":)";
  append_json_string(text, error.chain());
  text += '}';
  return mcp::ToolResult{std::move(text), true, true};
}

mcp::RpcError worker_failure(const runtime::JobFailure& failure) {
  return mcp::RpcError{mcp::error_code::kInternalError, "Storage worker failed: " + failure.describe(), std::nullopt};
}

mcp::RpcError decode_failure(std::string_view decoder_text) {
  std::string message(kDecodeFailurePrefix);
  message += ' ';
  message += decoder_text;
  return mcp::RpcError{mcp::error_code::kInvalidParams, std::move(message), std::nullopt};
}

mcp::Outcome tool_call_answer(mcp::ToolOutcome outcome) {
  if (outcome) return std::move(*outcome).into_result();
  mcp::RpcError& error = outcome.error();
  // A decode failure is recognised only by the code and the message prefix that decode_failure
  // gives it, so any other invalid-params error still reaches the client as an RPC error.
  if (error.code == mcp::error_code::kInvalidParams && error.message.starts_with(kDecodeFailurePrefix)) {
    // The second flag is false, so the message is sent as text alone, with no structured content.
    return mcp::ToolResult{std::move(error.message), false, true}.into_result();
  }
  return std::unexpected(std::move(error));
}

}  // namespace ostrel
