/*
 * Writes a Color in its stored JSON form: a Solid as its hex text and a Theme as an object.
 */
#include "params/color.h"

namespace ostrel {

nlohmann::json Color::serialize() const {
  if (const auto* solid = std::get_if<Solid>(&form)) return solid->hex;
  const auto& theme = std::get<Theme>(form);
  return {{"dark", theme.dark}, {"light", theme.light}};
}

nlohmann::json value_json(const Color& color) { return color.serialize(); }

}  // namespace ostrel
