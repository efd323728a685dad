/*
 * Starts the built program over a fresh writable copy of the basic fixture and opens a session,
 * aborting if any step fails.
 */
#include "bench/fixture_program.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testlib/mcp_client.h"

namespace ostrel::bench {

FixtureProgram serve_basic_fixture(std::string_view scratch_prefix, bool writes,
                                   const std::function<void(const std::filesystem::path&)>& prepare) {
  auto dir = testlib::ScratchDir::create(scratch_prefix);
  if (!dir || !testlib::copy_tree_writable(std::filesystem::path(OSTREL_FIXTURES_DIR) / "basic", dir->path())) {
    std::abort();
  }
  // prepare runs before the program starts, so the program sees the changed copy from its first
  // request.
  if (prepare) prepare(dir->path());
  std::vector<std::string> environment{"OSTREL_DATA_DIR=" + dir->path().string()};
  if (writes) environment.push_back("OSTREL_ENABLE_WRITES=1");
  auto started = testlib::ProgramProcess::start(
      {.program = testlib::beside_this_executable("ostrel-local-mcp"), .environment = std::move(environment)});
  if (!started || !testlib::open_session(*started, "bench")) std::abort();
  // dir is declared before program, so program is destroyed first and the folder outlives it.
  return FixtureProgram{std::move(*dir), std::move(*started)};
}

}  // namespace ostrel::bench
