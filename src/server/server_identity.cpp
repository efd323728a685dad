/*
 * Builds a new server info record each call, with only the tools capability and the fixed
 * instructions copied in.
 */
#include "server/server_identity.h"

namespace ostrel {

mcp::ServerInfo ostrel_server_info() {
  mcp::ServerInfo info = mcp::server_info_with(mcp::ServerCapabilities{.tools = true});
  info.instructions = std::string(kServerInstructions);
  return info;
}

}  // namespace ostrel
