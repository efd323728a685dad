/*
 * Checks decoding of Media items and of the ImportMedia request that carries them. Refusal rows
 * compare the exact first error text through decode_error. Success checks compare whole structs
 * and individual fields to pin down the defaults: automatic kind, empty caption and no size. The
 * kind enum's wire names are also checked.
 */
#include "params/media_params.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "params/decode_test_util.h"

namespace ostrel {
namespace {

using testing::DecodeCase;
using testing::decode_error;
using testing::decode_text;

// kind accepts either a string or a map, so null is refused with both forms named. Variant names
// are matched case-sensitively, so Image is refused. size has no range check, so [-1, 1e9] is
// accepted. In the array form, kind and caption may be left off after the size slot, but a seventh
// element is refused.
TEST(MediaDecoding, RefusesFaultyItemsWithTheFirstFailure) {
  const DecodeCase cases[] = {
      {R"({"id": "m", "filePath": "a.png", "position": [0, 0], "kind": null})",
       "invalid type: null, expected string or map"},
      {R"({"id": "m", "filePath": "a.png", "position": [0, 0], "kind": "png"})",
       "unknown variant `png`, expected one of `auto`, `image`, `attachment`"},
      {R"({"id": "m", "filePath": "a.png", "position": [0, 0], "kind": "Image"})",
       "unknown variant `Image`, expected one of `auto`, `image`, `attachment`"},
      {R"({"id": "m", "filePath": "a.png", "position": [0, 0], "caption": null})",
       "invalid type: null, expected a string"},
      {R"({"id": "m", "filePath": "a.png", "position": [0, 0], "name": "x"})",
       "unknown field `name`, expected one of `id`, `filePath`, `position`, `size`, `kind`, `caption`"},
      {R"({"id": "m", "filePath": "a.png", "position": [0, 0, 0]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"id": "m", "filePath": "a.png"})", "missing field `position`"},
      {R"({"id": "m", "filePath": "a.png", "position": [0, 0], "size": [-1, 1e9]})", "ok"},
      {R"(["m", "a.png", [0, 0], null])", "ok"},
      {R"(["m", "a.png", [0, 0]])", "invalid length 3, expected struct Media with 6 elements"},
      {R"(["m", "a.png", [0, 0], null, "auto", "", 1])", "invalid length 7, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct Media"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error<Media>(c.input), c.expected) << c.input;
}

// position is the only required field besides id and filePath. An absent size and a null size both
// give std::nullopt, so all three inputs decode equal to plain.
TEST(MediaDecoding, DefaultsApplyAndNullSizeIsNoSize) {
  const Media plain = decode_text<Media>(R"({"id": "m", "filePath": "a.png", "position": [1, 2]})").value();
  EXPECT_EQ(plain, (Media{.id = "m", .file_path = "a.png", .position = {1, 2}}));
  EXPECT_EQ(plain.kind, Kind::kAuto);
  EXPECT_EQ(plain.caption, "");
  EXPECT_EQ(plain.size, std::nullopt);
  EXPECT_EQ(decode_text<Media>(R"({"id": "m", "filePath": "a.png", "position": [1, 2], "size": null})").value(), plain);
  EXPECT_EQ(decode_text<Media>(R"(["m", "a.png", [1, 2], null])").value(), plain);
  // A kind given in map form, {"image": null}, decodes the same as its string name. Pair{3, 4}
  // fills the optional size.
  EXPECT_EQ(decode_text<Media>(R"({"id": "m", "filePath": "a.png", "position": [1, 2], "kind": {"image": null},
                                   "size": [3, 4], "caption": "c"})")
                .value(),
            (Media{"m", "a.png", {1, 2}, Pair{3, 4}, Kind::kImage, "c"}));
  // wire_name gives the lowercase name used in JSON, matching the names listed in the
  // unknown-variant message.
  EXPECT_EQ(wire_name(Kind::kAttachment), "attachment");
}

// In {}, workspaceId is the missing field named first. media is required and may be empty, but it
// may not be null.
TEST(ImportMediaDecoding, NeedsItsThreeFields) {
  const auto error = [](std::string_view arguments) {
    const auto decoded = decode_parameters<ImportMedia>(nlohmann::json::parse(arguments));
    return decoded ? std::string("ok") : decoded.error();
  };
  const DecodeCase cases[] = {
      {"{}", "missing field `workspaceId`"},
      {R"({"workspaceId": "w", "documentId": "d"})", "missing field `media`"},
      {R"({"workspaceId": "w", "documentId": "d", "media": []})", "ok"},
      {R"({"workspaceId": "w", "documentId": "d", "media": null})", "invalid type: null, expected a sequence"},
      {R"({"workspaceId": "w", "documentId": "d", "media": [], "kind": "image"})",
       "unknown field `kind`, expected one of `workspaceId`, `documentId`, `media`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error(c.input), c.expected) << c.input;
  // A four-element media item takes default kind and caption. Its position [0, 0] equals the Pair
  // a designated initializer leaves at its default.
  EXPECT_EQ(decode_parameters<ImportMedia>(
                nlohmann::json::parse(R"({"workspaceId": "w", "documentId": "d", "media": [["m", "f", [0, 0], null]]})"))
                .value(),
            (ImportMedia{"w", "d", {Media{.id = "m", .file_path = "f"}}}));
}

}  // namespace
}  // namespace ostrel
