/*
 * Implements the BoardWorkspace test fixture over a copied "basic" workspace with write-enabled
 * storage. Reading methods each open a read-only connection, load a document from its stored
 * updates, and render a root, the canvas elements, or a registry entry from the "basic" document's
 * meta pages as JSON. Writing methods go through change_doc, which loads the document, takes its
 * state vector, runs the edit, and appends only the update encoded since that vector. outcome
 * turns a Result into "ok" or its error chain.
 */
#include "storage/board_fixture.h"

#include <stdexcept>

#include "canvas/element_json.h"
#include "canvas/element_store.h"
#include "crdt/transaction.h"
#include "documents/root_json.h"
#include "storage/docs/doc_diff.h"
#include "storage/docs/doc_rows.h"
#include "storage/docs/load_doc.h"
#include "testlib/or_throw.h"
#include "testlib/workspace_db.h"

namespace ostrel::testing {
namespace {

// An open failure throws through or_throw, so callers never see an error value.
sqlite::Connection open(const std::filesystem::path& db, sqlite::OpenMode mode) {
  return testlib::or_throw(sqlite::Connection::open(db, mode));
}

}  // namespace

BoardWorkspace::BoardWorkspace() : copy_("basic"), storage_(make_storage(copy_.path(), {.writes = true})) {}

std::filesystem::path BoardWorkspace::db() const { return testlib::workspace_db_path(data_dir(), "basic"); }

crdt::Doc BoardWorkspace::load(const std::string& doc_id) const {
  sqlite::Connection connection = open(db(), sqlite::OpenMode::kReadOnly);
  auto doc = testlib::or_throw(storage::load_doc(connection, doc_id));
  // load_doc can succeed yet find no document; that case becomes an exception naming the id.
  if (!doc) throw std::runtime_error("not stored: " + doc_id);
  return std::move(*doc);
}

nlohmann::json BoardWorkspace::blocks(const std::string& doc_id) const {
  return testlib::or_throw(documents::root_json(load(doc_id), "blocks"));
}

nlohmann::json BoardWorkspace::elements(const std::string& doc_id) const {
  const crdt::Doc doc = load(doc_id);
  return testlib::or_throw(canvas::element_map_json(doc, testlib::or_throw(canvas::elements(doc))));
}

nlohmann::json BoardWorkspace::registry_entry(const std::string& doc_id) const {
  // The registry lives in the "basic" document's meta root. The first pages entry whose id equals
  // doc_id is returned, with a missing id read as "".
  const nlohmann::json meta = testlib::or_throw(documents::root_json(load("basic"), "meta"));
  for (const nlohmann::json& entry : meta.at("pages")) {
    if (entry.value("id", "") == doc_id) return entry;
  }
  throw std::runtime_error("no registry entry: " + doc_id);
}

std::vector<std::string> BoardWorkspace::update_doc_ids() const {
  std::vector<std::string> ids;
  // Gives one id per update row in append order, so a document changed twice appears twice.
  for (const auto& row : query_rows(db(), "SELECT doc_id FROM updates ORDER BY rowid")) ids.push_back(row.at(0));
  return ids;
}

std::vector<std::vector<uint8_t>> BoardWorkspace::update_rows(const std::string& doc_id) const {
  sqlite::Connection connection = open(db(), sqlite::OpenMode::kReadOnly);
  return testlib::or_throw(storage::query_updates(connection, doc_id));
}

namespace {

// Loads doc_id, lets change edit it and appends what it changed.
void change_doc(const std::filesystem::path& db, const std::string& doc_id,
                const std::function<void(const crdt::Doc&)>& change) {
  sqlite::Connection connection = open(db, sqlite::OpenMode::kReadWrite);
  // Unlike load, a document that is not stored is not reported by name here; value() fails
  // instead.
  const crdt::Doc doc = testlib::or_throw(storage::load_doc(connection, doc_id)).value();
  // Taking the state vector before the edit lets encode_since emit only what the edit changed, so
  // the appended row holds just that delta.
  const crdt::StateVector before = storage::state_vector_of(doc);
  change(doc);
  testlib::or_throw(storage::append_update(connection, doc_id, storage::encode_since(doc, before)));
}

}  // namespace

void BoardWorkspace::change_elements(
    const std::function<void(crdt::TransactionMut&, const crdt::MapRef&)>& change) const {
  change_doc(db(), "board", [&](const crdt::Doc& doc) {
    const crdt::MapRef elements = testlib::or_throw(canvas::elements(doc));
    // The transaction is local to the lambda, so it goes out of scope before change_doc encodes
    // the update.
    crdt::TransactionMut txn = doc.transact_mut();
    change(txn, elements);
  });
}

void BoardWorkspace::change_root(const std::string& doc_id, const std::string& root,
                                 const std::function<void(crdt::TransactionMut&, const crdt::MapRef&)>& change) const {
  change_doc(db(), doc_id, [&](const crdt::Doc& doc) {
    crdt::TransactionMut txn = doc.transact_mut();
    // The root named by root is wrapped as a map taken from this transaction's store.
    change(txn, crdt::MapRef(txn.store().get_root_type(root)));
  });
}

// Lets tests compare a Result with one string: "ok" or the full error chain.
std::string outcome(const Result<nlohmann::json>& result) { return result ? "ok" : result.error().chain(); }

}  // namespace ostrel::testing
