/*
 * Builds a Storage handle from environment values: the data directory, whether writes are enabled,
 * a fresh Shared state, the process lister, and an optional set of allowed workspace ids. The
 * environment and home lookup are passed in, so the two-argument from_env can run without the
 * process environment; the no-argument form binds both to the real ones.
 */
#include "storage/storage.h"

#include "documents/unicode_text.h"
#include "params/id_rule.h"
#include "storage/data_dir.h"
#include "storage/handle/shared.h"
#include "support/utf8_text.h"

namespace ostrel {
namespace storage {

// Splits on commas, trims each piece and drops empty ones, and the set merges duplicates: " a,
// ,b,a" gives {"a","b"}, and empty text gives an empty set.
Result<std::set<std::string>> collect_workspace_ids(std::string_view text) {
  // A list that cannot be read as text still restricts: refuse it rather than
  // fall back to allowing every workspace.
  if (find_utf8_error(text)) return fail("Invalid OSTREL_WORKSPACE_IDS");
  std::set<std::string> ids;
  size_t start = 0;
  // The bound is inclusive so that the piece after the last comma is read: for "a,b", start
  // reaches 2, finds no comma and takes "b".
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = documents::trim_white_space(text.substr(start, comma - start));
    if (!piece.empty()) ids.emplace(piece);
    start = comma + 1;
  }
  // Validity is checked after trimming and merging, so surrounding spaces never make an id
  // invalid.
  for (const std::string& id : ids) {
    if (!is_valid_id(id)) return fail("Invalid OSTREL_WORKSPACE_IDS");
  }
  return ids;
}

}  // namespace storage

Result<Storage> Storage::from_env() {
  const storage::EnvLookup env = storage::process_environment();
  return from_env(env, [&env] { return storage::find_home_dir(env); });
}

Result<Storage> Storage::from_env(const storage::EnvLookup& env, const HomeLookup& home) {
  Storage storage;
  if (auto data_dir = env("OSTREL_DATA_DIR")) {
    storage.data_dir_ = std::filesystem::path(*data_dir);
  } else {
    // The home directory is looked up only when OSTREL_DATA_DIR is absent.
    const auto home_dir = home();
    if (!home_dir) return fail("Cannot find home directory; set OSTREL_DATA_DIR");
    const auto as_path = [](std::optional<std::string> value) -> std::optional<std::filesystem::path> {
      if (!value) return std::nullopt;
      return std::filesystem::path(*value);
    };
    storage.data_dir_ = storage::data_dir_for(storage::kBuildOs, *home_dir, as_path(env("APPDATA")),
                                              as_path(env("XDG_CONFIG_HOME")));
  }
  const auto writes = env("OSTREL_ENABLE_WRITES");
  // Only exactly "1" enables writes; "true" or "01" leave them off.
  storage.writes_enabled_ = writes && *writes == "1";
  storage.shared_ = std::make_shared<storage::Shared>();
  storage.process_lister_ = storage::system_process_lister();
  if (auto ids = env("OSTREL_WORKSPACE_IDS")) {
    auto collected = storage::collect_workspace_ids(*ids);
    // An invalid id list fails the whole construction instead of being ignored.
    if (!collected) return std::unexpected(collected.error());
    storage.workspace_ids_ = std::move(*collected);
  }
  return storage;
}

}  // namespace ostrel
