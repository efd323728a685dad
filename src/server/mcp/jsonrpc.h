// JSON-RPC 2.0 messages, one per line: classifying a line a client sent, and the
// lines of the responses written back. The envelope members come in the order
// "jsonrpc", "id", then "result" or "error".

#ifndef OSTREL_SERVER_MCP_JSONRPC_H_
#define OSTREL_SERVER_MCP_JSONRPC_H_

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/json_dismantle.h"

namespace ostrel::mcp {

namespace error_code {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kUnsupportedProtocolVersion = -32022;
}  // namespace error_code

// A JSON-RPC error object.
struct RpcError {
  int code = 0;
  std::string message;
  std::optional<nlohmann::json> data;

  // {"code":...,"message":...} with "data" last when present.
  std::string text() const;
};

// A request id as the client sent it: a string or an integer.
class RequestId {
 public:
  // The id held by `value`, or none when it is neither a string nor an integer.
  static std::optional<RequestId> from_json(const nlohmann::json& value);

  // The id's JSON text, which also identifies it: 7 and "7" are different ids.
  const std::string& text() const { return text_; }
  bool operator==(const RequestId& other) const { return text_ == other.text_; }

 private:
  explicit RequestId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A request: it has an id and wants an answer. `params` is an object or null; a long
// line's params may hold millions of values, so they are dismantled when dropped.
struct Request {
  RequestId id;
  std::string method;
  DecodedJson params;
};

struct Notification {
  std::string method;
  DecodedJson params;  // an object or null
};

// A response from the client; this server sends no requests, so it is dropped.
struct ClientResponse {};

// A line that is no acceptable message, with the error to answer it with.
struct MalformedMessage {
  std::optional<RequestId> id;
  RpcError error;
};

using Message = std::variant<Request, Notification, ClientResponse, MalformedMessage>;

// Containers nested deeper than this are refused before parsing, so that no later
// walk of a value can exhaust the stack.
inline constexpr size_t kMaxNestingDepth = 128;

// Classifies one line (without its line break). Never fails. A NUL byte anywhere
// makes it unreadable; an escaped unpaired surrogate reads as U+FFFD.
Message parse_message(std::string_view line);

// The line (without line break) of a successful response, built around the result's
// own buffer.
std::string result_line(const RequestId& id, std::string result_text);

// The line of an error response; no id gives "id":null.
std::string error_line(const std::optional<RequestId>& id, const RpcError& error);

// The answer to a line that could not be read as JSON (or was too long or deep).
RpcError parse_error();

}  // namespace ostrel::mcp

#endif  // OSTREL_SERVER_MCP_JSONRPC_H_
