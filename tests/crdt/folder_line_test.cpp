// The engine's folders form a line (encoding, then the core, then types and updates),
// as read from the includes by scripts/check_include_cycles.py; the check itself is
// tried on small trees that hold or lack a cycle.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/or_throw.h"
#include "testlib/scratch_dir.h"

namespace crdt::testing {
namespace {

namespace fs = std::filesystem;

// exit_code stays -1 when the pipe cannot be opened or the process ends without a normal exit.
struct CheckRun {
  int exit_code = -1;
  std::string output;
};

// Runs the check with the given arguments; its standard error joins the output.
CheckRun run_check(const std::string& arguments) {
  // The script path is single-quoted so a source folder with spaces survives the shell.
  // Redirecting standard error lets the tests search the script's errors as well.
  const std::string command =
      "python3 '" + std::string(OSTREL_SOURCE_DIR) + "/scripts/check_include_cycles.py' " + arguments + " 2>&1";
  CheckRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.output += buffer;
  const int status = ::pclose(pipe);
  // Only a normal exit sets the code. A run ended by a signal keeps -1 and so fails every check on
  // the code.
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

// std::system returns 0 only when the version command succeeds, and its output is discarded.
bool have_python() { return std::system("python3 --version >/dev/null 2>&1") == 0; }

// A tree of files (path under the base folder, then its text) written to a scratch folder.
using Tree = std::map<std::string, std::string>;

// Parent folders are created first, so nested paths need no separate entries. An empty text makes
// an empty file, which still counts as part of the tree.
void write_tree(const fs::path& base, const Tree& tree) {
  for (const auto& [path, text] : tree) {
    fs::create_directories((base / path).parent_path());
    std::ofstream(base / path) << text;
  }
}

TEST(FolderLine, EngineFoldersIncludeEachOtherOneWayOnly) {
  if (!have_python()) GTEST_SKIP() << "python3 not found";
  const CheckRun run = run_check("crdt");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // The count of four engine folders is part of the expected text, so adding or removing an engine
  // folder changes this test.
  EXPECT_NE(run.output.find("no include cycle between the 4 folders of crdt"), std::string::npos) << run.output;
}

// The program's folders too: every layer above the engine includes only downward.
TEST(FolderLine, ProgramAndEngineFoldersIncludeEachOtherOneWayOnly) {
  if (!have_python()) GTEST_SKIP() << "python3 not found";
  const CheckRun run = run_check("src crdt");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("no include cycle between the"), std::string::npos) << run.output;
}

// Each expected line must appear in full, ending in a newline, so a line that only starts with the
// text does not match. The cases cover a clean line of folders, a cycle made by a source file, a
// three-folder ring, a sub-folder reached through a relative include, a cycle whose other includes
// pass through a third folder, and roots named from the base folder.
TEST(FolderLine, CheckReportsEveryCycleWithTheIncludesThatMakeIt) {
  if (!have_python()) GTEST_SKIP() << "python3 not found";
  struct Case {
    const char* name;
    Tree tree;
    int exit_code;
    std::vector<std::string> expected_lines;  // each must appear in the output
  };
  const std::vector<Case> cases = {
      {"a line of three folders",
       {{"src/a/x.h", "#include \"b/y.h\"\n"},
        {"src/b/y.h", "#include \"c/z.h\"\n"},
        {"src/c/z.h", "#include <vector>\n#include \"c/w.h\"\n"},
        {"src/c/w.h", ""}},
       0,
       {"no include cycle between the 3 folders of src"}},
      {"two folders, one way in a source file",
       {{"src/a/x.h", "#include \"b/y.h\"\n"},
        {"src/b/y.h", ""},
        {"src/b/y.cpp", "#include \"b/y.h\"\n\n#include \"a/x.h\"\n"}},
       1,
       {"include cycle between folders: src/a -> src/b -> src/a",
        "  src/a/x.h:1 includes \"b/y.h\"", "  src/b/y.cpp:3 includes \"a/x.h\""}},
      {"three folders around",
       {{"src/a/x.h", "#include \"b/y.h\"\n"},
        {"src/b/y.h", "#include \"c/z.h\"\n"},
        {"src/c/z.h", "#include \"a/x.h\"\n"}},
       1,
       {"include cycle between folders: src/a -> src/b -> src/c -> src/a", "  src/c/z.h:1 includes \"a/x.h\""}},
      {"a folder and its sub-folder, the include beside the file",
       {{"src/a/x.h", "#include \"a/sub/y.h\"\n"}, {"src/a/sub/y.h", "  #  include \"../x.h\"\n"}},
       1,
       {"include cycle between folders: src/a -> src/a/sub -> src/a"}},
      {"a cycle reached through a third folder names the other step",
       {{"src/a/x.h", "#include \"b/y.h\"\n"},
        {"src/b/y.h", "#include \"a/w.h\"\n#include \"c/z.h\"\n"},
        {"src/a/w.h", ""},
        {"src/c/z.h", "#include \"a/w.h\"\n"}},
       1,
       {"include cycle between folders: src/a -> src/b -> src/a", "  and the other includes between src/a, src/b, src/c:",
        "  src/b -> src/c: src/b/y.h:2 includes \"c/z.h\"", "  src/c -> src/a: src/c/z.h:1 includes \"a/w.h\""}},
      {"a root from the base folder, as the engine's are",
       {{"crdt/x.h", "#include \"crdt/sub/y.h\"\n"}, {"crdt/sub/y.h", "#include \"crdt/x.h\"\n"}},
       1,
       {"include cycle between folders: crdt -> crdt/sub -> crdt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ostrel::testlib::ScratchDir base = ostrel::testlib::or_throw(ostrel::testlib::ScratchDir::create("cycles-"));
    write_tree(base.path(), c.tree);
    // The root is the first path segment of the tree's first key. Every case keeps all its files
    // under one root, so this names that root.
    const std::string root = c.tree.begin()->first.substr(0, c.tree.begin()->first.find('/'));
    const CheckRun run = run_check("--base '" + base.path().string() + "' " + root);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    for (const std::string& line : c.expected_lines) {
      EXPECT_NE(run.output.find(line + "\n"), std::string::npos) << line << "\nnot in:\n" << run.output;
    }
  }
}

// A root that is not a folder ends with exit code 2, apart from the code 1 that reports cycles.
TEST(FolderLine, CheckRefusesARootThatIsNoFolder) {
  if (!have_python()) GTEST_SKIP() << "python3 not found";
  const CheckRun run = run_check("no-such-folder");
  EXPECT_EQ(run.exit_code, 2) << run.output;
  EXPECT_NE(run.output.find("not a folder under"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace crdt::testing
