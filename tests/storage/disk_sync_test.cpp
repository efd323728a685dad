/*
 * Tests sync_to_disk and create_folders_synced inside a temporary data folder. sync_to_disk is
 * tried on a file, a folder and a missing path, and the missing path's error chain is the generic
 * ENOENT message. create_folders_synced runs through a table of cases that share one root, so
 * later cases depend on folders that earlier ones made. It also runs on paths blocked by a regular
 * file, which fail with ENOTDIR.
 */
#include "storage/db/disk_sync.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "storage/storage_fixture.h"

namespace ostrel::storage {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(DiskSync, SyncsFilesAndFoldersAndNamesNoneThatIsMissing) {
  const testing::TempDataDir dir;
  std::ofstream(dir.path() / "f") << "x";
  EXPECT_TRUE(sync_to_disk(dir.path() / "f"));
  EXPECT_TRUE(sync_to_disk(dir.path()));
  auto missing = sync_to_disk(dir.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(), std::generic_category().message(ENOENT));
}

// The folders made are the ones whose parents get synced: each is reported once,
// outermost first, and a folder that was there already is not.
TEST(DiskSync, CreateReportsEachFolderItMadeOutermostFirst) {
  const testing::TempDataDir dir;
  const std::filesystem::path& root = dir.path();
  std::filesystem::create_directory(root / "old");
  struct Case {
    std::string name;
    std::filesystem::path folder;
    Paths made;
  };
  // Order matters here. "under an existing one" relies on root/old from the create_directory
  // above. "made before" expects nothing because "new parents" already made root/a/b. The
  // trailing-separator case reports root/t without the empty last component.
  const Case cases[] = {
      {"existing", root / "old", {}},
      {"one new", root / "mcp-backups", {root / "mcp-backups"}},
      {"new parents", root / "a" / "b" / "c", {root / "a", root / "a" / "b", root / "a" / "b" / "c"}},
      {"under an existing one", root / "old" / "x", {root / "old" / "x"}},
      {"trailing separator", root / "t" / "", {root / "t"}},
      {"made before", root / "a" / "b", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = create_folders_synced(c.folder);
    ASSERT_TRUE(made) << made.error().chain();
    EXPECT_EQ(*made, c.made);
    EXPECT_TRUE(std::filesystem::is_directory(c.folder));
  }
}

TEST(DiskSync, CreateFailsWithTheFileSystemErrorWhenAFileIsInTheWay) {
  const testing::TempDataDir dir;
  std::ofstream(dir.path() / "file") << "in the way";
  // The file itself and a path below it both fail with the same error, so neither one is created
  // over or through the file.
  for (const auto& folder : {dir.path() / "file", dir.path() / "file" / "below"}) {
    auto made = create_folders_synced(folder);
    ASSERT_FALSE(made) << folder;
    EXPECT_EQ(made.error().chain(), std::generic_category().message(ENOTDIR)) << folder;
  }
}

}  // namespace
}  // namespace ostrel::storage
