// Image files made in the tests and benchmarks: the few header bytes each format
// needs to declare a pixel size, followed by filler, so that no binary sample has to
// be kept.

#ifndef OSTREL_TESTS_TESTLIB_IMAGE_BYTES_H_
#define OSTREL_TESTS_TESTLIB_IMAGE_BYTES_H_

#include <cstdint>
#include <vector>

namespace ostrel::testlib {

using FileBytes = std::vector<uint8_t>;

// Signature and IHDR chunk.
FileBytes png_bytes(uint32_t width, uint32_t height);
// SOI, a JFIF APP0 and a quantisation table segment, fill bytes, then a frame header
// with `frame_marker` (0xC0 baseline, 0xC2 progressive) and the start of a scan.
FileBytes jpeg_bytes(uint16_t width, uint16_t height, uint8_t frame_marker = 0xC0);
// "GIF89a" and the logical screen descriptor.
FileBytes gif_bytes(uint16_t width, uint16_t height);
// RIFF/WEBP with a lossy "VP8 " key frame header (14-bit sizes).
FileBytes webp_vp8_bytes(uint16_t width, uint16_t height);
// RIFF/WEBP with a lossless "VP8L" header. REQUIRES: 1 <= width, height <= 16384.
FileBytes webp_vp8l_bytes(uint32_t width, uint32_t height);
// RIFF/WEBP with an extended "VP8X" header. REQUIRES: 1 <= width, height <= 2^24.
FileBytes webp_vp8x_bytes(uint32_t width, uint32_t height);

}  // namespace ostrel::testlib

#endif  // OSTREL_TESTS_TESTLIB_IMAGE_BYTES_H_
