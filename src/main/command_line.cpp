/*
 * Parses options in one left-to-right pass and applies storage options as they are met. A later
 * --data-dir overrides an earlier one, and changes already applied stay when a later argument
 * fails.
 */
#include "main/command_line.h"

namespace ostrel {

Error unknown_argument_error(std::string_view argument) {
  return Error("Unknown argument: " + std::string(argument) + "; use --help");
}

Result<Action> read_arguments(std::span<const std::string> arguments, Storage& storage) {
  bool check = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Returns at once, so anything after it, even an unknown argument, is never read.
    if (argument == "-h" || argument == "--help") return Action::kHelp;
    if (argument == "--version") return Action::kVersion;
    if (argument == "--check") {
      check = true;
    } else if (argument == "--data-dir") {
      if (i + 1 == arguments.size()) return fail("--data-dir requires a path");
      storage.set_data_dir(arguments[++i]);
    } else if (argument == "--enable-writes") {
      storage.enable_writes();
    } else {
      return std::unexpected(unknown_argument_error(argument));
    }
  }
  return check ? Action::kCheck : Action::kServe;
}

}  // namespace ostrel
