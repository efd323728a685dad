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

// A colour for each of the app's two themes.
struct ThemeColor {
  std::string_view light;
  std::string_view dark;
};

// The colours a canvas object gets when the request names none.
inline constexpr ThemeColor kLabelColor{"#172554", "#e2e8f0"};  // shape and connector labels
inline constexpr ThemeColor kLineColor{"#475569", "#94a3b8"};   // shape outlines and connectors
inline constexpr ThemeColor kFillColor{"#eef2ff", "#1e293b"};   // shape fills
inline constexpr ThemeColor kPenColor{"#1e293b", "#e2e8f0"};    // pen strokes

// The colour's JSON ({"dark", "light"} for a theme), or {"dark": fallback.dark,
// "light": fallback.light} when there is none.
nlohmann::json color_json(const std::optional<Color>& color, ThemeColor fallback);

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_COLOR_RULES_H_
