/*
 * Gives the layer's own replies by exact method name in default_answer. Any other method, and ping
 * under the newer protocol, gets method-not-found.
 */
#include "server/mcp/stock_answers.h"

#include <string>
#include <string_view>

#include "server/mcp/protocol_version.h"

namespace ostrel::mcp {
namespace {

Result initialize_result(const Request& request, const ServerInfo& info) {
  Result result;
  // The version written is whatever negotiate_version picks from the one the client's params
  // request.
  result.body.string("protocolVersion", negotiate_version(requested_version(request.params)));
  append_server_description(result.body, info);
  return result;
}

Result discover_result(const ServerInfo& info) {
  // The array text is built by hand. After the '[' any appended item makes size() exceed 1, so a
  // comma goes before every item but the first: two versions x and y give ["x","y"].
  std::string versions = "[";
  for (std::string_view v : kSupportedVersions) {
    if (versions.size() > 1) versions += ',';
    versions += '"';
    versions += v;
    versions += '"';
  }
  versions += ']';
  Result result;
  result.body.raw("supportedVersions", versions);
  append_server_description(result.body, info);
  return result;
}

Result empty_list(std::string_view member) {
  Result result;
  result.body.raw(member, "[]");
  // Marked kList, as the "tools/list" result is.
  result.kind = ResultKind::kList;
  return result;
}

std::unexpected<RpcError> method_not_found(const std::string& method) {
  // The error message is the method name itself, with no data.
  return std::unexpected(RpcError{error_code::kMethodNotFound, method, std::nullopt});
}

}  // namespace

Outcome default_answer(const Request& request, const RequestContext& context, const ServerInfo& info) {
  const std::string& method = request.method;
  if (method == "initialize") return initialize_result(request, info);
  if (method == "ping") {
    // Under the newer protocol ping is left unanswered as a method, like any unknown one.
    if (context.newer_protocol()) return method_not_found(method);
    return Result{};
  }
  if (method == "server/discover") return discover_result(info);
  if (method == "completion/complete") {
    Result result;
    // A completion with an empty values array, framed as a complete result.
    result.body.raw("completion", R"({"values":[]})");
    result.kind = ResultKind::kComplete;
    return result;
  }
  if (method == "prompts/list") return empty_list("prompts");
  if (method == "resources/list") return empty_list("resources");
  if (method == "resources/templates/list") return empty_list("resourceTemplates");
  return method_not_found(method);
}

}  // namespace ostrel::mcp
