// What a requested colour must look like, and the value a colour (or the pair of
// defaults standing in for a missing one) becomes in stored properties.

#ifndef OSTREL_CANVAS_COLOR_RULES_H_
#define OSTREL_CANVAS_COLOR_RULES_H_

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "params/color.h"
#include "support/error.h"

namespace ostrel::canvas {

// True for "#" followed by 3, 4, 6 or 8 ASCII hex digits, in either case.
bool is_hex_color(std::string_view text);

// Fails with "Colors must be CSS hex strings or {light, dark} hex colors" unless the
// solid text, or both texts of a theme, are hex colours.
Result<void> check_color(const Color& color);

// check_color of a colour that was given; an absent one passes.
Result<void> check_optional_color(const std::optional<Color>& color);

// The colour's JSON ({"dark", "light"} for a theme), or {"dark": dark_default,
// "light": light_default} when there is none.
nlohmann::json color_json(const std::optional<Color>& color, std::string_view light_default,
                          std::string_view dark_default);

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_COLOR_RULES_H_
