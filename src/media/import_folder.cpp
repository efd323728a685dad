/*
 * Confines media imports to the mcp-imports folder of the data directory. import_folder
 * canonicalises both directories and rejects a folder resolving outside the data directory.
 * resolve_media_path canonicalises each requested file and accepts it only inside that folder.
 * Canonical paths have links and dot components resolved, so the component-wise prefix test sees
 * real locations.
 */
#include "media/import_folder.h"

#include <system_error>

#include "support/utf8_text.h"

namespace ostrel::media {
namespace {

// Component-wise, so "/a/bc" does not lie inside "/a/b".
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  // Walks root's components alongside path's. With root /a/b, path /a/b/c.png matches on /, a and
  // b and passes, while /a fails when it runs out first. A path equal to root counts as inside.
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

}  // namespace

Result<std::filesystem::path> import_folder(const std::filesystem::path& data_dir) {
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(data_dir, ec);
  if (ec) return std::unexpected(Error::caused_by("Missing Ostrel data directory", ec.message()));
  std::filesystem::path folder = std::filesystem::canonical(data_dir / "mcp-imports", ec);
  if (ec) {
    return std::unexpected(
        Error::caused_by("Place media in <OSTREL_DATA_DIR>/mcp-imports before importing", ec.message()));
  }
  if (!lies_inside(folder, root)) return fail("Media import folder must not escape the Ostrel data directory");
  return folder;
}

Result<std::filesystem::path> resolve_media_path(const std::filesystem::path& folder, std::string_view file_path) {
  const auto cannot_open = [&](const std::error_code& ec) {
    return std::unexpected(Error::caused_by("Cannot open media file: " + std::string(file_path), ec.message()));
  };
  // The operating system reads a path up to its first NUL: "a.png\0x" would open a.png.
  if (file_path.find('\0') != std::string_view::npos) {
    return cannot_open(std::make_error_code(std::errc::invalid_argument));
  }
  const std::filesystem::path named =
      file_path.starts_with('/') ? std::filesystem::path(file_path) : folder / file_path;
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(named, ec);
  if (ec) return cannot_open(ec);
  if (!lies_inside(canonical, folder)) {
    return fail("Media file must be inside " + to_text_lossy(folder.string()));
  }
  return canonical;
}

}  // namespace ostrel::media
