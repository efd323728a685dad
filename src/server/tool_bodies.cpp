// The tool bodies: each copies the storage handle, hands one operation to the
// blocking pool and shapes its outcome there. Nothing that can block runs here: a
// write's argument checks read the request alone, and a whole-document read weighs its
// work on the blocking pool, inside its own read.

#include <memory>
#include <optional>
#include <string>

#include "edit/tool_requests.h"
#include "params/limits.h"
#include "runtime/fault_report.h"
#include "runtime/runtime.h"
#include "server/ostrel_server.h"
#include "server/tool_result.h"

namespace ostrel {

namespace {

using Slot = std::optional<mcp::ToolReply>;

mcp::ToolReply take_reply(Slot& slot) {
  mcp::ToolReply taken = std::move(*slot);
  slot.reset();
  return taken;
}

// Replies with `outcome` shaped as a tool result. A fault while shaping is not the
// storage's: the request is dropped, as for any failed request task, and answered
// "Internal error".
void reply_with(Result<ToolValue>&& outcome, Slot& unanswered) {
  mcp::ToolResult result;
  {
    // Dropped once its text exists, before the answer line is built from that.
    Result<ToolValue> value = std::move(outcome);
    try {
      result = value ? tool_result_from_value(std::move(*value)) : tool_result_from_error(value.error());
    } catch (const std::exception& e) {
      unanswered.reset();
      runtime::report_fault(std::string("a request task failed: ") + e.what());
      return;
    } catch (...) {
      unanswered.reset();
      runtime::report_fault("a request task failed");
      return;
    }
  }
  take_reply(unanswered)(std::move(result));
}

// Runs `body` on the blocking pool with the reply, which it answers on its own thread as
// soon as its value exists, instead of waking a worker first; the completion answers
// only for a body that threw or never ran.
void on_blocking_pool(std::move_only_function<void(Slot&)> body, mcp::ToolReply reply) {
  runtime::Runtime* runtime = runtime::Runtime::current();
  if (runtime == nullptr) {
    reply(std::unexpected(mcp::RpcError{mcp::error_code::kInternalError,
                                        "Storage worker failed: no blocking pool on this thread", std::nullopt}));
    return;
  }
  auto unanswered = std::make_shared<Slot>(std::move(reply));
  runtime->spawn_blocking<bool>(
      [body = std::move(body), unanswered]() mutable {
        body(*unanswered);
        return true;
      },
      [unanswered](std::expected<bool, runtime::JobFailure> outcome) {
        if (outcome || !unanswered->has_value()) return;
        take_reply(*unanswered)(std::unexpected(worker_failure(outcome.error())));
      });
}

}  // namespace

void OstrelServer::run_blocking(Job job, mcp::ToolReply reply) {
  on_blocking_pool([job = std::move(job)](Slot& slot) mutable { reply_with(job(), slot); }, std::move(reply));
}

void OstrelServer::run_heavy(HeavyRead read, const mcp::HeavyTurn& turn, mcp::ToolReply reply) {
  on_blocking_pool(
      [read = std::make_shared<HeavyRead>(std::move(read)), turn](Slot& slot) {
        ReadWeighing weighing(kHeavyReadBytes, [&turn] { turn.release(); });
        Result<ToolValue> value = (*read)(&weighing);
        if (!weighing.stopped()) {
          reply_with(std::move(value), slot);
          return;
        }
        // Heavy, or not weighed: it reads again in a place of its own, where it waits
        // for the database as every read does. The reply waits with the job.
        auto waiting = std::make_shared<Slot>(take_reply(slot));
        const auto in_place = [read](Slot& in) { reply_with((*read)(nullptr), in); };
        mcp::Turn::Job back = turn.wait([in_place, waiting] {
          if (waiting->has_value()) on_blocking_pool(in_place, take_reply(*waiting));
        });
        if (!back) return;
        // Its place was free: it reads here, on the thread that weighed it.
        slot = take_reply(*waiting);
        in_place(slot);
      },
      std::move(reply));
}

void OstrelServer::run_write(Result<void> checked, const mcp::WriteTurn& turn, Job job, mcp::ToolReply reply) {
  if (!checked) {
    reply(tool_result_from_error(checked.error()));
    return;
  }
  mcp::Turn::Job back = turn.wait([job = std::move(job), reply = std::move(reply)]() mutable {
    run_blocking(std::move(job), std::move(reply));
  });
  if (back) back();
}

void OstrelServer::list_workspaces(mcp::ToolReply reply) const {
  run_blocking([storage = storage_] { return storage.list_workspaces(); }, std::move(reply));
}

void OstrelServer::list_documents(ListParams params, mcp::ToolReply reply) const {
  run_blocking(
      [storage = storage_, params = std::move(params)] {
        return storage.list_documents(params.workspace_id, params.offset.value_or(limits::kDefaultOffset),
                                      params.limit.value_or(limits::kListLimitDefault));
      },
      std::move(reply));
}

void OstrelServer::read_document(ReadParams params, mcp::HeavyTurn turn, mcp::ToolReply reply) const {
  run_heavy(
      [storage = storage_, params = std::move(params)](ReadWeighing* weighing) -> Result<ToolValue> {
        return storage.read_document(params.workspace_id, params.document_id, params.offset.value_or(limits::kDefaultOffset),
                                     params.max_chars.value_or(limits::kReadMaxCharsDefault), weighing);
      },
      turn, std::move(reply));
}

void OstrelServer::search_documents(SearchParams params, mcp::HeavyTurn turn, mcp::ToolReply reply) const {
  run_heavy(
      [storage = storage_, params = std::move(params)](ReadWeighing* weighing) -> Result<ToolValue> {
        return storage.search(params.workspace_id, params.query, params.offset.value_or(limits::kDefaultOffset),
                              params.limit.value_or(limits::kSearchLimitDefault), weighing);
      },
      turn, std::move(reply));
}

void OstrelServer::create_document(CreateParams params, mcp::WriteTurn turn, mcp::ToolReply reply) const {
  Result<void> checked = storage_.check_create(params.title, params.content, params.document_id);
  run_write(
      std::move(checked), turn,
      [storage = storage_, params = std::move(params)] {
        return storage.create(params.workspace_id, params.title, params.content, params.mode,
                              params.document_id);
      },
      std::move(reply));
}

void OstrelServer::create_diagram(CreateDiagram params, mcp::WriteTurn turn, mcp::ToolReply reply) const {
  Result<void> checked = storage_.check_create_diagram(params);
  run_write(std::move(checked), turn,
            [storage = storage_, params = std::move(params)] { return storage.create_diagram(params); },
            std::move(reply));
}

void OstrelServer::read_canvas(CanvasParams params, mcp::HeavyTurn turn, mcp::ToolReply reply) const {
  run_heavy(
      [storage = storage_, params = std::move(params)](ReadWeighing* weighing) -> Result<ToolValue> {
        return storage.read_canvas(params.workspace_id, params.document_id, weighing);
      },
      turn, std::move(reply));
}

void OstrelServer::edit_canvas(EditCanvas params, mcp::WriteTurn turn, mcp::ToolReply reply) const {
  Result<void> checked = storage_.check_edit_canvas(params);
  run_write(std::move(checked), turn,
            [storage = storage_, params = std::move(params)] { return storage.edit_canvas(params); },
            std::move(reply));
}

void OstrelServer::draw_pen(DrawPen params, mcp::WriteTurn turn, mcp::ToolReply reply) const {
  edit_canvas(edit::into_edit(std::move(params)), std::move(turn), std::move(reply));
}

void OstrelServer::erase_canvas(EraseCanvas params, mcp::WriteTurn turn, mcp::ToolReply reply) const {
  // The eraser checks its request inside the write, once the board is loaded.
  run_write({}, turn, [storage = storage_, params = std::move(params)] { return storage.erase_canvas(params); },
            std::move(reply));
}

void OstrelServer::import_media(ImportMedia params, mcp::WriteTurn turn, mcp::ToolReply reply) const {
  edit_canvas(edit::into_edit(std::move(params)), std::move(turn), std::move(reply));
}

}  // namespace ostrel
