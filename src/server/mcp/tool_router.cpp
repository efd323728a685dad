/*
 * Joins the given tools' definitions into one JSON array, in the given order, and frames it as a
 * list result carrying cache_scope.
 */
#include "server/mcp/tool_router.h"

namespace ostrel::mcp {

Result tool_list_result(const std::vector<const Tool*>& tools, std::string cache_scope) {
  std::string list = "[";
  for (const Tool* tool : tools) {
    // Once any definition is appended the size exceeds 1, so a comma precedes each one but the
    // first.
    if (list.size() > 1) list += ',';
    list += tool->definition_text();
  }
  list += ']';
  Result result;
  result.body.raw("tools", list);
  result.kind = ResultKind::kList;
  result.cache_scope = std::move(cache_scope);
  return result;
}

}  // namespace ostrel::mcp
