#include "server/mcp/jsonrpc.h"

#include "server/mcp/ordered_object.h"
#include "support/json_writer.h"

namespace ostrel::mcp {
namespace {

// Whether the containers of `line` nest deeper than the limit; strings are skipped.
bool too_deep(std::string_view line) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : line) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxNestingDepth) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

RpcError invalid_request() { return RpcError{error_code::kInvalidRequest, "Invalid Request", std::nullopt}; }

}  // namespace

std::string RpcError::text() const {
  OrderedObject object;
  object.raw("code", std::to_string(code)).string("message", message);
  if (data) object.value("data", *data);
  return object.text();
}

std::optional<RequestId> RequestId::from_json(const nlohmann::json& value) {
  if (value.is_string() || value.is_number_integer()) return RequestId(write_json(value));
  return std::nullopt;
}

RpcError parse_error() { return RpcError{error_code::kParseError, "Parse error", std::nullopt}; }

Message parse_message(std::string_view line) {
  if (too_deep(line)) return MalformedMessage{std::nullopt, parse_error()};
  nlohmann::json message = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return MalformedMessage{std::nullopt, parse_error()};
  if (!message.is_object()) return MalformedMessage{std::nullopt, invalid_request()};

  const auto method = message.find("method");
  if (method == message.end()) {
    if (message.contains("result") || message.contains("error")) return ClientResponse{};
  }
  std::optional<RequestId> id;
  const auto id_member = message.find("id");
  if (id_member != message.end()) {
    id = RequestId::from_json(*id_member);
    if (!id) return MalformedMessage{std::nullopt, invalid_request()};
  }
  const auto version = message.find("jsonrpc");
  if (version == message.end() || *version != "2.0") return MalformedMessage{id, invalid_request()};
  if (method == message.end() || !method->is_string()) return MalformedMessage{id, invalid_request()};

  nlohmann::json params;
  const auto params_member = message.find("params");
  if (params_member != message.end() && !params_member->is_null()) {
    if (params_member->is_object()) {
      params = std::move(*params_member);
    } else if (id) {
      return MalformedMessage{
          id, RpcError{error_code::kInvalidParams, "Invalid params: params must be an object", std::nullopt}};
    }
  }
  std::string name = method->get<std::string>();
  if (!id) return Notification{std::move(name), std::move(params)};
  return Request{std::move(*id), std::move(name), std::move(params)};
}

std::string result_line(const RequestId& id, std::string_view result_text) {
  return OrderedObject().string("jsonrpc", "2.0").raw("id", id.text()).raw("result", result_text).text();
}

std::string error_line(const std::optional<RequestId>& id, const RpcError& error) {
  return OrderedObject().string("jsonrpc", "2.0").raw("id", id ? id->text() : "null").raw("error", error.text()).text();
}

}  // namespace ostrel::mcp
