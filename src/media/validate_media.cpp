#include "media/validate_media.h"

#include "canvas/canvas_limits.h"

namespace ostrel::media {

Result<void> validate_media(const std::vector<Media>& media) {
  if (media.size() > 20) return fail("At most 20 media files per call");
  for (const Media& item : media) {
    if (item.file_path.empty() || item.file_path.size() > 4096) return fail("Invalid media filePath");
    if (item.caption.size() > 2000) return fail("Media caption must be at most 2000 UTF-8 bytes");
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
