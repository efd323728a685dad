// The parameter types of the ten tools that take arguments, and the one place the tool
// layer includes to decode a call's arguments and publish a tool's input schema.
//
// For each parameter type P (ListParams, ReadParams, SearchParams, CreateParams,
// CreateDiagram, CanvasParams, EditCanvas, DrawPen, EraseCanvas, ImportMedia):
//   decode_parameters<P>(call.arguments) -> std::expected<P, std::string>
//     `arguments` is the call's optional "arguments" value; none or null count as {}.
//     The error is the bare decoding text ("missing field `workspaceId`"); the tool
//     layer answers -32602 with "failed to deserialize parameters: " + that text.
//   cached_input_schema<P>() -> std::shared_ptr<const nlohmann::json>
//     The published "inputSchema" (root "type" is "object"; no "title"), built once
//     per process, safe to call from any thread.
//   input_schema_for<P>() -> nlohmann::json: the same document with its "title".
// ostrel_list_workspaces takes no parameters and decodes nothing.

#ifndef OSTREL_PARAMS_TOOL_PARAMS_H_
#define OSTREL_PARAMS_TOOL_PARAMS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "params/canvas_params.h"
#include "params/color.h"
#include "params/document_mode.h"
#include "params/drawing_params.h"
#include "params/media_params.h"
#include "params/input_schema.h"
#include "params/limits.h"
#include "params/param_decoder.h"
#include "params/wire_format.h"

namespace ostrel {

// The parameters of ostrel_list_documents. The tool layer passes the default offset
// and limit (params/limits.h) when they are absent.
struct ListParams {
  std::string workspace_id{};
  std::optional<std::uint64_t> offset{};
  std::optional<std::uint64_t> limit{};

  bool operator==(const ListParams&) const = default;
};

template <>
struct WireFormat<ListParams> {
  static constexpr auto type = record<ListParams>(
      "ListParams", "ostrel_local_mcp::server::ListParams",
      required_field(&ListParams::workspace_id, "workspaceId", "Workspace ID returned by ostrel_list_workspaces."),
      optional_field(&ListParams::offset, "offset", "Zero-based document offset; defaults to 0."),
      optional_field(&ListParams::limit, "limit", "Number of documents (1.." OSTREL_TEXT(OSTREL_LIST_LIMIT_MAX) "); defaults to " OSTREL_TEXT(OSTREL_LIST_LIMIT_DEFAULT) "."));
};

// The parameters of ostrel_read_document. The tool layer passes the default offset
// and maxChars when they are absent.
struct ReadParams {
  std::string workspace_id{};
  std::string document_id{};
  std::optional<std::uint64_t> offset{};
  std::optional<std::uint64_t> max_chars{};

  bool operator==(const ReadParams&) const = default;
};

template <>
struct WireFormat<ReadParams> {
  static constexpr auto type = record<ReadParams>(
      "ReadParams", "ostrel_local_mcp::server::ReadParams", required_field(&ReadParams::workspace_id, "workspaceId"),
      required_field(&ReadParams::document_id, "documentId"),
      optional_field(&ReadParams::offset, "offset", "Offset in Unicode scalar characters, not bytes; defaults to 0."),
      optional_field(&ReadParams::max_chars, "maxChars",
                     "Maximum returned characters (1.." OSTREL_TEXT(OSTREL_READ_MAX_CHARS_MAX) "); defaults to " OSTREL_TEXT(OSTREL_READ_MAX_CHARS_DEFAULT) "."));
};

// The parameters of ostrel_search_documents. The tool layer passes the default offset
// and limit when they are absent.
struct SearchParams {
  std::string workspace_id{};
  std::string query{};
  std::optional<std::uint64_t> offset{};
  std::optional<std::uint64_t> limit{};

  bool operator==(const SearchParams&) const = default;
};

template <>
struct WireFormat<SearchParams> {
  static constexpr auto type = record<SearchParams>(
      "SearchParams", "ostrel_local_mcp::server::SearchParams",
      required_field(&SearchParams::workspace_id, "workspaceId"),
      required_field(&SearchParams::query, "query",
                     "Literal case-insensitive substring, not a regex or semantic query."),
      optional_field(&SearchParams::offset, "offset"),
      optional_field(&SearchParams::limit, "limit", "Result limit (1.." OSTREL_TEXT(OSTREL_SEARCH_LIMIT_MAX) "); defaults to " OSTREL_TEXT(OSTREL_SEARCH_LIMIT_DEFAULT) "."));
};

// The parameters of ostrel_create_document. Without a document id the create operation
// makes a new one.
struct CreateParams {
  std::string workspace_id{};
  std::string title{};
  std::string content{};
  Mode mode = Mode::kPage;
  std::optional<std::string> document_id{};

  bool operator==(const CreateParams&) const = default;
};

template <>
struct WireFormat<CreateParams> {
  static constexpr auto type = record<CreateParams>(
      "CreateParams", "ostrel_local_mcp::server::CreateParams",
      required_field(&CreateParams::workspace_id, "workspaceId"),
      required_field(&CreateParams::title, "title", "Nonblank title, at most " OSTREL_TEXT(OSTREL_TITLE_MAX_CHARS) " characters."),
      required_field(&CreateParams::content, "content",
                     "Plain text stored as a rich-text paragraph, at most " OSTREL_TEXT(OSTREL_CONTENT_MAX_BYTES) " UTF-8 bytes."),
      defaulted_field(&CreateParams::mode, "mode",
                      "page (default) or wideboard. Nonempty content becomes a note, NOT a diagram.\n"
                      "For native editable diagram shapes/arrows, use ostrel_create_diagram instead."),
      optional_field(&CreateParams::document_id, "documentId",
                     "Optional stable ID for safe retries; conflicting existing documents are never overwritten."));
};

// The parameters of ostrel_read_canvas.
struct CanvasParams {
  std::string workspace_id{};
  std::string document_id{};

  bool operator==(const CanvasParams&) const = default;
};

template <>
struct WireFormat<CanvasParams> {
  static constexpr auto type = record<CanvasParams>("CanvasParams", "ostrel_local_mcp::server::CanvasParams",
                                                    required_field(&CanvasParams::workspace_id, "workspaceId"),
                                                    required_field(&CanvasParams::document_id, "documentId"));
};

}  // namespace ostrel

#endif  // OSTREL_PARAMS_TOOL_PARAMS_H_
