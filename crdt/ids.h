// Identifiers of the engine: who inserted an element (ClientID) and which element
// it is (ID). Each client numbers its elements from clock 0 upwards.

#ifndef CRDT_IDS_H_
#define CRDT_IDS_H_

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace crdt {

// A 53-bit client number held with its top 11 bits set, so never 0.
class ClientID {
 public:
  static constexpr uint64_t kHighBits = 0xFFE0000000000000ULL;
  static constexpr uint64_t kNumberMask = 0x001FFFFFFFFFFFFFULL;

  // The "none" value (0); only optional IDs hold it.
  constexpr ClientID() = default;

  // Makes the id of client number n (only its low 53 bits are kept).
  static constexpr ClientID from_number(uint64_t n) {
    return ClientID((n & kNumberMask) | kHighBits);
  }
  // Wraps a raw 64-bit value as held in memory (0 stands for none).
  static constexpr ClientID from_raw(uint64_t raw) { return ClientID(raw); }

  // The client number: what is printed and what the update encoder writes.
  constexpr uint64_t number() const { return raw_ & kNumberMask; }
  constexpr uint64_t raw() const { return raw_; }
  constexpr bool is_none() const { return raw_ == 0; }

  constexpr auto operator<=>(const ClientID&) const = default;

  // Display form: the client number in decimal.
  std::string to_string() const;
  // Debug form: "ClientID(n)".
  std::string debug_string() const;

 private:
  constexpr explicit ClientID(uint64_t raw) : raw_(raw) {}
  uint64_t raw_ = 0;
};

// The id of one element: client and 32-bit clock. An optional ID is none when its
// client is 0.
struct ID {
  ClientID client;
  uint32_t clock = 0;

  constexpr ID() = default;
  constexpr ID(ClientID c, uint32_t k) : client(c), clock(k) {}

  constexpr bool is_none() const { return client.is_none(); }
  constexpr bool operator==(const ID&) const = default;
  // Orders by client, then clock.
  constexpr auto operator<=>(const ID&) const = default;

  // Display form: "<client#clock>".
  std::string to_string() const;
  // Debug form: "ID { client: ClientID(n), clock: k }".
  std::string debug_string() const;
};

// An optional ID in the room of an ID: none is client 0, which no real ClientID
// is. Items hold three of them, where std::optional would take 8 bytes more each.
class OptionalID {
 public:
  constexpr OptionalID() = default;
  constexpr OptionalID(std::nullopt_t) {}  // NOLINT
  constexpr OptionalID(ID id) : id_(id) {}  // NOLINT
  constexpr OptionalID(const std::optional<ID>& id) : id_(id ? *id : ID()) {}  // NOLINT

  constexpr bool has_value() const { return !id_.is_none(); }
  constexpr explicit operator bool() const { return has_value(); }
  // REQUIRES: has_value().
  constexpr const ID& operator*() const { return id_; }
  constexpr const ID* operator->() const { return &id_; }
  constexpr operator std::optional<ID>() const {  // NOLINT
    return has_value() ? std::optional<ID>(id_) : std::nullopt;
  }

  constexpr bool operator==(const OptionalID&) const = default;
  constexpr bool operator==(const ID& id) const { return has_value() && id_ == id; }

 private:
  [[no_unique_address]] ID id_;  // lets holders use its tail padding
};

// Hash of a client id: the id itself.
struct ClientIDHash {
  size_t operator()(ClientID c) const noexcept { return static_cast<size_t>(c.raw()); }
};

struct IDHash {
  size_t operator()(const ID& id) const noexcept {
    uint64_t h = id.client.raw() ^ (static_cast<uint64_t>(id.clock) * 0x9E3779B97F4A7C15ULL);
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

}  // namespace crdt

template <>
struct std::hash<crdt::ClientID> : crdt::ClientIDHash {};
template <>
struct std::hash<crdt::ID> : crdt::IDHash {};

#endif  // CRDT_IDS_H_
