/*
 * Tests how a Storage handle is built from the environment: the per-system data directory rule, id
 * validation, the write switch, the workspace allow list and the home lookup. The helper from
 * passes Storage::from_env a lookup over a map and a fixed home, so no test reads real variables.
 */
#include "storage/storage.h"

#include <map>

#include <gtest/gtest.h>

#include "storage/data_dir.h"
#include "params/id_rule.h"

namespace ostrel {
namespace {

using Env = std::map<std::string, std::string>;
using std::filesystem::path;

// A home of nullopt makes the home lookup fail, which matters only when OSTREL_DATA_DIR is unset.
Result<Storage> from(const Env& env, std::optional<path> home = path("/home/u")) {
  return Storage::from_env(
      [&env](const char* name) -> std::optional<std::string> {
        auto found = env.find(name);
        if (found == env.end()) return std::nullopt;
        return found->second;
      },
      [home] { return home; });
}

TEST(DataDirFor, FollowsEachSystemsRule) {
  struct Case {
    const char* os;
    std::optional<path> appdata;
    std::optional<path> xdg;
    path expected;
  };
  // The system name is matched exactly, so a capitalised 'Windows' falls to the default .config
  // rule. An empty APPDATA or XDG path still counts as given and leaves a bare relative folder
  // name. macos ignores both variables, and linux ignores APPDATA.
  const Case cases[] = {
      {"linux", std::nullopt, std::nullopt, "/home/u/.config/Ostrel"},
      {"linux", std::nullopt, path("/x"), "/x/Ostrel"},
      {"linux", path("/appdata"), std::nullopt, "/home/u/.config/Ostrel"},
      {"linux", std::nullopt, path(""), "Ostrel"},
      {"freebsd", std::nullopt, path("rel"), "rel/Ostrel"},
      {"macos", path("/appdata"), path("/x"), "/home/u/Library/Application Support/Ostrel"},
      {"windows", std::nullopt, path("/x"), "/home/u/AppData/Roaming/Ostrel"},
      {"windows", path("/appdata"), std::nullopt, "/appdata/Ostrel"},
      {"windows", path(""), std::nullopt, "Ostrel"},
      {"Windows", path("/appdata"), std::nullopt, "/home/u/.config/Ostrel"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(storage::data_dir_for(c.os, "/home/u", c.appdata, c.xdg), c.expected) << c.os;
  }
}

TEST(IsValidId, AcceptsOneTo128AsciiLettersDigitsUnderscoresHyphens) {
  EXPECT_TRUE(is_valid_id("a"));
  EXPECT_TRUE(is_valid_id("Ab_9-z"));
  EXPECT_TRUE(is_valid_id(std::string(128, 'x')));
  // Length counts bytes, so 129 fails. A space, a dot, a slash, non-ASCII bytes or an embedded NUL
  // each fail; the NUL survives because the length 3 is given explicitly.
  for (const std::string& id : {std::string(), std::string(129, 'x'), std::string("a b"), std::string("a.b"),
                               std::string("a/b"), std::string("caf\xC3\xA9"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_valid_id(id)) << id;
  }
}

TEST(StorageFromEnv, DataDirComesFromTheVariableVerbatimElseTheDefaultRule) {
  // Bytes that are not valid UTF-8 pass into the path unchanged, and with the variable set no home
  // is needed.
  auto set = from({{"OSTREL_DATA_DIR", "/data/\xFF dir"}}, std::nullopt);
  ASSERT_TRUE(set) << set.error().chain();
  EXPECT_EQ(set->data_dir(), path("/data/\xFF dir"));

  // An empty value is kept as an empty path rather than falling back to the default rule.
  auto empty = from({{"OSTREL_DATA_DIR", ""}}, std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->data_dir(), path(""));

  // The default rule runs with the build's own system name and the given APPDATA and
  // XDG_CONFIG_HOME.
  auto by_default = from({{"XDG_CONFIG_HOME", "/cfg"}, {"APPDATA", "/appdata"}});
  ASSERT_TRUE(by_default);
  EXPECT_EQ(by_default->data_dir(), storage::data_dir_for(storage::kBuildOs, "/home/u", path("/appdata"),
                                                          path("/cfg")));

  auto no_home = from({}, std::nullopt);
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error().chain(), "Cannot find home directory; set OSTREL_DATA_DIR");
}

TEST(StorageFromEnv, WritesOnlyForExactlyOne) {
  EXPECT_FALSE(from({})->writes_enabled());
  EXPECT_TRUE(from({{"OSTREL_ENABLE_WRITES", "1"}})->writes_enabled());
  // Only the exact string "1" enables writes; padding, a leading zero or other words do not.
  for (const char* value : {"", "true", "yes", "01", "1 ", " 1", "\xFF"}) {
    EXPECT_FALSE(from({{"OSTREL_ENABLE_WRITES", value}})->writes_enabled()) << value;
  }
}

TEST(StorageFromEnv, SetDataDirAndEnableWritesChangeTheHandle) {
  auto storage = from({{"OSTREL_DATA_DIR", "/from-env"}});
  ASSERT_TRUE(storage);
  storage->set_data_dir("/from-option");
  storage->enable_writes();
  EXPECT_EQ(storage->data_dir(), path("/from-option"));
  EXPECT_TRUE(storage->writes_enabled());
}

TEST(StorageFromEnv, AllowListIsTrimmedDedupedAndChecked) {
  using Ids = std::set<std::string>;
  struct Case {
    const char* text;
    std::optional<Ids> expected;  // absent: "Invalid OSTREL_WORKSPACE_IDS"
  };
  // Entries are split on commas, trimmed of whitespace including non-ASCII spaces, and empty ones
  // are dropped. Duplicates merge in the set. One invalid id, or text that does not decode,
  // rejects the whole list.
  const Case cases[] = {
      {"a, b,a", Ids{"a", "b"}},
      {"", Ids{}},
      {" , ,", Ids{}},
      {"\xE3\x80\x80" "ws1\xC2\xA0,\tws2\n", Ids{"ws1", "ws2"}},  // ideographic and no-break spaces trim
      {"ok,not ok", std::nullopt},
      {"caf\xC3\xA9", std::nullopt},
      {"a,\xFF", std::nullopt},  // not text: refused, never read as "no list"
  };
  for (const Case& c : cases) {
    auto storage = from({{"OSTREL_DATA_DIR", "/d"}, {"OSTREL_WORKSPACE_IDS", c.text}});
    if (c.expected) {
      ASSERT_TRUE(storage) << c.text;
      EXPECT_EQ(storage->workspace_ids(), c.expected) << c.text;
    } else {
      ASSERT_FALSE(storage) << c.text;
      EXPECT_EQ(storage.error().chain(), "Invalid OSTREL_WORKSPACE_IDS");
    }
  }
  // Without the variable the list is absent, which means no limit. That differs from an empty
  // list, which allows nothing.
  EXPECT_FALSE(from({{"OSTREL_DATA_DIR", "/d"}})->workspace_ids().has_value());

  // 128 bytes is the longest valid id, so one more byte fails the whole list.
  const std::string longest(128, 'w');
  EXPECT_TRUE(from({{"OSTREL_DATA_DIR", "/d"}, {"OSTREL_WORKSPACE_IDS", longest}}));
  EXPECT_FALSE(from({{"OSTREL_DATA_DIR", "/d"}, {"OSTREL_WORKSPACE_IDS", longest + "w"}}));
}

// With no data directory and no home, the home error is reported rather than the bad list, so the
// directory is resolved before the list is checked.
TEST(StorageFromEnv, HomeFailureIsReportedBeforeAnAllowListFailure) {
  auto storage = from({{"OSTREL_WORKSPACE_IDS", "not ok"}}, std::nullopt);
  ASSERT_FALSE(storage);
  EXPECT_EQ(storage.error().chain(), "Cannot find home directory; set OSTREL_DATA_DIR");
}

TEST(FindHomeDir, PrefersANonEmptyHomeVariable) {
  const auto env = [](std::optional<std::string> home) {
    return [home](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return home;
      return std::nullopt;
    };
  };
  // A set, non-empty HOME is returned exactly as given.
  EXPECT_EQ(storage::find_home_dir(env("/h/me")), path("/h/me"));
  // Unset or empty falls back to the user database, which names some directory.
  EXPECT_TRUE(storage::find_home_dir(env("")).has_value());
  EXPECT_TRUE(storage::find_home_dir(env(std::nullopt)).has_value());
}

}  // namespace
}  // namespace ostrel
