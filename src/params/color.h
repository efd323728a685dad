// The colour that nodes, connectors, strokes, curves and frames take: one CSS hex text,
// or a light and a dark text. Held exactly as received; the canvas operations check it.

#ifndef OSTREL_PARAMS_COLOR_H_
#define OSTREL_PARAMS_COLOR_H_

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "params/wire_format.h"

namespace ostrel {

struct Color {
  // One colour for every appearance, meant to be "#RGB", "#RGBA", "#RRGGBB" or "#RRGGBBAA".
  struct Solid {
    std::string hex;
    bool operator==(const Solid&) const = default;
  };
  // The colours of the light and the dark appearance.
  struct Theme {
    std::string light;
    std::string dark;
    bool operator==(const Theme&) const = default;
  };

  std::variant<Solid, Theme> form{};

  // The stored form: a Solid as its text, a Theme as {"dark": ..., "light": ...}.
  nlohmann::json serialize() const;

  bool operator==(const Color&) const = default;
};

// A colour's JSON form, as published defaults would show it: Color::serialize.
nlohmann::json value_json(const Color& color);

template <>
struct WireFormat<Color> {
  static constexpr auto type = untagged_choice<Color>(
      "Color", "ostrel_local_mcp::canvas::Color",
      value_form(&Color::Solid::hex, "CSS hex color (#RGB, #RGBA, #RRGGBB or #RRGGBBAA)."),
      object_form(open_record<Color::Theme>("Theme", "ostrel_local_mcp::canvas::Theme",
                                            required_field(&Color::Theme::light, "light"),
                                            required_field(&Color::Theme::dark, "dark"))));
};

}  // namespace ostrel

#endif  // OSTREL_PARAMS_COLOR_H_
