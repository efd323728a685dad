/*
 * Checks blob_key in two ways. Known SHA-256 inputs must give their digests in unpadded base64url.
 * Random content of several sizes must always give exactly kBlobKeyLength characters, each a
 * letter, digit, '-' or '_'.
 */
#include "media/blob_key.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrel::media {
namespace {

std::vector<uint8_t> bytes_of(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(BlobKey, IsTheSha256InUnpaddedBase64url) {
  // The FIPS 180-4 examples; their standard base64 forms hold "+" and "/".
  EXPECT_EQ(blob_key(bytes_of("abc")), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  EXPECT_EQ(blob_key(bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "JI1qYdIGOLjlwCaTDD5gOaM85Flk_yFn9uzt1BnbBsE");
}

TEST(BlobKey, HasFortyThreeUrlSafeCharactersForAnyContent) {
  // The fixed seed 7 makes the random bytes the same on every run, so a failure can be reproduced.
  std::mt19937 random(7);
  // Each size gets fresh random bytes, from a single byte to well past one digest's 32 bytes; the
  // key length must not depend on the input length.
  for (size_t size : {1, 2, 3, 31, 32, 33, 1000}) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    const std::string key = blob_key(bytes);
    ASSERT_EQ(key.size(), kBlobKeyLength);
    for (char c : key) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << key;
  }
}

}  // namespace
}  // namespace ostrel::media
