/*
 * Moves the workspace, document and payload out of the tool request. Every other EditCanvas member
 * takes its default, and the argument is left moved-from.
 */
#include "edit/tool_requests.h"

#include <utility>

namespace ostrel::edit {

EditCanvas into_edit(DrawPen pen) {
  return EditCanvas{
      .workspace_id = std::move(pen.workspace_id),
      .document_id = std::move(pen.document_id),
      .strokes = std::move(pen.strokes),
  };
}

EditCanvas into_edit(ImportMedia request) {
  return EditCanvas{
      .workspace_id = std::move(request.workspace_id),
      .document_id = std::move(request.document_id),
      .media = std::move(request.media),
  };
}

}  // namespace ostrel::edit
