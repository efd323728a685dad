/*
 * Checks that requested colours are CSS hex strings and turns an optional colour into its stored
 * JSON, using a ThemeColor pair when none was given.
 */
#include "canvas/color_rules.h"

#include <string>
#include <variant>

namespace ostrel::canvas {

bool is_hex_color(std::string_view text) {
  // The lengths count the '#': "#abc", "#abcd", "#aabbcc" and "#aabbccdd" pass, "#ab" fails, and
  // an empty text is refused before text[0] is read.
  if (text.size() != 4 && text.size() != 5 && text.size() != 7 && text.size() != 9) return false;
  if (text[0] != '#') return false;
  for (char c : text.substr(1)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

Result<void> check_color(const Color& color) {
  bool valid = false;
  if (const auto* solid = std::get_if<Color::Solid>(&color.form)) {
    valid = is_hex_color(solid->hex);
  } else {
    // Any form that is not Solid is read as a Theme, whose light and dark texts must both pass.
    const auto& theme = std::get<Color::Theme>(color.form);
    valid = is_hex_color(theme.light) && is_hex_color(theme.dark);
  }
  if (!valid) return fail("Colors must be CSS hex strings or {light, dark} hex colors");
  return {};
}

nlohmann::json color_json(const std::optional<Color>& color, ThemeColor fallback) {
  if (color) return color->serialize();
  // The fallback is always a light/dark pair, never a single solid colour.
  return {{"dark", std::string(fallback.dark)}, {"light", std::string(fallback.light)}};
}

Result<void> check_optional_color(const std::optional<Color>& color) {
  if (!color) return {};
  return check_color(*color);
}

}  // namespace ostrel::canvas
