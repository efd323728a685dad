// The inputs of ostrel_import_media: Media items naming files in the import folder,
// each with its place on the canvas, and Kind, how a file is shown.

#ifndef OSTREL_PARAMS_MEDIA_PARAMS_H_
#define OSTREL_PARAMS_MEDIA_PARAMS_H_

#include <optional>
#include <string>
#include <vector>

#include "params/limits.h"
#include "params/wire_format.h"

namespace ostrel {

// Auto detects supported raster images; other files become attachment cards.
enum class Kind { kAuto, kImage, kAttachment };

template <>
struct WireFormat<Kind> {
  static constexpr auto type =
      enumeration<Kind>("Kind", "ostrel_local_mcp::media::Kind", {"auto", "image", "attachment"});
};

// One file to import as an image block or attachment card.
struct Media {
  std::string id{};
  std::string file_path{};
  Pair position{};
  std::optional<Pair> size{};
  Kind kind = Kind::kAuto;
  std::string caption{};

  bool operator==(const Media&) const = default;
};

template <>
struct WireFormat<Media> {
  static constexpr auto type = record<Media>(
      "Media", "ostrel_local_mcp::media::Media", required_field(&Media::id, "id"),
      required_field(&Media::file_path, "filePath",
                     "File inside <OSTREL_DATA_DIR>/mcp-imports. Absolute or import-folder-relative path.\n"
                     "Symlinks escaping that folder are rejected. Maximum "
                     OSTREL_TEXT(OSTREL_MEDIA_FILE_MAX_MIB) " MiB per file."),
      required_field(&Media::position, "position"),
      optional_field(&Media::size, "size",
                     "Optional display [width,height]. Image defaults fit within "
                     OSTREL_TEXT(OSTREL_IMAGE_WIDTH_DEFAULT) "x" OSTREL_TEXT(OSTREL_IMAGE_HEIGHT_DEFAULT) ";\n"
                     "attachments default to a " OSTREL_TEXT(OSTREL_ATTACHMENT_WIDTH_DEFAULT) "x"
                     OSTREL_TEXT(OSTREL_ATTACHMENT_HEIGHT_DEFAULT) " card."),
      defaulted_field(&Media::kind, "kind", "auto detects supported raster images; other files become attachments."),
      published_default_field(&Media::caption, "caption"));
};

// The parameters of ostrel_import_media.
struct ImportMedia {
  std::string workspace_id{};
  std::string document_id{};
  std::vector<Media> media{};

  bool operator==(const ImportMedia&) const = default;
};

template <>
struct WireFormat<ImportMedia> {
  static constexpr auto type = record<ImportMedia>(
      "ImportMedia", "ostrel_local_mcp::media::ImportMedia", required_field(&ImportMedia::workspace_id, "workspaceId"),
      required_field(&ImportMedia::document_id, "documentId"), required_field(&ImportMedia::media, "media"));
};

}  // namespace ostrel

#endif  // OSTREL_PARAMS_MEDIA_PARAMS_H_
