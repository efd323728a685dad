#include "server/mcp/handler.h"

#include "server/mcp/protocol_version.h"

namespace ostrel::mcp {

void WriteTurn::take(Start start) const {
  if (line_) {
    line_->take_turn(ticket_, std::move(start));
  } else {
    start();
  }
}

bool RequestContext::newer_protocol() const { return is_newer_protocol(protocol_version); }

std::string Result::framed_text(const RequestContext& context) const {
  return Result(*this).into_framed_text(context);
}

std::string Result::into_framed_text(const RequestContext& context) && {
  if (kind != ResultKind::kPlain && context.newer_protocol()) {
    body.string("resultType", "complete");
    if (kind == ResultKind::kList) body.raw("ttlMs", "0").string("cacheScope", cache_scope.value_or("private"));
  }
  return std::move(body).take_text();
}

Weight ServerHandler::weigh(const Request&) const { return Weight::kLight; }

}  // namespace ostrel::mcp
