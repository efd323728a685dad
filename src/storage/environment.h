// Reading the process environment through a lookup that tests can replace, and the
// user's home directory that the default data directory starts from.

#ifndef OSTREL_STORAGE_ENVIRONMENT_H_
#define OSTREL_STORAGE_ENVIRONMENT_H_

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::storage {

// The value of an environment variable as raw bytes; absent when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The lookup of the running process's own environment.
EnvLookup process_environment();

// HOME when it is set and not empty, else the current user's entry in the user
// database; absent when neither gives one.
std::optional<std::filesystem::path> find_home_dir(const EnvLookup& env);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_ENVIRONMENT_H_
