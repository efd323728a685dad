// Test support for the canvas writes: a copy of the "basic" fixture with writes on,
// whose canvas document "board" the tests edit, read back, and change directly (to
// place locked or grouped elements the tools never write).

#ifndef OSTREL_TESTS_STORAGE_BOARD_FIXTURE_H_
#define OSTREL_TESTS_STORAGE_BOARD_FIXTURE_H_

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "crdt/doc.h"
#include "crdt/transact.h"
#include "crdt/types/map.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"

namespace ostrel::testing {

class BoardWorkspace {
 public:
  BoardWorkspace();

  const std::filesystem::path& data_dir() const { return copy_.path(); }
  std::filesystem::path db() const;
  std::filesystem::path backups() const { return data_dir() / "mcp-backups"; }
  // Writes enabled, no desktop application running.
  const Storage& storage() const { return storage_; }

  // The stored document, loaded from every row.
  crdt::Doc load(const std::string& doc_id) const;
  // Its "blocks" map, and the element map of its surface, as JSON.
  nlohmann::json blocks(const std::string& doc_id = "board") const;
  nlohmann::json elements(const std::string& doc_id = "board") const;
  // The registry entry of doc_id in the root document.
  nlohmann::json registry_entry(const std::string& doc_id = "board") const;
  // doc_id of every update row, in the order they were appended.
  std::vector<std::string> update_doc_ids() const;
  // The data of every update row of doc_id, in order.
  std::vector<std::vector<uint8_t>> update_rows(const std::string& doc_id) const;

  // Appends an update row that makes change to board's surface element map.
  void change_elements(const std::function<void(crdt::TransactionMut&, const crdt::MapRef&)>& change) const;
  // Appends an update row that makes change to the root map `root` of document doc_id.
  void change_root(const std::string& doc_id, const std::string& root,
                   const std::function<void(crdt::TransactionMut&, const crdt::MapRef&)>& change) const;

 private:
  FixtureCopy copy_;
  Storage storage_;
};

// The error message of a failed result, or "ok".
std::string outcome(const Result<nlohmann::json>& result);

}  // namespace ostrel::testing

#endif  // OSTREL_TESTS_STORAGE_BOARD_FIXTURE_H_
