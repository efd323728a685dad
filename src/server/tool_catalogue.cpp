// The eleven tools: names, descriptions, hints and input schemas, and the route
// adapters that decode a call's arguments before its body runs.

#include <stdexcept>
#include <string>
#include <string_view>

#include "server/ostrel_server.h"
#include "server/tool_result.h"

namespace ostrel {
namespace {

using Router = mcp::ToolRouter<OstrelServer>;

// Read-only, idempotent, not destructive and closed-world; these hints go to the two list tools,
// read_document, search_documents and read_canvas.
constexpr mcp::ToolAnnotations kReadHints{
    .read_only = true, .destructive = false, .idempotent = true, .open_world = false};
// Neither read-only, destructive nor idempotent: the two create tools each add something new on
// every call.
constexpr mcp::ToolAnnotations kCreateHints{
    .read_only = false, .destructive = false, .idempotent = false, .open_world = false};
// Destructive and not idempotent; only ostrel_edit_canvas uses these.
constexpr mcp::ToolAnnotations kEditHints{
    .read_only = false, .destructive = true, .idempotent = false, .open_world = false};
// Destructive yet idempotent: draw_pen, erase_canvas and import_media, which replace or remove
// items by ID.
constexpr mcp::ToolAnnotations kRedrawHints{
    .read_only = false, .destructive = true, .idempotent = true, .open_world = false};

// The published schema of P; a schema without an object at its root cannot serve as
// an input schema, which is a defect of the build.
template <Described P>
std::shared_ptr<const nlohmann::json> input_schema() {
  // The schema is fetched through the cache, but the root check below still runs on every call,
  // once for each router that is built.
  std::shared_ptr<const nlohmann::json> schema = cached_input_schema<P>();
  const auto type = schema->find("type");
  // A missing "type" and any value other than the string "object" both throw. The message shows
  // "null" when the key is missing, or else the JSON dump of the value, for example "array" with
  // its quotes.
  if (type == schema->end() || *type != "object") {
    const std::string found = type == schema->end() ? "null" : type->dump();
    // Nothing in tool_router catches this, so every router build that registers P throws.
    throw std::logic_error("Invalid input schema for `" + std::string(WireFormat<P>::type.name) +
                           "`: the root type must be 'object', but found '" + found + "'.");
  }
  return schema;
}

// What a tool body's signature states: its parameter type and its lane. A body that
// takes a turn of a lane runs in that lane and gets the call's turn; one that takes
// none runs at once.
template <typename Body>
struct BodyTraits;

// Matches a const body taking only its parameters and a reply; such a tool runs at once.
template <Described P>
struct BodyTraits<void (OstrelServer::*)(P, mcp::ToolReply) const> {
  using Params = P;
  static constexpr mcp::Lane kLane = mcp::Lane::kAtOnce;
};

// The lane comes from LaneTurn's template argument. A body signature that matches neither
// specialization leaves BodyTraits undefined and does not compile.
template <Described P, mcp::Lane L>
struct BodyTraits<void (OstrelServer::*)(P, mcp::LaneTurn<L>, mcp::ToolReply) const> {
  using Params = P;
  static constexpr mcp::Lane kLane = L;
};

// Decodes the call's arguments into P and hands them to `run`, or replies with the
// decoding failure.
template <Described P, typename Run>
void decode_then(mcp::CallContext& call, mcp::ToolReply& reply, Run run) {
  // Decoding reads the call's arguments; a failure carries a message string that decode_failure
  // turns into the reply's error.
  std::expected<P, std::string> params = decode_parameters<P>(call.arguments);
  // Dismantled, and a long line's heap given back, before the body builds its answer:
  // a large request is not held twice while its body runs.
  call.arguments.reset();
  // On failure the error is sent at once and the body never runs.
  if (!params) {
    reply(std::unexpected(decode_failure(params.error())));
    return;
  }
  run(std::move(*params));
}

// The route of a tool with parameters: decode, then run the body, in the call's turn
// when its lane has one.
template <auto Body>
void decoding_adapter(const OstrelServer& server, mcp::CallContext call, mcp::ToolReply reply) {
  using Traits = BodyTraits<decltype(Body)>;
  // The lambda captures by reference; this is safe because decode_then calls it before returning,
  // while call and reply still exist.
  decode_then<typename Traits::Params>(call, reply, [&](typename Traits::Params params) {
    // Chosen at compile time, so an at-once body is never asked to accept a turn. Other bodies get
    // the turn moved out of the call's request.
    if constexpr (Traits::kLane == mcp::Lane::kAtOnce) {
      (server.*Body)(std::move(params), std::move(reply));
    } else {
      (server.*Body)(std::move(params), mcp::LaneTurn<Traits::kLane>(std::move(call.request.turn)),
                     std::move(reply));
    }
  });
}

// ostrel_list_workspaces looks at no arguments.
void list_workspaces_adapter(const OstrelServer& server, mcp::CallContext, mcp::ToolReply reply) {
  // Registered without decoding, so any arguments sent with this tool are ignored.
  server.list_workspaces(std::move(reply));
}

// Adds the route of `Body`, in the lane its signature states.
template <auto Body>
void register_tool_route(Router& router, std::string_view name, std::string_view description,
                         mcp::ToolAnnotations hints) {
  using Traits = BodyTraits<decltype(Body)>;
  // The route's lane and the adapter's branch both come from the same BodyTraits, so the lane the
  // call waits in always matches the turn its body receives.
  router.add_route(Router::Route{
      mcp::Tool{std::string(name), std::string(description), input_schema<typename Traits::Params>(), hints},
      Traits::kLane, &decoding_adapter<Body>});
}

}  // namespace

// Builds a fresh router on each call, registering the eleven tools in this fixed order; a schema
// check that throws aborts the whole build.
mcp::ToolRouter<OstrelServer> OstrelServer::tool_router() const {
  Router router;
  // Added by hand with an empty object schema, since its body takes no parameter type from which a
  // schema could be made.
  router.add_route(
      Router::Route{mcp::Tool{"ostrel_list_workspaces",
                              "List locally stored Ostrel Desktop workspaces. Cloud/userspace caches are excluded.",
                              mcp::empty_object_schema(), kReadHints},
                    mcp::Lane::kAtOnce, &list_workspaces_adapter});
  register_tool_route<&OstrelServer::list_documents>(
      router, "ostrel_list_documents",
      "List active, non-trashed documents in a local workspace, with pagination and primary page/wideboard mode.",
      kReadHints);
  // read_document, search_documents and read_canvas take a HeavyTurn, so their lane comes from
  // that turn type and their bodies weigh the read before reading.
  register_tool_route<&OstrelServer::read_document>(
      router, "ostrel_read_document",
      "Read persisted document text as best-effort Markdown, including canvas text. Images, full database "
      "properties and exact layout are not exported. Follow nextOffset to read long documents.",
      kReadHints);
  register_tool_route<&OstrelServer::search_documents>(
      router, "ostrel_search_documents",
      "Search active documents by literal case-insensitive title/body substring. Scans local persisted text; not "
      "semantic search. partial/warnings report unreadable documents.",
      kReadHints);
  // The create and edit bodies take a WriteTurn: their checks run at once, and the write itself
  // waits in that lane.
  register_tool_route<&OstrelServer::create_document>(
      router, "ostrel_create_document",
      "Create a local page or Wideboard canvas with a plain-text note (empty Wideboard content creates a blank "
      "canvas). This does NOT turn ASCII/Markdown/Mermaid into shapes: use ostrel_create_diagram for real "
      "diagrams. REQUIRES OSTREL_ENABLE_WRITES=1 and Ostrel Desktop CLOSED. Backs up SQLite and atomically "
      "appends Yjs document/registry/mode updates. Reopen Ostrel to view. Storage contract: Ostrel 0.27.4; no "
      "live UI sync.",
      kCreateHints);
  register_tool_route<&OstrelServer::create_diagram>(
      router, "ostrel_create_diagram",
      "Create a real editable Wideboard diagram using Ostrel's native rectangle, rounded rectangle, ellipse, "
      "diamond and triangle shapes with rich-text labels and bound arrow connectors. NOT a text note, image or "
      "Mermaid block. Auto-layout DAGs top-to-bottom (TB) or left-to-right (LR); explicit node positions support "
      "cycles/custom layouts. Connectors remain attached when shapes move in Ostrel. Use stable node/edge/document "
      "IDs. Requires writes enabled and Ostrel Desktop CLOSED; backed up and atomic. Reopen Ostrel after creation.",
      kCreateHints);
  register_tool_route<&OstrelServer::read_canvas>(
      router, "ostrel_read_canvas",
      "Read persisted Wideboard primitives (shapes, connectors, pen brushes, groups) and native canvas blocks "
      "(frames, external/document links, images and attachments). Returns IDs, geometry, pressure points, "
      "editable labels, endpoint bindings, frame membership and media sourceIds. Not unsaved editor state; use "
      "ostrel_read_document for note text.",
      kReadHints);
  // The only tool registered with kEditHints.
  register_tool_route<&OstrelServer::edit_canvas>(
      router, "ostrel_edit_canvas",
      "Add/update native shapes, bound connectors, pen strokes, free-floating curves, frames, external/document "
      "link cards, images and attachments. Upsert by stable IDs. New shapes require positions; existing geometry "
      "is retained when omitted. Curves use absolute endpoints; strokes use absolute [x,y,pressure] points. "
      "Frames use bounds and optional childIds. Media files must be inside <OSTREL_DATA_DIR>/mcp-imports. "
      "deleteIds requires confirmDelete=true and removes incident connectors; removing a frame preserves "
      "contents and removing media preserves shared blobs. Notes/page/surface blocks, locked elements/ancestors "
      "and grouped canvases are protected. Atomic backed-up offline write; Ostrel Desktop must be CLOSED.",
      kEditHints);
  // Keeps its own DrawPen schema and redraw hints, even though the body converts the request and
  // passes it to edit_canvas.
  register_tool_route<&OstrelServer::draw_pen>(
      router, "ostrel_draw_pen",
      "Draw or replace editable native Ostrel pen/brush strokes by stable ID. Supply absolute canvas [x,y] or "
      "[x,y,pressure] points, lineWidth and optional hex/theme color. Not raster images or scribbled shapes. "
      "Pressure is retained; Ostrel's native brush renderer decides its visual use. Offline, atomic and backed "
      "up: enable writes and CLOSE Ostrel Desktop first.",
      kRedrawHints);
  // Unlike the other writes, its body does no check up front; the request is checked inside the
  // write itself.
  register_tool_route<&OstrelServer::erase_canvas>(
      router, "ostrel_erase_canvas",
      "Erase native pen/brush strokes using explicit strokeIds or an absolute swept path plus radius. Removes "
      "whole intersecting strokes, NOT pixels/partial segments; honors rotation and frame/element locks. Sweeps "
      "skip locked strokes; explicitly targeting one fails atomically. Incident connectors and frame memberships "
      "are cleaned up. Requires confirm=true, writes enabled, and Ostrel Desktop CLOSED. Backed up. Other object "
      "deletion uses ostrel_edit_canvas.deleteIds.",
      kRedrawHints);
  // Like draw_pen, its body converts the request for edit_canvas, but it is listed with its own
  // ImportMedia schema.
  register_tool_route<&OstrelServer::import_media>(
      router, "ostrel_import_media",
      "Import local media into an existing Wideboard canvas. Place files inside <OSTREL_DATA_DIR>/mcp-imports and "
      "pass relative or absolute filePath, stable block ID, position and optional display size/caption. "
      "PNG/JPEG/GIF/WebP become native editable image blocks; PDFs, video, audio and other files become "
      "downloadable attachment cards, not dedicated video/audio players. kind can force image or attachment. "
      "Maximum 20 MiB/file, 20 files and 100 MiB/batch. Content-addressed blobs, blocks and registry changes are "
      "atomic and backed up. No URL downloads or arbitrary filesystem access. Enable writes and CLOSE Ostrel "
      "Desktop first.",
      kRedrawHints);
  // Returned by value: each caller, whether find_route or serve_tool_list, owns its own router.
  return router;
}

}  // namespace ostrel
