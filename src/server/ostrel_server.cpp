/*
 * Answers each request in two steps: prepare chooses a lane and wraps the work in a job, and the
 * job later gets the context and reply. Other methods and refused tool calls run at once, while a
 * tool call keeps the lane and handler of the route found by its name. The job then runs that
 * handler without looking the route up again. Each lookup and each tool list builds a new router.
 */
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
  // Turns a decoding or lookup error into an at-once job that replies with it, whatever context it
  // is given.
  const auto refuse = [](mcp::RpcError error) {
    return mcp::Prepared{mcp::Lane::kAtOnce, [error = std::move(error)](mcp::RequestContext, mcp::Reply reply) mutable {
                           reply(std::unexpected(std::move(error)));
                         }};
  };
  // The job checks the method again when it runs: "tools/list" gets the tool list, and anything
  // else gets the stock answer built from the context and this server's info.
  if (request.method != "tools/call") {
    return mcp::Prepared{mcp::Lane::kAtOnce,
                         [this, request = std::move(request)](mcp::RequestContext context, mcp::Reply reply) {
                           if (request.method == "tools/list") {
                             reply(serve_tool_list());
                           } else {
                             reply(mcp::default_answer(request, context, get_info()));
                           }
                         }};
  }
  // Parameters are decoded before a lane is chosen, so a call with malformed parameters or an
  // unknown name never waits in a tool's lane.
  auto params = mcp::parse_call_params(std::move(request.params));
  if (!params) return refuse(std::move(params.error()));
  auto route = find_route(params->name);
  if (!route) return refuse(std::move(route.error()));
  return mcp::Prepared{route->lane, [this, route = *route, params = std::move(*params)](
                                        mcp::RequestContext context, mcp::Reply reply) mutable {
                         run_route(route, std::move(params), std::move(context), std::move(reply));
                       }};
}

std::expected<OstrelServer::FoundRoute, mcp::RpcError> OstrelServer::find_route(std::string_view name) const {
  // The router is local and the found route points into it, so only its lane and handler are
  // copied out before it is destroyed.
  const mcp::ToolRouter<OstrelServer> router = tool_router();
  const auto* route = router.find(name);
  if (route == nullptr) {
    return std::unexpected(mcp::RpcError{mcp::error_code::kInvalidParams, "tool not found", std::nullopt});
  }
  return FoundRoute{route->lane, route->handler};
}

void OstrelServer::run_route(FoundRoute route, mcp::CallToolParams params, mcp::RequestContext context,
                             mcp::Reply reply) const {
  mcp::CallContext call{std::move(params.name), std::move(params.arguments), std::move(params.task),
                        std::move(context)};
  // The handler gets a tool reply; tool_call_answer turns its outcome into the call's answer.
  route.handler(*this, std::move(call), [reply = std::move(reply)](mcp::ToolOutcome outcome) mutable {
    reply(tool_call_answer(std::move(outcome)));
  });
}

mcp::Result OstrelServer::serve_tool_list() const {
  const mcp::ToolRouter<OstrelServer> router = tool_router();
  return mcp::tool_list_result(router.list_tools(), "public");
}

}  // namespace ostrel
