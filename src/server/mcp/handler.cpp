#include "server/mcp/handler.h"

#include "server/mcp/protocol_version.h"

namespace ostrel::mcp {

void Turn::wait(Job job) const {
  if (queue_) {
    queue_->enqueue(ticket_, std::move(job));
  } else {
    job();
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

Lane ServerHandler::lane_of(const Request&) const { return Lane::kAtOnce; }

}  // namespace ostrel::mcp
