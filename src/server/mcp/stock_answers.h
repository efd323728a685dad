// The layer's own answers to the methods a server leaves to it: the initialize
// result, ping, discovery, empty completion and list results, and "method not found".

#ifndef OSTREL_SERVER_MCP_STOCK_ANSWERS_H_
#define OSTREL_SERVER_MCP_STOCK_ANSWERS_H_

#include "server/mcp/handler.h"
#include "server/mcp/jsonrpc.h"
#include "server/mcp/server_info.h"

namespace ostrel::mcp {

// The answer to `request` for a server described by `info`; ready at once.
Outcome default_answer(const Request& request, const RequestContext& context, const ServerInfo& info);

}  // namespace ostrel::mcp

#endif  // OSTREL_SERVER_MCP_STOCK_ANSWERS_H_
