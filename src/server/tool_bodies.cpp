// The tool bodies: each copies the storage handle, hands one operation to the
// blocking pool and shapes its outcome. Nothing that can block runs here.

#include "drawing/pen_stroke.h"
#include "media/import_media.h"
#include "runtime/runtime.h"
#include "server/ostrel_server.h"
#include "server/tool_result.h"

namespace ostrel {
namespace {

// Defaults the tool layer applies to absent numbers; present ones pass unchanged.
constexpr uint64_t kDefaultOffset = 0;
constexpr uint64_t kDefaultListLimit = 100;
constexpr uint64_t kDefaultMaxChars = 20000;
constexpr uint64_t kDefaultSearchLimit = 20;

std::string_view mode_text(Mode mode) { return mode == Mode::kWideboard ? "wideboard" : "page"; }

}  // namespace

void OstrelServer::run_blocking(Job job, mcp::ToolReply reply) {
  runtime::Runtime* runtime = runtime::Runtime::current();
  if (runtime == nullptr) {
    reply(std::unexpected(mcp::RpcError{mcp::error_code::kInternalError,
                                        "Storage worker failed: no blocking pool on this thread", std::nullopt}));
    return;
  }
  runtime->spawn_blocking<Result<nlohmann::json>>(
      std::move(job),
      [reply = std::move(reply)](std::expected<Result<nlohmann::json>, runtime::JobFailure> outcome) mutable {
        if (!outcome) {
          reply(std::unexpected(worker_failure(outcome.error())));
        } else if (*outcome) {
          reply(tool_result_from_value(**outcome));
        } else {
          reply(tool_result_from_error(outcome->error()));
        }
      });
}

void OstrelServer::list_workspaces(mcp::ToolReply reply) const {
  run_blocking([storage = storage_] { return storage.list_workspaces(); }, std::move(reply));
}

void OstrelServer::list_documents(ListParams params, mcp::ToolReply reply) const {
  run_blocking(
      [storage = storage_, params = std::move(params)] {
        return storage.list_documents(params.workspace_id, params.offset.value_or(kDefaultOffset),
                                      params.limit.value_or(kDefaultListLimit));
      },
      std::move(reply));
}

void OstrelServer::read_document(ReadParams params, mcp::ToolReply reply) const {
  run_blocking(
      [storage = storage_, params = std::move(params)] {
        return storage.read_document(params.workspace_id, params.document_id, params.offset.value_or(kDefaultOffset),
                                     params.max_chars.value_or(kDefaultMaxChars));
      },
      std::move(reply));
}

void OstrelServer::search_documents(SearchParams params, mcp::ToolReply reply) const {
  run_blocking(
      [storage = storage_, params = std::move(params)] {
        return storage.search(params.workspace_id, params.query, params.offset.value_or(kDefaultOffset),
                              params.limit.value_or(kDefaultSearchLimit));
      },
      std::move(reply));
}

void OstrelServer::create_document(CreateParams params, mcp::ToolReply reply) const {
  run_blocking(
      [storage = storage_, params = std::move(params)] {
        return storage.create(params.workspace_id, params.title, params.content, mode_text(params.mode),
                              params.document_id);
      },
      std::move(reply));
}

void OstrelServer::create_diagram(CreateDiagram params, mcp::ToolReply reply) const {
  run_blocking([storage = storage_, params = std::move(params)] { return storage.create_diagram(params); },
               std::move(reply));
}

void OstrelServer::read_canvas(CanvasParams params, mcp::ToolReply reply) const {
  run_blocking(
      [storage = storage_, params = std::move(params)] {
        return storage.read_canvas(params.workspace_id, params.document_id);
      },
      std::move(reply));
}

void OstrelServer::edit_canvas(EditCanvas params, mcp::ToolReply reply) const {
  run_blocking([storage = storage_, params = std::move(params)] { return storage.edit_canvas(params); },
               std::move(reply));
}

void OstrelServer::draw_pen(DrawPen params, mcp::ToolReply reply) const {
  run_blocking(
      [storage = storage_, params = std::move(params)]() mutable {
        return storage.edit_canvas(drawing::into_edit(std::move(params)));
      },
      std::move(reply));
}

void OstrelServer::erase_canvas(EraseCanvas params, mcp::ToolReply reply) const {
  run_blocking([storage = storage_, params = std::move(params)] { return storage.erase_canvas(params); },
               std::move(reply));
}

void OstrelServer::import_media(ImportMedia params, mcp::ToolReply reply) const {
  run_blocking(
      [storage = storage_, params = std::move(params)]() mutable {
        return storage.edit_canvas(media::into_edit(std::move(params)));
      },
      std::move(reply));
}

}  // namespace ostrel
