// Test support: a data directory under the system's temporary folder with an
// "mcp-imports" folder to place files in, removed at the end, and short ways to name
// those files as media entries. Failures throw, so that the test reports them.

#ifndef OSTREL_TESTS_MEDIA_MEDIA_FOLDER_H_
#define OSTREL_TESTS_MEDIA_MEDIA_FOLDER_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "params/media_params.h"
#include "media/prepare_media.h"
#include "testlib/scratch_dir.h"

namespace ostrel::testing {

class MediaFolder {
 public:
  // Made with its "mcp-imports" folder unless told otherwise.
  explicit MediaFolder(bool with_imports = true);

  const std::filesystem::path& data_dir() const { return dir_.path(); }
  std::filesystem::path imports() const { return data_dir() / "mcp-imports"; }

  // Writes bytes to imports() / name (folders made as needed) and returns the path.
  std::filesystem::path add(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::filesystem::path add(const std::string& name, const std::string& text) const;
  // A file of `size` zero bytes that takes no room on disk.
  std::filesystem::path add_sparse(const std::string& name, uintmax_t size) const;

  // prepare_media over this data directory.
  Result<std::vector<media::Prepared>> prepare(const std::vector<Media>& media) const;
  // The one entry of preparing one item, or the error's chain thrown.
  media::Prepared prepare_one(const Media& item) const;
  // The error chain of preparing media, or "ok".
  std::string failure(const std::vector<Media>& media) const;

 private:
  testlib::ScratchDir dir_;
};

// A media entry at (10, 20) with the given path, kind and size.
Media media_at(const std::string& file_path, Kind kind = Kind::kAuto, std::optional<Pair> size = std::nullopt);

}  // namespace ostrel::testing

#endif  // OSTREL_TESTS_MEDIA_MEDIA_FOLDER_H_
