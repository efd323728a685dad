// Until the media checks of the edit validation are built into this program, the tests
// of the media import link against this stand-in, which accepts every list.

#include <vector>

#include "media/media_params.h"
#include "support/error.h"

namespace ostrel::media {

Result<void> validate_media(const std::vector<Media>&) { return {}; }

}  // namespace ostrel::media
