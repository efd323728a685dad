/*
 * Supplies the getenv-based lookup of the real environment, and finds the home directory from HOME
 * or else from the user-database entry of the real user id.
 */
#include "storage/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace ostrel::storage {

EnvLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::filesystem::path> find_home_dir(const EnvLookup& env) {
  if (auto home = env("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it suggests no size; 16384 bytes is used then.
  std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // On ERANGE the buffer doubles up to 1 MiB: from 16384 it doubles six times to 1048576, and no
  // larger buffer is tried.
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // Any other failure, or no entry for the user, leaves found null.
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

}  // namespace ostrel::storage
