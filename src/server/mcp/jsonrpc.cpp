#include "server/mcp/jsonrpc.h"

#include "server/mcp/ordered_object.h"
#include "support/hex_digit.h"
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

// The UTF-16 code unit of the six-character \u escape starting at `at`, or none.
std::optional<unsigned> escaped_unit(std::string_view line, size_t at) {
  if (at + 6 > line.size() || line[at] != '\\' || line[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_value(line[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The line with every escape of an unpaired surrogate turned into the escape of
// U+FFFD, or none when it holds no such escape. The JSON grammar allows them (JavaScript's
// JSON.stringify writes them) but the parser refuses them, which would leave the
// request unanswered; the replacement has the same length.
std::optional<std::string> without_lone_surrogates(std::string_view line) {
  std::optional<std::string> fixed;
  bool in_string = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    const std::optional<unsigned> unit = escaped_unit(line, i);
    if (!unit) {
      ++i;  // the escaped character
      continue;
    }
    if (is_high_surrogate(*unit)) {
      const std::optional<unsigned> next = escaped_unit(line, i + 6);
      if (next && is_low_surrogate(*next)) {
        i += 11;
        continue;
      }
    } else if (!is_low_surrogate(*unit)) {
      i += 5;
      continue;
    }
    if (!fixed) fixed.emplace(line);
    fixed->replace(i, 6, "\\ufffd");
    i += 5;
  }
  return fixed;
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
  // The parser would stop at a NUL and read only the text before it.
  if (line.find('\0') != std::string_view::npos) return MalformedMessage{std::nullopt, parse_error()};
  if (too_deep(line)) return MalformedMessage{std::nullopt, parse_error()};
  const std::optional<std::string> fixed = without_lone_surrogates(line);
  // Whatever of the message no request keeps dies here, all of it for a malformed one.
  DecodedJson message = nlohmann::json::parse(fixed ? std::string_view(*fixed) : line, nullptr,
                                              /*allow_exceptions=*/false);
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

  DecodedJson params;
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

std::string result_line(const RequestId& id, std::string result_text) {
  std::string head = R"({"jsonrpc":"2.0","id":)" + id.text() + R"(,"result":)";
  result_text.insert(0, head);
  result_text += '}';
  return result_text;
}

std::string error_line(const std::optional<RequestId>& id, const RpcError& error) {
  return OrderedObject().string("jsonrpc", "2.0").raw("id", id ? id->text() : "null").raw("error", error.text()).text();
}

}  // namespace ostrel::mcp
