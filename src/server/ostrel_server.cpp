#include "server/ostrel_server.h"

#include <string>

#include "server/mcp/stock_answers.h"
#include "server/server_identity.h"
#include "server/tool_result.h"

namespace ostrel {

mcp::ServerInfo OstrelServer::get_info() const { return ostrel_server_info(); }

mcp::Lane OstrelServer::lane_of(const mcp::Request& request) const {
  if (request.method != "tools/call" || !request.params.is_object()) return mcp::Lane::kAtOnce;
  const auto name = request.params.find("name");
  if (name == request.params.end() || !name->is_string()) return mcp::Lane::kAtOnce;
  const mcp::ToolRouter<OstrelServer> router = tool_router();
  const auto* route = router.find(name->get_ref<const std::string&>());
  return route == nullptr ? mcp::Lane::kAtOnce : route->lane;
}

void OstrelServer::handle_request(mcp::Request request, mcp::RequestContext context, mcp::Reply reply) {
  if (request.method == "tools/list") {
    reply(serve_tool_list());
    return;
  }
  if (request.method == "tools/call") {
    auto params = mcp::parse_call_params(std::move(request.params));
    if (!params) {
      reply(std::unexpected(std::move(params.error())));
      return;
    }
    serve_tool_call(std::move(*params), std::move(context), std::move(reply));
    return;
  }
  reply(mcp::default_answer(request, context, get_info()));
}

void OstrelServer::serve_tool_call(mcp::CallToolParams params, mcp::RequestContext context, mcp::Reply reply) const {
  const mcp::ToolRouter<OstrelServer> router = tool_router();
  const auto* route = router.find(params.name);
  if (route == nullptr) {
    reply(std::unexpected(mcp::RpcError{mcp::error_code::kInvalidParams, "tool not found", std::nullopt}));
    return;
  }
  mcp::CallContext call{std::move(params.name), std::move(params.arguments), std::move(params.task),
                        std::move(context)};
  route->handler(*this, std::move(call), [reply = std::move(reply)](mcp::ToolOutcome outcome) mutable {
    reply(tool_call_answer(std::move(outcome)));
  });
}

mcp::Result OstrelServer::serve_tool_list() const {
  const mcp::ToolRouter<OstrelServer> router = tool_router();
  return mcp::tool_list_result(router.list_tools(), "public");
}

}  // namespace ostrel
