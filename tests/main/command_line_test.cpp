/*
 * Tests command-line reading and the fixed help and version texts. Each case starts from storage
 * whose data directory comes from OSTREL_DATA_DIR set to /env, reads the arguments, and checks the
 * chosen action together with the data directory and write flag the arguments leave behind, since
 * reading both picks an action and changes the storage.
 */
#include "main/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

// Only OSTREL_DATA_DIR has a value; every other variable the first lookup asks for is absent.
Storage storage_with_data_dir(const std::string& dir) {
  auto storage = Storage::from_env(
      [&](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "OSTREL_DATA_DIR") return dir;
        return std::nullopt;
      },
      [] { return std::nullopt; });
  EXPECT_TRUE(storage);
  return *storage;
}

// The outcome of reading `arguments` as one comparable text.
std::string outcome(const std::vector<std::string>& arguments, Storage& storage) {
  Result<Action> action = read_arguments(arguments, storage);
  // A failed read is shown with its message so error cases compare as plain text.
  if (!action) return "error: " + action.error().message();
  switch (*action) {
    case Action::kHelp:
      return "help";
    case Action::kVersion:
      return "version";
    case Action::kCheck:
      return "check";
    case Action::kServe:
      return "serve";
  }
  // Reached only if the action holds a value outside the listed cases.
  return "?";
}

TEST(ReadArguments, FollowsTheOptionsLeftToRight) {
  struct Case {
    std::vector<std::string> arguments;
    std::string outcome;
    std::string data_dir;
    bool writes = false;
  };
  // The rows show the rules: no arguments means serve; help or version stops reading, so later
  // arguments are ignored, but an unknown argument before them is an error; --data-dir takes the
  // next argument whatever it is, even empty or --check, and the last one wins; a --data-dir with
  // no path fails and leaves /env; flags repeat freely; names match exactly.
  const Case cases[] = {
      {{}, "serve", "/env"},
      {{"-h"}, "help", "/env"},
      {{"--help"}, "help", "/env"},
      {{"--version"}, "version", "/env"},
      {{"--check", "--help"}, "help", "/env"},
      {{"--help", "--check"}, "help", "/env"},
      {{"--help", "--bogus"}, "help", "/env"},
      {{"--bogus", "--help"}, "error: Unknown argument: --bogus; use --help", "/env"},
      {{"--version", "--help"}, "version", "/env"},
      {{"--check", "--check"}, "check", "/env"},
      {{"--data-dir"}, "error: --data-dir requires a path", "/env"},
      {{"--check", "--data-dir"}, "error: --data-dir requires a path", "/env"},
      {{"--data-dir", "--check"}, "serve", "--check"},
      {{"--data-dir", ""}, "serve", ""},
      {{"--data-dir", "a", "--data-dir", "b", "--check"}, "check", "b"},
      {{"--enable-writes", "--check"}, "check", "/env", true},
      {{"--enable-writes", "--enable-writes"}, "serve", "/env", true},
      {{"--data-dir=/x"}, "error: Unknown argument: --data-dir=/x; use --help", "/env"},
      {{"-help"}, "error: Unknown argument: -help; use --help", "/env"},
      {{"--HELP"}, "error: Unknown argument: --HELP; use --help", "/env"},
      {{"-V"}, "error: Unknown argument: -V; use --help", "/env"},
      {{""}, "error: Unknown argument: ; use --help", "/env"},
      {{"--check", "-hx"}, "error: Unknown argument: -hx; use --help", "/env"},
  };
  for (const Case& c : cases) {
    // Fresh storage per case, so one case's data directory or write flag cannot leak into the
    // next.
    Storage storage = storage_with_data_dir("/env");
    std::string joined;
    for (const auto& a : c.arguments) joined += "[" + a + "]";
    EXPECT_EQ(outcome(c.arguments, storage), c.outcome) << joined;
    EXPECT_EQ(storage.data_dir().native(), c.data_dir) << joined;
    EXPECT_EQ(storage.writes_enabled(), c.writes) << joined;
  }
}

TEST(HelpText, IsTheFixedTextOfItsExactLength) {
  // The exact length catches any change to the help text that the partial checks below would miss.
  EXPECT_EQ(kHelpText.size(), 451u);
  EXPECT_TRUE(kHelpText.starts_with("ostrel-local-mcp 0.2.2\n\nLocal stdio MCP bridge for Ostrel Desktop.\n"));
  EXPECT_NE(kHelpText.find("\n  --version         Print version\n"), std::string_view::npos);
  EXPECT_TRUE(kHelpText.ends_with("\n\nRead-only by default. No network listener or cloud credentials.\n"));
  EXPECT_EQ(kVersionText, "0.2.2\n");
}

}  // namespace
}  // namespace ostrel
