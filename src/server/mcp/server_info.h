// What a server says about itself when a client connects: protocol version,
// capabilities, implementation name and version, and instructions for the assistant.

#ifndef OSTREL_SERVER_MCP_SERVER_INFO_H_
#define OSTREL_SERVER_MCP_SERVER_INFO_H_

#include <optional>
#include <string>

#include "server/mcp/ordered_object.h"

namespace ostrel::mcp {

// A name and version, as in "serverInfo".
struct Implementation {
  std::string name;
  std::string version;
};

struct ServerCapabilities {
  bool tools = false;  // the tools capability, present and empty

  // {"tools":{}} for a tools-only server.
  std::string text() const;
};

struct ServerInfo {
  std::string protocol_version;
  ServerCapabilities capabilities;
  Implementation server_info;
  std::optional<std::string> instructions;
};

// This layer's own name and version, which servers built on it report.
Implementation library_implementation();

// The information of a server offering `capabilities`, with this layer's newest
// protocol version and its own implementation, and no instructions yet.
ServerInfo server_info_with(ServerCapabilities capabilities);

// The members "capabilities", "serverInfo" and "instructions" (when present) of `info`
// appended to `object`, in that order.
void append_server_description(OrderedObject& object, const ServerInfo& info);

}  // namespace ostrel::mcp

#endif  // OSTREL_SERVER_MCP_SERVER_INFO_H_
