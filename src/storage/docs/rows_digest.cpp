/*
 * Feeds a SHA-256 context with a snapshot flag, then each row as an 8-byte little-endian length
 * followed by its bytes. ok_ holds the first failure, so later adds do nothing and finish gives
 * none. begin resets ok_, so one hasher serves one row list after another.
 */
#include "storage/docs/rows_digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace ostrel::storage {
namespace {

// Fetched once: an implicit fetch at each start would look the algorithm up again.
const EVP_MD* sha256() {
  // A function-local static, so the fetch happens once per process even when several threads reach
  // it first.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

RowsHasher::RowsHasher() : context_(EVP_MD_CTX_new()) {}

RowsHasher::~RowsHasher() {
  EVP_MD_CTX_free(context_);
  OPENSSL_thread_stop();
}

void RowsHasher::begin(std::optional<std::span<const uint8_t>> snapshot) {
  ok_ = context_ != nullptr && sha256() != nullptr && EVP_DigestInit_ex2(context_, sha256(), nullptr) == 1;
  // The flag keeps a missing snapshot apart from an empty one: none feeds 00, while an empty
  // snapshot feeds 01 and then eight zero bytes.
  const uint8_t present = snapshot ? 1 : 0;
  add({&present, 1});
  if (snapshot) add_row(*snapshot);
}

void RowsHasher::add_update(std::span<const uint8_t> row) { add_row(row); }

void RowsHasher::add_row(std::span<const uint8_t> row) {
  std::array<uint8_t, 8> length;
  uint64_t size = row.size();
  // Little-endian, low byte first: a 300-byte row gives 2C 01 00 00 00 00 00 00.
  for (uint8_t& byte : length) {
    byte = static_cast<uint8_t>(size);
    size >>= 8;
  }
  add(length);
  add(row);
}

void RowsHasher::add(std::span<const uint8_t> bytes) {
  // An empty row adds nothing here; its zero length prefix still records it.
  if (ok_ && !bytes.empty()) ok_ = EVP_DigestUpdate(context_, bytes.data(), bytes.size()) == 1;
}

std::optional<RowsDigest> RowsHasher::finish() {
  RowsDigest digest;
  if (!ok_ || EVP_DigestFinal_ex(context_, digest.data(), nullptr) != 1) return std::nullopt;
  // A second finish gives none until begin starts a new list.
  ok_ = false;
  return digest;
}

}  // namespace ostrel::storage
