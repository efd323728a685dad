#include "media/import_media.h"

namespace ostrel::media {

EditCanvas into_edit(ImportMedia request) {
  return EditCanvas{
      .workspace_id = std::move(request.workspace_id),
      .document_id = std::move(request.document_id),
      .media = std::move(request.media),
  };
}

}  // namespace ostrel::media
