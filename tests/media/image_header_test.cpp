/*
 * Tests the image header reader. sniff_image picks a format from the leading signature bytes
 * alone. read_image_size pulls width and height from a format's header, or returns an error whose
 * chain is the message. image_mime names each format. Header bytes come from testlib's builders,
 * and size_or_error folds both outcomes into one string so a table row can expect either.
 */
#include "media/image_header.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "testlib/image_bytes.h"

namespace ostrel::media {
namespace {

using testlib::FileBytes;
using namespace std::string_view_literals;

// Header bytes of one format and what reading them gives: a size or an error.
struct HeaderCase {
  std::string name;
  ImageFormat format;
  FileBytes bytes;
  // Either "WIDTHxHEIGHT" for a header that reads, or the exact error chain for one that fails.
  std::string expected;
};

FileBytes bytes_of(std::string_view text) { return FileBytes(text.begin(), text.end()); }

// A success becomes width, "x", height, so 1280 and 960 give "1280x960". A failure becomes its
// error chain, so one string compare covers both outcomes.
std::string size_or_error(ImageFormat format, const FileBytes& bytes) {
  auto size = read_image_size(format, bytes);
  if (!size) return size.error().chain();
  return std::to_string(size->width) + "x" + std::to_string(size->height);
}

TEST(ImageHeader, SniffsFormatsByTheirSignatureOnly) {
  // Each signature is tried whole and one byte short, and the short form gives nullopt. So do a
  // RIFF container of another type, an unknown GIF version, plain text and empty input.
  const struct {
    std::string name;
    FileBytes bytes;
    std::optional<ImageFormat> expected;
  } cases[] = {
      {"png", testlib::png_bytes(1, 1), ImageFormat::kPng},
      {"png signature alone", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, ImageFormat::kPng},
      {"png signature cut", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, std::nullopt},
      {"jpeg three bytes", {0xFF, 0xD8, 0xFF}, ImageFormat::kJpeg},
      {"jpeg two bytes", {0xFF, 0xD8}, std::nullopt},
      {"gif87a", bytes_of("GIF87a"), ImageFormat::kGif},
      {"gif89a", bytes_of("GIF89a"), ImageFormat::kGif},
      {"gif88a", bytes_of("GIF88a"), std::nullopt},
      {"webp", bytes_of("RIFF\0\0\0\0WEBP"sv), ImageFormat::kWebp},
      {"riff wave", bytes_of("RIFF\0\0\0\0WAVEfmt "sv), std::nullopt},
      {"webp cut", bytes_of("RIFF\0\0\0\0WEB"sv), std::nullopt},
      {"text", bytes_of("hello, world"), std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_image(c.bytes), c.expected) << c.name;
}

TEST(ImageHeader, ReadsThePixelSizeOfEveryFormAndVariant) {
  // The rows reach the size fields' extremes: a PNG width above 16 bits, a JPEG height of 65535
  // and a VP8X width of 1 << 24 = 16777216. The VP8 rows set the top two bits of each 16-bit value
  // and expect only the low 14 bits, so 0xC000 | 100 reads as 100 and 0x4000 | 50 as 50.
  const HeaderCase cases[] = {
      {"png", ImageFormat::kPng, testlib::png_bytes(1280, 960), "1280x960"},
      {"png large", ImageFormat::kPng, testlib::png_bytes(70000, 3), "70000x3"},
      {"jpeg baseline", ImageFormat::kJpeg, testlib::jpeg_bytes(640, 427), "640x427"},
      {"jpeg progressive", ImageFormat::kJpeg, testlib::jpeg_bytes(300, 2000, 0xC2), "300x2000"},
      {"jpeg extended", ImageFormat::kJpeg, testlib::jpeg_bytes(17, 65535, 0xC1), "17x65535"},
      {"jpeg lossless", ImageFormat::kJpeg, testlib::jpeg_bytes(5, 6, 0xC3), "5x6"},
      {"gif", ImageFormat::kGif, testlib::gif_bytes(320, 200), "320x200"},
      {"webp vp8", ImageFormat::kWebp, testlib::webp_vp8_bytes(550, 368), "550x368"},
      {"webp vp8 scale bits ignored", ImageFormat::kWebp, testlib::webp_vp8_bytes(0xC000 | 100, 0x4000 | 50),
       "100x50"},
      {"webp vp8l", ImageFormat::kWebp, testlib::webp_vp8l_bytes(16384, 1), "16384x1"},
      {"webp vp8x", ImageFormat::kWebp, testlib::webp_vp8x_bytes(20000, 5000), "20000x5000"},
      {"webp vp8x widest", ImageFormat::kWebp, testlib::webp_vp8x_bytes(1 << 24, 1), "16777216x1"},
  };
  for (const auto& c : cases) EXPECT_EQ(size_or_error(c.format, c.bytes), c.expected) << c.name;
}

TEST(ImageHeader, JpegSkipsStandaloneMarkersAndSegmentsBeforeTheFrame) {
  // SOI, RST0 and TEM stand alone; a comment segment follows; then the frame.
  const FileBytes bytes = {0xFF, 0xD8, 0xFF, 0xD0, 0xFF, 0x01, 0xFF, 0xFE, 0x00, 0x04, 'h', 'i',
                           0xFF, 0xC2, 0x00, 0x0B, 0x08, 0x00, 0x02, 0x00, 0x03, 0x01, 0x01, 0x11, 0x00};
  // The expected "3x2" shows that the reader reached the frame after stepping over every
  // standalone marker and the comment segment.
  EXPECT_EQ(size_or_error(ImageFormat::kJpeg, bytes), "3x2");
}

// Every header cut short at every length reads nothing past its end and fails; the
// sanitizer builds catch a read past the buffer.
TEST(ImageHeader, EveryCutHeaderFailsInsideItsBytes) {
  const struct {
    ImageFormat format;
    FileBytes bytes;
    size_t needed;  // the shortest prefix that reads
  } cases[] = {
      {ImageFormat::kPng, testlib::png_bytes(3, 4), 24},
      {ImageFormat::kJpeg, testlib::jpeg_bytes(3, 4), 2 + 18 + 69 + 2 + 9},
      {ImageFormat::kGif, testlib::gif_bytes(3, 4), 10},
      {ImageFormat::kWebp, testlib::webp_vp8_bytes(3, 4), 30},
      {ImageFormat::kWebp, testlib::webp_vp8l_bytes(3, 4), 25},
      {ImageFormat::kWebp, testlib::webp_vp8x_bytes(3, 4), 30},
  };
  // n runs from 0 up to the full size, so every prefix is tried, including the empty one. A prefix
  // must read exactly when it has at least `needed` bytes, which catches both a reader that
  // succeeds too early and one that fails on a complete header.
  for (const auto& c : cases) {
    for (size_t n = 0; n <= c.bytes.size(); ++n) {
      // Each cut is copied into a vector of its own, so its buffer ends exactly at n bytes and any
      // read past it lands outside the allocation.
      const FileBytes cut(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(n));
      EXPECT_EQ(read_image_size(c.format, cut).has_value(), n >= c.needed) << image_mime(c.format) << " " << n;
    }
  }
}

TEST(ImageHeader, RefusesHeadersOfUnknownForm) {
  // Each fixture starts out valid and then has a single byte overwritten, so only the field under
  // test is wrong.
  FileBytes png_without_ihdr = testlib::png_bytes(3, 4);
  png_without_ihdr[12] = 'X';
  FileBytes vp8_without_start_code = testlib::webp_vp8_bytes(3, 4);
  vp8_without_start_code[23] = 0;
  FileBytes vp8l_without_signature = testlib::webp_vp8l_bytes(3, 4);
  vp8l_without_signature[20] = 0;
  FileBytes webp_alpha_first = testlib::webp_vp8x_bytes(3, 4);
  webp_alpha_first[15] = 'Y';
  // The JPEG rows cover each way the marker walk can stop: the input ends, a scan or the end of
  // the image comes before any frame, a byte is not a marker, a segment length is too small, or a
  // frame header is shorter than it needs to be.
  const HeaderCase cases[] = {
      {"png", ImageFormat::kPng, png_without_ihdr, "PNG does not begin with an IHDR chunk"},
      {"jpeg three bytes", ImageFormat::kJpeg, {0xFF, 0xD8, 0xFF}, "JPEG ends before its frame header"},
      {"jpeg scan first", ImageFormat::kJpeg, {0xFF, 0xD8, 0xFF, 0xDA, 0, 2, 0xFF, 0xC0},
       "JPEG has no frame header before its image data"},
      {"jpeg end first", ImageFormat::kJpeg, {0xFF, 0xD8, 0xFF, 0xD9}, "JPEG has no frame header before its image data"},
      {"jpeg garbage", ImageFormat::kJpeg, {0xFF, 0xD8, 0x00}, "JPEG marker expected"},
      {"jpeg zero length", ImageFormat::kJpeg, {0xFF, 0xD8, 0xFF, 0xE0, 0, 0}, "JPEG segment length is too small"},
      {"jpeg short frame", ImageFormat::kJpeg, {0xFF, 0xD8, 0xFF, 0xC0, 0, 5, 8, 0, 1, 0, 1, 1},
       "JPEG frame header is cut short"},
      {"vp8", ImageFormat::kWebp, vp8_without_start_code, "WebP VP8 start code missing"},
      {"vp8l", ImageFormat::kWebp, vp8l_without_signature, "WebP VP8L signature missing"},
      {"other chunk", ImageFormat::kWebp, webp_alpha_first, "WebP begins with no VP8, VP8L or VP8X chunk"},
  };
  for (const auto& c : cases) EXPECT_EQ(size_or_error(c.format, c.bytes), c.expected) << c.name;
}

TEST(ImageHeader, GivesTheMimeTypeOfEachFormat) {
  // Each of the four formats maps to its own image/ type.
  EXPECT_EQ(image_mime(ImageFormat::kPng), "image/png");
  EXPECT_EQ(image_mime(ImageFormat::kJpeg), "image/jpeg");
  EXPECT_EQ(image_mime(ImageFormat::kGif), "image/gif");
  EXPECT_EQ(image_mime(ImageFormat::kWebp), "image/webp");
}

}  // namespace
}  // namespace ostrel::media
