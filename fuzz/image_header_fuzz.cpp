// Fuzz target: arbitrary bytes read as the start of a media file. Each header reader
// runs on them whatever the signature says, so that every branch meets every kind of
// input; the buffer is exactly the input, so a read past it is caught by the
// sanitizer. A size that reads must be one the format can express.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "media/image_header.h"
#include "media/mime_type.h"

namespace {

using ostrel::media::ImageFormat;

// The largest side each format's header can state.
uint32_t largest_side(ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng: return UINT32_MAX;
    case ImageFormat::kJpeg:
    case ImageFormat::kGif: return 0xFFFF;
    case ImageFormat::kWebp: return 1 << 24;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const auto sniffed = ostrel::media::sniff_image(bytes);
  if (sniffed && ostrel::media::image_mime(*sniffed).empty()) std::abort();
  for (ImageFormat format : {ImageFormat::kPng, ImageFormat::kJpeg, ImageFormat::kGif, ImageFormat::kWebp}) {
    auto read = ostrel::media::read_image_size(format, bytes);
    if (!read) {
      if (read.error().message().empty()) std::abort();
      continue;
    }
    if (read->width > largest_side(format) || read->height > largest_side(format)) std::abort();
  }
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  if (ostrel::media::mime_by_extension(name).empty()) std::abort();
  return 0;
}
