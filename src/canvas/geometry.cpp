#include "canvas/geometry.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>

#include "crdt/any.h"
#include "crdt/number_format.h"

namespace ostrel::canvas {
namespace {

// How the reader names a value it did not expect.
std::string describe(const crdt::Any& value) {
  switch (value.kind()) {
    case crdt::Any::Kind::kNull:
    case crdt::Any::Kind::kUndefined:
      return "null";
    case crdt::Any::Kind::kBool:
      return "boolean `" + value.to_string() + "`";
    case crdt::Any::Kind::kString:
      return "string \"" + *value.as_string() + "\"";
    case crdt::Any::Kind::kArray:
      return "sequence";
    case crdt::Any::Kind::kMap:
      return "map";
    default:
      return value.to_string();
  }
}

}  // namespace

std::string write_xywh(const Box& box) {
  std::string out = "[";
  out += crdt::format_json_double(box.x);
  out += ',';
  out += crdt::format_json_double(box.y);
  out += ',';
  out += crdt::format_json_double(box.w);
  out += ',';
  out += crdt::format_json_double(box.h);
  out += ']';
  return out;
}

Result<std::array<double, 4>> read_xywh(std::string_view text, NullNumber null) {
  auto parsed = crdt::Any::from_json(text);
  if (!parsed) return fail(parsed.error().to_string());
  const crdt::Any::Array* items = parsed->as_array();
  if (items == nullptr) return fail("invalid type: " + describe(*parsed) + ", expected an array of 4 numbers");
  if (items->size() != 4) {
    return fail("invalid length " + std::to_string(items->size()) + ", expected an array of 4 numbers");
  }
  std::array<double, 4> numbers{};
  for (size_t i = 0; i < numbers.size(); ++i) {
    const crdt::Any& item = (*items)[i];
    if (item.is_null() && null == NullNumber::kNotFinite) {
      numbers[i] = std::numeric_limits<double>::quiet_NaN();
      continue;
    }
    const std::optional<double> number = item.as_number();
    if (!number) return fail("invalid type: " + describe(item) + ", expected a number");
    numbers[i] = *number;
  }
  return numbers;
}

Result<Box> bounds(const nlohmann::json& element) {
  if (!element.is_object()) return fail("Shape has no xywh");
  const auto xywh = element.find("xywh");
  if (xywh == element.end() || !xywh->is_string()) return fail("Shape has no xywh");

  auto numbers = read_xywh(xywh->get_ref<const std::string&>(), NullNumber::kRefuse);
  if (!numbers) return std::unexpected(numbers.error());
  const auto [x, y, w, h] = *numbers;
  const Box box{x, y, w, h};
  const bool finite =
      std::isfinite(box.x) && std::isfinite(box.y) && std::isfinite(box.w) && std::isfinite(box.h);
  if (!finite || !(box.w > 0) || !(box.h > 0)) return fail("Invalid existing shape bounds");
  return box;
}

}  // namespace ostrel::canvas
