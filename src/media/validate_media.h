// The request-only checks of the media items of a canvas edit: how many, and the
// length, caption and placement of each. They read no file; a request that fails them
// is refused before the write gate.

#ifndef OSTREL_MEDIA_VALIDATE_MEDIA_H_
#define OSTREL_MEDIA_VALIDATE_MEDIA_H_

#include <vector>

#include "params/media_params.h"
#include "support/error.h"

namespace ostrel::media {

// At most 20 items; each with a filePath of 1 to 4096 bytes, a caption of at most 2000
// bytes, a position within the canvas coordinates and, when given, a size within the
// canvas extents. Reports the first failure, items in order.
Result<void> validate_media(const std::vector<Media>& media);

}  // namespace ostrel::media

#endif  // OSTREL_MEDIA_VALIDATE_MEDIA_H_
