/*
 * Test helpers that build a workspace database from PageSpec values. registry_update encodes a
 * root document whose "meta" map holds a "pages" array with one entry per spec. add_page_workspace
 * stores that update as the workspace's first row, then stores a document for each spec marked
 * stored. Page-root specs are built with build_document, optionally with nested "prop:deep" maps
 * under the page block; other specs get a document whose "blocks" map holds only a "loose" entry.
 */
#include "storage/page_workspace.h"

#include <gtest/gtest.h>

#include "crdt/transact.h"
#include "crdt/types/array.h"
#include "crdt/types/map.h"
#include "storage/docs/build_document.h"
#include "testlib/workspace_rows.h"

namespace ostrel::testing {
namespace {

// An ASSERT failing here returns only from this helper; the caller carries on.
void store(sqlite::Connection& connection, const std::string& doc_id, const std::vector<uint8_t>& update) {
  ASSERT_TRUE(connection.execute("INSERT INTO updates(doc_id,data,created_at) VALUES (?1,?2,'2024-05-01 10:00:00.000')",
                                 {doc_id, update}));
}

}  // namespace

// Client ids are random unless client is given, in which case it overrides the root document's
// client id.
std::vector<uint8_t> registry_update(const std::vector<PageSpec>& pages, std::optional<crdt::ClientID> client) {
  crdt::Options options = crdt::Options::with_random_ids();
  if (client) options.client_id = *client;
  crdt::Doc root(std::move(options));
  const crdt::MapRef meta = root.get_or_insert_map("meta");
  {
    // Entries keep spec order. Every entry gets an id and a title, and "trash" is added only when
    // it is true.
    crdt::ArrayPrelim entries;
    for (const PageSpec& page : pages) {
      crdt::MapPrelim entry{{"id", page.id}, {"title", page.title}};
      if (page.trash) entry.insert("trash", true);
      entries.push_back(std::move(entry));
    }
    // The block ends the write transaction before whole_update encodes the document.
    crdt::TransactionMut txn = root.transact_mut();
    meta.insert(txn, "pages", std::move(entries));
  }
  return testlib::whole_update(root);
}

std::filesystem::path add_page_workspace(TempDataDir& dir, const std::string& workspace_id,
                                         const std::vector<PageSpec>& pages) {
  const std::filesystem::path db = dir.add_workspace(workspace_id);
  auto connection = sqlite::Connection::open(db, sqlite::OpenMode::kReadWrite);
  EXPECT_TRUE(connection);
  // If the open fails, the test is already marked failed, and the path is returned with no rows
  // stored.
  if (!connection) return db;

  store(*connection, workspace_id, registry_update(pages));

  for (const PageSpec& page : pages) {
    if (!page.stored) continue;
    if (page.page_root) {
      auto doc = storage::build_document(page.id, page.title, page.content, Mode::kPage);
      EXPECT_TRUE(doc);
      if (!doc) continue;
      // Starts at the page block "<id>-page" and, on each step, inserts an empty map under
      // "prop:deep" and descends into it; for example, nesting 3 chains three maps below the page
      // block.
      if (page.nesting > 0) {
        const crdt::MapRef blocks = doc->get_or_insert_map("blocks");
        crdt::TransactionMut txn = doc->transact_mut();
        crdt::MapRef level(blocks.get(txn, page.id + "-page")->as_branch());
        for (int depth = 0; depth < page.nesting; ++depth) level = level.insert(txn, "prop:deep", crdt::MapPrelim{});
      }
      store(*connection, page.id, testlib::whole_update(*doc));
    } else {
      // No page block here: the "blocks" map holds only the "loose" entry with the spec's content.
      crdt::Doc doc;
      const crdt::MapRef blocks = doc.get_or_insert_map("blocks");
      {
        crdt::TransactionMut txn = doc.transact_mut();
        blocks.insert(txn, "loose", page.content);
      }
      store(*connection, page.id, testlib::whole_update(doc));
    }
  }
  return db;
}

}  // namespace ostrel::testing
