/*
 * Checks validate_media against its limits: at most 20 items, a non-empty file path of up to 4096
 * bytes, a caption of up to 2000 UTF-8 bytes, coordinates that are finite and within plus or minus
 * 1,000,000, and a size whose sides are finite and in (0, 20000]. Each case starts from one valid
 * item, changes one field and compares the text that outcome gives. That way one string comparison
 * covers both success and the exact error message.
 */
#include "media/validate_media.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::media {
namespace {

// Passes every check, so a case that changes one field tests that field alone.
Media item() { return Media{.id = "m", .file_path = "a.png", .position = {0, 0}}; }

std::string outcome(const std::vector<Media>& media) {
  const auto checked = validate_media(media);
  return checked ? "ok" : checked.error().message();
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kCoordinates = "Canvas coordinates must be finite and within +/-1,000,000";
const std::string kExtents = "Canvas width/height must be finite and in (0,20000]";

// Twenty copies pass and twenty-one fail, so the count limit is inclusive.
TEST(ValidateMedia, CountsItemsUpToTwenty) {
  EXPECT_EQ(outcome({}), "ok");
  EXPECT_EQ(outcome(std::vector<Media>(20, item())), "ok");
  EXPECT_EQ(outcome(std::vector<Media>(21, item())), "At most 20 media files per call");
}

// A caption of 1998 single bytes plus one two-byte sequence is exactly 2000 bytes and passes. 1001
// two-byte sequences make 2002 bytes and fail, so the limit counts bytes, not characters. Negative
// zero height fails like zero, while 1e-9 passes, so only the lower size bound is open.
TEST(ValidateMedia, EachLimitAtItsBoundaryAndOnePast) {
  struct Case {
    std::string name;
    void (*change)(Media&);
    std::string expected;
  };
  const Case cases[] = {
      {"empty path", [](Media& m) { m.file_path = ""; }, "Invalid media filePath"},
      {"4096-byte path", [](Media& m) { m.file_path = std::string(4096, 'p'); }, "ok"},
      {"4097-byte path", [](Media& m) { m.file_path = std::string(4097, 'p'); }, "Invalid media filePath"},
      {"2000-byte caption", [](Media& m) { m.caption = std::string(2000, 'c'); }, "ok"},
      {"2001-byte caption", [](Media& m) { m.caption = std::string(2001, 'c'); },
       "Media caption must be at most 2000 UTF-8 bytes"},
      {"1998 bytes and a two-byte letter", [](Media& m) { m.caption = std::string(1998, 'c') + "\xC3\xA9"; }, "ok"},
      {"two-byte letters past the limit", [](Media& m) { for (int i = 0; i < 1001; ++i) m.caption += "\xC3\xA9"; },
       "Media caption must be at most 2000 UTF-8 bytes"},
      {"corner coordinates", [](Media& m) { m.position = {1'000'000, -1'000'000}; }, "ok"},
      {"x past the limit", [](Media& m) { m.position = {1'000'000.5, 0}; }, kCoordinates},
      {"infinite y", [](Media& m) { m.position = {0, -kInf}; }, kCoordinates},
      {"NaN x", [](Media& m) { m.position = {kNaN, 0}; }, kCoordinates},
      {"largest size", [](Media& m) { m.size = {{20'000, 20'000}}; }, "ok"},
      {"tiny size", [](Media& m) { m.size = {{1e-9, 1e-9}}; }, "ok"},
      {"zero width", [](Media& m) { m.size = {{0, 10}}; }, kExtents},
      {"negative zero height", [](Media& m) { m.size = {{10, -0.0}}; }, kExtents},
      {"height past the limit", [](Media& m) { m.size = {{10, 20'000.001}}; }, kExtents},
      {"NaN width", [](Media& m) { m.size = {{kNaN, 10}}; }, kExtents},
  };
  for (const auto& c : cases) {
    Media m = item();
    c.change(m);
    EXPECT_EQ(outcome({m}), c.expected) << c.name;
  }
}

// Clearing one fault at a time shows the check order: path, caption, position, size. The two-item
// check shows that the first item's fault wins even though its check comes later in that order.
TEST(ValidateMedia, ReportsTheFirstFaultInCheckOrder) {
  Media everything_wrong = item();
  everything_wrong.file_path = "";
  everything_wrong.caption = std::string(2001, 'c');
  everything_wrong.position = {kInf, 0};
  everything_wrong.size = {{0, 0}};
  EXPECT_EQ(outcome({everything_wrong}), "Invalid media filePath");
  everything_wrong.file_path = "a";
  EXPECT_EQ(outcome({everything_wrong}), "Media caption must be at most 2000 UTF-8 bytes");
  everything_wrong.caption = "";
  EXPECT_EQ(outcome({everything_wrong}), kCoordinates);
  everything_wrong.position = {0, 0};
  EXPECT_EQ(outcome({everything_wrong}), kExtents);

  Media bad_size = item();
  bad_size.size = {{0, 0}};
  Media bad_path = item();
  bad_path.file_path = "";
  EXPECT_EQ(outcome({bad_size, bad_path}), kExtents) << "items are checked in request order";
}

}  // namespace
}  // namespace ostrel::media
