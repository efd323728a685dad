// A server's tools by name: each route pairs a tool's definition with the handler
// that serves its calls. Lookups are by exact bytes; listing sorts by name.

#ifndef OSTREL_SERVER_MCP_TOOL_ROUTER_H_
#define OSTREL_SERVER_MCP_TOOL_ROUTER_H_

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/mcp/lane.h"
#include "server/mcp/tool.h"

namespace ostrel::mcp {

template <typename Server>
class ToolRouter {
 public:
  // Serves one call; calls `reply` exactly once, now or later on another thread.
  using Handler = void (*)(const Server& server, CallContext call, ToolReply reply);

  // A tool's definition, the lane its calls wait in, and its handler, which gives a
  // call of a waiting lane its turn.
  struct Route {
    Tool tool;
    Lane lane = Lane::kAtOnce;
    Handler handler;
  };

  // Adds a route; a route already under the same name is replaced.
  void add_route(Route route) {
    std::string name = route.tool.name;
    routes_.insert_or_assign(std::move(name), std::move(route));
  }

  // The route named exactly `name`, or null.
  const Route* find(std::string_view name) const {
    const auto it = routes_.find(std::string(name));
    return it == routes_.end() ? nullptr : &it->second;
  }

  // Every tool, sorted by the bytes of its name.
  std::vector<const Tool*> list_tools() const {
    std::vector<const Tool*> tools;
    tools.reserve(routes_.size());
    for (const auto& [name, route] : routes_) tools.push_back(&route.tool);
    std::sort(tools.begin(), tools.end(), [](const Tool* a, const Tool* b) { return a->name < b->name; });
    return tools;
  }

 private:
  std::unordered_map<std::string, Route> routes_;
};

// The result of "tools/list" for `tools`, in their order; `cache_scope` applies to
// requests of the newer protocol.
Result tool_list_result(const std::vector<const Tool*>& tools, std::string cache_scope);

}  // namespace ostrel::mcp

#endif  // OSTREL_SERVER_MCP_TOOL_ROUTER_H_
