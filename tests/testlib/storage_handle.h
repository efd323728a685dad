// Storage handles for tests and benchmarks: a Storage over a given data directory
// built through Storage::from_env from a fixed set of variables, with no home folder,
// and a process list the caller chooses.

#ifndef OSTREL_TESTS_TESTLIB_STORAGE_HANDLE_H_
#define OSTREL_TESTS_TESTLIB_STORAGE_HANDLE_H_

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "storage/storage.h"

namespace ostrel::testlib {

struct StorageOptions {
  bool writes = false;                         // OSTREL_ENABLE_WRITES=1
  std::optional<std::string> workspace_ids{};  // OSTREL_WORKSPACE_IDS
  std::vector<std::string> processes{};        // what the process lister reports
  bool system_processes = false;               // list the machine's processes instead
};

// A handle over data_dir (OSTREL_DATA_DIR) as options say; from_env's error otherwise.
Result<Storage> open_storage(const std::filesystem::path& data_dir, const StorageOptions& options = {});

}  // namespace ostrel::testlib

#endif  // OSTREL_TESTS_TESTLIB_STORAGE_HANDLE_H_
