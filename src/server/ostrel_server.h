// The MCP server value: it holds the storage handle, answers every request of a
// connection (the tool methods itself, the rest through the MCP layer's stock
// answers) and runs each tool's storage operation on the blocking pool.

#ifndef OSTREL_SERVER_OSTREL_SERVER_H_
#define OSTREL_SERVER_OSTREL_SERVER_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <nlohmann/json.hpp>

#include "server/mcp/handler.h"
#include "server/mcp/tool.h"
#include "server/mcp/tool_router.h"
#include "server/tool_result.h"
#include "params/tool_params.h"
#include "storage/storage.h"
#include "support/error.h"

namespace ostrel {

class OstrelServer : public mcp::ServerHandler {
 public:
  // A storage operation on the call's own copy of the handle.
  using Job = std::move_only_function<Result<ToolValue>()>;

  explicit OstrelServer(Storage storage) : storage_(std::move(storage)) {}

  // The tools capability, the MCP layer's identity and the fixed instructions.
  mcp::ServerInfo get_info() const override;

  // "tools/list" and "tools/call" here; every other method gets the stock answer.
  void handle_request(mcp::Request request, mcp::RequestContext context, mcp::Reply reply) override;

  // A "tools/call" finds its route as it is read, in a router of its own, and waits in
  // that route's lane; the same route answers it. Every other request, and a call of
  // no tool or with malformed parameters, runs at once.
  mcp::Prepared prepare(mcp::Request request) override;


  // The eleven tools sorted by name; cached "public" when framed for the newer protocol.
  mcp::Result serve_tool_list() const;

  // A new router holding the eleven routes.
  mcp::ToolRouter<OstrelServer> tool_router() const;

  // The tool bodies: each hands one operation to the blocking pool and replies with
  // its shaped outcome.
  void list_workspaces(mcp::ToolReply reply) const;
  void list_documents(ListParams params, mcp::ToolReply reply) const;

  // The whole-document reads weigh their work first: a small one reads on at once, a
  // large one, or one that cannot be weighed, reads in a heavy place.
  void read_document(ReadParams params, mcp::HeavyTurn turn, mcp::ToolReply reply) const;
  void search_documents(SearchParams params, mcp::HeavyTurn turn, mcp::ToolReply reply) const;
  void read_canvas(CanvasParams params, mcp::HeavyTurn turn, mcp::ToolReply reply) const;

  // The write bodies check their arguments at once and reply with a refusal then; the
  // write itself waits for its turn and then runs on the blocking pool.
  void create_document(CreateParams params, mcp::WriteTurn turn, mcp::ToolReply reply) const;
  void create_diagram(CreateDiagram params, mcp::WriteTurn turn, mcp::ToolReply reply) const;
  void edit_canvas(EditCanvas params, mcp::WriteTurn turn, mcp::ToolReply reply) const;
  void draw_pen(DrawPen params, mcp::WriteTurn turn, mcp::ToolReply reply) const;
  void erase_canvas(EraseCanvas params, mcp::WriteTurn turn, mcp::ToolReply reply) const;
  void import_media(ImportMedia params, mcp::WriteTurn turn, mcp::ToolReply reply) const;

  // Runs `job` on the current runtime's blocking pool and replies there with its value
  // or error as a tool result; replies with -32603 when the job failed or never ran.
  static void run_blocking(Job job, mcp::ToolReply reply);

  // Replies with the refusal when `checked` failed; otherwise runs `job` through
  // run_blocking once `turn` comes.
  static void run_write(Result<void> checked, const mcp::WriteTurn& turn, Job job, mcp::ToolReply reply);

  // Stored rows from which a whole-document read is heavy: it waits for a place,
  // since side by side such reads would hold many times their rows decoded. A read of
  // less runs at once.
  static constexpr uint64_t kHeavyReadBytes = uint64_t{256} << 10;

  // A whole-document read on the call's own copy of the handle: first with a weighing,
  // then, when that stops it, without one.
  using HeavyRead = std::move_only_function<Result<ToolValue>(ReadWeighing*)>;

  // Runs `read` on the blocking pool with a weighing of kHeavyReadBytes: found light, it
  // releases `turn` and replies with what it read there and then. Stopped, it hands its
  // read in place to `turn`, and runs it where it is when its place is free at once.
  static void run_heavy(HeavyRead read, const mcp::HeavyTurn& turn, mcp::ToolReply reply);

 private:
  // A tool call is served in two steps: its route is found in a new router when the
  // call is read (an unknown name is -32602 "tool not found"), and run on a worker
  // (arguments that do not decode give an error tool result).
  struct FoundRoute {
    mcp::Lane lane;
    mcp::ToolRouter<OstrelServer>::Handler handler;
  };
  std::expected<FoundRoute, mcp::RpcError> find_route(std::string_view name) const;
  // Runs a found route's handler with the call, its outcome answered as a tool call's.
  void run_route(FoundRoute route, mcp::CallToolParams params, mcp::RequestContext context, mcp::Reply reply) const;

  Storage storage_;
};

}  // namespace ostrel

#endif  // OSTREL_SERVER_OSTREL_SERVER_H_
