// The place of a canvas object: a point, and a box of four numbers stored as one "xywh"
// text in the same number form the JSON writer uses and read back from stored elements.
// Requests carry them in their wire shape; they become these types once, at the edge.

#ifndef OSTREL_CANVAS_GEOMETRY_H_
#define OSTREL_CANVAS_GEOMETRY_H_

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "params/wire_format.h"
#include "support/error.h"

namespace ostrel::canvas {

// A point in canvas coordinates.
struct Point {
  double x = 0;
  double y = 0;

  bool operator==(const Point&) const = default;
};

// x, y: the corner with the smallest coordinates; w, h: width and height.
struct Box {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;

  double centre_x() const { return x + w / 2; }
  double centre_y() const { return y + h / 2; }

  bool operator==(const Box&) const = default;
};

// The point of a request's [x, y].
Point point_of(const Pair& xy);

// The box of a request's [x, y] and [width, height], or of its [x, y, width, height].
Box box_of(const Pair& position, const Pair& size);
Box box_of(const Quadruple& xywh);

// "[x,y,w,h]": each number as format_json_double writes it (null when not finite).
std::string write_xywh(const Box& box);

// The box of a stored "xywh" text. Fails with the JSON reader's message when the text
// is not an array of four numbers, a null among them (the stored form of a number that
// is not finite) included.
Result<Box> read_xywh(std::string_view text);

// The box of an existing element's JSON. Fails with "Shape has no xywh" when its
// "xywh" is missing or not a string, with the JSON reader's message when the text is
// not an array of four numbers, and with "Invalid existing shape bounds" for a number
// that is not finite or a width or height that is not above zero.
Result<Box> bounds(const nlohmann::json& element);

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_GEOMETRY_H_
