#include "media/image_header.h"

#include <algorithm>
#include <array>

namespace ostrel::media {
namespace {

using Bytes = std::span<const uint8_t>;

constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::array<uint8_t, 3> kJpegSignature = {0xFF, 0xD8, 0xFF};

bool has_at(Bytes bytes, size_t offset, std::span<const uint8_t> expected) {
  return offset <= bytes.size() && expected.size() <= bytes.size() - offset &&
         std::equal(expected.begin(), expected.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

bool has_at(Bytes bytes, size_t offset, std::string_view expected) {
  return has_at(bytes, offset,
                std::span(reinterpret_cast<const uint8_t*>(expected.data()), expected.size()));
}

// REQUIRES: offset + 2, 3 or 4 <= bytes.size().
uint32_t big_endian16(Bytes bytes, size_t offset) { return uint32_t{bytes[offset]} << 8 | bytes[offset + 1]; }
uint32_t big_endian32(Bytes bytes, size_t offset) {
  return big_endian16(bytes, offset) << 16 | big_endian16(bytes, offset + 2);
}
uint32_t little_endian16(Bytes bytes, size_t offset) { return bytes[offset] | uint32_t{bytes[offset + 1]} << 8; }
uint32_t little_endian24(Bytes bytes, size_t offset) {
  return little_endian16(bytes, offset) | uint32_t{bytes[offset + 2]} << 16;
}
uint32_t little_endian32(Bytes bytes, size_t offset) {
  return little_endian24(bytes, offset) | uint32_t{bytes[offset + 3]} << 24;
}

// Signature, chunk length, "IHDR", then width and height as 32-bit big-endian numbers.
Result<ImageSize> png_size(Bytes bytes) {
  if (bytes.size() < 24) return fail("PNG header is cut short");
  if (!has_at(bytes, 12, "IHDR")) return fail("PNG does not begin with an IHDR chunk");
  return ImageSize{big_endian32(bytes, 16), big_endian32(bytes, 20)};
}

// Start-of-frame markers: C0 to CF without C4 (Huffman tables), C8 (reserved) and CC
// (arithmetic coding conditions). C0 is baseline, C2 progressive.
bool is_start_of_frame(uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers that stand alone, without a length: TEM, RST0 to RST7 and SOI.
bool stands_alone(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8); }

// Walks the marker segments after SOI up to the first frame header, which holds the
// precision, then height and width as 16-bit big-endian numbers.
Result<ImageSize> jpeg_size(Bytes bytes) {
  size_t pos = 2;
  for (;;) {
    if (pos >= bytes.size()) return fail("JPEG ends before its frame header");
    if (bytes[pos] != 0xFF) return fail("JPEG marker expected");
    while (pos < bytes.size() && bytes[pos] == 0xFF) ++pos;  // fill bytes
    if (pos >= bytes.size()) return fail("JPEG ends before its frame header");
    const uint8_t marker = bytes[pos++];
    if (stands_alone(marker)) continue;
    if (marker == 0xD9 || marker == 0xDA) return fail("JPEG has no frame header before its image data");
    if (bytes.size() - pos < 2) return fail("JPEG ends inside a segment length");
    const uint32_t length = big_endian16(bytes, pos);
    if (length < 2) return fail("JPEG segment length is too small");
    if (is_start_of_frame(marker)) {
      if (length < 7 || bytes.size() - pos < 7) return fail("JPEG frame header is cut short");
      return ImageSize{big_endian16(bytes, pos + 5), big_endian16(bytes, pos + 3)};
    }
    pos += length;
  }
}

// "GIF87a" or "GIF89a", then the logical screen's width and height, 16-bit little-endian.
Result<ImageSize> gif_size(Bytes bytes) {
  if (bytes.size() < 10) return fail("GIF header is cut short");
  return ImageSize{little_endian16(bytes, 6), little_endian16(bytes, 8)};
}

// "RIFF", size, "WEBP", then the first chunk's tag at 12 and its payload at 20.
Result<ImageSize> webp_size(Bytes bytes) {
  if (bytes.size() < 16) return fail("WebP header is cut short");
  if (has_at(bytes, 12, "VP8 ")) {
    // Lossy: a 3-byte frame tag, the start code 9D 01 2A, then 14-bit width and height
    // (the top two bits are the scale).
    if (bytes.size() < 30) return fail("WebP VP8 frame header is cut short");
    if (!has_at(bytes, 23, std::array<uint8_t, 3>{0x9D, 0x01, 0x2A})) return fail("WebP VP8 start code missing");
    return ImageSize{little_endian16(bytes, 26) & 0x3FFF, little_endian16(bytes, 28) & 0x3FFF};
  }
  if (has_at(bytes, 12, "VP8L")) {
    // Lossless: the signature 2F, then width - 1 and height - 1 in 14 bits each.
    if (bytes.size() < 25) return fail("WebP VP8L header is cut short");
    if (bytes[20] != 0x2F) return fail("WebP VP8L signature missing");
    const uint32_t bits = little_endian32(bytes, 21);
    return ImageSize{(bits & 0x3FFF) + 1, (bits >> 14 & 0x3FFF) + 1};
  }
  if (has_at(bytes, 12, "VP8X")) {
    // Extended: flags and reserved bytes, then canvas width - 1 and height - 1 in 24 bits each.
    if (bytes.size() < 30) return fail("WebP VP8X header is cut short");
    return ImageSize{little_endian24(bytes, 24) + 1, little_endian24(bytes, 27) + 1};
  }
  return fail("WebP begins with no VP8, VP8L or VP8X chunk");
}

}  // namespace

std::optional<ImageFormat> sniff_image(std::span<const uint8_t> bytes) {
  if (has_at(bytes, 0, kPngSignature)) return ImageFormat::kPng;
  if (has_at(bytes, 0, kJpegSignature)) return ImageFormat::kJpeg;
  if (has_at(bytes, 0, "GIF87a") || has_at(bytes, 0, "GIF89a")) return ImageFormat::kGif;
  if (bytes.size() >= 12 && has_at(bytes, 0, "RIFF") && has_at(bytes, 8, "WEBP")) return ImageFormat::kWebp;
  return std::nullopt;
}

std::string_view image_mime(ImageFormat format) {
  switch (format) {
    case ImageFormat::kPng: return "image/png";
    case ImageFormat::kJpeg: return "image/jpeg";
    case ImageFormat::kGif: return "image/gif";
    case ImageFormat::kWebp: return "image/webp";
  }
  return "image/png";
}

Result<ImageSize> read_image_size(ImageFormat format, std::span<const uint8_t> bytes) {
  switch (format) {
    case ImageFormat::kPng: return png_size(bytes);
    case ImageFormat::kJpeg: return jpeg_size(bytes);
    case ImageFormat::kGif: return gif_size(bytes);
    case ImageFormat::kWebp: return webp_size(bytes);
  }
  return fail("Unknown image format");
}

}  // namespace ostrel::media
