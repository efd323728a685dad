/*
 * Implements the MediaFolder test helper. It owns a scratch data directory whose mcp-imports
 * folder receives files, and it runs prepare_media over that directory. Results come back as
 * values, strings or thrown errors. The text and sparse forms of add both go through the byte
 * form, so they share its folder creation and write check.
 */
#include "media/media_folder.h"

#include <fstream>
#include <stdexcept>

#include "testlib/or_throw.h"

namespace ostrel::testing {

MediaFolder::MediaFolder(bool with_imports) : dir_(testlib::or_throw(testlib::ScratchDir::create("media-"))) {
  // Without this folder, import_folder fails, which the import-folder tests rely on.
  if (with_imports) std::filesystem::create_directory(imports());
}

std::filesystem::path MediaFolder::add(const std::string& name, const std::vector<uint8_t>& bytes) const {
  const std::filesystem::path path = imports() / name;
  std::filesystem::create_directories(path.parent_path());
  // trunc lets a test write the same name again with new content, as the size and kind tables do.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open or write throws, so the test stops instead of going on with a missing or short
  // file.
  if (!out) throw std::runtime_error("Cannot write " + path.string());
  return path;
}

std::filesystem::path MediaFolder::add(const std::string& name, const std::string& text) const {
  return add(name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::filesystem::path MediaFolder::add_sparse(const std::string& name, uintmax_t size) const {
  const std::filesystem::path path = add(name, std::vector<uint8_t>());
  // The file is written empty and then grown, so 20 MiB of zeros never have to be built in memory.
  std::filesystem::resize_file(path, size);
  return path;
}

Result<std::vector<media::Prepared>> MediaFolder::prepare(const std::vector<Media>& media) const {
  return media::prepare_media(data_dir(), media);
}

media::Prepared MediaFolder::prepare_one(const Media& item) const {
  auto prepared = testlib::or_throw(prepare({item}));
  // Anything but exactly one entry becomes a thrown error instead of an out-of-range index.
  if (prepared.size() != 1) throw std::runtime_error("Expected one prepared entry");
  return std::move(prepared[0]);
}

std::string MediaFolder::failure(const std::vector<Media>& media) const {
  auto prepared = prepare(media);
  return prepared ? "ok" : prepared.error().chain();
}

Media media_at(const std::string& file_path, Kind kind, std::optional<Pair> size) {
  // The id is "m-" plus the path, so two entries for the same file share an id. Tests that need a
  // different id set it themselves.
  return Media{.id = "m-" + file_path, .file_path = file_path, .position = {10, 20}, .size = size, .kind = kind};
}

}  // namespace ostrel::testing
