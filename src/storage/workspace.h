// A local workspace as discovery finds it: the folder under the data directory and
// the database inside it.

#ifndef OSTREL_STORAGE_WORKSPACE_H_
#define OSTREL_STORAGE_WORKSPACE_H_

#include <filesystem>
#include <string>

namespace ostrel {

// One discovered workspace.
struct Workspace {
  std::string id;              // the directory name
  std::filesystem::path path;  // canonical path of its "storage.db"
};

}  // namespace ostrel

#endif  // OSTREL_STORAGE_WORKSPACE_H_
