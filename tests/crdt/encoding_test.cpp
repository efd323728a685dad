/*
 * Exercises the byte codec that update encoding rests on: write::Buffer turns unsigned and signed
 * varints, length-prefixed strings and raw buffers into bytes, and read::Cursor reads them back as
 * values or read::Error results. Each read test checks three things: the value or the error, and
 * where the cursor stops. That stopping point shows that a failed read keeps the bytes it already
 * consumed, except read_exact, which does not move. The remaining tests cover the UTF-8 check, the
 * display and debug texts of the error types, and error equality.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crdt/encoding/json_error.h"
#include "crdt/encoding/read.h"
#include "crdt/encoding/write.h"
#include "crdt/error.h"

namespace crdt::encoding {
namespace {

using read::Cursor;
using read::Error;
using Bytes = std::vector<uint8_t>;

// Encodes one value into a fresh buffer and hands back its bytes, so each case compares a whole
// encoding.
Bytes varuint_bytes(uint64_t v) {
  write::Buffer out;
  out.write_varuint(v);
  return out.take();
}

// Each byte carries seven value bits, lowest group first, and the 0x80 bit marks that another byte
// follows. For example, 300 has low group 0x2C, sent as 0xAC, then 300 >> 7 = 2. The 64-bit
// maximum fills nine groups of seven (63 bits), so a tenth byte carries the last bit as 0x01.
TEST(WriteVarUint, WritesTheMinimalLittleEndianForm) {
  const struct {
    uint64_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {4294967295u, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {std::numeric_limits<uint64_t>::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& c : cases) EXPECT_EQ(varuint_bytes(c.value), c.bytes) << c.value;
}

// One varint read: the value or the error, and where the cursor ends.
struct VarUintCase {
  Bytes input;
  // The 32-bit and 64-bit readers can disagree. A group landing at bit 32 adds 2^32, which the
  // 64-bit read keeps but the 32-bit read drops, giving 0.
  std::optional<uint64_t> value32;
  std::optional<uint64_t> value64;
  std::optional<Error> error;
  // Checked on failure too, since an error leaves the cursor after the bytes it consumed.
  uint64_t position;
};

// The all-zero-group case puts its final 1 at bit 70, and both readers report 64, i.e. bit 6.
// Eleven continuation bytes fail as an invalid varint at position 11, even when more bytes follow,
// as in the twenty-byte case. A cut input fails as end of buffer wanting one byte, after whatever
// bytes were present.
TEST(ReadVarUint, FoldsLongFormsAndStopsAtTheEleventhByte) {
  const Bytes ten_zero_groups_then_one = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
  const VarUintCase cases[] = {
      {{0xAC, 0x02}, 300, 300, std::nullopt, 2},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 4294967295u, 4294967295u, std::nullopt, 5},
      {{0x80, 0x80, 0x80, 0x80, 0x10}, 0, 4294967296u, std::nullopt, 5},
      {ten_zero_groups_then_one, 64, 64, std::nullopt, 11},
      {Bytes(11, 0x80), std::nullopt, std::nullopt, Error::invalid_var_int(), 11},
      {Bytes(20, 0xFF), std::nullopt, std::nullopt, Error::invalid_var_int(), 11},
      {{}, std::nullopt, std::nullopt, Error::end_of_buffer(1), 0},
      {{0x80}, std::nullopt, std::nullopt, Error::end_of_buffer(1), 1},
      {{0xFF, 0xFF, 0xFF}, std::nullopt, std::nullopt, Error::end_of_buffer(1), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    // Each width gets its own cursor, because a read advances the cursor it uses.
    Cursor c32(c.input);
    auto r32 = c32.read_varuint32();
    Cursor c64(c.input);
    auto r64 = c64.read_varuint64();
    // Both widths must fail with the same error. The error cases carry no value to compare.
    if (c.error) {
      ASSERT_FALSE(r32.has_value());
      ASSERT_FALSE(r64.has_value());
      EXPECT_EQ(r32.error(), *c.error);
      EXPECT_EQ(r64.error(), *c.error);
    } else {
      ASSERT_TRUE(r32.has_value());
      ASSERT_TRUE(r64.has_value());
      EXPECT_EQ(*r32, *c.value32);
      EXPECT_EQ(*r64, *c.value64);
    }
    EXPECT_EQ(c32.position(), c.position);
    EXPECT_EQ(c64.position(), c.position);
  }
}

// The values sit on the seven-bit group edges (127/128, 16383/16384), the 32-bit edge, 2^53 - 1
// and the maximum. at_end shows the read consumed exactly what was written.
TEST(ReadVarUint, ReadsBackEveryWrittenValue) {
  const uint64_t values[] = {0, 1, 63, 64, 127, 128, 16383, 16384, 0xFFFFFFFFull, 0x100000000ull,
                             (1ull << 53) - 1, std::numeric_limits<uint64_t>::max()};
  for (const uint64_t v : values) {
    const Bytes bytes = varuint_bytes(v);
    Cursor cursor(bytes);
    auto r = cursor.read_varuint64();
    ASSERT_TRUE(r.has_value()) << v;
    EXPECT_EQ(*r, v);
    EXPECT_TRUE(cursor.at_end());
  }
}

// The first byte holds a continuation bit (0x80), a sign bit (0x40) and six magnitude bits, and
// later bytes hold seven bits each. Traces: 0x41 is sign plus 1, so -1; {0x80, 0x01} is 0 plus 1
// << 6, so 64. 0x40, a negative zero, reads as 0.
TEST(ReadVarInt, ReadsSignAndMagnitude) {
  const struct {
    Bytes input;
    int64_t value;
  } cases[] = {
      {{0x41}, -1},       {{0x3F}, 63},         {{0x80, 0x01}, 64}, {{0xC0, 0x01}, -64},
      {{0x40}, 0},        {{0x00}, 0},          {{0xBF, 0xFF, 0xFF, 0xFF, 0x0F}, 2147483647},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, -2147483647},
  };
  for (const auto& c : cases) {
    Cursor cursor(c.input);
    auto r = cursor.read_varint();
    ASSERT_TRUE(r.has_value()) << ::testing::PrintToString(c.input);
    EXPECT_EQ(*r, c.value);
    EXPECT_TRUE(cursor.at_end());
  }
}

// {0xC0, 0x80} announces a second byte that never comes, so the cut shows up as end of buffer. A
// default cursor reads as an empty input.
TEST(ReadVarInt, FailsLikeTheUnsignedForm) {
  Bytes too_long(11, 0xFF);
  Cursor a(too_long);
  EXPECT_EQ(a.read_varint().error(), Error::invalid_var_int());
  EXPECT_EQ(a.position(), 11u);

  const Bytes cut = {0xC0, 0x80};
  Cursor b(cut);
  EXPECT_EQ(b.read_varint().error(), Error::end_of_buffer(1));

  Cursor empty;
  EXPECT_EQ(empty.read_varint().error(), Error::end_of_buffer(1));
}

// The extremes of int64_t must survive the round trip. -64 codes as 0xC0 (sign and continuation,
// low six bits 0) and then 64 >> 6 = 1.
TEST(WriteVarInt, RoundTripsThroughReadVarInt) {
  const int64_t values[] = {0, 1, -1, 63, -63, 64, -64, 8191, -8192, 2147483647, -2147483647,
                            std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
  for (const int64_t v : values) {
    write::Buffer out;
    out.write_varint(v);
    Cursor cursor(out.bytes());
    auto r = cursor.read_varint();
    ASSERT_TRUE(r.has_value()) << v;
    EXPECT_EQ(*r, v);
    EXPECT_TRUE(cursor.at_end()) << v;
  }
  write::Buffer out;
  out.write_varint(-64);
  EXPECT_EQ(out.bytes(), (Bytes{0xC0, 0x01}));
}

// A short read_exact reports the full requested count and leaves the position unchanged. A later
// smaller read still works. Asking for the uint64_t maximum yields end of buffer carrying that
// same count.
TEST(ReadExact, FailsWithoutMovingWhenShort) {
  const Bytes input = {1, 2, 3};
  Cursor cursor(input);
  EXPECT_EQ(cursor.read_exact(4).error(), Error::end_of_buffer(4));
  EXPECT_EQ(cursor.position(), 0u);
  auto two = cursor.read_exact(2);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(Bytes(two->begin(), two->end()), (Bytes{1, 2}));
  EXPECT_EQ(*cursor.read_u8(), 3);
  EXPECT_EQ(cursor.read_u8().error(), Error::end_of_buffer(1));
  EXPECT_EQ(cursor.position(), 3u);
  EXPECT_EQ(cursor.read_exact(std::numeric_limits<uint64_t>::max()).error(),
            Error::end_of_buffer(std::numeric_limits<uint64_t>::max()));
}

// The length varint is consumed before the bytes are checked. A short body leaves the cursor after
// the prefix (position 1), while bad UTF-8 fails only after its bytes are taken (position 2).
// Bytes past the stated length, like the trailing 'z', stay unread.
TEST(ReadString, ChecksLengthAndUtf8) {
  const struct {
    Bytes input;
    std::optional<std::string> text;
    std::optional<Error> error;
    uint64_t position;
  } cases[] = {
      {{0x00}, "", std::nullopt, 1},
      {{0x03, 'a', 'b', 'c', 'z'}, "abc", std::nullopt, 4},
      {{0x02, 0xC3, 0xA9}, "\xC3\xA9", std::nullopt, 3},
      {{0x03, 'a', 'b'}, std::nullopt, Error::end_of_buffer(3), 1},
      {{0x01, 0xFF}, std::nullopt, Error::unexpected_value(), 2},
      {{0x80}, std::nullopt, Error::end_of_buffer(1), 1},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, std::nullopt, Error::end_of_buffer(4294967295u), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    Cursor cursor(c.input);
    auto r = cursor.read_string();
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, *c.text);
    }
    EXPECT_EQ(cursor.position(), c.position);
  }
}

// 0xFF would fail read_string, but read_buf accepts any bytes.
TEST(ReadBuf, ReturnsRawBytesWithoutUtf8Check) {
  const Bytes input = {0x02, 0xFF, 0x00};
  Cursor cursor(input);
  auto r = cursor.read_buf();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(Bytes(r->begin(), r->end()), (Bytes{0xFF, 0x00}));
}

// The prefix counts bytes, not characters: the two-character string takes three bytes, so its
// prefix is 3.
TEST(WriteStringAndBuf, PrefixTheByteLength) {
  write::Buffer out;
  out.write_string("h\xC3\xA9");  // three UTF-8 bytes, two characters
  const Bytes raw = {9, 8};
  out.write_buf(raw);
  out.write_u8(7);
  EXPECT_EQ(out.bytes(), (Bytes{3, 'h', 0xC3, 0xA9, 2, 9, 8, 7}));
  Cursor cursor(out.bytes());
  EXPECT_EQ(*cursor.read_string(), "h\xC3\xA9");
  auto buf = cursor.read_buf();
  EXPECT_EQ(Bytes(buf->begin(), buf->end()), raw);
}

// The check accepts U+D7FF, U+E000 and U+10FFFF but rejects overlong forms, the surrogate range,
// anything above U+10FFFF, lone or bad continuation bytes, and sequences cut short.
TEST(IsValidUtf8, RejectsOverlongsSurrogatesAndOutOfRange) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},                // U+00E9
      {"\xE2\x82\xAC", true},            // U+20AC
      {"\xED\x9F\xBF", true},            // U+D7FF
      {"\xEE\x80\x80", true},            // U+E000
      {"\xF0\x9F\x98\x80", true},        // U+1F600
      {"\xF4\x8F\xBF\xBF", true},        // U+10FFFF
      {"\xC0\x80", false},               // overlong NUL
      {"\xC1\xBF", false},               // overlong
      {"\xE0\x80\x80", false},           // overlong
      {"\xE0\x9F\xBF", false},           // overlong
      {"\xF0\x8F\xBF\xBF", false},       // overlong
      {"\xED\xA0\x80", false},           // U+D800
      {"\xED\xBF\xBF", false},           // U+DFFF
      {"\xF4\x90\x80\x80", false},       // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\x80", false},                   // lone continuation
      {"\xC3", false},                   // cut short
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xE2\x28\xA1", false},           // bad continuation
      {"a\xC3\xA9\xF0\x9F\x98\x80z", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read::is_valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
  }
}

TEST(ReadError, DisplayAndDebugTexts) {
  const struct {
    Error error;
    std::string display;
    std::string debug;
  } cases[] = {
      {Error::invalid_var_int(), "failed to decode variable length integer", "InvalidVarInt"},
      {Error::end_of_buffer(8), "while trying to read more data (expected: 8 bytes), an unexpected end of buffer was reached",
       "EndOfBuffer(8)"},
      {Error::unexpected_value(), "while reading, an unexpected value was found", "UnexpectedValue"},
      {Error::not_enough_memory(read::ReserveFailure::kCapacityOverflow),
       "failed to allocate memory: memory allocation failed because the computed capacity exceeded the collection's "
       "maximum",
       "NotEnoughMemory(ReserveError { kind: CapacityOverflow })"},
      {Error::not_enough_memory(read::ReserveFailure::kAllocatorRefused),
       "failed to allocate memory: memory allocation failed because the memory allocator returned an error",
       "NotEnoughMemory(ReserveError { kind: AllocError })"},
      {Error::invalid_json(JsonError{"trailing comma", 1, 4}), "JSON parsing error: trailing comma at line 1 column 4",
       "InvalidJSON(JsonError(\"trailing comma\", line: 1, column: 4))"},
      {Error::invalid_json(JsonError{"Value 9223372036854775808 out of range for i64"}),
       "JSON parsing error: Value 9223372036854775808 out of range for i64",
       "InvalidJSON(JsonError(\"Value 9223372036854775808 out of range for i64\", line: 0, column: 0))"},
      {Error::type_mismatch("Any"), "couldn't deserialize to target type of Any", "TypeMismatch(\"Any\")"},
      {Error::custom("say \"hi\"\n"), "say \"hi\"\n", "Custom(\"say \\\"hi\\\"\\n\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
  EXPECT_EQ(Error::end_of_buffer(1).debug_string(true), "EndOfBuffer(\n    1,\n)");
  EXPECT_EQ(Error::unexpected_value().debug_string(true), "UnexpectedValue");
  EXPECT_EQ(Error::not_enough_memory(read::ReserveFailure::kCapacityOverflow).debug_string(true),
            "NotEnoughMemory(\n    ReserveError {\n        kind: CapacityOverflow,\n    },\n)");
}

// Equality compares the payload as well as the kind, so two end-of-buffer errors differ when their
// counts do.
TEST(ReadError, EqualityLooksAtThePayload) {
  EXPECT_EQ(Error::end_of_buffer(3), Error::end_of_buffer(3));
  EXPECT_NE(Error::end_of_buffer(3), Error::end_of_buffer(4));
  EXPECT_NE(Error::end_of_buffer(1), Error::invalid_var_int());
  EXPECT_NE(Error::custom("a"), Error::custom("b"));
}

// An ID displays as <client#clock>. In the debug forms its fields are spelled out, and the
// multi-line form nests them one level deeper.
TEST(UpdateErrorText, DisplayAndDebugForms) {
  const UpdateError error{ID(ClientID::from_number(5), 3), 4};
  EXPECT_EQ(error.to_string(), "block parent <5#3> must be deleted or shared ref type. Type: 4");
  EXPECT_EQ(error.debug_string(), "InvalidParent(ID { client: ClientID(5), clock: 3 }, 4)");
  EXPECT_EQ(error.debug_string(true),
            "InvalidParent(\n    ID {\n        client: ClientID(5),\n        clock: 3,\n    },\n    4,\n)");
  EXPECT_EQ(id_debug_string_multiline(ID(ClientID::from_number(7), 0)),
            "ID {\n    client: ClientID(7),\n    clock: 0,\n}");
}

}  // namespace
}  // namespace crdt::encoding
