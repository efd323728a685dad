#include "crdt/updates/encoder_v2.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/doc.h"
#include "crdt/encoding/read.h"
#include "crdt/event.h"
#include "crdt/transact.h"
#include "crdt/transaction.h"
#include "shared_types_fixture.h"

namespace crdt::testing {
namespace {

using Bytes = std::vector<uint8_t>;

const ClientID kClient = ClientID::from_number(7);

// A version 2 update cut into its nine columns and its rest buffer.
struct Columns {
  Bytes key_counters, clients, left_clocks, right_clocks, info, strings, parent_info, type_refs,
      lengths, rest;
};

Columns split(const Bytes& update) {
  encoding::read::Cursor cursor(update);
  EXPECT_EQ(cursor.read_u8().value(), 0);
  Columns c;
  for (Bytes* column : {&c.key_counters, &c.clients, &c.left_clocks, &c.right_clocks, &c.info,
                        &c.strings, &c.parent_info, &c.type_refs, &c.lengths}) {
    auto buf = cursor.read_buf();
    EXPECT_TRUE(buf.has_value());
    if (buf) column->assign(buf->begin(), buf->end());
  }
  auto rest = cursor.read_exact(update.size() - cursor.position());
  c.rest.assign(rest->begin(), rest->end());
  return c;
}

Bytes with_lengths(std::string_view text, const Bytes& lengths) {
  // Built in one piece: growing a one-byte vector by insert draws a false -Warray-bounds
  // from GCC 12 at -O3.
  Bytes out(1 + text.size());
  out[0] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), out.begin() + 1);
  out.insert(out.end(), lengths.begin(), lengths.end());
  return out;
}

TEST(UIntOptRleEncoderTest, CodesSingleValuesAndRuns) {
  struct Case {
    std::vector<uint64_t> values;
    Bytes expected;
  } cases[] = {
      {{}, {}},
      {{5, 5, 5}, {0x45, 0x01}},
      {{5}, {0x05}},
      {{0, 0}, {0x40, 0x00}},
      {{1, 2, 2}, {0x01, 0x42, 0x00}},
      // 64 needs a second byte: six low bits first, then the next seven.
      {{64}, {0x80, 0x01}},
      {{1ull << 52, 3}, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x10, 0x03}},
  };
  for (const Case& c : cases) {
    UIntOptRleEncoder encoder;
    for (uint64_t v : c.values) encoder.write_u64(v);
    EXPECT_EQ(encoder.finish(), c.expected) << c.values.size();
  }
}

TEST(ClockDeltaEncoderTest, CodesRunsOfEqualDifferences) {
  struct Case {
    std::vector<uint32_t> values;
    Bytes expected;
  } cases[] = {
      {{0, 1, 2, 3}, {0x00, 0x03, 0x01}},
      {{5}, {0x0A}},
      // 5 then 3: differences 5 and -2, each a run of one.
      {{5, 3}, {0x0A, 0x44}},
      {{7, 7, 7}, {0x0E, 0x01, 0x00}},
      // A difference of 2^30 codes as 2^31, past the signed 32-bit range, unwrapped.
      {{0x40000000u}, {0x80, 0x80, 0x80, 0x80, 0x10}},
  };
  for (const Case& c : cases) {
    ClockDeltaEncoder encoder;
    for (uint32_t v : c.values) encoder.write(v);
    EXPECT_EQ(encoder.finish(), c.expected) << c.values.size();
  }
}

TEST(RleEncoderTest, LastRunHasNoCount) {
  RleEncoder encoder;
  for (uint8_t v : {4, 4, 4, 8}) encoder.write_u8(v);
  EXPECT_EQ(encoder.bytes(), (Bytes{0x04, 0x02, 0x08}));
}

TEST(StringEncoderTest, CountsUtf16UnitsAndRunsTheLengths) {
  StringEncoder encoder;
  encoder.write("ab");
  encoder.write("\xF0\x9F\x98\x80");
  EXPECT_EQ(encoder.finish(),
            (Bytes{0x06, 'a', 'b', 0xF0, 0x9F, 0x98, 0x80, 0x42, 0x00}));
}

TEST(EncoderV2Test, EmptyTransactionGivesThirteenBytes) {
  Doc doc = make_doc(kClient.number());
  TransactionMut txn(doc);
  EXPECT_EQ(encode_update_v2(txn),
            (Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST(EncoderV2Test, RootMapEntrySpreadsOverTheColumns) {
  Doc doc = make_doc(kClient.number());
  BranchPtr map = doc.get_or_insert_root("m", TypeRef::map());
  TransactionMut txn(doc);
  set_key(txn, map, "a", Prelim("x"));
  Columns c = split(encode_update_v2(txn));
  EXPECT_EQ(c.key_counters, Bytes{});
  EXPECT_EQ(c.clients, Bytes{0x07});
  EXPECT_EQ(c.left_clocks, Bytes{});
  EXPECT_EQ(c.right_clocks, Bytes{});
  EXPECT_EQ(c.info, Bytes{0x28});  // Any content with a parent key
  EXPECT_EQ(c.strings, with_lengths("ma", {0x41, 0x00}));
  EXPECT_EQ(c.parent_info, Bytes{0x01});
  EXPECT_EQ(c.type_refs, Bytes{});
  EXPECT_EQ(c.lengths, Bytes{0x01});
  // One section of one block from clock 0; the Any string "x"; an empty delete set.
  EXPECT_EQ(c.rest, (Bytes{0x01, 0x01, 0x00, 0x77, 0x01, 'x', 0x00}));
}

TEST(EncoderV2Test, NestedParentsAndOriginsUseTheIdColumns) {
  Doc doc = make_doc(kClient.number());
  BranchPtr map = doc.get_or_insert_root("m", TypeRef::map());
  TransactionMut txn(doc);
  ItemPtr holder = set_key(txn, map, "n", Prelim(ItemContent::type(Branch::make(TypeRef::map()))));
  BranchPtr nested = holder->content.as_branch();
  set_key(txn, nested, "k", Prelim(true));
  set_key(txn, nested, "k", Prelim(false));
  Columns c = split(encode_update_v2(txn));
  // The nested map, its first entry (parent by id 7#0), its second (origin 7#1).
  // Each new byte's predecessor run gets its count minus 1; the last run none.
  EXPECT_EQ(c.info, (Bytes{0x27, 0x00, 0x28, 0x00, 0xA8}));
  EXPECT_EQ(c.parent_info, (Bytes{0x01, 0x00, 0x00}));
  // Section head, parent id and origin are all client 7: one run of three.
  EXPECT_EQ(c.clients, (Bytes{0x47, 0x01}));
  // Clocks 0 then 1: differences 0 and 1.
  EXPECT_EQ(c.left_clocks, (Bytes{0x00, 0x02}));
  EXPECT_EQ(c.type_refs, Bytes{0x01});
  EXPECT_EQ(c.strings, with_lengths("mnk", {0x41, 0x01}));
  EXPECT_EQ(c.lengths, (Bytes{0x41, 0x00}));
  // The second value replaced the first, so the delete set holds 7#1.
  EXPECT_EQ(c.rest, (Bytes{0x01, 0x03, 0x00, 0x78, 0x79, 0x01, 0x07, 0x01, 0x01, 0x00}));
}

TEST(EncoderV2Test, FirstBlockIsCutAtTheSectionStart) {
  Doc doc = make_doc(kClient.number());
  BranchPtr text = doc.get_or_insert_root("t", TypeRef::text());
  TransactionMut txn(doc);
  append(txn, text, Prelim(ItemContent::string("hello")));
  StateVector from;
  from.set(kClient, 2);
  EncoderV2 encoder;
  write_blocks_from(txn.store(), from, encoder);
  Columns c = split(std::move(encoder).to_vec());
  EXPECT_EQ(c.info, Bytes{0x84});
  EXPECT_EQ(c.clients, (Bytes{0x47, 0x00}));
  EXPECT_EQ(c.left_clocks, Bytes{0x02});  // origin 7#1
  EXPECT_EQ(c.strings, with_lengths("llo", {0x03}));
  EXPECT_EQ(c.parent_info, Bytes{});
  EXPECT_EQ(c.rest, (Bytes{0x01, 0x01, 0x02}));
}

TEST(EncoderV2Test, FormatKeysCountUpAndAreWrittenEachTime) {
  Doc doc = make_doc(kClient.number());
  BranchPtr text = doc.get_or_insert_root("t", TypeRef::text());
  TransactionMut txn(doc);
  append(txn, text, Prelim(ItemContent::format(make_shared_string("b"), Any(true))));
  append(txn, text, Prelim(ItemContent::format(make_shared_string("b"), Any::null())));
  Columns c = split(encode_update_v2(txn));
  EXPECT_EQ(c.key_counters, (Bytes{0x00, 0x02}));
  EXPECT_EQ(c.strings, with_lengths("tbb", {0x41, 0x01}));
  EXPECT_EQ(c.info, (Bytes{0x06, 0x00, 0x86}));
  // Section head; the values true (0x78) and null (0x7E); an empty delete set.
  EXPECT_EQ(c.rest, (Bytes{0x01, 0x02, 0x00, 0x78, 0x7E, 0x00}));
}

TEST(EncoderV2Test, ContentKindsGoToTheirColumns) {
  Doc doc = make_doc(kClient.number());
  BranchPtr array = doc.get_or_insert_root("a", TypeRef::array());
  TransactionMut txn(doc);
  append(txn, array, Prelim(ItemContent::binary({1, 2})));
  append(txn, array, Prelim(ItemContent::json({"1", "[]"})));
  append(txn, array, Prelim(ItemContent::embed(Any(3))));
  append(txn, array,
         Prelim(ItemContent::type(Branch::make(TypeRef::xml_element(make_shared_string("p"))))));
  Columns c = split(encode_update_v2(txn));
  EXPECT_EQ(c.info, (Bytes{0x03, 0x00, 0x82, 0x00, 0x85, 0x00, 0x87}));
  EXPECT_EQ(c.strings, with_lengths("a1[]p", {0x41, 0x00, 0x02, 0x01}));
  EXPECT_EQ(c.lengths, Bytes{0x02});  // the JSON element count
  EXPECT_EQ(c.type_refs, Bytes{0x03});
  EXPECT_EQ(c.key_counters, Bytes{0x00});  // the tag name went through write_key
  // Binary bytes, then the embed in binary form (integer 3), then the delete set.
  EXPECT_EQ(c.rest, (Bytes{0x01, 0x04, 0x00, 0x02, 0x01, 0x02, 0x7D, 0x03, 0x00}));
}

TEST(EncoderV2Test, DeleteSetRangesAreDistancesFromThePreviousEnd) {
  Doc doc = make_doc(kClient.number());
  BranchPtr map = doc.get_or_insert_root("m", TypeRef::map());
  const std::array<std::string_view, 10> keys{"k0", "k1", "k2", "k3", "k4",
                                              "k5", "k6", "k7", "k8", "k9"};
  {
    TransactionMut txn(doc);
    for (std::string_view key : keys) set_key(txn, map, key, Prelim(true));
  }
  TransactionMut txn(doc);
  for (int i : {2, 3, 6, 7}) txn.delete_item(map->get(keys[i]));
  Columns c = split(encode_update_v2(txn));
  EXPECT_EQ(c.info, Bytes{});
  // No sections; one client with two ranges: [2,4) as (2, 1) and [6,8) as (6-4, 1).
  EXPECT_EQ(c.rest, (Bytes{0x00, 0x01, 0x07, 0x02, 0x02, 0x01, 0x02, 0x01}));
}

}  // namespace
}  // namespace crdt::testing
