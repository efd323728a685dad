/*
 * Builds a Storage for tests from a private variable map instead of the process environment, with
 * no home folder; any failure from from_env is returned unchanged.
 */
#include "testlib/storage_handle.h"

#include <map>

namespace ostrel::testlib {

Result<Storage> open_storage(const std::filesystem::path& data_dir, const StorageOptions& options) {
  std::map<std::string, std::string> env{{"OSTREL_DATA_DIR", data_dir.string()}};
  if (options.writes) env["OSTREL_ENABLE_WRITES"] = "1";
  if (options.workspace_ids) env["OSTREL_WORKSPACE_IDS"] = *options.workspace_ids;
  auto storage = Storage::from_env(
      [&env](const char* name) -> std::optional<std::string> {
        const auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
      },
      [] { return std::optional<std::filesystem::path>(); });
  if (!storage) return storage;
  // The lister is swapped in after construction and returns its own copy of options.processes,
  // whatever the machine is running.
  if (!options.system_processes) {
    storage->set_process_lister(
        [processes = options.processes] { return Result<std::vector<std::string>>(processes); });
  }
  return storage;
}

}  // namespace ostrel::testlib
