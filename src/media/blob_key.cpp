#include "media/blob_key.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>

namespace ostrel::media {

std::string blob_key(std::span<const uint8_t> bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest;
  SHA256(bytes.data(), bytes.size(), digest.data());
  // Hashing runs on pool threads that may still be idle when the process ends; give
  // back the per-thread state OpenSSL keeps for them now rather than at thread exit.
  OPENSSL_thread_stop();
  // Standard base64 of 32 bytes: 43 characters and one "=".
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> encoded;
  EVP_EncodeBlock(encoded.data(), digest.data(), static_cast<int>(digest.size()));
  std::string key(reinterpret_cast<const char*>(encoded.data()), kBlobKeyLength);
  for (char& c : key) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return key;
}

}  // namespace ostrel::media
