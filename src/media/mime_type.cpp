/*
 * Maps a file name to a MIME type through a fixed table of extensions. file_extension cuts out the
 * text after the last dot. mime_by_extension lowers its ASCII letters and binary-searches kTypes,
 * falling back to kOctetStream when there is no extension or no match. The table must stay sorted
 * by extension for that search.
 */
#include "media/mime_type.h"

#include <algorithm>
#include <array>
#include <utility>

#include "support/utf8_text.h"

namespace ostrel::media {
namespace {

// Sorted by extension (lower case) for the binary search; one type per extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 95> kTypes = {{
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"ai", "application/postscript"},
    {"aif", "audio/aiff"},
    {"aiff", "audio/aiff"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"bz2", "application/x-bzip2"},
    {"c", "text/x-c"},
    {"cpp", "text/x-c"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"eml", "message/rfc822"},
    {"eps", "application/postscript"},
    {"epub", "application/epub+zip"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"h", "text/x-c"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"ics", "text/calendar"},
    {"jar", "application/java-archive"},
    {"java", "text/x-java-source"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"jsonl", "application/jsonl"},
    {"key", "application/vnd.apple.keynote"},
    {"log", "text/plain"},
    {"m4a", "audio/mp4"},
    {"m4v", "video/mp4"},
    {"markdown", "text/markdown"},
    {"md", "text/markdown"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"mjs", "text/javascript"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"numbers", "application/vnd.apple.numbers"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"otf", "font/otf"},
    {"pages", "application/vnd.apple.pages"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"ps", "application/postscript"},
    {"psd", "image/vnd.adobe.photoshop"},
    {"py", "text/x-python"},
    {"rar", "application/vnd.rar"},
    {"rs", "text/x-rust"},
    {"rtf", "application/rtf"},
    {"sh", "application/x-sh"},
    {"sql", "application/sql"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tgz", "application/gzip"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"toml", "application/toml"},
    {"ts", "text/x-typescript"},
    {"tsv", "text/tab-separated-values"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},
    {"yaml", "application/yaml"},
    {"zip", "application/zip"},
}};

// Pairs compare by extension first and no extension repeats, so this proves the order lower_bound
// needs; fewer entries than 95 would leave empty pairs at the end, which also fail it.
static_assert(std::is_sorted(kTypes.begin(), kTypes.end()));

// Only A to Z change, so "JPG" becomes "jpg" while UTF-8 bytes pass through untouched.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::optional<std::string_view> file_extension(std::string_view file_name) {
  // ".." has its last dot at index 1, not 0, and would otherwise yield the extension "".
  if (file_name == "..") return std::nullopt;
  const size_t dot = file_name.rfind('.');
  // A dot at 0 covers "." as well as hidden names like ".profile".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // The view points into file_name, so it lives only as long as the caller's text.
  const std::string_view extension = file_name.substr(dot + 1);
  // An extension that find_utf8_error reports on is treated as none, so mime_by_extension gives
  // kOctetStream for it.
  if (find_utf8_error(extension)) return std::nullopt;
  return extension;
}

std::string_view mime_by_extension(std::string_view file_name) {
  const auto extension = file_extension(file_name);
  if (!extension) return kOctetStream;
  // "Photo.PNG" gives the key "png", which finds image/png.
  const std::string key = ascii_lower(*extension);
  // lower_bound returns the first entry not below key; "jso" lands on "json", which the equality
  // check below refuses.
  const auto found = std::lower_bound(kTypes.begin(), kTypes.end(), key,
                                      [](const auto& entry, const std::string& k) { return entry.first < k; });
  if (found == kTypes.end() || found->first != key) return kOctetStream;
  // The result points into the static table, not into file_name.
  return found->second;
}

}  // namespace ostrel::media
