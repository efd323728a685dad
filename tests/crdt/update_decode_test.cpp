/*
 * Checks the v1 update decoder against hand-built byte strings. It covers each content kind and
 * type reference, subdocument options, the info-byte bits for origins, parent and key, how
 * sections and clocks build each client's block queue, delete sets, and the error that each kind
 * of bad input gives. Two helpers build a one-item update and fetch client 1's single item, so
 * most tests vary only the info byte and the content bytes. The last test decodes stored fixture
 * blobs: the good ones must decode, and the bad ones must fail with a given message prefix.
 */
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/update.h"
#include "crdt/updates/decoder.h"
#include "update_test_support.h"

namespace crdt::testing {
namespace {

// Uses at, so asking for a client that has no queue throws instead of reading an empty entry.
const BlockQueue& queue_of(const Update& update, uint64_t n) { return update.blocks.at(client(n)); }

// Returns client 1's first block as an item, after a non-fatal check that it is the only block;
// callers assert the decode succeeded before calling this.
const Item& only_item(const Update& update) {
  const BlockQueue& queue = queue_of(update, 1);
  EXPECT_EQ(queue.size(), 1u);
  return *queue.front().as_item();
}

// An update holding one item of client 1 at clock 0 under root "t".
Bytes one_item(std::string_view info_and_body_hex) {
  // The first two hex characters are the info byte and the rest is the content, so the parent name
  // "t" always sits between them.
  std::string info(info_and_body_hex.substr(0, 2));
  std::string body(info_and_body_hex.substr(2));
  // The parts are joined with no separator, e.g. "00" directly followed by "04", so hex must read
  // byte pairs whether or not spaces divide them.
  return hex("01 01 01 00" + info + "01 01 74" + body + "00");
}

// Zero sections plus an empty delete set decode to an empty update, while zero bytes fail on the
// very first read, which asks for one byte.
TEST(UpdateDecodeTest, EmptyUpdateAndEmptyInput) {
  auto empty = decode(hex("00 00"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->blocks.empty());
  EXPECT_TRUE(empty->delete_set.empty());

  auto nothing = decode(Bytes());
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error(), encoding::read::Error::end_of_buffer(1));
}

// Each case gives a content ref from 01 to 09 as the info byte, followed by that content's bytes,
// and checks the decoded content and the length the item counts.
TEST(UpdateDecodeTest, EveryContentKind) {
  auto deleted = decode(one_item("01 03"));
  ASSERT_TRUE(deleted.has_value());
  // A deleted run carries only its length, so the item counts three units while holding no values,
  // and it is not countable.
  EXPECT_EQ(only_item(*deleted).content.as_deleted(), 3u);
  EXPECT_EQ(only_item(*deleted).len, 3u);
  EXPECT_FALSE(only_item(*deleted).is_countable());

  auto json = decode(one_item("02 02 01 31 03 22 78 22"));
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(*only_item(*json).content.as_json(), (std::vector<std::string>{"1", "\"x\""}));
  EXPECT_EQ(only_item(*json).len, 2u);

  auto binary = decode(one_item("03 02 AA BB"));
  ASSERT_TRUE(binary.has_value());
  EXPECT_EQ(*only_item(*binary).content.as_binary(), (std::vector<uint8_t>{0xAA, 0xBB}));
  // Binary content counts as one unit however many bytes it holds.
  EXPECT_EQ(only_item(*binary).len, 1u);

  // "a" and one character above U+FFFF: three UTF-16 units.
  auto text = decode(one_item("04 05 61 F0 9F 98 80"));
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*only_item(*text).content.as_string(), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(only_item(*text).len, 3u);

  auto embed = decode(one_item("05 07 7B 22 61 22 3A 31 7D"));
  ASSERT_TRUE(embed.has_value());
  // Embed bytes are a JSON text that is parsed into an Any map.
  EXPECT_EQ(*only_item(*embed).content.as_embed(), Any(Any::Map{{"a", Any(1)}}));

  auto format = decode(one_item("06 04 62 6F 6C 64 04 74 72 75 65"));
  ASSERT_TRUE(format.has_value());
  const FormatContent* mark = only_item(*format).content.as_format();
  ASSERT_NE(mark, nullptr);
  EXPECT_EQ(*mark->key, "bold");
  EXPECT_EQ(mark->value, Any(true));
  EXPECT_FALSE(only_item(*format).is_countable());

  auto type = decode(one_item("07 01"));
  ASSERT_TRUE(type.has_value());
  BranchPtr branch = only_item(*type).content.as_branch();
  ASSERT_NE(branch, nullptr);
  EXPECT_EQ(branch->type_ref, TypeRef::map());
  // The decoded branch points back at the very item that holds it, compared by address.
  EXPECT_EQ(branch->item, &only_item(*type));

  auto any = decode(one_item("08 02 7D 01 77 01 78"));
  ASSERT_TRUE(any.has_value());
  std::span<const Any> values = *only_item(*any).content.as_any();
  EXPECT_EQ(std::vector<Any>(values.begin(), values.end()), (std::vector<Any>{Any(1), Any("x")}));

  // Subdocument content is a guid string followed by an options Any; these are the same options
  // bytes as the "gc false sets skip_gc" case below.
  auto subdoc = decode(one_item("09 01 67 76 01 02 67 63 79"));
  ASSERT_TRUE(subdoc.has_value());
  const DocContent* holder = only_item(*subdoc).content.as_doc();
  ASSERT_NE(holder, nullptr);
  // A freshly decoded subdocument has no parent.
  EXPECT_FALSE(holder->parent.has_value());
  EXPECT_EQ(*holder->doc.guid(), "g");
  EXPECT_TRUE(holder->doc.options()->skip_gc);
}

// Content ref 07 is followed by a type byte; an xml element also carries its tag name as a string
// after that byte.
TEST(UpdateDecodeTest, EveryTypeRef) {
  struct Case {
    std::string byte_hex;
    TypeRef type_ref;
  };
  std::vector<Case> cases = {
      {"00", TypeRef::array()},         {"01", TypeRef::map()},
      {"02", TypeRef::text()},          {"03 01 70", TypeRef::xml_element(make_shared_string("p"))},
      {"04", TypeRef::xml_fragment()},  {"05", TypeRef::xml_hook()},
      {"06", TypeRef::xml_text()},      {"09", TypeRef::subdoc()},
      {"0F", TypeRef::undefined()},
  };
  for (const Case& c : cases) {
    auto update = decode(one_item("07" + c.byte_hex));
    ASSERT_TRUE(update.has_value()) << c.byte_hex;
    EXPECT_EQ(only_item(*update).content.as_branch()->type_ref, c.type_ref) << c.byte_hex;
  }
  // Bytes in the gap between 06 and 09, between 09 and 0F, and past 0F fail as unexpected values
  // instead of falling back to some type.
  for (const char* bad : {"07", "08", "0A", "0E", "10"}) {
    auto update = decode(one_item(std::string("07") + bad));
    ASSERT_FALSE(update.has_value()) << bad;
    EXPECT_EQ(update.error(), encoding::read::Error::unexpected_value()) << bad;
  }
  // The type byte is due but the input ends.
  auto cut = decode(hex("01 01 01 00 07 01 01 74"));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error(), encoding::read::Error::end_of_buffer(1));
}

// Each case appends an options Any after the guid "g" and checks the options the decoded
// subdocument ends up with.
TEST(UpdateDecodeTest, SubdocumentOptions) {
  struct Case {
    std::string name;
    std::string options_hex;  // the Any after the guid "g"
    OffsetKind offset_kind;
    bool skip_gc;
    bool auto_load;
    // nullopt means no collection id is set.
    std::optional<std::string> collection;
  };
  // Only an integer 1 for encoding gives bytes; a float 1.0, an integer 0 and a string all give
  // UTF-16, while gc is taken only when it is a boolean.
  std::vector<Case> cases = {
      {"absent keys keep the defaults", "76 00", OffsetKind::kBytes, false, false, std::nullopt},
      {"encoding integer 1 is bytes", "76 01 08 65 6E 63 6F 64 69 6E 67 7D 01", OffsetKind::kBytes, false,
       false, std::nullopt},
      {"encoding float 1.0 is UTF-16", "76 01 08 65 6E 63 6F 64 69 6E 67 7B 3F F0 00 00 00 00 00 00",
       OffsetKind::kUtf16, false, false, std::nullopt},
      {"encoding 0 is UTF-16", "76 01 08 65 6E 63 6F 64 69 6E 67 7D 00", OffsetKind::kUtf16, false, false,
       std::nullopt},
      {"encoding of any kind is read", "76 01 08 65 6E 63 6F 64 69 6E 67 77 01 31", OffsetKind::kUtf16,
       false, false, std::nullopt},
      {"gc false sets skip_gc", "76 01 02 67 63 79", OffsetKind::kBytes, true, false, std::nullopt},
      {"gc of the wrong kind is ignored", "76 01 02 67 63 7D 00", OffsetKind::kBytes, false, false,
       std::nullopt},
      {"autoLoad true", "76 01 08 61 75 74 6F 4C 6F 61 64 78", OffsetKind::kBytes, false, true, std::nullopt},
      {"collectionId", "76 01 0C 63 6F 6C 6C 65 63 74 69 6F 6E 49 64 77 01 63", OffsetKind::kBytes, false,
       false, "c"},
      {"shouldLoad is ignored", "76 01 0A 73 68 6F 75 6C 64 4C 6F 61 64 78", OffsetKind::kBytes, false,
       false, std::nullopt},
      {"a non-map leaves every default", "7E", OffsetKind::kBytes, false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    auto update = decode(one_item("09 01 67" + c.options_hex));
    ASSERT_TRUE(update.has_value()) << c.name;
    const Doc& doc = only_item(*update).content.as_doc()->doc;
    std::shared_ptr<const Options> options = doc.options();
    EXPECT_EQ(*options->guid, "g") << c.name;
    EXPECT_EQ(options->offset_kind, c.offset_kind) << c.name;
    EXPECT_EQ(options->skip_gc, c.skip_gc) << c.name;
    EXPECT_EQ(options->auto_load, c.auto_load) << c.name;
    // should_load follows auto_load in every case, so a shouldLoad key has no effect of its own.
    EXPECT_EQ(options->should_load, c.auto_load) << c.name;
    // Compares the collection id by its text, treating a missing id as nullopt.
    EXPECT_EQ(options->collection_id ? std::optional<std::string>(*options->collection_id) : std::nullopt,
              c.collection)
        << c.name;
  }
}

// The low four bits pick the content ref; 0x80 and 0x40 add an origin and a right origin, and only
// when both are absent is a parent read, with 0x20 adding a parent key.
TEST(UpdateDecodeTest, InfoBitsSelectOriginsParentAndKey) {
  // 0x84: an origin, then the content, with no parent.
  auto origin = decode(hex("01 01 01 00 84 01 05 01 61 00"));
  ASSERT_TRUE(origin.has_value());
  EXPECT_EQ(only_item(*origin).origin, ID(client(1), 5));
  // With an origin present the parent is not read at all, so its kind is left unknown.
  EXPECT_EQ(only_item(*origin).parent.kind(), TypePtr::Kind::kUnknown);
  EXPECT_EQ(only_item(*origin).parent_key, nullptr);

  // 0xA4: 0x20 is ignored when an origin is present.
  auto keyed = decode(hex("01 01 01 00 A4 01 05 01 61 00"));
  ASSERT_TRUE(keyed.has_value());
  EXPECT_EQ(only_item(*keyed).parent_key, nullptr);
  EXPECT_EQ(*only_item(*keyed).content.as_string(), "a");

  // 0x60 | 4: a right origin alone also carries no parent.
  auto right = decode(hex("01 01 01 00 44 02 07 01 61 00"));
  ASSERT_TRUE(right.has_value());
  EXPECT_EQ(only_item(*right).right_origin, ID(client(2), 7));
  EXPECT_FALSE(only_item(*right).origin.has_value());

  // 0x28: parent form, parent, key, then an any list.
  auto map_entry = decode(hex("01 01 01 00 28 01 01 74 01 6B 01 7D 02 00"));
  ASSERT_TRUE(map_entry.has_value());
  const Item& entry = only_item(*map_entry);
  ASSERT_NE(entry.parent.as_name(), nullptr);
  EXPECT_EQ(**entry.parent.as_name(), "t");
  EXPECT_EQ(*entry.parent_key, "k");
  std::span<const Any> value = *entry.content.as_any();
  EXPECT_EQ(std::vector<Any>(value.begin(), value.end()), std::vector<Any>{Any(2)});

  // Parent forms 0 and 2 are followed by an id.
  for (const char* form : {"00", "02"}) {
    // Info 0x04 has no origins, so the parent form byte follows; forms 0 and 2 both read an id,
    // here client 2 at clock 3, instead of a root name.
    auto nested = decode(hex(std::string("01 01 01 00 04") + form + "02 03 01 61 00"));
    ASSERT_TRUE(nested.has_value()) << form;
    ASSERT_NE(only_item(*nested).parent.as_id(), nullptr) << form;
    EXPECT_EQ(*only_item(*nested).parent.as_id(), ID(client(2), 3)) << form;
  }

  // 0x10 is not used: 0x14 is a string.
  auto unused_bit = decode(hex("01 01 01 00 14 01 01 74 01 61 00"));
  ASSERT_TRUE(unused_bit.has_value());
  EXPECT_EQ(*only_item(*unused_bit).content.as_string(), "a");
}

// Each section names a client and a start clock and holds a block count; these cases show how the
// decoder turns sections into each client's queue.
TEST(UpdateDecodeTest, SectionsAndClocks) {
  // A section without blocks still makes the client's queue.
  auto empty_section = decode(hex("01 00 05 00 00"));
  ASSERT_TRUE(empty_section.has_value());
  EXPECT_TRUE(queue_of(*empty_section, 5).empty());

  // An empty string adds no block; the next block takes the same clock.
  auto empty_string = decode(hex("01 02 01 00 04 01 01 74 00 04 01 01 74 01 61 00"));
  ASSERT_TRUE(empty_string.has_value());
  ASSERT_EQ(queue_of(*empty_string, 1).size(), 1u);
  // The only block is the "a" item, and it starts at clock 0 because the empty string took no
  // clock.
  EXPECT_EQ(queue_of(*empty_string, 1).front().clock(), 0u);

  // A JSON content with count 2 consumes exactly two strings.
  auto json = decode(hex("01 02 01 00 02 01 01 74 02 01 31 01 32 84 01 01 01 61 00"));
  ASSERT_TRUE(json.has_value());
  ASSERT_EQ(queue_of(*json, 1).size(), 2u);
  // The JSON item covers clocks 0 and 1, so the item that follows it starts at 2.
  EXPECT_EQ(queue_of(*json, 1)[1].clock(), 2u);

  // A second section of the same client continues its queue from its own clock.
  auto two = decode(hex("02 01 01 00 04 01 01 74 01 61 01 01 01 84 01 00 01 62 00"));
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(queue_of(*two, 1).size(), 2u);
  // The second section starts at clock 1, right after "a", and its item is appended behind it.
  EXPECT_EQ(queue_of(*two, 1)[1].clock(), 1u);
  EXPECT_EQ(*queue_of(*two, 1)[1].as_item()->content.as_string(), "b");

  // A later section past the queue's end leaves a skip range over the gap.
  auto gap = decode(hex("02 01 01 00 04 01 01 74 01 61 01 01 05 84 01 00 01 62 00"));
  ASSERT_TRUE(gap.has_value());
  const BlockQueue& gapped = queue_of(*gap, 1);
  // "a" ends at clock 1 and the second section starts at 5, so a skip of length 4 fills [1, 5)
  // ahead of the "b" item.
  ASSERT_EQ(gapped.size(), 3u);
  EXPECT_TRUE(gapped[1].is_skip());
  EXPECT_EQ(gapped[1].clock(), 1u);
  EXPECT_EQ(gapped[1].len(), 4u);
  EXPECT_EQ(gapped[2].clock(), 5u);

  // Sections that go back are put in clock order; clocks described twice are
  // cut from the block that starts later.
  auto back = decode(hex("02 01 01 02 04 01 01 74 02 63 64 01 01 00 04 01 01 74 03 61 62 78 00"));
  ASSERT_TRUE(back.has_value());
  const BlockQueue& ordered = queue_of(*back, 1);
  // The section at clock 2 holding "cd" is read first and the one at 0 holding "abx" second; after
  // sorting, "abx" covers clocks 0 to 2, and "cd" is cut down to "d" at clock 3.
  ASSERT_EQ(ordered.size(), 2u);
  EXPECT_EQ(*ordered[0].as_item()->content.as_string(), "abx");
  EXPECT_EQ(*ordered[1].as_item()->content.as_string(), "d");
  EXPECT_EQ(ordered[1].clock(), 3u);

  // Zero-length GC and skip ranges are dropped.
  auto zero = decode(hex("01 03 01 00 00 00 0A 00 00 02 00"));
  ASSERT_TRUE(zero.has_value());
  // Of the three blocks, the GC and the skip of length zero are dropped, leaving only the GC of
  // length 2.
  ASSERT_EQ(queue_of(*zero, 1).size(), 1u);
  EXPECT_TRUE(queue_of(*zero, 1).front().is_gc());
  EXPECT_EQ(queue_of(*zero, 1).front().len(), 2u);
}

// Decoded keys and root names are interned, so equal strings in one update share one object,
// across clients too.
TEST(UpdateDecodeTest, RepeatedKeysAndRootNamesShareOneText) {
  // Client 1 sets "k", "k" and "j" on root "t"; client 2 sets "k" on root "t".
  auto update = decode(hex("02 03 01 00"
                           "28 01 01 74 01 6B 01 7D 01"
                           "28 01 01 74 01 6B 01 7D 02"
                           "28 01 01 74 01 6A 01 7D 03"
                           "01 02 00"
                           "28 01 01 74 01 6B 01 7D 04"
                           "00"));
  ASSERT_TRUE(update.has_value());
  const BlockQueue& first = queue_of(*update, 1);
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(queue_of(*update, 2).size(), 1u);
  const Item& k1 = *first[0].as_item();
  const Item& k2 = *first[1].as_item();
  const Item& j = *first[2].as_item();
  const Item& k_other_client = *queue_of(*update, 2).front().as_item();

  EXPECT_EQ(*k1.parent_key, "k");
  EXPECT_EQ(*j.parent_key, "j");
  // The same shared text, not only equal text.
  EXPECT_TRUE(k1.parent_key == k2.parent_key);
  EXPECT_TRUE(k1.parent_key == k_other_client.parent_key);
  EXPECT_FALSE(k1.parent_key == j.parent_key);
  ASSERT_NE(k1.parent.as_name(), nullptr);
  EXPECT_EQ(**k1.parent.as_name(), "t");
  for (const Item* item : {&k2, &j, &k_other_client}) {
    ASSERT_NE(item->parent.as_name(), nullptr);
    // Root names are compared as shared pointers, so every item under "t" holds the same name
    // object as k1.
    EXPECT_TRUE(*item->parent.as_name() == *k1.parent.as_name());
  }
  std::span<const Any> value = *k2.content.as_any();
  EXPECT_EQ(std::vector<Any>(value.begin(), value.end()), std::vector<Any>{Any(2)});
}

// Client 1 appears twice in the delete set; only the second list, one range at clock 5 of length
// 1, is kept.
TEST(UpdateDecodeTest, DeleteSetKeepsTheLastListOfAClient) {
  auto update = decode(hex("00 02 01 01 00 02 01 01 05 01"));
  ASSERT_TRUE(update.has_value());
  const IdRanges* ranges = update->delete_set.find(client(1));
  ASSERT_NE(ranges, nullptr);
  // Ranges are kept as start and end, so clock 5 with length 1 becomes {5, 6}.
  EXPECT_EQ(*ranges, (IdRanges{{5, 6}}));
}

// Decoding stops after the delete set, and the bytes that follow are neither read nor reported as
// an error.
TEST(UpdateDecodeTest, BytesAfterTheDeleteSetAreIgnored) {
  auto update = decode(hex("00 00 FF FF 07"));
  ASSERT_TRUE(update.has_value());
  EXPECT_TRUE(update->blocks.empty());
}

TEST(UpdateDecodeTest, BadInputGivesItsError) {
  struct Case {
    std::string name;
    std::string bytes_hex;
    std::string message;
  };
  // Messages are matched by prefix, so the JSON case can check just its fixed start while the
  // parser's details follow it.
  const std::string end1 =
      "while trying to read more data (expected: 1 bytes), an unexpected end of buffer was reached";
  const std::string unexpected = "while reading, an unexpected value was found";
  // Clocks must fit in 32 bits: both a start clock past 2^32 - 1 and an item whose end would pass
  // it are rejected, and an eleven-byte varint fails before any value check.
  std::vector<Case> cases = {
      {"info byte missing", "01 01 01 00", end1},
      {"content ref 0", "01 01 01 00 10 01 01 74 01 61 00", unexpected},
      {"content ref 10", "01 01 01 00 1A 01 01 74 01 61 00", unexpected},
      {"content ref 15", "01 01 01 00 0F 01 01 74 00", unexpected},
      {"string longer than the input", "01 01 01 00 04 01 01 74 05 61",
       "while trying to read more data (expected: 5 bytes), an unexpected end of buffer was reached"},
      {"string that is not UTF-8", "01 01 01 00 04 01 01 74 01 FF 00", unexpected},
      {"root name that is not UTF-8", "01 01 01 00 04 01 01 C0 01 61 00", unexpected},
      {"varint of eleven bytes", "01 01 80 80 80 80 80 80 80 80 80 80 80", "failed to decode variable length integer"},
      {"embed that is not JSON", "01 01 01 00 05 01 01 74 03 7B 78 3A 00", "JSON parsing error: "},
      {"any list value with an unknown tag", "01 01 01 00 08 01 01 74 01 50 00", unexpected},
      {"clock past 2^32 - 1", "01 01 01 FE FF FF FF 0F 00 05 00", unexpected},
      {"item past 2^32 - 1", "01 01 01 FF FF FF FF 0F 04 01 01 74 01 61 00", unexpected},
      {"delete set cut short", "00 01 01 02 00", end1},
      // Counts that claim far more than the bytes hold fail at the end of input.
      {"huge section count", "FF FF FF FF 0F", end1},
      {"huge block count", "01 FF FF FF FF 0F 01 00", end1},
      {"huge JSON count", "01 01 01 00 02 01 01 74 FF FF FF FF 0F 01 31", end1},
      {"huge any count", "01 01 01 00 08 01 01 74 FF FF FF FF 0F 7E", end1},
  };
  for (const Case& c : cases) {
    auto update = decode(hex(c.bytes_hex));
    ASSERT_FALSE(update.has_value()) << c.name;
    // Compares only the first message.size() characters of the error text.
    EXPECT_EQ(update.error().to_string().substr(0, c.message.size()), c.message) << c.name;
  }
}

// The five good documents hold sixteen blobs in all, so the final count fails if any of them
// yields fewer blobs than expected.
TEST(UpdateDecodeTest, FixtureBlobsWrittenByAnotherProgramDecode) {
  size_t blobs = 0;
  for (const char* doc_id : {"doc", "board", "old-notes", "basic", "db$docProperties"}) {
    for (const Bytes& blob : testing::fixture_blobs("basic", "basic", doc_id)) {
      auto update = decode(blob);
      // gtest evaluates the streamed message only when the expectation fails, so error() is never
      // called on an update that decoded.
      EXPECT_TRUE(update.has_value()) << doc_id << ": " << update.error().to_string();
      ++blobs;
    }
  }
  EXPECT_EQ(blobs, 16u);

  struct Case {
    std::string doc_id;
    std::string message;
  };
  std::vector<Case> bad = {
      {"badjson", "JSON parsing error: "},
      {"badtag", "while reading, an unexpected value was found"},
      {"truncated", "while trying to read more data (expected: 5 bytes), an unexpected end of buffer was reached"},
      {"zero", "while trying to read more data (expected: 1 bytes), an unexpected end of buffer was reached"},
  };
  for (const Case& c : bad) {
    std::vector<Bytes> rows = testing::fixture_blobs("bad", "bad", c.doc_id);
    // Each bad fixture must hold exactly one blob, and this is checked before rows[0] is read.
    ASSERT_EQ(rows.size(), 1u) << c.doc_id;
    auto update = decode(rows[0]);
    ASSERT_FALSE(update.has_value()) << c.doc_id;
    EXPECT_EQ(update.error().to_string().substr(0, c.message.size()), c.message) << c.doc_id;
  }
}

}  // namespace
}  // namespace crdt::testing
