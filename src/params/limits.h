// The limits and defaults of the tools, each stated once. The checks take the numbers;
// the published descriptions and the error messages take the same numbers as text,
// which is why each one is a macro token first (a constant cannot be spelled into a
// string literal).

#ifndef OSTREL_PARAMS_LIMITS_H_
#define OSTREL_PARAMS_LIMITS_H_

#include <cstddef>
#include <cstdint>

// Turns its argument into a string literal without expanding it first.
#define OSTREL_TEXT_OF(token) #token
// The extra level expands the macro before it is turned into a string.
// OSTREL_TEXT(OSTREL_MEDIA_FILE_MAX_MIB) gives "20", while
// OSTREL_TEXT_OF(OSTREL_MEDIA_FILE_MAX_MIB) would give the macro's own name.
#define OSTREL_TEXT(token) OSTREL_TEXT_OF(token)

// ostrel_list_documents
#define OSTREL_LIST_LIMIT_DEFAULT 100
// The default of 100 sits below this cap of 200. Raising the default above the cap would publish a
// default that exceeds the limit.
#define OSTREL_LIST_LIMIT_MAX 200
// ostrel_read_document: the window, in Unicode scalar characters
#define OSTREL_READ_MAX_CHARS_DEFAULT 20000
// A cap in characters, not bytes; one window of 100000 characters can hold up to four times as
// many bytes in UTF-8.
#define OSTREL_READ_MAX_CHARS_MAX 100000
// ostrel_search_documents
#define OSTREL_SEARCH_LIMIT_DEFAULT 20
#define OSTREL_SEARCH_LIMIT_MAX 100
#define OSTREL_SEARCH_QUERY_MAX_BYTES 1000
// ostrel_create_document
#define OSTREL_TITLE_MAX_CHARS 500
#define OSTREL_CONTENT_MAX_BYTES 100000
// Document ids chosen by the caller
#define OSTREL_DOCUMENT_ID_MAX_BYTES 128
// Canvas objects: where they may stand and how large they may be
#define OSTREL_CANVAS_COORDINATE_MAX 1000000
// Objects may stand up to a million units from the origin, but no single extent may exceed 20000.
#define OSTREL_CANVAS_EXTENT_MAX 20000
// Diagram nodes and edges (ostrel_create_diagram, ostrel_edit_canvas)
#define OSTREL_DIAGRAM_NODES_MAX 200
#define OSTREL_DIAGRAM_EDGES_MAX 500
#define OSTREL_LABEL_MAX_BYTES 2000
#define OSTREL_LABELS_MAX_BYTES 100000
#define OSTREL_NODE_WIDTH_DEFAULT 260
#define OSTREL_NODE_HEIGHT_DEFAULT 120
#define OSTREL_NODE_SIDE_MIN 20
#define OSTREL_NODE_SIDE_MAX 10000
#define OSTREL_FONT_SIZE_MIN 8
#define OSTREL_FONT_SIZE_MAX 72
#define OSTREL_FONT_SIZE_DEFAULT 20
// ostrel_edit_canvas and ostrel_draw_pen
#define OSTREL_EDIT_OBJECTS_MAX 1000
#define OSTREL_STROKE_POINTS_MAX 5000
#define OSTREL_PEN_POINTS_MAX 50000
// The only value here that is not an integer. Its text form is "0.5", and it converts to a double
// without loss.
#define OSTREL_LINE_WIDTH_MIN 0.5
#define OSTREL_LINE_WIDTH_MAX 64
#define OSTREL_FRAME_CHILDREN_MAX 1000
#define OSTREL_FRAME_TITLE_MAX_BYTES 2000
#define OSTREL_LINK_TITLE_MAX_BYTES 2000
#define OSTREL_LINK_DESCRIPTION_MAX_BYTES 4000
#define OSTREL_LINK_CARD_WIDTH_DEFAULT 460
#define OSTREL_LINK_CARD_HEIGHT_DEFAULT 180
// ostrel_erase_canvas
#define OSTREL_ERASE_IDS_OR_POINTS_MAX 1000
#define OSTREL_ERASE_RADIUS_MAX 1000
// External link cards
#define OSTREL_LINK_URL_MAX_BYTES 4096
// ostrel_import_media
#define OSTREL_MEDIA_FILES_MAX 20
#define OSTREL_MEDIA_PATH_MAX_BYTES 4096
#define OSTREL_MEDIA_CAPTION_MAX_BYTES 2000
#define OSTREL_MEDIA_FILE_NAME_MAX_BYTES 500
// Stated in MiB so the published text reads "20 MiB"; kMediaFileMaxBytes below turns it into
// bytes.
#define OSTREL_MEDIA_FILE_MAX_MIB 20
#define OSTREL_MEDIA_BATCH_MAX_MIB 100
#define OSTREL_IMAGE_SIDE_MAX 20000
// 100000000 pixels is below 20000×20000 = 400000000, so the side cap alone does not bound the
// pixel count.
#define OSTREL_IMAGE_PIXELS_MAX 100000000
#define OSTREL_IMAGE_WIDTH_DEFAULT 640
#define OSTREL_IMAGE_HEIGHT_DEFAULT 480
#define OSTREL_ATTACHMENT_WIDTH_DEFAULT 460
#define OSTREL_ATTACHMENT_HEIGHT_DEFAULT 80

namespace ostrel::limits {

// Offsets default to the start everywhere.
inline constexpr std::uint64_t kDefaultOffset = 0;
// Counts and offsets use std::uint64_t, the type that decode_value reads unsigned integers into.
inline constexpr std::uint64_t kListLimitDefault = OSTREL_LIST_LIMIT_DEFAULT;
inline constexpr std::uint64_t kListLimitMax = OSTREL_LIST_LIMIT_MAX;
inline constexpr std::uint64_t kReadMaxCharsDefault = OSTREL_READ_MAX_CHARS_DEFAULT;
inline constexpr std::uint64_t kReadMaxCharsMax = OSTREL_READ_MAX_CHARS_MAX;
inline constexpr std::uint64_t kSearchLimitDefault = OSTREL_SEARCH_LIMIT_DEFAULT;
inline constexpr std::uint64_t kSearchLimitMax = OSTREL_SEARCH_LIMIT_MAX;
// Byte sizes use std::size_t, so they compare directly with string and container sizes.
inline constexpr std::size_t kSearchQueryMaxBytes = OSTREL_SEARCH_QUERY_MAX_BYTES;
inline constexpr std::uint64_t kTitleMaxChars = OSTREL_TITLE_MAX_CHARS;
inline constexpr std::size_t kContentMaxBytes = OSTREL_CONTENT_MAX_BYTES;
// is_valid_id rejects ids longer than this.
inline constexpr std::size_t kDocumentIdMaxBytes = OSTREL_DOCUMENT_ID_MAX_BYTES;

// Coordinates and sizes are doubles, and each integer macro here converts to a double exactly.
inline constexpr double kCanvasCoordinateMax = OSTREL_CANVAS_COORDINATE_MAX;
inline constexpr double kCanvasExtentMax = OSTREL_CANVAS_EXTENT_MAX;

inline constexpr std::size_t kDiagramNodesMax = OSTREL_DIAGRAM_NODES_MAX;
inline constexpr std::size_t kDiagramEdgesMax = OSTREL_DIAGRAM_EDGES_MAX;
inline constexpr std::size_t kLabelMaxBytes = OSTREL_LABEL_MAX_BYTES;
inline constexpr std::size_t kLabelsMaxBytes = OSTREL_LABELS_MAX_BYTES;
inline constexpr double kNodeWidthDefault = OSTREL_NODE_WIDTH_DEFAULT;
inline constexpr double kNodeHeightDefault = OSTREL_NODE_HEIGHT_DEFAULT;
inline constexpr double kNodeSideMin = OSTREL_NODE_SIDE_MIN;
inline constexpr double kNodeSideMax = OSTREL_NODE_SIDE_MAX;
inline constexpr double kFontSizeMin = OSTREL_FONT_SIZE_MIN;
inline constexpr double kFontSizeMax = OSTREL_FONT_SIZE_MAX;
inline constexpr double kFontSizeDefault = OSTREL_FONT_SIZE_DEFAULT;

inline constexpr std::size_t kEditObjectsMax = OSTREL_EDIT_OBJECTS_MAX;
inline constexpr std::size_t kStrokePointsMax = OSTREL_STROKE_POINTS_MAX;
inline constexpr std::size_t kPenPointsMax = OSTREL_PEN_POINTS_MAX;
// These are doubles, so a comparison against 0.5 keeps its fractional part.
inline constexpr double kLineWidthMin = OSTREL_LINE_WIDTH_MIN;
inline constexpr double kLineWidthMax = OSTREL_LINE_WIDTH_MAX;
inline constexpr std::size_t kFrameChildrenMax = OSTREL_FRAME_CHILDREN_MAX;
inline constexpr std::size_t kFrameTitleMaxBytes = OSTREL_FRAME_TITLE_MAX_BYTES;
inline constexpr std::size_t kLinkTitleMaxBytes = OSTREL_LINK_TITLE_MAX_BYTES;
inline constexpr std::size_t kLinkDescriptionMaxBytes = OSTREL_LINK_DESCRIPTION_MAX_BYTES;
inline constexpr double kLinkCardWidthDefault = OSTREL_LINK_CARD_WIDTH_DEFAULT;
inline constexpr double kLinkCardHeightDefault = OSTREL_LINK_CARD_HEIGHT_DEFAULT;

inline constexpr std::size_t kEraseIdsOrPointsMax = OSTREL_ERASE_IDS_OR_POINTS_MAX;
inline constexpr double kEraseRadiusMax = OSTREL_ERASE_RADIUS_MAX;
inline constexpr std::size_t kLinkUrlMaxBytes = OSTREL_LINK_URL_MAX_BYTES;

inline constexpr std::size_t kMediaFilesMax = OSTREL_MEDIA_FILES_MAX;
inline constexpr std::size_t kMediaPathMaxBytes = OSTREL_MEDIA_PATH_MAX_BYTES;
inline constexpr std::size_t kMediaCaptionMaxBytes = OSTREL_MEDIA_CAPTION_MAX_BYTES;
inline constexpr std::size_t kMediaFileNameMaxBytes = OSTREL_MEDIA_FILE_NAME_MAX_BYTES;
// The std::size_t{} cast comes first so the product is formed in size_t: 20 × 1024 × 1024 =
// 20971520 bytes.
inline constexpr std::size_t kMediaFileMaxBytes = std::size_t{OSTREL_MEDIA_FILE_MAX_MIB} * 1024 * 1024;
// 100 × 1024 × 1024 = 104857600 bytes, computed in 64 bits.
inline constexpr std::uint64_t kMediaBatchMaxBytes = std::uint64_t{OSTREL_MEDIA_BATCH_MAX_MIB} * 1024 * 1024;
// A std::uint32_t, so it compares directly with 32-bit image dimensions.
inline constexpr std::uint32_t kImageSideMax = OSTREL_IMAGE_SIDE_MAX;
// Kept in 64 bits, because width times height can overflow 32 bits.
inline constexpr std::uint64_t kImagePixelsMax = OSTREL_IMAGE_PIXELS_MAX;
inline constexpr double kImageWidthDefault = OSTREL_IMAGE_WIDTH_DEFAULT;
inline constexpr double kImageHeightDefault = OSTREL_IMAGE_HEIGHT_DEFAULT;
inline constexpr double kAttachmentWidthDefault = OSTREL_ATTACHMENT_WIDTH_DEFAULT;
inline constexpr double kAttachmentHeightDefault = OSTREL_ATTACHMENT_HEIGHT_DEFAULT;

}  // namespace ostrel::limits

#endif  // OSTREL_PARAMS_LIMITS_H_
