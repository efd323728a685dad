// Preparing the media of a canvas edit: every file is found in the import folder, read
// whole, told apart as image or attachment, keyed by its content and given the
// properties and the box of the canvas block that will show it.

#ifndef OSTREL_MEDIA_PREPARE_MEDIA_H_
#define OSTREL_MEDIA_PREPARE_MEDIA_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "params/media_params.h"
#include "support/error.h"

namespace ostrel::media {

// One media entry, ready to be stored as a blob and shown as a canvas block.
struct Prepared {
  std::string block_id{};        // the Media's id
  std::string flavour{};         // "ostrel:image" or "ostrel:attachment"
  nlohmann::json props{};        // the block's properties, "xywh" included
  std::string blob_key{};        // blob_key() of bytes
  std::vector<uint8_t> bytes{};  // the whole file
  std::string mime{};
};

// One Prepared per entry of media, in order; the first failure ends the call. data_dir
// is the data directory as configured; an empty list touches no file.
Result<std::vector<Prepared>> prepare_media(const std::filesystem::path& data_dir, const std::vector<Media>& media);

// The item of an edit result's "importedMedia" list for one prepared entry:
// {"blockId", "kind", "mimeType", "sizeBytes", "sourceId"}.
nlohmann::json imported_media_item(const Prepared& prepared);

}  // namespace ostrel::media

#endif  // OSTREL_MEDIA_PREPARE_MEDIA_H_
