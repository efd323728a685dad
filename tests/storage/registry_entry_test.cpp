/*
 * Tests touch_registry_entry, which sets updatedDate on an entry of the pages array in the root
 * document's meta map and returns the change as an encoded update. The helpers build a root whose
 * pages array holds given values, make registry entries as shared maps with an id and a starting
 * date of 1, and give a JSON view of pages for inspecting the result. Only the first entry that
 * reads as the asked id changes. Registries of the wrong shape are refused with distinct messages.
 */
#include "storage/docs/registry_entry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crdt/any.h"
#include "crdt/block_iter.h"
#include "crdt/transact.h"
#include "crdt/types/array.h"
#include "crdt/types/input.h"
#include "crdt/types/map.h"
#include "crdt/types/text.h"
#include "crdt/update.h"
#include "documents/root_json.h"
#include "testlib/workspace_rows.h"

namespace ostrel::storage {
namespace {

using nlohmann::json;

// A root document whose "meta" "pages" array holds values.
crdt::Doc root_with(std::vector<crdt::In> values) {
  crdt::Doc root;
  const crdt::MapRef meta = root.get_or_insert_map("meta");
  crdt::TransactionMut txn = root.transact_mut();
  // ArrayPrelim makes pages a shared array, and the MapPrelim values inside it become shared maps.
  meta.insert(txn, "pages", crdt::ArrayPrelim(std::move(values)));
  return root;
}

crdt::MapPrelim entry(const std::string& id, bool trash = false) {
  // Dates start as the float 1, so an untouched entry reads back as 1.
  crdt::MapPrelim fields{{"id", crdt::Any(id)}, {"updatedDate", crdt::Any::floating(1)}};
  if (trash) fields.insert("trash", crdt::Any(true));
  return fields;
}

json pages_of(const crdt::Doc& root) { return documents::root_json(root, "meta").value()["pages"]; }

TEST(TouchRegistryEntry, SetsTheDateOfTheFirstEntryWithTheIdAsAFloat) {
  const crdt::Doc root = root_with({entry("a"), entry("doc"), entry("doc")});
  const std::vector<uint8_t> before = testlib::whole_update(root);
  // A double holds 1700000000123 exactly, so the JSON shows it unchanged.
  auto update = touch_registry_entry(root, "doc", 1700000000123.0);
  ASSERT_TRUE(update) << update.error().chain();
  const json pages = pages_of(root);
  EXPECT_EQ(pages[0]["updatedDate"], 1);
  EXPECT_EQ(pages[1]["updatedDate"], 1700000000123);
  // The later duplicate keeps its old date, because only the first match is touched.
  EXPECT_EQ(pages[2]["updatedDate"], 1);

  // The returned update carries the change: the old state plus it reads the same.
  crdt::Doc copy;
  // Applying the full prior state and then the returned update to an empty document must reproduce
  // the touched registry, so the update alone carries the change.
  for (const auto& bytes : {before, *update}) {
    crdt::TransactionMut txn = copy.transact_mut();
    ASSERT_TRUE(txn.apply_update(crdt::Update::decode_v1(bytes).value()));
  }
  EXPECT_EQ(pages_of(copy), pages);
}

TEST(TouchRegistryEntry, SkipsEntriesTheActivenessTestDoesNotReadAsThisId) {
  // A trashed entry whose id is the number 7 comes before the active one with the text "7".
  const crdt::Doc root = root_with({crdt::MapPrelim{{"id", crdt::Any(7)}, {"trash", crdt::Any(true)}}, entry("7")});
  ASSERT_TRUE(touch_registry_entry(root, "7", 5.0));
  const json pages = pages_of(root);
  // The numeric id does not match the text "7", so the trashed entry is left without a date.
  EXPECT_FALSE(pages[0].contains("updatedDate"));
  EXPECT_EQ(pages[1]["updatedDate"], 5);
}

TEST(TouchRegistryEntry, ReadsAnIdHeldAsSharedText) {
  const crdt::Doc root = root_with({crdt::MapPrelim()});
  {
    crdt::TransactionMut txn = root.transact_mut();
    // Fetches the first pages entry inside the transaction so its id can be set to shared text
    // instead of a plain value.
    const crdt::ArrayRef pages(crdt::MapRef(txn.store().get_root_type("meta")).get(txn, "pages")->as_branch());
    crdt::MapRef(pages.iter().read_value(txn)->as_branch()).insert(txn, "id", crdt::TextPrelim("doc"));
  }
  ASSERT_TRUE(touch_registry_entry(root, "doc", 5.0));
  EXPECT_EQ(pages_of(root)[0]["updatedDate"], 5);
}

TEST(TouchRegistryEntry, RefusesRegistriesItCannotUpdate) {
  struct Case {
    const char* name;
    crdt::Doc root;
    const char* expected;
  };
  crdt::Doc no_meta;
  no_meta.get_or_insert_map("other");
  // Here pages is a plain Any array value, not a shared array.
  crdt::Doc plain_pages;
  {
    const crdt::MapRef meta = plain_pages.get_or_insert_map("meta");
    crdt::TransactionMut txn = plain_pages.transact_mut();
    meta.insert(txn, "pages", crdt::Any(crdt::Any::Array{crdt::Any(crdt::Any::Map{{"id", crdt::Any("doc")}})}));
  }
  // A plain string in the list is not an entry. A plain-map entry with the id ahead of a shared
  // one leads to the same refusal instead of touching the later entry.
  const Case cases[] = {
      {"no meta", no_meta, "Missing metadata"},
      {"pages a plain list", plain_pages, "Unsupported registry"},
      {"no entry", root_with({entry("other"), crdt::Any("doc")}), "Missing document registry entry"},
      {"plain map entry first", root_with({crdt::Any(crdt::Any::Map{{"id", crdt::Any("doc")}}), entry("doc")}),
       "Missing document registry entry"},
  };
  for (const Case& c : cases) {
    auto update = touch_registry_entry(c.root, "doc", 1.0);
    // The top message is compared, with "ok" standing for a success.
    EXPECT_EQ(update ? "ok" : update.error().message(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::storage
