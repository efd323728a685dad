/*
 * Reads versions from initialize params and from a request's "_meta", and matches them against
 * kSupportedVersions. negotiate_version picks the handshake's answer. check_request_meta runs the
 * version check first, then the required-member check, and returns the first error it finds.
 */
#include "server/mcp/protocol_version.h"

#include <algorithm>

namespace ostrel::mcp {
namespace {

// Null unless params is an object holding an object "_meta", so callers need not check either
// case.
const nlohmann::json* request_meta(const nlohmann::json& params) {
  if (!params.is_object()) return nullptr;
  const auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return nullptr;
  return &*meta;
}

bool is_supported(std::string_view version) {
  return std::find(kSupportedVersions.begin(), kSupportedVersions.end(), version) != kSupportedVersions.end();
}

}  // namespace

std::string negotiate_version(const std::optional<std::string>& requested) {
  // The newer protocol is never echoed: a client asking for it, for an unsupported version, or for
  // none gets kLatestHandshakeVersion.
  if (requested && *requested != kNewerProtocol && is_supported(*requested)) return *requested;
  return std::string(kLatestHandshakeVersion);
}

std::optional<std::string> requested_version(const nlohmann::json& initialize_params) {
  if (!initialize_params.is_object()) return std::nullopt;
  const auto version = initialize_params.find("protocolVersion");
  if (version == initialize_params.end() || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

// Compares as text, which orders strings of the same YYYY-MM-DD form by date; an absent version is
// not newer.
bool is_newer_protocol(const std::optional<std::string>& version) { return version && *version >= kNewerProtocol; }

std::optional<std::string> meta_version(const nlohmann::json& params) {
  const nlohmann::json* meta = request_meta(params);
  if (meta == nullptr) return std::nullopt;
  const auto version = meta->find(kProtocolVersionKey);
  if (version == meta->end() || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

std::optional<RpcError> check_request_meta(std::string_view method, const nlohmann::json& params) {
  const std::optional<std::string> version = meta_version(params);
  if (version && !is_supported(*version)) {
    nlohmann::json supported = nlohmann::json::array();
    for (std::string_view v : kSupportedVersions) supported.push_back(v);
    return RpcError{error_code::kUnsupportedProtocolVersion, "Unsupported protocol version",
                    nlohmann::json{{"requested", *version}, {"supported", std::move(supported)}}};
  }
  // Only "server/discover" and requests naming the newer protocol in "_meta" go on; an absent
  // version compares unequal here.
  if (method != "server/discover" && version != kNewerProtocol) return std::nullopt;

  const nlohmann::json* meta = request_meta(params);
  std::string missing;
  // Collects every key that is absent or of the wrong JSON type, so one error can name both
  // reserved members, comma-separated.
  auto require = [&](std::string_view key, bool (nlohmann::json::*well_formed)() const noexcept) {
    const bool ok = meta != nullptr && meta->contains(key) && ((*meta)[key].*well_formed)();
    if (ok) return;
    if (!missing.empty()) missing += ", ";
    missing += key;
  };
  require(kProtocolVersionKey, &nlohmann::json::is_string);
  require(kClientCapabilitiesKey, &nlohmann::json::is_object);
  if (missing.empty()) return std::nullopt;
  return RpcError{error_code::kInvalidParams, "request _meta is missing or has malformed required fields: " + missing,
                  std::nullopt};
}

}  // namespace ostrel::mcp
