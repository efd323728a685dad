// MIME types of files that are not recognised by their content, looked up by the file
// name's extension without regard to ASCII case.

#ifndef OSTREL_MEDIA_MIME_TYPE_H_
#define OSTREL_MEDIA_MIME_TYPE_H_

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::media {

inline constexpr std::string_view kOctetStream = "application/octet-stream";

// The extension of a file name: the text after its last ".", unless that "." is the
// first character or the name is "..". None when there is no such "." or the
// extension is not UTF-8. "archive.tar.gz" gives "gz", ".profile" none, "a." "".
std::optional<std::string_view> file_extension(std::string_view file_name);

// The MIME type for the extension of file_name; kOctetStream when it has none or the
// table does not know it.
std::string_view mime_by_extension(std::string_view file_name);

}  // namespace ostrel::media

#endif  // OSTREL_MEDIA_MIME_TYPE_H_
