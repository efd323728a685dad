// Helpers of the update tests: hex bytes, the wire pieces of hand-made updates,
// documents with fixed client ids, applying bytes, reading a root text back by
// walking its items, and the update blobs of the shared fixture databases.

#ifndef TESTS_CRDT_UPDATE_TEST_SUPPORT_H_
#define TESTS_CRDT_UPDATE_TEST_SUPPORT_H_

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <unistd.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "crdt/doc.h"
#include "crdt/store.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "crdt/update.h"
#include "crdt/updates/decoder.h"
#include "crdt/updates/encoder.h"

namespace crdt::testing {

using Bytes = std::vector<uint8_t>;

// Bytes from hex digits; spaces are ignored.
inline Bytes hex(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits.push_back(c);
  }
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  Bytes out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(nibble(digits[i]) * 16 + nibble(digits[i + 1])));
  }
  return out;
}

inline std::string to_hex(const Bytes& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// The hex digits of text in the form to_hex writes (upper case, no spaces).
inline std::string spaced_free(std::string_view text) { return to_hex(hex(text)); }

inline ClientID client(uint64_t n) { return ClientID::from_number(n); }

// A document whose own client number is n.
inline Doc doc_with_client(uint64_t n, bool skip_gc = false) {
  Options options = Options::with_random_ids();
  options.client_id = client(n);
  options.skip_gc = skip_gc;
  return Doc(std::move(options));
}

// The wire pieces of a hand-made update.
struct Wire {
  EncoderV1 out;

  Wire& u(uint64_t value) {
    out.write_varuint(value);
    return *this;
  }
  Wire& section(uint32_t blocks, uint64_t client_number, uint32_t clock) {
    return u(blocks).u(client_number).u(clock);
  }
  Wire& id(uint64_t client_number, uint32_t clock) { return u(client_number).u(clock); }
  // A string item: under root "t" when it has no origins.
  Wire& text(std::optional<ID> origin, std::optional<ID> right_origin, std::string_view chars,
             std::string_view root = "t") {
    uint8_t info = 4 | (origin ? 0x80 : 0) | (right_origin ? 0x40 : 0);
    out.write_u8(info);
    if (origin) id(origin->client.number(), origin->clock);
    if (right_origin) id(right_origin->client.number(), right_origin->clock);
    if (!origin && !right_origin) {
      u(1);
      out.write_string(root);
    }
    out.write_string(chars);
    return *this;
  }
  Wire& gc(uint32_t len) {
    out.write_u8(0);
    return u(len);
  }
  Wire& skip(uint32_t len) {
    out.write_u8(10);
    return u(len);
  }
  // A delete set of one client with the given (clock, length) ranges.
  Wire& deletes(uint64_t client_number, std::vector<std::pair<uint32_t, uint32_t>> ranges) {
    u(1).u(client_number).u(ranges.size());
    for (auto [clock, len] : ranges) u(clock).u(len);
    return *this;
  }
  Wire& no_deletes() { return u(0); }
  Bytes bytes() const { return out.bytes(); }
};

inline encoding::read::Result<Update> decode(const Bytes& bytes) { return Update::decode_v1(bytes); }

// Decodes and applies one update in its own write transaction. A decode error
// is returned as its display text, an apply error likewise.
inline std::expected<void, std::string> apply_bytes(const Doc& doc, const Bytes& bytes) {
  auto update = Update::decode_v1(bytes);
  if (!update) return std::unexpected(update.error().to_string());
  TransactionMut txn = doc.transact_mut();
  auto applied = txn.apply_update(std::move(*update));
  if (!applied) return std::unexpected(applied.error().to_string());
  return {};
}

inline bool has_pending(const Doc& doc) {
  Transaction txn = doc.transact();
  return txn.store().pending_blocks.has_value() || txn.store().pending_deletes.has_value();
}

// The live text of a root sequence, read straight from its items.
inline std::string root_text(const Doc& doc, std::string_view name = "t") {
  Transaction txn = doc.transact();
  BranchPtr root = txn.store().get_root_type(name);
  std::string out;
  if (root == nullptr) return out;
  for (ItemPtr item = root->start; item != nullptr; item = item->right) {
    if (item->is_deleted()) continue;
    if (std::optional<std::string_view> s = item->content.as_string()) out += *s;
  }
  return out;
}

inline Bytes encode_all(const Doc& doc, const StateVector& sv = StateVector()) {
  Transaction txn = doc.transact();
  return encode_state_diff_v1(txn, sv);
}

// The data blobs of a document in a fixture workspace: the snapshot first, then
// the update rows by time. The database is copied to a temporary folder first.
inline std::vector<Bytes> fixture_blobs(const std::string& preset, const std::string& workspace,
                                        const std::string& doc_id) {
  namespace fs = std::filesystem;
  fs::path source = fs::path(OSTREL_FIXTURES_DIR) / preset / "workspaces" / "local" /
                    workspace / "storage.db";
  fs::path dir = fs::temp_directory_path() / ("update-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path copy = dir / (preset + "-" + workspace + ".db");
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    throw std::runtime_error("cannot open fixture copy");
  }
  std::vector<Bytes> blobs;
  const char* queries[] = {"SELECT data FROM snapshots WHERE doc_id = ?1",
                           "SELECT data FROM updates WHERE doc_id = ?1 ORDER BY created_at"};
  for (const char* sql : queries) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, doc_id.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 0));
      blobs.emplace_back(p, p + sqlite3_column_bytes(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  fs::remove_all(dir);
  return blobs;
}

}  // namespace crdt::testing

#endif  // TESTS_CRDT_UPDATE_TEST_SUPPORT_H_
