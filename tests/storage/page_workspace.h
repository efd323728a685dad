// Test support: a workspace whose registry and documents are given as a short list
// of pages (id, title, paragraph text), for the tests that read and search rendered
// documents.

#ifndef OSTREL_TESTS_STORAGE_PAGE_WORKSPACE_H_
#define OSTREL_TESTS_STORAGE_PAGE_WORKSPACE_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "crdt/doc.h"
#include "storage/storage_fixture.h"

namespace ostrel::testing {

struct PageSpec {
  std::string id;
  std::string title;
  std::string content;  // the one paragraph; the page renders as "# title\n\ncontent"
  bool trash = false;   // registry entry marked as trashed
  bool stored = true;   // false: registered, but no rows
  bool page_root = true;  // false: rows whose blocks hold no page root
  int nesting = 0;        // > 0: a chain of that many maps nested in the page block
};

// The root document of a workspace whose registry holds one entry per page, in
// order, as one update; written by client, or else by a random one.
std::vector<uint8_t> registry_update(const std::vector<PageSpec>& pages,
                                     std::optional<crdt::ClientID> client = std::nullopt);

// Adds workspace workspace_id to dir with one registry entry per page, in order,
// and each stored page as one update row. Returns the database path.
std::filesystem::path add_page_workspace(TempDataDir& dir, const std::string& workspace_id,
                                         const std::vector<PageSpec>& pages);
}  // namespace ostrel::testing

#endif  // OSTREL_TESTS_STORAGE_PAGE_WORKSPACE_H_
