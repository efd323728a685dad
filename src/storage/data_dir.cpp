/*
 * Picks the default data directory from the named operating system and the given home and variable
 * values, without reading the environment itself.
 */
#include "storage/data_dir.h"

namespace ostrel::storage {

std::filesystem::path data_dir_for(std::string_view os, const std::filesystem::path& home,
                                   const std::optional<std::filesystem::path>& appdata,
                                   const std::optional<std::filesystem::path>& xdg_config_home) {
  if (os == "windows") return (appdata ? *appdata : home / "AppData/Roaming") / "Ostrel";
  if (os == "macos") return home / "Library/Application Support/Ostrel";
  // Any os name other than "windows" and "macos" takes this rule, e.g. no XDG_CONFIG_HOME gives
  // home/.config/Ostrel.
  return (xdg_config_home ? *xdg_config_home : home / ".config") / "Ostrel";
}

}  // namespace ostrel::storage
