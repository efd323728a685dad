// The remembered place a position search starts from must never change what the
// search finds: random edits from several peers, with their updates exchanged,
// are checked against a plain walk from the first item after every step.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "crdt/block_iter.h"
#include "crdt/types/array.h"
#include "crdt/types/text.h"
#include "shared_types_fixture.h"

namespace crdt::testing {
namespace {

TextRef root_text(const Doc& doc) { return TextRef(doc.get_or_insert_root("t", TypeRef::text())); }
ArrayRef root_array(const Doc& doc) { return ArrayRef(doc.get_or_insert_root("a", TypeRef::array())); }

// What the walk from the first item finds for index: the last id left of the
// position and the first id right of it, after the split it would make.
struct Found {
  std::optional<ID> left;
  std::optional<ID> right;
  bool operator==(const Found&) const = default;
};

Found walk_from_start(BranchPtr branch, uint32_t index, OffsetKind kind) {
  if (index == 0 || branch->start == nullptr) {
    return {std::nullopt, branch->start ? std::optional(branch->start->id) : std::nullopt};
  }
  uint32_t remaining = index;
  ItemPtr last = nullptr;
  for (ItemPtr item = branch->start; item != nullptr; item = item->right) {
    last = item;
    if (!item->is_live_countable()) continue;
    uint32_t d = item->content.len(kind);
    if (remaining < d) {
      uint32_t offset = clock_offset(*item, remaining, kind);
      if (offset > 0 && offset < item->len) {
        return {ID(item->id.client, item->id.clock + offset - 1),
                ID(item->id.client, item->id.clock + offset)};
      }
      remaining = d;
    }
    remaining -= d;
    if (remaining == 0) {
      return {item->last_id(), item->right ? std::optional(item->right->id) : std::nullopt};
    }
  }
  return {last->last_id(), std::nullopt};
}

Found found(const ItemPosition& pos) {
  return {pos.left ? std::optional(pos.left->last_id()) : std::nullopt,
          pos.right ? std::optional(pos.right->id) : std::nullopt};
}

// A remembered place must name an item of the sequence with the live units
// before it.
void expect_marker_true(BranchPtr branch, OffsetKind kind) {
  if (branch->marker.item == nullptr) return;
  uint32_t before = 0;
  for (ItemPtr item = branch->start; item != nullptr; item = item->right) {
    if (item == branch->marker.item) {
      EXPECT_EQ(branch->marker.index, before);
      return;
    }
    if (item->is_live_countable()) before += item->content.len(kind);
  }
  ADD_FAILURE() << "the marker names an item outside the sequence";
}

// Text of n characters, drawn from one-, two-, three- and four-byte ones.
std::string random_text(std::mt19937& rng, uint32_t n) {
  static const char* const kChars[] = {"a", "b", " ", "\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  std::string text;
  for (uint32_t i = 0; i < n; ++i) text += kChars[rng() % 6];
  return text;
}

// The indices between characters of text, counted in kind, from 0 to its length.
std::vector<uint32_t> boundaries(const std::string& text, OffsetKind kind) {
  std::vector<uint32_t> bounds{0};
  uint32_t units = 0;
  for (size_t pos = 0; pos < text.size();) {
    auto lead = static_cast<unsigned char>(text[pos]);
    size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    units += kind == OffsetKind::kBytes ? static_cast<uint32_t>(len) : (len == 4 ? 2 : 1);
    pos += len;
    bounds.push_back(units);
  }
  return bounds;
}

void sync_missing(const Doc& from, const Doc& to) {
  StateVector target;
  {
    auto txn = to.transact();
    target = txn.store().blocks.get_state_vector();
  }
  std::vector<uint8_t> bytes;
  {
    auto txn = from.transact();
    bytes = encode_state_diff_v1(txn, target);
  }
  auto update = Update::decode_v1(bytes);
  ASSERT_TRUE(update.has_value());
  auto txn = to.transact_mut();
  ASSERT_TRUE(txn.apply_update(std::move(*update)).has_value());
}

// Every peer sends every other what it lacks, so that all end up holding the same.
void sync_all(const std::vector<Doc>& peers) {
  for (size_t from = 0; from < peers.size(); ++from) {
    for (size_t to = 0; to < peers.size(); ++to) {
      if (from != to) sync_missing(peers[from], peers[to]);
    }
  }
}

// After a last exchange, every peer reads what the first one reads.
template <class Read>
void expect_all_read_alike(const std::vector<Doc>& peers, Read read) {
  sync_all(peers);
  const auto first = read(peers[0]);
  for (size_t i = 1; i < peers.size(); ++i) EXPECT_EQ(read(peers[i]), first) << "peer " << i;
}

// 1500 steps on random peers: one in ten takes what another peer holds, the rest
// run one to three edit(txn, ref, roll, step) in one transaction; the marker of
// root(doc) is checked after each step. Stops at the first fatal failure.
template <class Ref, class Edit>
void edit_and_exchange(std::vector<Doc>& peers, std::mt19937& rng, OffsetKind kind, Ref (*root)(const Doc&),
                       Edit edit) {
  for (int step = 0; step < 1500; ++step) {
    size_t which = rng() % peers.size();
    Doc& doc = peers[which];
    Ref ref = root(doc);
    uint32_t roll = rng() % 10;
    if (roll == 0) {
      sync_missing(peers[(which + 1 + rng() % 2) % peers.size()], doc);
    } else {
      auto txn = doc.transact_mut();
      for (uint32_t edits = 1 + rng() % 3; edits > 0; --edits) {
        edit(txn, ref, roll, step);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    auto txn = doc.transact();
    expect_marker_true(ref.branch(), kind);
  }
}

struct Setting {
  OffsetKind kind;
  bool skip_gc;
  uint32_t seed;
};

TEST(SequenceMarkerTest, TextPositionsMatchTheWalkFromTheStart) {
  for (const Setting& s : {Setting{OffsetKind::kBytes, false, 1}, Setting{OffsetKind::kBytes, true, 2},
                           Setting{OffsetKind::kUtf16, false, 3}, Setting{OffsetKind::kUtf16, true, 4}}) {
    SCOPED_TRACE(s.seed);
    std::mt19937 rng(s.seed);
    std::vector<Doc> peers;
    for (uint64_t client = 1; client <= 3; ++client) peers.push_back(make_doc(client, s.kind, s.skip_gc));
    auto edit = [&](TransactionMut& txn, TextRef& text, uint32_t roll, int step) {
      std::vector<uint32_t> bounds = boundaries(text.get_string(txn), s.kind);
      size_t at = rng() % bounds.size();
      // Now and then a search past the end.
      uint32_t index = rng() % 8 == 0 ? bounds.back() + 1 + rng() % 2 : bounds[at];
      Found expected = walk_from_start(text.branch(), index, s.kind);
      ItemPosition pos = text::find_position(text.branch(), txn, index);
      ASSERT_EQ(found(pos), expected) << "step " << step << " index " << index;
      expect_marker_true(text.branch(), s.kind);
      if (roll < 6 || bounds.size() == 1) {
        text.insert(txn, bounds[at], random_text(rng, 1 + rng() % 4));
      } else {
        size_t end = std::min(bounds.size() - 1, at + 1 + rng() % 6);
        text.remove_range(txn, bounds[at], bounds[end] - bounds[at]);
      }
      expect_marker_true(text.branch(), s.kind);
    };
    edit_and_exchange(peers, rng, s.kind, root_text, edit);
    if (HasFatalFailure()) return;
    expect_all_read_alike(peers, [](const Doc& peer) {
      TextRef text = root_text(peer);
      auto txn = peer.transact();
      return text.get_string(txn);
    });
  }
}

// Where the cursor's walk from the first item stops for n elements: the first
// live item that ends past n, and the elements of it before n; the last item
// and no offset when none does.
struct Stop {
  ItemPtr item;
  uint32_t offset;
  bool at_end;
  bool operator==(const Stop&) const = default;
};

Stop cursor_walk_from_start(BranchPtr branch, uint32_t n) {
  uint32_t before = 0;
  ItemPtr last = nullptr;
  for (ItemPtr item = branch->start; item != nullptr; item = item->right) {
    last = item;
    if (!item->is_live_countable()) continue;
    uint32_t d = item->content.len(OffsetKind::kBytes);
    if (before + d > n) return {item, n - before, false};
    before += d;
  }
  return {last, 0, true};
}

TEST(SequenceMarkerTest, ArrayCursorsMatchTheWalkFromTheStart) {
  for (uint32_t seed : {11u, 12u, 13u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::vector<Doc> peers;
    for (uint64_t client = 1; client <= 3; ++client) {
      peers.push_back(make_doc(client, OffsetKind::kBytes, /*skip_gc=*/seed == 12));
    }
    auto edit = [&](TransactionMut& txn, ArrayRef& array, uint32_t roll, int step) {
      BranchPtr branch = array.branch();
      uint32_t len = branch->content_len;
      uint32_t n = static_cast<uint32_t>(rng() % (len + 1));
      BlockIter cursor(branch);
      ASSERT_TRUE(cursor.try_forward(txn, n));
      if (branch->start != nullptr) {
        Stop expected = cursor_walk_from_start(branch, n);
        ASSERT_EQ((Stop{cursor.item(), cursor.offset(), cursor.at_end()}), expected)
            << "step " << step << " n " << n;
        EXPECT_EQ(cursor.index(), n);
      }
      if (roll < 6 || len == 0) {
        array.push_back(txn, std::to_string(step));
      } else {
        uint32_t at = static_cast<uint32_t>(rng() % len);
        array.remove_range(txn, at, std::min<uint32_t>(len - at, 1 + rng() % 4));
      }
      expect_marker_true(branch, OffsetKind::kBytes);
    };
    edit_and_exchange(peers, rng, OffsetKind::kBytes, root_array, edit);
    if (HasFatalFailure()) return;
    expect_all_read_alike(peers, [](const Doc& peer) {
      ArrayRef array = root_array(peer);
      auto txn = peer.transact();
      return array.to_json(txn);
    });
  }
}

}  // namespace
}  // namespace crdt::testing
