/*
 * Tests detecting a running Ostrel Desktop before a write: matching process names,
 * ensure_ostrel_closed with an injected process lister, list_proc_names over a fake proc
 * directory, and the system lister finding a real child process. Both the running case and an
 * unreadable process list lead to a refusal.
 */
#include "storage/db/desktop_app.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "storage/process_list.h"
#include "storage/storage_fixture.h"

namespace ostrel::storage {
namespace {

constexpr const char* kQuitMessage =
    "Quit Ostrel Desktop before writing. Offline writes cannot notify its in-memory event channel; reopen Ostrel "
    "after changes.";

// The accepted and refused names show the matching is case-insensitive and exact apart from an
// ".exe" suffix or a helper name that starts with "ostrel helper". Names with surrounding spaces,
// hyphens, extra letters or non-ASCII bytes in place of letters are refused.
TEST(IsOstrelProcessName, MatchesTheApplicationAndItsHelpersOnly) {
  for (const char* name : {"ostrel", "OSTREL", "Ostrel.exe", "Ostrel Helper", "Ostrel Helper (GPU)",
                           "Ostrel Helper (Renderer)", "Ostrel Helper (", "ostrel helper\xFF"}) {
    EXPECT_TRUE(is_ostrel_process_name(name)) << name;
  }
  for (const char* name : {"", "ostrel-helper", "ostrelx", "ostrel-local-mcp", "ostrel-local-mc", " ostrel",
                           "ostrel ", "Ostrel Helpe", "ostrel.exe.bak", "\xC3\x96strel", "OSTR\xC3\x89L"}) {
    EXPECT_FALSE(is_ostrel_process_name(name)) << name;
  }
}

TEST(EnsureOstrelClosed, RefusesWhenTheApplicationRunsOrTheListCannotBeRead) {
  // Builds a lister that always returns the given names, so no real processes are read.
  const auto listing = [](std::vector<std::string> names) {
    return [names] { return Result<std::vector<std::string>>(names); };
  };
  EXPECT_TRUE(ensure_ostrel_closed(listing({})));
  EXPECT_TRUE(ensure_ostrel_closed(listing({"bash", "ostrel-local-mcp"})));
  auto running = ensure_ostrel_closed(listing({"bash", "Ostrel Helper (GPU)"}));
  ASSERT_FALSE(running);
  EXPECT_EQ(running.error().chain(), kQuitMessage);
  // The lister's own error is passed through unchanged rather than being treated as "not running".
  auto unreadable = ensure_ostrel_closed([] { return Result<std::vector<std::string>>(fail("no list")); });
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().chain(), "no list");
}

TEST(ListProcNames, ReadsEachProcessNameAndSkipsOtherEntries) {
  testing::TempDataDir proc;
  const auto add = [&](const std::string& pid, const std::string& comm) {
    std::filesystem::create_directories(proc.path() / pid);
    std::ofstream(proc.path() / pid / "comm") << comm;
  };
  // Each numeric directory's comm is read with its trailing newline removed. The non-numeric
  // "self", the comm-less "77" and the plain file "uptime" are skipped.
  add("1", "systemd\n");
  add("42", "Ostrel Helper (\n");
  add("self", "not a pid\n");
  std::filesystem::create_directories(proc.path() / "77");  // ended while being listed
  std::ofstream(proc.path() / "uptime") << "1 2\n";
  auto names = list_proc_names(proc.path());
  ASSERT_TRUE(names) << names.error().chain();
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"Ostrel Helper (", "systemd"}));
}

TEST(ListProcNames, FailsClosedWhenTheListOrANameCannotBeRead) {
  testing::TempDataDir proc;
  auto missing = list_proc_names(proc.path() / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(),
            "Cannot list running processes to check for Ostrel Desktop: No such file or directory");

  // A comm that exists but cannot be read as a file fails the whole listing instead of being
  // skipped.
  std::filesystem::create_directories(proc.path() / "9" / "comm");
  auto unreadable = list_proc_names(proc.path());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().chain(), "Cannot list running processes to check for Ostrel Desktop: Is a directory");
}

TEST(ListProcNames, SeesARunningProcessOfThisMachine) {
  // A name no other process uses, so that no other test on the machine is disturbed.
  const std::string name = "zzlist" + std::to_string(getpid() % 100000);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // PR_SET_NAME sets the process name seen in comm; the 11-character name fits its 15-byte
    // limit.
    prctl(PR_SET_NAME, name.c_str());
    pause();
    _exit(0);
  }
  bool seen = false;
  // Polls every 10 ms, up to 3000 times, until the child's name appears in the system listing.
  for (int attempt = 0; attempt < 3000 && !seen; ++attempt) {  // up to 30 s on a busy machine
    auto names = system_process_lister()();
    ASSERT_TRUE(names) << names.error().chain();
    seen = std::find(names->begin(), names->end(), name) != names->end();
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The child waits in pause() until it is killed here and reaped, so no process outlives the
  // test.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace ostrel::storage
