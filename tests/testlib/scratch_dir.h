// Scratch folders for tests and benchmarks: a fresh directory under the system's
// temporary folder that is removed with everything in it at the end, and writable
// copies of the shared fixture folders.

#ifndef OSTREL_TESTS_TESTLIB_SCRATCH_DIR_H_
#define OSTREL_TESTS_TESTLIB_SCRATCH_DIR_H_

#include <filesystem>
#include <string_view>

#include "support/error.h"

namespace ostrel::testlib {

class ScratchDir {
 public:
  // Makes <temporary folder>/<prefix>XXXXXX; its path is canonical, so that paths the
  // program resolves compare equal to it.
  static Result<ScratchDir> create(std::string_view prefix);

  ScratchDir(ScratchDir&& other) noexcept;
  ScratchDir& operator=(ScratchDir&& other) noexcept;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // Removes the folder and everything in it.
  ~ScratchDir();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScratchDir(std::filesystem::path path) : path_(std::move(path)) {}
  void remove();

  std::filesystem::path path_;
};

// Copies the folder tree `from` into `to` (made when missing) and makes every copied
// entry writable by its owner: the shared fixtures may be read-only.
Result<void> copy_tree_writable(const std::filesystem::path& from, const std::filesystem::path& to);

// How many entries `folder` holds; 0 when it does not exist (as "mcp-backups" before
// the first write).
size_t entry_count(const std::filesystem::path& folder);

}  // namespace ostrel::testlib

#endif  // OSTREL_TESTS_TESTLIB_SCRATCH_DIR_H_
