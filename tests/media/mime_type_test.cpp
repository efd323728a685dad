/*
 * Tests mime_by_extension and file_extension. The extension is the text after the last dot, and it
 * is empty after a trailing dot. There is none when the name has no dot, its only dot leads, or
 * the extension is not valid UTF-8. Lookup ignores case and falls back to
 * application/octet-stream.
 */
#include "media/mime_type.h"

#include <string>

#include <gtest/gtest.h>

namespace ostrel::media {
namespace {

TEST(MimeType, LooksUpTheLastExtensionWithoutRegardToCase) {
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"report.pdf", "application/pdf"},
      {"REPORT.PDF", "application/pdf"},
      {"A.PNG", "image/png"},
      {"photo.JpG", "image/jpeg"},
      {"notes.txt", "text/plain"},
      {"archive.tar.gz", "application/gzip"},
      {"7z.7z", "application/x-7z-compressed"},
      {"zip.zip", "application/zip"},
      {"data.zzz", "application/octet-stream"},
      {".profile", "application/octet-stream"},
      {".hidden.md", "text/markdown"},
      {"README", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"..", "application/octet-stream"},
      {"bad.\xFFpng", "application/octet-stream"},
      {"unicode.p\xC3\xA9", "application/octet-stream"},
  };
  // "archive.tar.gz" shows that only the last extension counts, and ".hidden.md" that a leading
  // dot does not hide a later one.
  for (const auto& c : cases) EXPECT_EQ(mime_by_extension(c.name), c.expected) << c.name;
}

TEST(MimeType, ExtensionIsTheTextAfterTheLastDotUnlessThatDotLeads) {
  EXPECT_EQ(file_extension("a.b.c"), "c");
  EXPECT_EQ(file_extension("a."), "");
  EXPECT_EQ(file_extension(".profile"), std::nullopt);
  EXPECT_EQ(file_extension(".."), std::nullopt);
  EXPECT_EQ(file_extension("plain"), std::nullopt);
  EXPECT_EQ(file_extension("x.\xC3"), std::nullopt);
}

}  // namespace
}  // namespace ostrel::media
