#include "server/mcp/handler.h"

#include "server/mcp/protocol_version.h"

namespace ostrel::mcp {

bool RequestContext::newer_protocol() const { return is_newer_protocol(protocol_version); }

std::string Result::framed_text(const RequestContext& context) const {
  if (kind == ResultKind::kPlain || !context.newer_protocol()) return body.text();
  OrderedObject framed = body;
  framed.string("resultType", "complete");
  if (kind == ResultKind::kList) framed.raw("ttlMs", "0").string("cacheScope", cache_scope.value_or("private"));
  return framed.text();
}

}  // namespace ostrel::mcp
