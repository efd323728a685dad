/*
 * Runs the program once the runtime exists. Storage comes from the environment first, and the
 * command line may then override it. The chosen action either prints text or hands the storage to
 * an MCP server on standard input and output.
 */
#include "main/start_up.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "main/command_line.h"
#include "server/mcp/service.h"
#include "server/mcp/transport.h"
#include "server/ostrel_server.h"
#include "storage/storage.h"
#include "support/json_writer.h"

namespace ostrel {
namespace {

Result<void> print(std::string_view text) {
  // The flush is checked as well, because buffered text may fail only when it is actually written
  // out. errno supplies the cause.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return std::unexpected(Error::caused_by("Failed to write to standard output", std::strerror(errno)));
  }
  return {};
}

Result<void> serve(Storage storage, runtime::Runtime& runtime) {
  auto server = std::make_shared<OstrelServer>(std::move(storage));
  auto service = mcp::serve_server(std::move(server), std::make_shared<mcp::StdioTransport>(), runtime);
  if (!service) return fail(std::move(service.error()));
  (*service)->waiting();
  return {};
}

}  // namespace

Result<void> run(std::span<const std::string> arguments, runtime::Runtime& runtime) {
  Result<Storage> storage = Storage::from_env();
  if (!storage) return std::unexpected(std::move(storage.error()));
  // Arguments are read after the environment, so --data-dir and --enable-writes override
  // environment settings.
  Result<Action> action = read_arguments(arguments, *storage);
  if (!action) return std::unexpected(std::move(action.error()));
  switch (*action) {
    case Action::kHelp:
      return print(kHelpText);
    case Action::kVersion:
      return print(kVersionText);
    case Action::kCheck: {
      Result<nlohmann::json> report = storage->list_workspaces();
      if (!report) return std::unexpected(std::move(report.error()));
      return print(write_json_pretty(*report) + "\n");
    }
    case Action::kServe:
      return serve(std::move(*storage), runtime);
  }
  // Reached only if action holds a value outside the enum.
  return {};
}

}  // namespace ostrel
