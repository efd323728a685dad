/*
 * Converts boxes between request pairs, the stored "xywh" text and the Box type, and reads the box
 * of an existing element's JSON. bounds() builds on read_xywh, which parses the text as a plain
 * value and checks its shape before handing the four numbers to box_of.
 */
#include "canvas/geometry.h"

#include <cmath>
#include <cstddef>
#include <optional>

#include "crdt/any.h"
#include "crdt/number_format.h"

namespace ostrel::canvas {
namespace {

// How the reader names a value it did not expect.
std::string describe(const crdt::Any& value) {
  // Undefined is named "null" as well; strings are quoted and booleans set in backticks, giving
  // messages such as: invalid type: string "a", expected a number.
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
      // Any other kind is named by its own text form.
      return value.to_string();
  }
}

}  // namespace

// Writes commas with no spaces; each number's text is whatever format_json_double gives for it.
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

Point point_of(const Pair& xy) { return {xy[0], xy[1]}; }

Box box_of(const Pair& position, const Pair& size) { return {position[0], position[1], size[0], size[1]}; }

Box box_of(const Quadruple& xywh) { return {xywh[0], xywh[1], xywh[2], xywh[3]}; }

Result<Box> read_xywh(std::string_view text) {
  auto parsed = crdt::Any::from_json(text);
  if (!parsed) return fail(parsed.error().to_string());
  const crdt::Any::Array* items = parsed->as_array();
  if (items == nullptr) return fail("invalid type: " + describe(*parsed) + ", expected an array of 4 numbers");
  // An array of any other length, such as [1,2,3], fails with "invalid length 3, ...".
  if (items->size() != 4) {
    return fail("invalid length " + std::to_string(items->size()) + ", expected an array of 4 numbers");
  }
  Quadruple numbers{};
  for (size_t i = 0; i < numbers.size(); ++i) {
    const crdt::Any& item = (*items)[i];
    // as_number gives none for a null, so a stored non-finite number fails here with "invalid
    // type: null".
    const std::optional<double> number = item.as_number();
    if (!number) return fail("invalid type: " + describe(item) + ", expected a number");
    numbers[i] = *number;
  }
  return box_of(numbers);
}

Result<Box> bounds(const nlohmann::json& element) {
  if (!element.is_object()) return fail("Shape has no xywh");
  const auto xywh = element.find("xywh");
  if (xywh == element.end() || !xywh->is_string()) return fail("Shape has no xywh");

  auto read = read_xywh(xywh->get_ref<const std::string&>());
  if (!read) return std::unexpected(read.error());
  const Box& box = *read;
  const bool finite =
      std::isfinite(box.x) && std::isfinite(box.y) && std::isfinite(box.w) && std::isfinite(box.h);
  // A box read from "[0,0,10,0]" parses but fails here because its height is zero; a negative
  // width or height fails the same way.
  if (!finite || !(box.w > 0) || !(box.h > 0)) return fail("Invalid existing shape bounds");
  return box;
}

}  // namespace ostrel::canvas
