// The command line: options read left to right, each compared whole, applied to the
// storage handle, and the one thing the program does afterwards.

#ifndef OSTREL_MAIN_COMMAND_LINE_H_
#define OSTREL_MAIN_COMMAND_LINE_H_

#include <span>
#include <string>
#include <string_view>

#include "storage/storage.h"
#include "support/error.h"

namespace ostrel {

inline constexpr std::string_view kVersionText = OSTREL_VERSION "\n";

inline constexpr std::string_view kHelpText = "ostrel-local-mcp " OSTREL_VERSION
                                              "\n"
                                              "\n"
                                              "Local stdio MCP bridge for Ostrel Desktop.\n"
                                              "\n"
                                              "Options:\n"
                                              "  --data-dir PATH    Override Ostrel application data directory\n"
                                              "  --enable-writes    Enable offline writes (Ostrel must be closed)\n"
                                              "  --check            Print detected workspaces and exit\n"
                                              "  --version         Print version\n"
                                              "\n"
                                              "Environment:\n"
                                              "  OSTREL_DATA_DIR\n"
                                              "  OSTREL_ENABLE_WRITES=1\n"
                                              "  OSTREL_WORKSPACE_IDS=id1,id2\n"
                                              "\n"
                                              "Read-only by default. No network listener or cloud credentials.\n";

// What the program does once the arguments are read.
enum class Action { kHelp, kVersion, kCheck, kServe };

// "Unknown argument: {}; use --help".
Error unknown_argument_error(std::string_view argument);

// Reads the arguments after the program name. "-h"/"--help" and "--version" end the
// reading at once; "--data-dir PATH" and "--enable-writes" change `storage`; anything
// else fails, as does "--data-dir" without a path.
Result<Action> read_arguments(std::span<const std::string> arguments, Storage& storage);

}  // namespace ostrel

#endif  // OSTREL_MAIN_COMMAND_LINE_H_
