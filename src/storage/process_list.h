// The names of the running processes, as the desktop-application check needs them.
// The source is a plain function value so that writes can be tested without
// starting processes that every other write on the machine would see.

#ifndef OSTREL_STORAGE_PROCESS_LIST_H_
#define OSTREL_STORAGE_PROCESS_LIST_H_

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/error.h"

namespace ostrel::storage {

// Yields the raw name of every process visible to the user, or an error when the
// list cannot be read at all.
using ProcessLister = std::function<Result<std::vector<std::string>>()>;

// The lister of the system the program is built for. Only Linux has one so far;
// elsewhere it fails, which refuses every write rather than letting one pass unchecked.
ProcessLister system_process_lister();

// Linux: the short name ("comm") of every process under a proc file system mounted
// at proc_root. Processes that end while being read are left out.
Result<std::vector<std::string>> list_proc_names(const std::filesystem::path& proc_root);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_PROCESS_LIST_H_
