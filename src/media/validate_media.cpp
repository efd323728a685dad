/*
 * Checks media items without reading files and returns the first failure. It checks the item
 * count, then for each item its path length, caption length, every position coordinate and, when
 * present, every size extent through the canvas checks.
 */
#include "media/validate_media.h"

#include "canvas/canvas_limits.h"
#include "params/limits.h"

namespace ostrel::media {

Result<void> validate_media(const std::vector<Media>& media) {
  if (media.size() > limits::kMediaFilesMax) {
    return fail("At most " OSTREL_TEXT(OSTREL_MEDIA_FILES_MAX) " media files per call");
  }
  for (const Media& item : media) {
    // Lengths count bytes of the text as received.
    if (item.file_path.empty() || item.file_path.size() > limits::kMediaPathMaxBytes) {
      return fail("Invalid media filePath");
    }
    if (item.caption.size() > limits::kMediaCaptionMaxBytes) {
      return fail("Media caption must be at most " OSTREL_TEXT(OSTREL_MEDIA_CAPTION_MAX_BYTES) " UTF-8 bytes");
    }
    for (const double coordinate : item.position) {
      if (auto checked = canvas::check_coordinate(coordinate); !checked) return checked;
    }
    if (item.size) {
      for (const double extent : *item.size) {
        if (auto checked = canvas::check_extent(extent); !checked) return checked;
      }
    }
  }
  return {};
}

}  // namespace ostrel::media
