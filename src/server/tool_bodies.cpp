// The tool bodies: each copies the storage handle, hands one operation to the
// blocking pool and shapes its outcome there. Nothing that can block runs here: a
// write's argument checks read the request alone, and a heavy read weighs its work on
// the blocking pool.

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

using Weigh = OstrelServer::Weigh;

// Runs `job` on the blocking pool and replies there with its shaped outcome. With
// `weigh`, it first weighs the job there: below kHeavyReadBytes it releases `turn` and
// runs the job; from it on, or when the weighing fails, it runs the job there when
// `turn` takes a place at once, and else hands the job to `turn`, to run once a place
// is free.
void submit(OstrelServer::Job job, mcp::ToolReply reply, Weigh weigh, std::optional<mcp::HeavyTurn> turn) {
  runtime::Runtime* runtime = runtime::Runtime::current();
  if (runtime == nullptr) {
    reply(std::unexpected(mcp::RpcError{mcp::error_code::kInternalError,
                                        "Storage worker failed: no blocking pool on this thread", std::nullopt}));
    return;
  }
  // The job answers on its own thread as soon as its value exists, instead of waking a
  // worker first; the completion answers only for a job that threw or never ran.
  auto unanswered = std::make_shared<std::optional<mcp::ToolReply>>(std::move(reply));
  const auto take_reply = [](std::optional<mcp::ToolReply>& slot) {
    mcp::ToolReply taken = std::move(*slot);
    slot.reset();
    return taken;
  };
  runtime->spawn_blocking<bool>(
      [job = std::move(job), unanswered, take_reply, weigh = std::move(weigh), turn = std::move(turn)]() mutable {
        if (weigh) {
          // A read that cannot be weighed is heavy: it meets the failure, or the freed
          // database, once its place comes.
          const Result<uint64_t> size = weigh();
          if (size && *size < OstrelServer::kHeavyReadBytes) {
            turn->release();
          } else if (!turn->take_now()) {
            turn->wait([job = std::move(job), reply = take_reply(*unanswered)]() mutable {
              OstrelServer::run_blocking(std::move(job), std::move(reply));
            });
            return true;
          }
          // A large read whose place is free runs here, as a small one does, on the
          // thread that weighed it.
        }
        mcp::ToolResult result;
        {
          // Dropped once its text exists, before the answer line is built from that.
          Result<ToolValue> value = job();
          // A fault while shaping is not the storage's: the request is dropped, as
          // for any failed request task, and answered "Internal error".
          try {
            result = value ? tool_result_from_value(std::move(*value)) : tool_result_from_error(value.error());
          } catch (const std::exception& e) {
            unanswered->reset();
            runtime::report_fault(std::string("a request task failed: ") + e.what());
            return true;
          } catch (...) {
            unanswered->reset();
            runtime::report_fault("a request task failed");
            return true;
          }
        }
        take_reply(*unanswered)(std::move(result));
        return true;
      },
      [unanswered, take_reply](std::expected<bool, runtime::JobFailure> outcome) mutable {
        if (outcome || !unanswered->has_value()) return;
        take_reply(*unanswered)(std::unexpected(worker_failure(outcome.error())));
      });
}

}  // namespace

void OstrelServer::run_blocking(Job job, mcp::ToolReply reply) {
  submit(std::move(job), std::move(reply), nullptr, std::nullopt);
}

void OstrelServer::run_heavy(Weigh weigh, const mcp::HeavyTurn& turn, Job job, mcp::ToolReply reply) {
  submit(std::move(job), std::move(reply), std::move(weigh), turn);
}

OstrelServer::Weigh OstrelServer::weigh_rows(std::string workspace_id, std::optional<std::string> document_id) const {
  return [storage = storage_, workspace_id = std::move(workspace_id), document_id = std::move(document_id)] {
    return storage.stored_size(workspace_id, document_id);
  };
}

void OstrelServer::run_write(Result<void> checked, const mcp::WriteTurn& turn, Job job, mcp::ToolReply reply) {
  if (!checked) {
    reply(tool_result_from_error(checked.error()));
    return;
  }
  turn.wait([job = std::move(job), reply = std::move(reply)]() mutable {
    run_blocking(std::move(job), std::move(reply));
  });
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
  // Taken before the job moves the parameters away.
  Weigh weigh = weigh_rows(params.workspace_id, params.document_id);
  run_heavy(
      std::move(weigh), turn,
      [storage = storage_, params = std::move(params)] {
        return storage.read_document(params.workspace_id, params.document_id, params.offset.value_or(limits::kDefaultOffset),
                                     params.max_chars.value_or(limits::kReadMaxCharsDefault));
      },
      std::move(reply));
}

void OstrelServer::search_documents(SearchParams params, mcp::HeavyTurn turn, mcp::ToolReply reply) const {
  // A search renders every document of the workspace.
  Weigh weigh = weigh_rows(params.workspace_id, std::nullopt);
  run_heavy(
      std::move(weigh), turn,
      [storage = storage_, params = std::move(params)] {
        return storage.search(params.workspace_id, params.query, params.offset.value_or(limits::kDefaultOffset),
                              params.limit.value_or(limits::kSearchLimitDefault));
      },
      std::move(reply));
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
  // Taken before the job moves the parameters away.
  Weigh weigh = weigh_rows(params.workspace_id, params.document_id);
  run_heavy(
      std::move(weigh), turn,
      [storage = storage_, params = std::move(params)] {
        return storage.read_canvas(params.workspace_id, params.document_id);
      },
      std::move(reply));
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
