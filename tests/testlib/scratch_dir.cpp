/*
 * Makes a uniquely named temporary folder with mkdtemp, keeps its canonical path, and deletes the
 * whole tree when its owner is destroyed or assigned over. A move hands the path over and leaves
 * the source empty; an empty path means there is nothing to delete. copy_tree_writable and
 * entry_count are free helpers for filling and inspecting such folders.
 */
#include "testlib/scratch_dir.h"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace ostrel::testlib {

namespace fs = std::filesystem;

Result<ScratchDir> ScratchDir::create(std::string_view prefix) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return std::unexpected(Error::caused_by("No temporary folder", ec.message()));
  // mkdtemp replaces the six trailing X characters in place, so pattern holds the path it made.
  std::string pattern = (temp / (std::string(prefix) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return fail("Cannot make a scratch folder from " + pattern);
  // made owns the folder from here on, so if resolving fails below, its destructor still removes
  // the folder.
  ScratchDir made{fs::path(pattern)};
  fs::path canonical = fs::canonical(made.path_, ec);
  if (ec) return std::unexpected(Error::caused_by("Cannot resolve " + pattern, ec.message()));
  made.path_ = std::move(canonical);
  return made;
}

ScratchDir::ScratchDir(ScratchDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

ScratchDir& ScratchDir::operator=(ScratchDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

ScratchDir::~ScratchDir() { remove(); }

void ScratchDir::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  // Errors are ignored: this runs from the destructor, which has no way to return them.
  fs::remove_all(path_, ec);
  path_.clear();
}

Result<void> copy_tree_writable(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive, ec);
  if (ec) return std::unexpected(Error::caused_by("Cannot copy " + from.string(), ec.message()));
  // The loop stops at the first error, which the check below reports; owner_write is added to the
  // existing permissions and never replaces them.
  for (fs::recursive_directory_iterator entry(to, ec), end; !ec && entry != end; entry.increment(ec)) {
    fs::permissions(entry->path(), fs::perms::owner_write, fs::perm_options::add, ec);
  }
  if (ec) return std::unexpected(Error::caused_by("Cannot make " + to.string() + " writable", ec.message()));
  return {};
}

size_t entry_count(const std::filesystem::path& folder) {
  std::error_code error;
  // A failure to check whether the folder exists also counts as 0.
  if (!std::filesystem::exists(folder, error)) return 0;
  return static_cast<size_t>(
      std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

}  // namespace ostrel::testlib
