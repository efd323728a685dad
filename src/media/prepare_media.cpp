/*
 * Turns the media items of a canvas edit into blocks ready to store. prepare_media validates the
 * request and finds the import folder. For each item it then resolves the path, reads the file,
 * keeps a running byte total against the batch limit and hands the bytes to prepare_one.
 * prepare_one sniffs the content for an image format, then picks the image or attachment flavour,
 * the MIME type and the display box, and builds the block's properties. imported_media_item
 * reports one prepared entry back.
 */
#include "media/prepare_media.h"

#include <algorithm>
#include <optional>

#include "canvas/geometry.h"
#include "media/blob_key.h"
#include "media/image_header.h"
#include "media/import_folder.h"
#include "media/media_file.h"
#include "media/mime_type.h"
#include "media/validate_media.h"
#include "params/limits.h"
#include "support/utf8_text.h"

namespace ostrel::media {
namespace {

constexpr const char* kImageFlavour = "ostrel:image";
constexpr const char* kAttachmentFlavour = "ostrel:attachment";

// Scaled down to fit the default box, never enlarged.
Pair default_image_size(const ImageSize& pixels) {
  const double width = pixels.width;
  const double height = pixels.height;
  // The smaller ratio keeps the aspect and 1.0 stops enlargement: a 1600 by 600 image in a 400 by
  // 300 box scales by 0.25 to 400 by 150. Both sides are at least 1 after image_size, so neither
  // division is by zero.
  const double scale = std::min({limits::kImageWidthDefault / width, limits::kImageHeightDefault / height, 1.0});
  return {width * scale, height * scale};
}

Result<std::string> file_name_of(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  // filename() is empty for a path that ends in a separator.
  if (name.empty() || name == "." || name == "..") return fail("Media has no filename");
  std::string text = to_text_lossy(name.string());
  if (text.size() > limits::kMediaFileNameMaxBytes) return fail("Media filename is too long");
  return text;
}

Result<ImageSize> image_size(ImageFormat format, const std::vector<uint8_t>& bytes) {
  auto pixels = read_image_size(format, bytes);
  if (!pixels) return std::unexpected(Error::caused_by("Invalid or unsupported image header", pixels.error()));
  // The product is taken in 64 bits so it cannot wrap before it is compared with the pixel total.
  if (pixels->width < 1 || pixels->width > limits::kImageSideMax || pixels->height < 1 ||
      pixels->height > limits::kImageSideMax || uint64_t{pixels->width} * pixels->height > limits::kImagePixelsMax) {
    return fail("Image dimensions are too large");
  }
  return pixels;
}

// The block of one file whose bytes have been read from its canonical path.
Result<Prepared> prepare_one(const Media& media, const std::filesystem::path& path, std::vector<uint8_t> bytes) {
  const std::optional<ImageFormat> format = sniff_image(bytes);
  if (media.kind == Kind::kImage && !format) {
    return fail("Native image import supports PNG, JPEG, GIF and WebP; use attachment for other formats");
  }
  // A sniffed format makes an image block unless the kind is kAttachment, which keeps even an
  // image as an attachment.
  const bool as_image = format && media.kind != Kind::kAttachment;
  // A sniffed image is typed by its content, so a PNG named x.txt still gets image_mime's type.
  const std::string mime(format ? image_mime(*format) : mime_by_extension(path.filename().string()));

  // The name is checked for both flavours, though only the attachment props store it.
  auto name = file_name_of(path);
  if (!name) return std::unexpected(name.error());

  std::optional<ImageSize> pixels;
  if (as_image) {
    auto read = image_size(*format, bytes);
    if (!read) return std::unexpected(read.error());
    pixels = *read;
  }

  Prepared prepared{.block_id = media.id, .blob_key = blob_key(bytes), .mime = mime};
  const uint64_t size = bytes.size();
  // A given size is used as it is; an image without one is refitted from its pixels below.
  Pair display = media.size.value_or(Pair{limits::kAttachmentWidthDefault, limits::kAttachmentHeightDefault});
  if (pixels) {
    if (!media.size) display = default_image_size(*pixels);
    prepared.flavour = kImageFlavour;
    prepared.props = {{"caption", media.caption}, {"height", uint64_t{pixels->height}},
                      {"rotate", 0},              {"size", size},
                      {"sourceId", prepared.blob_key}, {"width", uint64_t{pixels->width}}};
  } else {
    prepared.flavour = kAttachmentFlavour;
    prepared.props = {{"caption", media.caption},       {"embed", false},
                      {"footnoteIdentifier", nullptr},  {"name", std::move(*name)},
                      {"rotate", 0},                    {"size", size},
                      {"sourceId", prepared.blob_key},  {"style", "horizontalThin"},
                      {"type", mime}};
  }
  // This is set after both branches so that every block gets a box at the item's position.
  prepared.props["xywh"] = canvas::write_xywh(canvas::box_of(media.position, display));
  // The bytes are moved last, after blob_key and size have been taken from them.
  prepared.bytes = std::move(bytes);
  return prepared;
}

}  // namespace

Result<std::vector<Prepared>> prepare_media(const std::filesystem::path& data_dir, const std::vector<Media>& media) {
  if (auto valid = validate_media(media); !valid) return std::unexpected(valid.error());
  if (media.empty()) return std::vector<Prepared>{};
  auto folder = import_folder(data_dir);
  if (!folder) return std::unexpected(folder.error());

  std::vector<Prepared> prepared;
  prepared.reserve(media.size());
  uint64_t total = 0;
  for (const Media& item : media) {
    auto path = resolve_media_path(*folder, item.file_path);
    if (!path) return std::unexpected(path.error());
    auto bytes = read_media_file(*folder, *path);
    if (!bytes) return std::unexpected(bytes.error());
    // The total is checked after each read, so the file that crosses the batch limit is read whole
    // before the call fails.
    if (total + bytes->size() > limits::kMediaBatchMaxBytes) {
      return fail("Media batch exceeds " OSTREL_TEXT(OSTREL_MEDIA_BATCH_MAX_MIB) " MiB");
    }
    total += bytes->size();
    auto entry = prepare_one(item, *path, std::move(*bytes));
    if (!entry) return std::unexpected(entry.error());
    prepared.push_back(std::move(*entry));
  }
  return prepared;
}

// Any flavour other than kImageFlavour is reported as "attachment".
nlohmann::json imported_media_item(const Prepared& prepared) {
  return {{"blockId", prepared.block_id},
          {"kind", prepared.flavour == kImageFlavour ? "image" : "attachment"},
          {"mimeType", prepared.mime},
          {"sizeBytes", uint64_t{prepared.bytes.size()}},
          {"sourceId", prepared.blob_key}};
}

}  // namespace ostrel::media
