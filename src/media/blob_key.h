// The content key of a media file: the SHA-256 of its bytes in unpadded base64url. The
// same bytes always give the same key, which names the file's row in the blobs table.

#ifndef OSTREL_MEDIA_BLOB_KEY_H_
#define OSTREL_MEDIA_BLOB_KEY_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace ostrel::media {

// Every key has this many characters, each a letter, a digit, "-" or "_".
inline constexpr size_t kBlobKeyLength = 43;

std::string blob_key(std::span<const uint8_t> bytes);

}  // namespace ostrel::media

#endif  // OSTREL_MEDIA_BLOB_KEY_H_
