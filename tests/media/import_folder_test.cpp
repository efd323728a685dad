/*
 * Tests how the media import folder is found and how paths inside it resolve. import_folder takes
 * a data directory and returns the mcp-imports folder under it as a real path, or an error.
 * resolve_media_path turns a given path into a canonical path that must lie inside that folder.
 * MediaFolder supplies a scratch data directory, and ScratchDir a separate folder that links can
 * point out to.
 */
#include "media/import_folder.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testlib/image_bytes.h"
#include "media/media_folder.h"
#include "testlib/or_throw.h"
#include "testlib/scratch_dir.h"

namespace ostrel::media {
namespace {

using testing::MediaFolder;
using testing::media_at;

// Returns the found folder as a string or the error chain, so each outcome compares as plain text.
std::string folder_or_error(const std::filesystem::path& data_dir) {
  auto folder = import_folder(data_dir);
  return folder ? folder->string() : folder.error().chain();
}

TEST(ImportFolder, MustExistInsideTheDataDirectory) {
  const testlib::ScratchDir outside = testlib::or_throw(testlib::ScratchDir::create("outside-"));

  // MediaFolder(false) leaves mcp-imports uncreated, so its absence is the error. A data directory
  // that itself does not exist gives a different message.
  const MediaFolder missing(false);
  EXPECT_EQ(folder_or_error(missing.data_dir()),
            "Place media in <OSTREL_DATA_DIR>/mcp-imports before importing: No such file or directory");
  EXPECT_EQ(folder_or_error(missing.data_dir() / "absent"), "Missing Ostrel data directory: No such file or directory");

  const MediaFolder escaping(false);
  // A link named mcp-imports that points outside is refused, even though the link itself sits
  // inside the data directory.
  std::filesystem::create_directory_symlink(outside.path(), escaping.imports());
  EXPECT_EQ(folder_or_error(escaping.data_dir()), "Media import folder must not escape the Ostrel data directory");

  // A sibling whose name begins with the data directory's is still outside it.
  const std::filesystem::path sibling = escaping.data_dir().string() + "-imports";
  // The sibling is the data directory's path with "-imports" appended. Telling it apart from the
  // inside takes a comparison by path component, not by string prefix.
  std::filesystem::create_directory(sibling);
  std::filesystem::remove(escaping.imports());
  std::filesystem::create_directory_symlink(sibling, escaping.imports());
  EXPECT_EQ(folder_or_error(escaping.data_dir()), "Media import folder must not escape the Ostrel data directory");
  std::filesystem::remove(sibling);

  const MediaFolder linked_inside(false);
  std::filesystem::create_directories(linked_inside.data_dir() / "elsewhere/media");
  // A relative link target that stays inside the data directory is accepted. The result is the
  // resolved target, not the link's own path.
  std::filesystem::create_directory_symlink("elsewhere/media", linked_inside.imports());
  EXPECT_EQ(folder_or_error(linked_inside.data_dir()), (linked_inside.data_dir() / "elsewhere/media").string());

  // The data directory as configured may itself be reached through a link.
  const MediaFolder plain;
  const std::filesystem::path link = outside.path() / "data-link";
  std::filesystem::create_directory_symlink(plain.data_dir(), link);
  // The answer is the imports folder under the real data directory, without the link in it.
  EXPECT_EQ(folder_or_error(link), plain.imports().string());
}

TEST(ImportFolder, AnEmptyListNeverLooksForTheFolder) {
  const MediaFolder missing(false);
  // An empty list gives "ok" even though mcp-imports is missing, while a single entry makes the
  // folder check run.
  EXPECT_EQ(missing.failure({}), "ok");
  EXPECT_EQ(missing.failure({media_at("a.png")}),
            "Place media in <OSTREL_DATA_DIR>/mcp-imports before importing: No such file or directory");
  // prepare_media on a data directory that does not exist also succeeds when the list is empty.
  EXPECT_TRUE(prepare_media(missing.data_dir() / "absent", {}).has_value());
}

class MediaPathTest : public ::testing::Test {
 protected:
  // Builds a tree of files with links to a file, a folder and a file outside the data directory.
  // It also puts a file beside mcp-imports inside the data directory.
  MediaPathTest() : outside_(testlib::or_throw(testlib::ScratchDir::create("outside-"))) {
    folder_.add("a.png", testlib::png_bytes(2, 3));
    folder_.add("sub/b.png", testlib::png_bytes(2, 3));
    folder_.add("notes.txt", "some notes");
    std::filesystem::create_symlink("notes.txt", folder_.imports() / "link-to-notes.dat");
    std::filesystem::create_symlink("sub", folder_.imports() / "link-to-sub");
    outside_file_ = outside_.path() / "secret.png";
    std::ofstream(outside_file_) << "secret";
    // link-out.png has an image name but leads outside, so only where a link points decides
    // whether it is refused.
    std::filesystem::create_symlink(outside_file_, folder_.imports() / "link-out.png");
    std::ofstream(folder_.data_dir() / "beside.png") << "beside";
  }

  // The canonical path that file_path resolves to, relative to the folder, or the error.
  std::string resolved(const std::string& file_path) {
    auto path = resolve_media_path(folder_.imports(), file_path);
    return path ? path->lexically_relative(folder_.imports()).string() : path.error().chain();
  }

  MediaFolder folder_;
  testlib::ScratchDir outside_;
  std::filesystem::path outside_file_;
};

TEST_F(MediaPathTest, ResolvesOnlyToFilesInsideTheFolder) {
  // This one message answers every path that resolves outside the folder, whether by "..", an
  // absolute path or a link.
  const std::string inside = "Media file must be inside " + folder_.imports().string();
  const struct {
    std::string file_path;
    std::string expected;
  } cases[] = {
      {"a.png", "a.png"},
      {"sub/b.png", "sub/b.png"},
      {"./sub/../a.png", "a.png"},
      {(folder_.imports() / "sub/b.png").string(), "sub/b.png"},
      {"link-to-notes.dat", "notes.txt"},
      {"link-to-sub/b.png", "sub/b.png"},
      {"sub", "sub"},
      {"../beside.png", inside},
      {(folder_.data_dir() / "beside.png").string(), inside},
      {"link-out.png", inside},
      {outside_file_.string(), inside},
      {"../missing.png", "Cannot open media file: ../missing.png: No such file or directory"},
      {"missing.png", "Cannot open media file: missing.png: No such file or directory"},
      {"a.png/x", "Cannot open media file: a.png/x: Not a directory"},
      {std::string("a.png\0.txt", 10), std::string("Cannot open media file: a.png\0.txt: Invalid argument", 52)},
  };
  // Relative and absolute forms resolve alike, links resolve to their targets, and a folder is
  // accepted at this stage. A missing file is reported as unopenable before any inside check, even
  // through "..". A file used as a folder and an embedded NUL are errors too. The lengths 10 and
  // 52 keep the NUL inside the strings.
  for (const auto& c : cases) EXPECT_EQ(resolved(c.file_path), c.expected) << c.file_path;
}

}  // namespace
}  // namespace ostrel::media
