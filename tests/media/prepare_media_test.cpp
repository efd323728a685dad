/*
 * Tests prepare_media. It checks the whole list first, then resolves each entry inside the import
 * folder and reads it as a regular file without following links. It enforces limits per file, per
 * batch and on file names, and chooses the block flavour, MIME type and properties. Images take
 * their pixel size from the header and fit a default box; other files become attachment cards.
 * read_media_file is also called directly to show how it refuses links.
 */
#include "media/prepare_media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "media/blob_key.h"
#include "testlib/image_bytes.h"
#include "media/media_file.h"
#include "media/media_folder.h"
#include "testlib/or_throw.h"
#include "testlib/scratch_dir.h"

namespace ostrel::media {
namespace {

using nlohmann::json;
using testlib::FileBytes;
using testing::MediaFolder;
using testing::media_at;

// One MiB; the tests probe 20 * kMiB, the per-file limit, from both sides.
constexpr uintmax_t kMiB = 1024 * 1024;

TEST(PrepareMedia, ChecksTheWholeListBeforeLookingForAnyFile) {
  const MediaFolder missing(false);
  // mcp-imports is missing here, yet the count and caption errors come first, so the list checks
  // run before any file is looked for. 21 entries is one past 20, and 2001 bytes is one past 2000.
  EXPECT_EQ(missing.failure(std::vector<Media>(21, media_at("a.png"))), "At most 20 media files per call");
  Media long_caption = media_at("b.png");
  long_caption.caption = std::string(2001, 'c');
  EXPECT_EQ(missing.failure({media_at("a.png"), long_caption}), "Media caption must be at most 2000 UTF-8 bytes");
}

TEST(PrepareMedia, RefusesPipesAndFoldersAtOnce) {
  const MediaFolder folder;
  const std::filesystem::path fifo = folder.imports() / "pipe.png";
  // The named pipe has an image name. A link to it, a folder with an image name, and "." (the
  // folder itself) must all be refused the same way.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("pipe.png", folder.imports() / "link-to-pipe.png");
  std::filesystem::create_directory(folder.imports() / "folder.png");

  for (const std::string name : {"pipe.png", "link-to-pipe.png", "folder.png", "."}) {
    // A reader that opened the pipe and waited for a writer would never finish: after a
    // minute the test opens the writing end itself, so that a fault fails, not hangs.
    auto prepared = std::async(std::launch::async, [&] { return folder.failure({media_at(name)}); });
    if (prepared.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << name << " blocked";
      // O_NONBLOCK makes this open fail at once when no reader is waiting, instead of blocking the
      // test as well.
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    // get() waits for the task. A reader stuck on the pipe sees end of file once the writer has
    // opened and closed.
    EXPECT_EQ(prepared.get(), "Media import requires a regular file") << name;
  }
}

// The reader gets canonical paths, so any link it meets was swapped in after the path
// was checked: it is refused, at the end of the path and on the way to it alike.
TEST(PrepareMedia, ReadsOnlyRegularFilesAndNeverFollowsALinkItself) {
  const MediaFolder folder;
  const std::filesystem::path target = folder.add("sub/notes.txt", "notes");
  const testlib::ScratchDir outside = testlib::or_throw(testlib::ScratchDir::create("outside-"));
  std::ofstream(outside.path() / "notes.txt") << "secret";
  std::filesystem::create_symlink(target, folder.imports() / "link.txt");
  std::filesystem::create_directory_symlink(outside.path(), folder.imports() / "swapped");

  // Returns the file's text or the error chain, so contents and errors compare alike.
  const auto read = [&](const std::filesystem::path& path) {
    auto bytes = read_media_file(folder.imports(), path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : bytes.error().chain();
  };
  EXPECT_EQ(read(target), "notes");
  // Even a link to a file inside the folder is refused when it is handed to read_media_file
  // directly.
  EXPECT_EQ(read(folder.imports() / "link.txt"), "Media import requires a regular file");
  // A link opened as a folder: Linux says ENOTDIR when it opens only the path, ELOOP otherwise.
  EXPECT_THAT(read(folder.imports() / "swapped/notes.txt"),
              ::testing::AnyOf("Not a directory", "Too many levels of symbolic links"));
  EXPECT_EQ(read(folder.imports() / "sub"), "Media import requires a regular file");
  EXPECT_EQ(read(folder.imports()), "Media import requires a regular file");
  // Missing files give the bare system message here. The "Cannot open media file" prefix seen
  // elsewhere comes from resolve_media_path.
  EXPECT_EQ(read(folder.imports() / "gone.txt"), "No such file or directory");
  EXPECT_EQ(read(folder.imports() / "gone/notes.txt"), "No such file or directory");
  // A sibling whose name starts with mcp-imports is still outside it.
  EXPECT_EQ(read(folder.data_dir() / "mcp-imports-beside/x"),
            "Media file must be inside " + folder.imports().string());

  if (::geteuid() != 0) {  // the superuser reads any file
    // With all permissions removed, the file still resolves but cannot be opened, and
    // prepare_media passes on the bare system message.
    std::filesystem::permissions(target, std::filesystem::perms::none);
    EXPECT_EQ(folder.failure({media_at("sub/notes.txt")}), "Permission denied");
  }
}

TEST(PrepareMedia, TakesFilesOfOneByteTo20MiB) {
  const MediaFolder folder;
  const struct {
    uintmax_t size;
    std::string expected;
  } cases[] = {
      {0, "Media files must contain 1 byte..20 MiB"},
      {1, "ok"},
      {20 * kMiB, "ok"},
      {20 * kMiB + 1, "Media files must contain 1 byte..20 MiB"},
  };
  for (const auto& c : cases) {
    // Each file is named after its byte count, so 20 MiB gives "20971520.bin" and the rows never
    // overwrite each other.
    const std::string name = std::to_string(c.size) + ".bin";
    folder.add_sparse(name, c.size);
    EXPECT_EQ(folder.failure({media_at(name)}), c.expected) << c.size;
  }
  // The largest allowed file is really read: all 20971520 bytes arrive, and the size property
  // matches.
  const Prepared largest = folder.prepare_one(media_at(std::to_string(20 * kMiB) + ".bin"));
  EXPECT_EQ(largest.bytes.size(), 20 * kMiB);
  EXPECT_EQ(largest.props["size"], 20 * kMiB);
}

TEST(PrepareMedia, ABatchHoldsAtMost100MiB) {
  const MediaFolder folder;
  std::vector<Media> batch;
  // Five files of 20 MiB come to exactly 104857600 bytes, the 100 MiB batch limit, so they pass.
  for (int i = 0; i < 5; ++i) {
    const std::string name = "big-" + std::to_string(i) + ".bin";
    folder.add_sparse(name, 20 * kMiB);
    batch.push_back(media_at(name));
  }
  folder.add("one.bin", "1");
  auto five = folder.prepare(batch);
  ASSERT_TRUE(five) << five.error().chain();
  EXPECT_EQ(five->size(), 5u);

  batch.push_back(media_at("one.bin"));
  // One more byte takes the batch over the limit, although each file would pass on its own.
  EXPECT_EQ(folder.failure(batch), "Media batch exceeds 100 MiB");
}

TEST(PrepareMedia, ReadsEachImageFormsPixelSize) {
  const MediaFolder folder;
  const struct {
    std::string name;
    FileBytes bytes;
    std::string mime;
    uint32_t width;
    uint32_t height;
  } cases[] = {
      {"a.png", testlib::png_bytes(1, 1), "image/png", 1, 1},
      {"baseline.jpg", testlib::jpeg_bytes(1024, 768), "image/jpeg", 1024, 768},
      {"progressive.jpeg", testlib::jpeg_bytes(300, 2000, 0xC2), "image/jpeg", 300, 2000},
      {"anim.gif", testlib::gif_bytes(320, 200), "image/gif", 320, 200},
      {"lossy.webp", testlib::webp_vp8_bytes(550, 368), "image/webp", 550, 368},
      {"lossless.webp", testlib::webp_vp8l_bytes(16, 9), "image/webp", 16, 9},
      {"extended.webp", testlib::webp_vp8x_bytes(20000, 5000), "image/webp", 20000, 5000},
      // Content decides, whatever the name says.
      {"png-named.gif", testlib::png_bytes(7, 8), "image/png", 7, 8},
      {"no-extension", testlib::gif_bytes(5, 6), "image/gif", 5, 6},
  };
  for (const auto& c : cases) {
    folder.add(c.name, c.bytes);
    // The name's extension plays no part in these rows, since content decides the image format.
    const Prepared prepared = folder.prepare_one(media_at(c.name));
    EXPECT_EQ(prepared.flavour, "ostrel:image") << c.name;
    EXPECT_EQ(prepared.mime, c.mime) << c.name;
    EXPECT_EQ(prepared.props["width"], c.width) << c.name;
    EXPECT_EQ(prepared.props["height"], c.height) << c.name;
    // Width and height are stored as unsigned JSON numbers.
    EXPECT_TRUE(prepared.props["width"].is_number_unsigned()) << c.name;
  }
}

TEST(PrepareMedia, FitsImagesInto640By480AndGivesAttachmentsACard) {
  const MediaFolder folder;
  folder.add("notes.txt", "notes");
  // Without a size, an image keeps its aspect ratio and only shrinks, until it fits 640 by 480.
  // 1280x960 halves to 640x480, 2000x500 scales by 0.32 to 640x160, 100x1000 by 0.48 to 48x480,
  // and 1000x3 by 0.64 to 640x1.92. 320x200 and 1x1 stay as they are. A given size is used as is,
  // even outside the box.
  const struct {
    FileBytes bytes;
    std::optional<Pair> size;
    std::string xywh;
  } cases[] = {
      {testlib::png_bytes(1280, 960), std::nullopt, "[10.0,20.0,640.0,480.0]"},
      {testlib::png_bytes(320, 200), std::nullopt, "[10.0,20.0,320.0,200.0]"},
      {testlib::png_bytes(2000, 500), std::nullopt, "[10.0,20.0,640.0,160.0]"},
      {testlib::png_bytes(100, 1000), std::nullopt, "[10.0,20.0,48.0,480.0]"},
      {testlib::png_bytes(1, 1), std::nullopt, "[10.0,20.0,1.0,1.0]"},
      {testlib::png_bytes(1000, 3), std::nullopt, "[10.0,20.0,640.0,1.92]"},
      {testlib::png_bytes(1280, 960), Pair{50, 50}, "[10.0,20.0,50.0,50.0]"},
      {testlib::png_bytes(10, 10), Pair{2000.5, 0.25}, "[10.0,20.0,2000.5,0.25]"},
  };
  for (const auto& c : cases) {
    folder.add("image.png", c.bytes);
    EXPECT_EQ(folder.prepare_one(media_at("image.png", Kind::kAuto, c.size)).props["xywh"], c.xywh) << c.xywh;
  }
  // An attachment with no given size gets a 460 by 80 card. The position keeps its sign and
  // magnitude, written with at least one decimal.
  EXPECT_EQ(folder.prepare_one(media_at("notes.txt")).props["xywh"], "[10.0,20.0,460.0,80.0]");
  EXPECT_EQ(folder.prepare_one(media_at("notes.txt", Kind::kAuto, Pair{30, 40})).props["xywh"],
            "[10.0,20.0,30.0,40.0]");
  Media placed = media_at("notes.txt");
  placed.position = {-0.5, 1e6};
  EXPECT_EQ(folder.prepare_one(placed).props["xywh"], "[-0.5,1000000.0,460.0,80.0]");
}

TEST(PrepareMedia, RefusesImagesOutside20000PixelsASideOr100Megapixels) {
  const MediaFolder folder;
  // Each side must be at least 1 and at most 20000, and the area at most 100 million. 20000x5000
  // is exactly 100000000, while 20000x5001 is over it. A side of 20001 and a side of 0 each fail,
  // and so do the largest 32-bit sides.
  const struct {
    FileBytes bytes;
    std::string expected;
  } cases[] = {
      {testlib::webp_vp8x_bytes(20000, 5000), "ok"},
      {testlib::webp_vp8x_bytes(5000, 20000), "ok"},
      {testlib::webp_vp8x_bytes(20000, 5001), "Image dimensions are too large"},
      {testlib::webp_vp8x_bytes(20001, 1), "Image dimensions are too large"},
      {testlib::png_bytes(1, 20001), "Image dimensions are too large"},
      {testlib::png_bytes(0, 10), "Image dimensions are too large"},
      {testlib::gif_bytes(10, 0), "Image dimensions are too large"},
      {testlib::png_bytes(0xFFFFFFFF, 0xFFFFFFFF), "Image dimensions are too large"},
  };
  for (const auto& c : cases) {
    // Every row writes the same name and relies on add truncating the previous content.
    folder.add("image", c.bytes);
    EXPECT_EQ(folder.failure({media_at("image")}), c.expected);
  }
}

TEST(PrepareMedia, KindChoosesTheBlockAndContentOrExtensionTheMimeType) {
  const MediaFolder folder;
  folder.add("a.png", testlib::png_bytes(4, 3));
  folder.add("notes.txt", "plain text");
  folder.add("shout.PNG", "not a png at all");
  folder.add("data.zzz", "unknown");
  folder.add(".profile", "export A=1");
  folder.add("sound.webp", std::string("RIFF\0\0\0\0WAVEfmt ", 16));
  folder.add("cut.jpg", FileBytes{0xFF, 0xD8, 0xFF});
  folder.add("report.pdf", "%PDF-1.7");
  const std::string native_only =
      "Native image import supports PNG, JPEG, GIF and WebP; use attachment for other formats";
  // Kind chooses the flavour. kImage needs content sniffed as one of the four image formats,
  // kAttachment takes anything, and kAuto makes an image only when the content sniffs as one. The
  // MIME type comes from sniffed content, or else from the extension without regard to case. So
  // shout.PNG is image/png and the RIFF WAVE file named .webp is image/webp.
  const struct {
    std::string file;
    Kind kind;
    std::string expected;  // flavour and MIME type, or the error
  } cases[] = {
      {"a.png", Kind::kAuto, "ostrel:image image/png"},
      {"a.png", Kind::kImage, "ostrel:image image/png"},
      {"a.png", Kind::kAttachment, "ostrel:attachment image/png"},
      {"notes.txt", Kind::kAuto, "ostrel:attachment text/plain"},
      {"notes.txt", Kind::kAttachment, "ostrel:attachment text/plain"},
      {"notes.txt", Kind::kImage, native_only},
      {"shout.PNG", Kind::kAuto, "ostrel:attachment image/png"},
      {"shout.PNG", Kind::kImage, native_only},
      {"data.zzz", Kind::kAuto, "ostrel:attachment application/octet-stream"},
      {".profile", Kind::kAuto, "ostrel:attachment application/octet-stream"},
      {"sound.webp", Kind::kAuto, "ostrel:attachment image/webp"},
      {"report.pdf", Kind::kAuto, "ostrel:attachment application/pdf"},
      // Recognised as JPEG, then unreadable: no fall-back to an attachment.
      {"cut.jpg", Kind::kAuto, "Invalid or unsupported image header: JPEG ends before its frame header"},
      {"cut.jpg", Kind::kAttachment, "ostrel:attachment image/jpeg"},
  };
  for (const auto& c : cases) {
    auto prepared = folder.prepare({media_at(c.file, c.kind)});
    const std::string got =
        prepared ? (*prepared)[0].flavour + " " + (*prepared)[0].mime : prepared.error().chain();
    EXPECT_EQ(got, c.expected) << c.file << " " << static_cast<int>(c.kind);
  }
}

TEST(PrepareMedia, BuildsTheBlockPropertiesAndTheResultItem) {
  const MediaFolder folder;
  const FileBytes png = testlib::png_bytes(1280, 960);
  folder.add("photo.png", png);
  std::filesystem::create_symlink("report.pdf", folder.imports() / "link");
  folder.add("report.pdf", "%PDF-1.7 report");

  Media image = media_at("photo.png");
  image.id = "img-1";
  image.caption = "A photo";
  Media attachment = media_at("link", Kind::kAuto, Pair{300, 90});
  attachment.id = "att-1";
  // The image is listed twice to show that a repeated file is allowed and prepared again.
  auto prepared = folder.prepare({image, attachment, image});
  ASSERT_TRUE(prepared) << prepared.error().chain();
  ASSERT_EQ(prepared->size(), 3u);

  const Prepared& first = (*prepared)[0];
  EXPECT_EQ(first.block_id, "img-1");
  EXPECT_EQ(first.bytes, png);
  EXPECT_EQ(first.blob_key, blob_key(png));
  // The image's sourceId is its blob key, size is its byte count, and xywh is 1280x960 fitted to
  // 640x480; image properties hold no file name.
  EXPECT_EQ(first.props.dump(),
            json({{"caption", "A photo"},
                  {"height", 960u},
                  {"rotate", 0},
                  {"size", png.size()},
                  {"sourceId", first.blob_key},
                  {"width", 1280u},
                  {"xywh", "[10.0,20.0,640.0,480.0]"}})
                .dump());
  EXPECT_EQ(imported_media_item(first).dump(),
            json({{"blockId", "img-1"},
                  {"kind", "image"},
                  {"mimeType", "image/png"},
                  {"sizeBytes", png.size()},
                  {"sourceId", first.blob_key}})
                .dump());

  // A link contributes its target's name and extension.
  const Prepared& second = (*prepared)[1];
  EXPECT_EQ(second.flavour, "ostrel:attachment");
  // The attachment card takes its name and its .pdf MIME type from the link's target. size 15 is
  // the length of "%PDF-1.7 report", and xywh uses the given 300 by 90.
  EXPECT_EQ(second.props.dump(),
            json({{"caption", ""},
                  {"embed", false},
                  {"footnoteIdentifier", nullptr},
                  {"name", "report.pdf"},
                  {"rotate", 0},
                  {"size", 15u},
                  {"sourceId", second.blob_key},
                  {"style", "horizontalThin"},
                  {"type", "application/pdf"},
                  {"xywh", "[10.0,20.0,300.0,90.0]"}})
                .dump());
  EXPECT_EQ(imported_media_item(second)["kind"], "attachment");

  // The same file twice: two entries with one key.
  EXPECT_EQ((*prepared)[2].blob_key, first.blob_key);
}

TEST(PrepareMedia, FileNamesAreUtf8TextOfAtMost500Bytes) {
  const MediaFolder folder;
  // Each byte that is not UTF-8 becomes U+FFFD, three bytes.
  const std::string fits = std::string(166, '\xFF') + "ab";
  // 166 invalid bytes become 166 × 3 = 498 bytes, so "ab" makes 500, exactly the limit, and "abc"
  // makes 501, one over.
  const std::string too_long = std::string(166, '\xFF') + "abc";
  folder.add(fits, "x");
  folder.add(too_long, "x");
  folder.add(too_long + ".png", testlib::png_bytes(1, 1));

  const Prepared prepared = folder.prepare_one(media_at(fits));
  std::string expected_name;
  for (int i = 0; i < 166; ++i) expected_name += "\xEF\xBF\xBD";
  expected_name += "ab";
  EXPECT_EQ(prepared.props["name"], expected_name);
  EXPECT_EQ(expected_name.size(), 500u);
  EXPECT_EQ(folder.failure({media_at(too_long)}), "Media filename is too long");
  // Checked for images too, where it is not stored.
  EXPECT_EQ(folder.failure({media_at(too_long + ".png")}), "Media filename is too long");
}

TEST(PrepareMedia, TheFirstFailingEntryEndsTheCall) {
  const MediaFolder folder;
  folder.add("a.png", testlib::png_bytes(1, 1));
  folder.add("notes.txt", "notes");
  // Entries are handled in order, and whichever failing entry comes first decides the error.
  // Swapping the last two swaps the message.
  EXPECT_EQ(folder.failure({media_at("a.png"), media_at("missing.png"), media_at("notes.txt", Kind::kImage)}),
            "Cannot open media file: missing.png: No such file or directory");
  EXPECT_EQ(folder.failure({media_at("a.png"), media_at("notes.txt", Kind::kImage), media_at("missing.png")}),
            "Native image import supports PNG, JPEG, GIF and WebP; use attachment for other formats");
}

}  // namespace
}  // namespace ostrel::media
