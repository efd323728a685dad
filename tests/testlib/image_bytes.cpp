/*
 * Builds the smallest byte files that carry an image's width and height in the headers of PNG,
 * JPEG, GIF and three WebP forms. Small writers append numbers big- or little-endian to a
 * FileBytes, filler pads the places no reader checks, and riff_webp wraps a WebP chunk in its
 * container.
 */
#include "testlib/image_bytes.h"

#include <initializer_list>
#include <string_view>

namespace ostrel::testlib {
namespace {

// Byte by byte: GCC 12 reports false overflows for range inserts into a short vector.
void put(FileBytes& out, std::string_view text) {
  for (char c : text) out.push_back(static_cast<uint8_t>(c));
}
void put_bytes(FileBytes& out, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) out.push_back(b);
}
// Big-endian: the high byte goes first, so 0x1234 is written as 0x12, 0x34.
void put_be16(FileBytes& out, uint32_t v) { put_bytes(out, {uint8_t(v >> 8), uint8_t(v)}); }
void put_be32(FileBytes& out, uint32_t v) {
  put_be16(out, v >> 16);
  put_be16(out, v & 0xFFFF);
}
// Little-endian: the low byte goes first, so 0x1234 is written as 0x34, 0x12.
void put_le16(FileBytes& out, uint32_t v) { put_bytes(out, {uint8_t(v), uint8_t(v >> 8)}); }
void put_le24(FileBytes& out, uint32_t v) { put_bytes(out, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16)}); }
void put_le32(FileBytes& out, uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}
void filler(FileBytes& out, size_t n) { out.insert(out.end(), n, 0x5A); }

// RIFF, its size, WEBP, then one chunk with `tag` and `payload`.
FileBytes riff_webp(std::string_view tag, const FileBytes& payload) {
  FileBytes out;
  put(out, "RIFF");
  // The size counts "WEBP" plus the chunk's tag and length field, 4 + 4 + 4 = 12, plus the
  // payload; a 14-byte payload gives 26.
  put_le32(out, static_cast<uint32_t>(4 + 8 + payload.size()));
  put(out, "WEBP");
  put(out, tag);
  put_le32(out, static_cast<uint32_t>(payload.size()));
  for (uint8_t b : payload) out.push_back(b);
  return out;
}

}  // namespace

FileBytes png_bytes(uint32_t width, uint32_t height) {
  FileBytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The header chunk's length counts width 4, height 4 and the five bytes below: 13.
  put_be32(out, 13);
  put(out, "IHDR");
  put_be32(out, width);
  put_be32(out, height);
  put_bytes(out, {8, 6, 0, 0, 0});  // depth, RGBA, compression, filter, interlace
  filler(out, 4);                          // CRC, not checked
  return out;
}

FileBytes jpeg_bytes(uint16_t width, uint16_t height, uint8_t frame_marker) {
  FileBytes out = {0xFF, 0xD8};
  put_bytes(out, {0xFF, 0xE0});
  // Each segment length counts its own two bytes: 16 is 2 plus the 14 bytes after it, and 67 is 2
  // plus the 65 filler bytes.
  put_be16(out, 16);
  put(out, std::string_view("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
  put_bytes(out, {0xFF, 0xDB});
  put_be16(out, 67);
  filler(out, 65);
  put_bytes(out, {0xFF, 0xFF, 0xFF, frame_marker});
  // 17 is 2 for the length, 1 for the byte 8, 2 each for height and width, and the 10 bytes after
  // them; note that height is written before width.
  put_be16(out, 17);
  out.push_back(8);
  put_be16(out, height);
  put_be16(out, width);
  put_bytes(out, {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
  put_bytes(out, {0xFF, 0xDA});
  // 12 is the length's own 2 bytes plus the 10 filler bytes.
  put_be16(out, 12);
  filler(out, 10);
  return out;
}

FileBytes gif_bytes(uint16_t width, uint16_t height) {
  FileBytes out;
  put(out, "GIF89a");
  // Width and height follow the six-byte signature, little-endian, width first.
  put_le16(out, width);
  put_le16(out, height);
  put_bytes(out, {0xF7, 0, 0});
  filler(out, 8);
  return out;
}

FileBytes webp_vp8_bytes(uint16_t width, uint16_t height) {
  FileBytes payload = {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A};  // key frame tag, start code
  put_le16(payload, width);
  put_le16(payload, height);
  filler(payload, 8);
  return riff_webp("VP8 ", payload);
}

FileBytes webp_vp8l_bytes(uint32_t width, uint32_t height) {
  FileBytes payload = {0x2F};
  // Width minus one fills the low 14 bits and height minus one the bits above; width 100 and
  // height 50 give 99 | 49 << 14 = 802915.
  put_le32(payload, (width - 1) | (height - 1) << 14);
  filler(payload, 7);
  return riff_webp("VP8L", payload);
}

FileBytes webp_vp8x_bytes(uint32_t width, uint32_t height) {
  FileBytes payload = {0x10, 0, 0, 0};
  // Each side is stored minus one in three little-endian bytes.
  put_le24(payload, width - 1);
  put_le24(payload, height - 1);
  FileBytes out = riff_webp("VP8X", payload);
  // These 8 bytes come after the chunk and fall outside the size that riff_webp wrote.
  filler(out, 8);
  return out;
}

}  // namespace ostrel::testlib
