// Where the desktop application keeps its data when no directory is configured: one
// rule per operating system, each callable on any system so that all can be tested.

#ifndef OSTREL_STORAGE_DATA_DIR_H_
#define OSTREL_STORAGE_DATA_DIR_H_

#include <filesystem>
#include <optional>
#include <string_view>

namespace ostrel::storage {

// The name of the operating system this program is built for.
#if defined(__APPLE__)
inline constexpr std::string_view kBuildOs = "macos";
#elif defined(_WIN32)
inline constexpr std::string_view kBuildOs = "windows";
#else
inline constexpr std::string_view kBuildOs = "linux";
#endif

// The default data directory for operating system `os` ("macos", "windows" or any
// other name). appdata and xdg_config_home are present when the variable is set,
// even to the empty text. Joining with an absolute right side replaces the left.
std::filesystem::path data_dir_for(std::string_view os, const std::filesystem::path& home,
                                   const std::optional<std::filesystem::path>& appdata,
                                   const std::optional<std::filesystem::path>& xdg_config_home);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_DATA_DIR_H_
