// The SHA-256 digest of a document's stored rows, which stands for the rows when a
// value built from them is kept between calls: the snapshot's presence, then each
// row with its length ahead of its bytes, so that two different row lists never
// give the same input.

#ifndef OSTREL_STORAGE_DOCS_ROWS_DIGEST_H_
#define OSTREL_STORAGE_DOCS_ROWS_DIGEST_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>

struct evp_md_ctx_st;

namespace ostrel::storage {

using RowsDigest = std::array<uint8_t, 32>;

// Digests one row list after another, fed as the rows are read, without copying
// them. One hasher belongs to one thread.
class RowsHasher {
 public:
  RowsHasher();
  RowsHasher(const RowsHasher&) = delete;
  RowsHasher& operator=(const RowsHasher&) = delete;
  // Also gives back the state OpenSSL keeps for this thread: pool threads may still
  // be idle when the process ends.
  ~RowsHasher();

  // Starts a row list with its snapshot, or with none.
  void begin(std::optional<std::span<const uint8_t>> snapshot);
  // REQUIRES: begin was called. The next update row.
  void add_update(std::span<const uint8_t> row);
  // The digest of the list begun last; none when OpenSSL failed (out of memory).
  std::optional<RowsDigest> finish();

 private:
  void add_row(std::span<const uint8_t> row);  // its length, then its bytes
  void add(std::span<const uint8_t> bytes);

  evp_md_ctx_st* context_;
  bool ok_ = false;
};

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_DOCS_ROWS_DIGEST_H_
