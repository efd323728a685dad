#include "server/ostrel_server.h"

#include <string>
#include <string_view>
#include <utility>

#include "server/mcp/stock_answers.h"
#include "server/server_identity.h"
#include "server/tool_result.h"

namespace ostrel {

mcp::ServerInfo OstrelServer::get_info() const { return ostrel_server_info(); }

void OstrelServer::handle_request(mcp::Request request, mcp::RequestContext context, mcp::Reply reply) {
  prepare(std::move(request)).answer(std::move(context), std::move(reply));
}

mcp::Prepared OstrelServer::prepare(mcp::Request request) {
  const auto at_once = [](std::move_only_function<void(mcp::RequestContext, mcp::Reply)> answer) {
    return mcp::Prepared{mcp::Lane::kAtOnce, std::move(answer)};
  };
  if (request.method != "tools/call") {
    return at_once([this, request = std::move(request)](mcp::RequestContext context, mcp::Reply reply) {
      if (request.method == "tools/list") {
        reply(serve_tool_list());
      } else {
        reply(mcp::default_answer(request, context, get_info()));
      }
    });
  }
  auto params = mcp::parse_call_params(std::move(request.params));
  if (!params) {
    return at_once([error = std::move(params.error())](mcp::RequestContext, mcp::Reply reply) mutable {
      reply(std::unexpected(std::move(error)));
    });
  }
  auto route = find_route(params->name);
  if (!route) {
    return at_once([error = std::move(route.error())](mcp::RequestContext, mcp::Reply reply) mutable {
      reply(std::unexpected(std::move(error)));
    });
  }
  return mcp::Prepared{route->lane, [this, route = *route, params = std::move(*params)](
                                        mcp::RequestContext context, mcp::Reply reply) mutable {
                         run_route(route, std::move(params), std::move(context), std::move(reply));
                       }};
}

std::expected<OstrelServer::FoundRoute, mcp::RpcError> OstrelServer::find_route(std::string_view name) const {
  const mcp::ToolRouter<OstrelServer> router = tool_router();
  const auto* route = router.find(name);
  if (route == nullptr) {
    return std::unexpected(mcp::RpcError{mcp::error_code::kInvalidParams, "tool not found", std::nullopt});
  }
  return FoundRoute{route->lane, route->handler};
}

void OstrelServer::serve_tool_call(mcp::CallToolParams params, mcp::RequestContext context, mcp::Reply reply) const {
  auto route = find_route(params.name);
  if (!route) {
    reply(std::unexpected(std::move(route.error())));
    return;
  }
  run_route(*route, std::move(params), std::move(context), std::move(reply));
}

void OstrelServer::run_route(FoundRoute route, mcp::CallToolParams params, mcp::RequestContext context,
                             mcp::Reply reply) const {
  mcp::CallContext call{std::move(params.name), std::move(params.arguments), std::move(params.task),
                        std::move(context)};
  route.handler(*this, std::move(call), [reply = std::move(reply)](mcp::ToolOutcome outcome) mutable {
    reply(tool_call_answer(std::move(outcome)));
  });
}

mcp::Result OstrelServer::serve_tool_list() const {
  const mcp::ToolRouter<OstrelServer> router = tool_router();
  return mcp::tool_list_result(router.list_tools(), "public");
}

}  // namespace ostrel
