// Fuzz target: arbitrary bytes read as one protocol line. Every line must classify
// without a fault, and whatever the server would write back for it must be one JSON
// text with the request's own id.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "server/mcp/jsonrpc.h"
#include "server/mcp/protocol_version.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void require_json(const std::string& text) {
  require(!nlohmann::json::parse(text, nullptr, false).is_discarded());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel::mcp;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  Message message = parse_message(line);
  if (auto* request = std::get_if<Request>(&message)) {
    require(request->params.is_null() || request->params.is_object());
    if (auto error = check_request_meta(request->method, request->params)) {
      require_json(error_line(request->id, *error));
    }
    const std::string answer = result_line(request->id, "{}");
    require_json(answer);
    require(nlohmann::json::parse(answer)["id"] == nlohmann::json::parse(request->id.text()));
  } else if (auto* malformed = std::get_if<MalformedMessage>(&message)) {
    require_json(error_line(malformed->id, malformed->error));
  }
  return 0;
}
