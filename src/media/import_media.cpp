/*
 * Turns a consumed ImportMedia request into a canvas edit carrying only its workspace, document
 * and media.
 */
#include "canvas/canvas_params.h"
#include "media/media_params.h"

namespace ostrel {

EditCanvas ImportMedia::into_edit() && {
  EditCanvas edit;
  edit.workspace_id = std::move(workspace_id);
  edit.document_id = std::move(document_id);
  edit.media = std::move(media);
  return edit;
}

}  // namespace ostrel
