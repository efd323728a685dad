// Raster images recognised by their first bytes, and their pixel size read from the
// header alone. The bytes come from the user's files: every read stays inside them.

#ifndef OSTREL_MEDIA_IMAGE_HEADER_H_
#define OSTREL_MEDIA_IMAGE_HEADER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "support/error.h"

namespace ostrel::media {

enum class ImageFormat { kPng, kJpeg, kGif, kWebp };

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;

  bool operator==(const ImageSize&) const = default;
};

// The format whose signature `bytes` begins with (PNG, JPEG, GIF, WebP tested in that
// order); none for any other content.
std::optional<ImageFormat> sniff_image(std::span<const uint8_t> bytes);

// "image/png", "image/jpeg", "image/gif" or "image/webp".
std::string_view image_mime(ImageFormat format);

// The pixel size that the header of an image of `format` declares; an error naming
// what is missing when the header is cut short or not of a known form. The size may be
// zero: judging it is the caller's business.
Result<ImageSize> read_image_size(ImageFormat format, std::span<const uint8_t> bytes);

}  // namespace ostrel::media

#endif  // OSTREL_MEDIA_IMAGE_HEADER_H_
