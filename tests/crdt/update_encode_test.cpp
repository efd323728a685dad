/*
 * Checks the v1 encoder by loading hand-built updates into a document and comparing the bytes it
 * writes back. It covers an empty diff, the order of client sections and delete-set entries,
 * sections cut at a state vector's clock, how map entries are written, round trips of each content
 * kind, subdocument options, and pending blocks and deletes joined into the output. doc_from
 * applies an update to a fresh document of client 100, and state_of reads that document's state
 * vector, so encoding from it writes only what is newer.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/update.h"
#include "crdt/updates/encoder.h"
#include "update_test_support.h"

namespace crdt::testing {
namespace {

// A failed apply is only a non-fatal expectation, so the document is returned either way.
Doc doc_from(const Bytes& update) {
  Doc doc = doc_with_client(100);
  EXPECT_TRUE(apply_bytes(doc, update).has_value());
  return doc;
}

// Reads the state vector inside a read transaction that ends when the function returns.
StateVector state_of(const Doc& doc) {
  Transaction txn = doc.transact();
  return txn.store().blocks.get_state_vector();
}

// Encoding from the document's own state vector leaves no sections, so the output is a zero
// section count and an empty delete set.
TEST(UpdateEncodeTest, NothingBeyondTheStateVectorGivesTwoZeroBytes) {
  Doc doc = doc_from(Wire().u(1).section(1, 1, 0).text(std::nullopt, std::nullopt, "ab").no_deletes().bytes());
  EXPECT_EQ(to_hex(encode_all(doc, state_of(doc))), "0000");

  // With deletions the whole delete set follows the zero section count, in
  // every later update too.
  ASSERT_TRUE(apply_bytes(doc, Wire().u(0).deletes(1, {{1, 1}}).bytes()).has_value());
  EXPECT_EQ(to_hex(encode_all(doc, state_of(doc))), spaced_free("00 01 01 01 01 01"));
  // A new block does not change this: the delete set is written whole, not narrowed by the state
  // vector.
  ASSERT_TRUE(apply_bytes(doc, Wire().u(1).section(1, 1, 2).text(ID(client(1), 1), std::nullopt, "c").no_deletes().bytes())
                  .has_value());
  EXPECT_EQ(to_hex(encode_all(doc, state_of(doc))), spaced_free("00 01 01 01 01 01"));
}

TEST(UpdateEncodeTest, SectionsGoHighestClientFirstAndDeleteSetsLowestFirst) {
  Doc doc = doc_from(Wire()
                         .u(2)
                         .section(1, 3, 0)
                         .text(std::nullopt, std::nullopt, "ab")
                         .section(1, 7, 0)
                         .text(std::nullopt, std::nullopt, "cd", "u")
                         .u(2)
                         .u(3).u(1).u(0).u(1)
                         .u(7).u(1).u(1).u(1)
                         .bytes());
  // Client 7's section comes before client 3's, while the delete set lists 3 before 7; each
  // deleted unit is split off its string and written as a one-unit deleted run whose origin is the
  // unit before it.
  EXPECT_EQ(to_hex(encode_all(doc)), spaced_free("02"
                                                 "02 07 00  04 01 01 75 01 63  81 07 00 01"
                                                 "02 03 00  01 01 01 74 01  84 03 00 01 62"
                                                 "02  03 01 00 01  07 01 01 01"));
}

TEST(UpdateEncodeTest, ASectionStartsAtTheStateVectorsClock) {
  // Client 5: ten units under root "u", then a five-unit text item at clock 10.
  Doc doc = doc_from(Wire()
                         .u(1)
                         .section(2, 5, 0)
                         .text(std::nullopt, std::nullopt, "0123456789", "u")
                         .text(std::nullopt, std::nullopt, "abcde")
                         .no_deletes()
                         .bytes());
  // Clock 12 falls inside the text item [10, 15), so the section starts at 12 with only "cde" and
  // an origin at clock 11.
  StateVector from;
  from.set(client(5), 12);
  EXPECT_EQ(to_hex(encode_all(doc, from)), spaced_free("01 01 05 0C 84 05 0B 03 63 64 65 00"));

  // A GC range cut the same way keeps its rest.
  Doc collected = doc_from(
      Wire().u(1).section(2, 6, 0).text(std::nullopt, std::nullopt, "0123456789").gc(5).no_deletes().bytes());
  // The GC covers [10, 15); from clock 12 it is written as a GC of length 3, and the delete set
  // still holds the whole range, 10 with length 5, for client 6.
  StateVector gc_from;
  gc_from.set(client(6), 12);
  EXPECT_EQ(to_hex(encode_all(collected, gc_from)), spaced_free("01 01 06 0C 00 03 01 06 01 0A 05"));
}

TEST(UpdateEncodeTest, MapEntriesWriteTheirParentAndKeyOnlyWithoutOrigins) {
  // Root map "m": key "k" set twice (the second after the first), and a nested
  // map under key "n" holding key "x".
  Wire w;
  w.u(1).section(4, 7, 0);
  w.out.write_u8(0x28);
  w.u(1).out.write_string("m");
  w.out.write_string("k");
  w.u(1).out.write_u8(0x7D);
  w.u(1);
  w.out.write_u8(0x88);
  w.id(7, 0).u(1).out.write_u8(0x7D);
  w.u(2);
  w.out.write_u8(0x27);
  w.u(1).out.write_string("m");
  w.out.write_string("n");
  w.out.write_u8(1);
  w.out.write_u8(0x28);
  w.u(0).id(7, 2).out.write_string("x");
  w.u(1).out.write_u8(0x7D);
  w.u(3);
  w.no_deletes();
  Doc doc = doc_from(w.bytes());
  // The first value of "k" was replaced: it is deleted and collected to a count.
  EXPECT_EQ(to_hex(encode_all(doc)), spaced_free("01 04 07 00"
                                                 "21 01 01 6D 01 6B 01"
                                                 "A8 07 00 01 7D 02"
                                                 "27 01 01 6D 01 6E 01"
                                                 "28 00 07 02 01 78 01 7D 03"
                                                 "01 07 01 00 01"));
}

TEST(UpdateEncodeTest, EveryContentKindRoundTripsToTheSameBytes) {
  struct Case {
    std::string name;
    std::string update_hex;
  };
  std::vector<Case> cases = {
      {"string", "01 01 01 00 04 01 01 74 02 61 62 00"},
      {"deleted run", "01 01 01 00 01 01 01 74 03 01 01 01 00 03"},
      {"JSON", "01 01 01 00 02 01 01 74 02 01 31 03 22 78 22 00"},
      {"binary", "01 01 01 00 03 01 01 74 02 AA BB 00"},
      {"embed", "01 01 01 00 05 01 01 74 07 7B 22 61 22 3A 31 7D 00"},
      {"format", "01 01 01 00 06 01 01 74 04 62 6F 6C 64 04 74 72 75 65 00"},
      {"array type", "01 01 01 00 07 01 01 74 00 00"},
      {"xml element type", "01 01 01 00 07 01 01 74 03 01 70 00"},
      {"undefined type", "01 01 01 00 07 01 01 74 0F 00"},
      {"any list", "01 01 01 00 08 01 01 74 03 7D 01 77 01 78 7E 00"},
      {"nested parent by id",
       "01 02 01 00 07 01 01 74 01  28 00 01 00 01 6B 01 77 01 76 00"},
      {"right origin", "01 02 01 00 04 01 01 74 01 62  44 01 00 01 61 00"},
  };
  // Each case must encode back to its exact input bytes, and loading and encoding those bytes a
  // second time must give them once more.
  for (const Case& c : cases) {
    Bytes original = hex(c.update_hex);
    Doc doc = doc_from(original);
    Bytes encoded = encode_all(doc);
    EXPECT_EQ(to_hex(encoded), to_hex(original)) << c.name;
    Doc again = doc_from(encoded);
    EXPECT_EQ(to_hex(encode_all(again)), to_hex(encoded)) << c.name;
  }
}

TEST(UpdateEncodeTest, SubdocumentsKeepTheirGuidAndOptions) {
  // Options: gc false, encoding 0 (UTF-16), autoLoad true, collection "c".
  Wire w;
  w.u(1).section(1, 1, 0);
  w.out.write_u8(0x09);
  w.u(1).out.write_string("t");
  w.out.write_string("guid-1");
  Any::Map options{{"gc", Any(false)}, {"encoding", Any(0)}, {"autoLoad", Any(true)}, {"collectionId", Any("c")}};
  Any(options).encode(w.out);
  w.no_deletes();
  Doc doc = doc_from(w.bytes());
  // The options are read back by decoding the encoded document, so each one must survive both
  // writing and reading.
  auto decoded = Update::decode_v1(encode_all(doc));
  ASSERT_TRUE(decoded.has_value());
  const Item& item = *decoded->blocks.at(client(1)).front().as_item();
  const Doc& subdoc = item.content.as_doc()->doc;
  std::shared_ptr<const Options> read = subdoc.options();
  EXPECT_EQ(*read->guid, "guid-1");
  EXPECT_TRUE(read->skip_gc);
  EXPECT_EQ(read->offset_kind, OffsetKind::kUtf16);
  EXPECT_TRUE(read->auto_load);
  EXPECT_EQ(*read->collection_id, "c");
}

TEST(UpdateEncodeTest, PendingPartsJoinEveryEncodedUpdate) {
  // A block waiting on clock 2 of client 1, and a delete range of client 3.
  Doc doc = doc_with_client(100);
  ASSERT_TRUE(apply_bytes(doc, Wire().u(1).section(1, 1, 0).text(std::nullopt, std::nullopt, "a").no_deletes().bytes())
                  .has_value());
  ASSERT_TRUE(apply_bytes(doc, Wire().u(1).section(1, 2, 0).text(ID(client(1), 2), std::nullopt, "X").no_deletes().bytes())
                  .has_value());
  ASSERT_TRUE(apply_bytes(doc, Wire().u(0).deletes(3, {{4, 2}}).bytes()).has_value());
  // Client 2's waiting block, whose origin is clock 2 of client 1, is written ahead of client 1's
  // "a", and the delete set carries client 3's pending range at 4 with length 2.
  EXPECT_EQ(to_hex(encode_all(doc)), spaced_free("02  01 02 00 84 01 02 01 58  01 01 00 04 01 01 74 01 61"
                                                 "01 03 01 04 02"));
}

}  // namespace
}  // namespace crdt::testing
