/*
 * Builds the JSON-RPC lines a test client writes to the program and reads the answers that come
 * back. open_session writes the initialize request, waits for one answer line, checks that it
 * holds a result, then writes the initialized notification; tool_call lines are meant to follow
 * it. structured, is_tool_error and tool_error_text all look inside the answer's result object.
 * tool_error_text relies on the other two, so it gives a text only for an answer that is flagged
 * as an error and carries structured content with an error member.
 */
#include "testlib/mcp_client.h"

namespace ostrel::testlib {

std::string initialize_request(std::string_view client_name) {
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"id", 0},
                        {"method", "initialize"},
                        {"params",
                         {{"protocolVersion", "2025-11-25"},
                          {"capabilities", nlohmann::json::object()},
                          {"clientInfo", {{"name", client_name}, {"version", "1"}}}}}}
      .dump();
}

// dump() puts the whole request on one line with no newline; send_line adds the newline. Give each
// call its own id so its answer can be matched to it.
std::string tool_call(int64_t id, const std::string& tool, const nlohmann::json& arguments) {
  return nlohmann::json{{"jsonrpc", "2.0"},
                        {"id", id},
                        {"method", "tools/call"},
                        {"params", {{"name", tool}, {"arguments", arguments}}}}
      .dump();
}

Result<void> open_session(ProgramProcess& process, std::string_view client_name,
                          std::optional<Clock::time_point> deadline) {
  if (!process.send_line(initialize_request(client_name))) return fail("The program does not read its input");
  const auto answer = process.read_line(deadline);
  if (!answer) return fail("No answer to initialize");
  // Parsing with exceptions off (the false argument) turns malformed text into a discarded value,
  // which then fails the is_object check instead of throwing.
  const auto parsed = nlohmann::json::parse(*answer, nullptr, false);
  // A JSON-RPC error answer has no result member, so it fails here and the raw line goes into the
  // message.
  if (!parsed.is_object() || !parsed.contains("result")) return fail("Initialize failed: " + *answer);
  if (!process.send_line(kInitializedNotification)) return fail("The program does not read its input");
  return {};
}

const nlohmann::json* structured(const nlohmann::json& answer) {
  const auto result = answer.find("result");
  if (result == answer.end() || !result->is_object()) return nullptr;
  const auto content = result->find("structuredContent");
  // The pointer points into answer, so it is valid only while answer lives and is not changed.
  return content == result->end() ? nullptr : &*content;
}

bool is_tool_error(const nlohmann::json& answer) {
  const auto result = answer.find("result");
  // value() gives false when isError is missing, so a result without the flag counts as a success.
  return result != answer.end() && result->is_object() && result->value("isError", false);
}

std::string tool_error_text(const nlohmann::json& answer) {
  const nlohmann::json* content = structured(answer);
  if (!is_tool_error(answer) || content == nullptr || !content->contains("error")) return "";
  return (*content)["error"].get<std::string>();
}

}  // namespace ostrel::testlib
