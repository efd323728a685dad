// Test support for the canvas operations of the storage handle: a writable workspace
// "ws" with a registry of pages, diagram requests built from short lists, and the
// rows a write may change.

#ifndef OSTREL_TESTS_STORAGE_CANVAS_STORAGE_H_
#define OSTREL_TESTS_STORAGE_CANVAS_STORAGE_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "params/canvas_params.h"
#include "storage/page_workspace.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"

namespace ostrel::testing {

// The request of the worked example: nodes A, B, C and edges A to B, A to C.
inline CreateDiagram flow_request(const std::string& id = "flow") {
  CreateDiagram request{.workspace_id = "ws", .title = "Flow", .document_id = id};
  for (const char* node : {"A", "B", "C"}) request.nodes.push_back(Node{.id = node, .text = node});
  request.edges.push_back(Edge{.id = "e1", .source = "A", .target = "B"});
  request.edges.push_back(Edge{.id = "e2", .source = "A", .target = "C"});
  return request;
}

class CanvasStorageTest : public ::testing::Test {
 protected:
  explicit CanvasStorageTest(const std::vector<PageSpec>& pages = {})
      : db_(add_page_workspace(dir_, "ws", pages)), storage_(make_storage(dir_.path(), {.writes = true})) {}

  // Every update and clock row, in order.
  testlib::SqlRows stored_rows() { return update_and_clock_rows(db_); }
  size_t backup_count() { return testlib::entry_count(dir_.backups()); }

  TempDataDir dir_;
  std::filesystem::path db_;
  Storage storage_;
};

}  // namespace ostrel::testing

#endif  // OSTREL_TESTS_STORAGE_CANVAS_STORAGE_H_
