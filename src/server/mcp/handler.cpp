/*
 * Passes a Turn's job and release to its queue when it has one, frames results by protocol
 * version, and wraps requests so handle_request answers them in a lane.
 */
#include "server/mcp/handler.h"

#include "server/mcp/protocol_version.h"

namespace ostrel::mcp {

Turn::Job Turn::wait(Job job) const {
  if (queue_) return queue_->enqueue(ticket_, std::move(job));
  return job;
}

void Turn::release() const {
  if (queue_) queue_->release(ticket_);
}

bool RequestContext::newer_protocol() const { return is_newer_protocol(protocol_version); }

std::string Result::framed_text(const RequestContext& context) const {
  // Copies the result so the const overload can reuse the consuming framing.
  return Result(*this).into_framed_text(context);
}

std::string Result::into_framed_text(const RequestContext& context) && {
  // Plain results, and requests whose version is not the newer one, get the body unchanged; a list
  // also gets ttlMs 0 and cacheScope, "private" when none is set.
  if (kind != ResultKind::kPlain && context.newer_protocol()) {
    body.string("resultType", "complete");
    if (kind == ResultKind::kList) body.raw("ttlMs", "0").string("cacheScope", cache_scope.value_or("private"));
  }
  return std::move(body).take_text();
}

Prepared ServerHandler::prepare(Request request) { return answer_in(Lane::kAtOnce, std::move(request)); }

Prepared ServerHandler::answer_in(Lane lane, Request request) {
  return Prepared{lane, [this, request = std::move(request)](RequestContext context, Reply reply) mutable {
                    handle_request(std::move(request), std::move(context), std::move(reply));
                  }};
}

}  // namespace ostrel::mcp
