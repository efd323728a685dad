// Dropping decoded JSON values that may be huge or nested deep. nlohmann::json's own
// destructor first moves every member of a container into a list as long as that
// container, so dropping a list of millions of values would hold it twice for a while.

#ifndef OSTREL_SUPPORT_JSON_DISMANTLE_H_
#define OSTREL_SUPPORT_JSON_DISMANTLE_H_

#include <cstddef>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace ostrel {

// Once a value that held this much heap or more is dropped, the freed heap goes back to
// the system. A decoded line holds 8 to 18 times its bytes (as a list of numbers, of
// small lists, of small objects), so this is a line of 1 to 2 MiB or more, longer than
// the reader keeps a buffer for. Giving back walks every arena under its lock: after so
// long a line that costs little, and it stays rare.
inline constexpr size_t kLargeJsonBytes = size_t{16} << 20;

// Frees `value` from its leaves up, without recursing, holding meanwhile no more than
// the containers it is inside of. Leaves `value` null. Returns about how many bytes of
// heap the value held.
size_t dismantle(nlohmann::json& value);

// Dismantles `value`; when it held kLargeJsonBytes or more, gives the freed heap back,
// or, while large reads run, once the last of them ends (give_back_heap).
void drop_json(nlohmann::json& value);

// `Held`, a JSON value or an optional one, dropped by drop_json when it dies, is reset
// or is assigned over. Readers see what it holds, and it moves as cheaply.
template <typename Held>
class DroppedJson : public Held {
 public:
  using Held::Held;
  DroppedJson() = default;
  DroppedJson(Held&& value) noexcept : Held(std::move(value)) {}
  DroppedJson(const Held& value) : Held(value) {}
  DroppedJson(DroppedJson&&) noexcept = default;
  DroppedJson(const DroppedJson&) = default;
  ~DroppedJson();
  DroppedJson& operator=(DroppedJson other) noexcept;

  // Leaves null, or empty for an optional one.
  void reset() noexcept;
};

using DecodedJson = DroppedJson<nlohmann::json>;
using OptionalDecodedJson = DroppedJson<std::optional<nlohmann::json>>;
// Built once, out of line: inlined into every holder's owner, GCC takes the empty
// optional's payload for uninitialized.
extern template class DroppedJson<nlohmann::json>;
extern template class DroppedJson<std::optional<nlohmann::json>>;

}  // namespace ostrel

#endif  // OSTREL_SUPPORT_JSON_DISMANTLE_H_
