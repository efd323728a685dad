/*
 * Builds a server's self-description: the capabilities as JSON text, the library's implementation,
 * and these members appended to a caller's ordered object.
 */
#include "server/mcp/server_info.h"

#include "server/mcp/protocol_version.h"

namespace ostrel::mcp {

std::string ServerCapabilities::text() const {
  OrderedObject object;
  // Without tools the capabilities object is "{}".
  if (tools) object.raw("tools", "{}");
  return object.text();
}

Implementation library_implementation() { return Implementation{"ostrel-mcp", "1.0.0"}; }

ServerInfo server_info_with(ServerCapabilities capabilities) {
  // Takes the newer protocol version, not the handshake default that negotiate_version answers
  // with.
  return ServerInfo{std::string(kNewerProtocol), capabilities, library_implementation(), std::nullopt};
}

void append_server_description(OrderedObject& object, const ServerInfo& info) {
  object.raw("capabilities", info.capabilities.text());
  object.raw("serverInfo",
             OrderedObject().string("name", info.server_info.name).string("version", info.server_info.version).text());
  if (info.instructions) object.string("instructions", *info.instructions);
}

}  // namespace ostrel::mcp
