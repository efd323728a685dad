// Protocol versions: the ones this layer speaks, the version a request is served in,
// the negotiation of the initialize handshake, and the checks a request's "_meta"
// must pass before it is dispatched.

#ifndef OSTREL_SERVER_MCP_PROTOCOL_VERSION_H_
#define OSTREL_SERVER_MCP_PROTOCOL_VERSION_H_

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/mcp/jsonrpc.h"

namespace ostrel::mcp {

// Oldest first. The last is the newer protocol, which is not offered by initialize.
inline constexpr std::array<std::string_view, 5> kSupportedVersions = {"2024-11-05", "2025-03-26", "2025-06-18",
                                                                       "2025-11-25", "2026-07-28"};
inline constexpr std::string_view kNewerProtocol = "2026-07-28";
inline constexpr std::string_view kLatestHandshakeVersion = "2025-11-25";

// The reserved members of a request's "_meta".
inline constexpr std::string_view kProtocolVersionKey = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kClientCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";

// The version an initialize response carries for the version the client asked for.
std::string negotiate_version(const std::optional<std::string>& requested);

// The version an initialize request's params ask for, if they name one.
std::optional<std::string> requested_version(const nlohmann::json& initialize_params);

// Whether a request served in `version` follows the newer protocol.
bool is_newer_protocol(const std::optional<std::string>& version);

// The version a request names under the reserved "_meta" key of its params, if any.
std::optional<std::string> meta_version(const nlohmann::json& params);

// The checks made before dispatching every request but "initialize": an unsupported
// version in "_meta" (-32022), then the reserved members that "server/discover" and
// newer-protocol requests must carry (-32602). None when the request passes.
std::optional<RpcError> check_request_meta(std::string_view method, const nlohmann::json& params);

}  // namespace ostrel::mcp

#endif  // OSTREL_SERVER_MCP_PROTOCOL_VERSION_H_
