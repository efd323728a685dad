/*
 * Gives the document's items their storage and their text arithmetic. A split offset is counted in
 * UTF-8 bytes or in UTF-16 units, and a character above U+FFFF cut between its halves becomes
 * U+FFFD on both sides. ItemContent keeps one tagged payload: short text inline, longer text in a
 * malloc buffer, runs of values in an AnyBox, and other kinds behind one owned pointer that
 * release frees by kind. Item joins neighbours from one client with try_squash, cuts itself with
 * splice, and collects deleted items and their nested branches with gc. Block takes an Item's
 * ownership as a tagged word.
 */
#include "crdt/block.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "crdt/fault.h"

namespace crdt {

namespace {

// U+FFFD, standing in for half of a character above U+FFFF cut by a split.
constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// UTF-16 units contributed by one UTF-8 byte, by its value alone.
uint32_t utf16_units_of_byte(uint8_t byte) {
  // An ASCII byte is one unit; for example "é" (C3 A9) counts 1+0 and a four-byte emoji (F0 …)
  // counts 2.
  if (byte < 0x80) return 1;
  // Continuation bytes count zero, so each character is counted once, by its lead byte.
  if (byte < 0xC0) return 0;
  // Leads below 0xF0 start characters of up to three bytes, which fit in one UTF-16 unit.
  if (byte < 0xF0) return 1;
  // A lead byte of 0xF0 or above starts a character above U+FFFF, which takes a surrogate pair.
  return 2;
}

bool is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Byte length of the character starting at pos: the lead byte and the
// continuation bytes after it (at most three).
size_t char_len_at(std::string_view text, size_t pos) {
  size_t end = pos + 1;
  // Stops at the text's end, after four bytes, or at the next non-continuation byte; in "aé" from
  // position 1 the length is 2.
  while (end < text.size() && end - pos < 4 && is_continuation(static_cast<uint8_t>(text[end]))) {
    ++end;
  }
  return end - pos;
}

// Copies src to dst; an empty view may have no data pointer at all.
void copy_bytes(void* dst, std::string_view src) {
  if (!src.empty()) std::memcpy(dst, src.data(), src.size());
}

// Where a split cuts text: the left part is [0, left_end) and the right part
// starts at right_begin. A UTF-16 offset between the two halves of a character
// above U+FFFF sets halves: that character is dropped and each part gains a
// U+FFFD in its place.
struct Cut {
  size_t left_end;
  size_t right_begin;
  bool halves;
};

Cut find_cut(std::string_view text, uint32_t offset, OffsetKind kind) {
  // Byte offsets are clamped to the text's size and must fall on a character boundary.
  if (kind == OffsetKind::kBytes) {
    size_t b = std::min<size_t>(offset, text.size());
    // For example, offset 2 in "aé" lands on the continuation byte A9 and faults.
    if (b < text.size() && is_continuation(static_cast<uint8_t>(text[b]))) {
      fault("Cannot split text inside a character");
    }
    return {b, b, false};
  }
  // Walks whole characters, adding their UTF-16 units, until the offset is reached.
  uint32_t t = 0;
  size_t b = 0;
  while (b < text.size() && t < offset) {
    size_t n = char_len_at(text, b);
    uint32_t units = utf16_units_of_byte(static_cast<uint8_t>(text[b]));
    // In "a😀b" at offset 2, t is 1 at the emoji and 1+2 > 2, so the cut is {1, 5, true}: the emoji
    // is removed.
    if (t + units > offset) return {b, b + n, true};
    t += units;
    b += n;
  }
  // An offset at or past the text's UTF-16 length cuts at the end, leaving the right part empty.
  return {b, b, false};
}

}  // namespace

uint32_t utf16_len(std::string_view utf8) {
  // A one-byte text counts one unit whatever the byte.
  if (utf8.size() == 1) return 1;
  uint32_t units = 0;
  for (char c : utf8) units += utf16_units_of_byte(static_cast<uint8_t>(c));
  return units;
}

std::pair<std::string, std::string> split_str(std::string_view text, uint32_t offset,
                                              OffsetKind kind) {
  Cut cut = find_cut(text, offset, kind);
  std::string left(text.substr(0, cut.left_end));
  std::string right(text.substr(cut.right_begin));
  if (cut.halves) {
    left += kReplacementChar;
    right.insert(0, kReplacementChar);
  }
  return {std::move(left), std::move(right)};
}

// TypePtr

uintptr_t TypePtr::copy_word() const {
  // Named and ID payloads are owned and freed by reset, so a copy needs its own allocation. A
  // branch word is copied as it stands, and reset never deletes through it.
  switch (kind()) {
    case Kind::kNamed:
      return tag(new SharedString(*as_name()), Kind::kNamed);
    case Kind::kID:
      return tag(new ID(*as_id()), Kind::kID);
    case Kind::kUnknown:
    case Kind::kBranch:
      break;
  }
  return word_;
}

void TypePtr::reset(uintptr_t word) {
  // Frees the owned name or ID of the current word before taking the new one.
  switch (kind()) {
    case Kind::kNamed:
      delete static_cast<SharedString*>(pointer());
      break;
    case Kind::kID:
      delete static_cast<ID*>(pointer());
      break;
    case Kind::kUnknown:
    case Kind::kBranch:
      break;
  }
  word_ = word;
}

bool operator==(const TypePtr& a, const TypePtr& b) {
  // Unknown pointers all compare equal, branches by identity, names by text, and IDs by value.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case TypePtr::Kind::kUnknown:
      return true;
    case TypePtr::Kind::kBranch:
      return a.as_branch() == b.as_branch();
    case TypePtr::Kind::kNamed:
      return shared_string_eq(*a.as_name(), *b.as_name());
    case TypePtr::Kind::kID:
      return *a.as_id() == *b.as_id();
  }
  return false;
}

// ItemContent

// Nearly every item of a loaded document is a map entry holding one value, so the
// values share one allocation with their count: no separate vector object.
struct ItemContent::AnyBox {
  // Only the first count value slots are constructed, and count never exceeds capacity.
  uint32_t count;
  uint32_t capacity;  // room for this many values; grows when a squash needs it

  // The header size rounded up to Any's alignment; for example, 8 header bytes with 8-byte
  // alignment give 8.
  static constexpr size_t kValuesAt = (sizeof(uint32_t) * 2 + alignof(Any) - 1) / alignof(Any) * alignof(Any);
  // Plain operator new only promises the default alignment, so Any must not need more.
  static_assert(alignof(Any) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  // Filling and growing a box then never has to undo half its work.
  static_assert(std::is_nothrow_copy_constructible_v<Any> && std::is_nothrow_move_constructible_v<Any>);

  // An empty box with room for capacity values.
  static AnyBox* make(uint32_t capacity) {
    // Header and value slots come from one raw allocation, with the slots left unconstructed.
    void* storage = ::operator new(kValuesAt + size_t{capacity} * sizeof(Any));
    return new (storage) AnyBox{0, capacity};
  }
  // Destroys the values and frees the box.
  static void destroy(AnyBox* box) {
    // Only the first count slots hold live values; slots past count are never destroyed.
    std::destroy_n(box->values(), box->count);
    ::operator delete(box);
  }

  Any* values() { return reinterpret_cast<Any*>(reinterpret_cast<unsigned char*>(this) + kValuesAt); }
  std::span<Any> span() { return {values(), count}; }
};

ItemContent::ItemContent(Kind kind, void* pointer) : tag_(static_cast<uint8_t>(kind)) {
  // The pointer's bytes go into payload_, and the tag holds the kind without the in-place bit.
  std::memcpy(payload_, &pointer, sizeof pointer);
}

void ItemContent::release() {
  // Each kind is freed the way it was allocated.
  switch (kind()) {
    case Kind::kAny:
      AnyBox::destroy(any_box());
      break;
    case Kind::kBinary:
      delete static_cast<std::vector<uint8_t>*>(pointer());
      break;
    case Kind::kDoc:
      delete static_cast<DocContent*>(pointer());
      break;
    case Kind::kJSON:
      delete static_cast<std::vector<std::string>*>(pointer());
      break;
    case Kind::kEmbed:
      delete static_cast<Any*>(pointer());
      break;
    case Kind::kFormat:
      delete static_cast<FormatContent*>(pointer());
      break;
    case Kind::kString:
      // Heap text comes from malloc or realloc, so it is freed with free. Inline text owns
      // nothing.
      if ((tag_ & kInPlace) == 0) std::free(pointer());
      break;
    case Kind::kType:
      delete static_cast<Branch*>(pointer());
      break;
    case Kind::kDeleted:
      break;
  }
  clear();
}

ItemContent ItemContent::any(std::vector<Any> values) {
  // The count must fit the box's 32-bit fields.
  if (values.size() > UINT32_MAX) fault("Too many values");
  AnyBox* box = AnyBox::make(static_cast<uint32_t>(values.size()));
  std::uninitialized_move(values.begin(), values.end(), box->values());
  // The count is set only after every value is in place. The moves cannot throw.
  box->count = box->capacity;
  return ItemContent(Kind::kAny, box);
}
ItemContent ItemContent::binary(std::vector<uint8_t> bytes) {
  return ItemContent(Kind::kBinary, new std::vector<uint8_t>(std::move(bytes)));
}
ItemContent ItemContent::deleted(uint32_t count) {
  ItemContent content;
  // The deleted length lives in the first payload word, where as_deleted and len read it.
  content.set_word_at(0, count);
  return content;
}
ItemContent ItemContent::doc(std::optional<WeakDoc> parent, Doc doc) {
  return ItemContent(Kind::kDoc, new DocContent{std::move(parent), std::move(doc)});
}
ItemContent ItemContent::json(std::vector<std::string> texts) {
  return ItemContent(Kind::kJSON, new std::vector<std::string>(std::move(texts)));
}
ItemContent ItemContent::embed(Any value) { return ItemContent(Kind::kEmbed, new Any(std::move(value))); }
ItemContent ItemContent::format(SharedString key, Any value) {
  return ItemContent(Kind::kFormat, new FormatContent{std::move(key), std::move(value)});
}
ItemContent ItemContent::string(std::string_view text) { return ItemContent::text(text, {}); }
ItemContent ItemContent::type(std::unique_ptr<Branch> branch) {
  return ItemContent(Kind::kType, branch.release());
}

ItemContent ItemContent::text(std::string_view head, std::string_view tail) {
  // Joins head and tail into one text; split and squash use this to build the new part.
  size_t size = head.size() + tail.size();
  // The heap length is kept in a 32-bit word after the pointer.
  if (size > UINT32_MAX) fault("Text too long");
  ItemContent content;
  // Short texts live inside the payload, with their length in the byte at kInPlaceLen.
  if (size <= kInlineText) {
    copy_bytes(content.payload_, head);
    copy_bytes(content.payload_ + head.size(), tail);
    content.payload_[kInPlaceLen] = static_cast<unsigned char>(size);
    content.tag_ = static_cast<uint8_t>(Kind::kString) | kInPlace;
    return content;
  }
  // Allocated with malloc, so that replace_text can realloc the buffer and release can free it.
  auto* buffer = static_cast<char*>(std::malloc(size));
  if (buffer == nullptr) throw std::bad_alloc();
  copy_bytes(buffer, head);
  copy_bytes(buffer + head.size(), tail);
  content = ItemContent(Kind::kString, buffer);
  content.set_word_at(sizeof(void*), static_cast<uint32_t>(size));
  return content;
}

void ItemContent::append_any(AnyBox& more) {
  AnyBox* box = any_box();
  uint64_t count = uint64_t{box->count} + more.count;
  if (count > UINT32_MAX) fault("Too many values");
  // Room remains, so the values are copied in place after the existing ones.
  if (count <= box->capacity) {
    // more may be this box: its values lie below the slots written.
    std::uninitialized_copy_n(more.values(), more.count, box->values() + box->count);
    box->count = static_cast<uint32_t>(count);
    return;
  }
  // Doubled, so that a run squashed one item at a time copies each value a bounded
  // number of times.
  auto capacity = static_cast<uint32_t>(
      std::min<uint64_t>(std::max<uint64_t>(count, uint64_t{box->capacity} * 2), UINT32_MAX));
  // For example, a full box of capacity 4 taking one value grows to max(5, 8) = 8.
  AnyBox* grown = AnyBox::make(capacity);
  // Copied before the old values move, since more may be this box.
  std::uninitialized_copy_n(more.values(), more.count, grown->values() + box->count);
  // The old values move into the new box, and destroy then frees their moved-from shells with the
  // old allocation.
  std::uninitialized_move_n(box->values(), box->count, grown->values());
  grown->count = static_cast<uint32_t>(count);
  AnyBox::destroy(box);
  // Points the payload at the grown box.
  std::memcpy(payload_, &grown, sizeof grown);
}

void ItemContent::replace_text(size_t keep, std::string_view tail) {
  // Keeps the first keep bytes and replaces everything after them with tail.
  std::string_view text = *as_string();
  size_t size = keep + tail.size();
  bool in_place = (tag_ & kInPlace) != 0;
  // Crossing the inline limit either way rebuilds the content. text() copies from the old storage
  // before the assignment releases it.
  if (in_place != (size <= kInlineText)) {
    *this = ItemContent::text(text.substr(0, keep), tail);
  } else if (in_place) {
    // The kept bytes are already inline; only the tail and the length byte change.
    copy_bytes(payload_ + keep, tail);
    payload_[kInPlaceLen] = static_cast<unsigned char>(size);
  } else {
    // Grown or shrunk where it lies when the allocator can.
    if (size > UINT32_MAX) fault("Text too long");
    auto* buffer = static_cast<char*>(std::realloc(pointer(), size));
    if (buffer == nullptr) throw std::bad_alloc();
    copy_bytes(buffer + keep, tail);
    std::memcpy(payload_, &buffer, sizeof buffer);
    // The length word must follow the new size, since as_string reads it.
    set_word_at(sizeof(void*), static_cast<uint32_t>(size));
  }
}

std::optional<std::span<const Any>> ItemContent::as_any() const {
  AnyBox* box = any_box();
  if (box == nullptr) return std::nullopt;
  return box->span();
}

std::optional<uint32_t> ItemContent::as_deleted() const {
  if (kind() != Kind::kDeleted) return std::nullopt;
  return word_at(0);
}

std::optional<std::string_view> ItemContent::as_string() const {
  if (kind() != Kind::kString) return std::nullopt;
  if ((tag_ & kInPlace) != 0) {
    // Inline text takes its length from the byte at kInPlaceLen.
    return std::string_view(reinterpret_cast<const char*>(payload_), payload_[kInPlaceLen]);
  }
  return std::string_view(static_cast<const char*>(pointer()), word_at(sizeof(void*)));
}

bool ItemContent::is_countable() const {
  // Deleted and format content take up no positions, and Item::make leaves kCountable off for
  // them.
  return kind() != Kind::kDeleted && kind() != Kind::kFormat;
}

uint32_t ItemContent::len(OffsetKind offset_kind) const {
  switch (kind()) {
    case Kind::kAny:
      return any_box()->count;
    case Kind::kJSON:
      return static_cast<uint32_t>(as_json()->size());
    case Kind::kDeleted:
      return word_at(0);
    case Kind::kString: {
      std::string_view text = *as_string();
      // Text length depends on the caller's unit; for "a😀", UTF-16 gives 3 and bytes give 5.
      return offset_kind == OffsetKind::kUtf16 ? utf16_len(text)
                                               : static_cast<uint32_t>(text.size());
    }
    default:
      // Every other kind that is not a run counts as a single element.
      return 1;
  }
}

// Writes at most buf.size() elements from offset and returns how many were written.
uint32_t ItemContent::read(uint32_t offset, std::span<Out> buf) const {
  if (buf.empty()) return 0;
  switch (kind()) {
    case Kind::kAny: {
      std::span<const Any> values = *as_any();
      uint32_t n = 0;
      for (size_t i = offset; i < values.size() && n < buf.size(); ++i) buf[n++] = Out(values[i]);
      return n;
    }
    case Kind::kBinary:
      buf[0] = Out(Any::buffer(*as_binary()));
      return 1;
    case Kind::kDeleted:
    case Kind::kFormat:
      return 0;
    case Kind::kDoc:
      buf[0] = Out(as_doc()->doc);
      return 1;
    case Kind::kJSON: {
      const std::vector<std::string>& texts = *as_json();
      uint32_t n = 0;
      for (size_t i = offset; i < texts.size() && n < buf.size(); ++i) {
        buf[n++] = Out(Any::string(texts[i]));
      }
      return n;
    }
    case Kind::kEmbed:
      buf[0] = Out(*as_embed());
      return 1;
    case Kind::kString: {
      std::string_view text = *as_string();
      size_t pos = 0;
      // For text, offset and output count whole characters, so a character above U+FFFF is one
      // element and each becomes its own one-character string.
      for (uint32_t skipped = 0; skipped < offset && pos < text.size(); ++skipped) {
        pos += char_len_at(text, pos);
      }
      uint32_t n = 0;
      while (pos < text.size() && n < buf.size()) {
        size_t len = char_len_at(text, pos);
        buf[n++] = Out(Any::string(std::string(text.substr(pos, len))));
        pos += len;
      }
      return n;
    }
    case Kind::kType:
      // Single-element kinds write their one element at buf[0] whatever the offset.
      buf[0] = Out::from_branch(as_branch());
      return 1;
  }
  return 0;
}

std::vector<Out> ItemContent::get_content() const {
  // Sized by UTF-16 length; if read returns fewer elements, the result is an empty vector rather
  // than one padded with default entries.
  uint32_t len = this->len(OffsetKind::kUtf16);
  std::vector<Out> values(len);
  if (read(0, values) != len) return {};
  return values;
}

std::optional<Out> ItemContent::get_first() const {
  switch (kind()) {
    case Kind::kAny: {
      std::span<const Any> values = *as_any();
      if (values.empty()) return std::nullopt;
      return Out(values.front());
    }
    case Kind::kJSON: {
      const std::vector<std::string>& texts = *as_json();
      if (texts.empty()) return std::nullopt;
      return Out(Any::string(texts.front()));
    }
    case Kind::kString:
      // Text gives its whole string here, not its first character.
      return Out(Any::string(std::string(*as_string())));
    case Kind::kBinary:
      return Out(Any::buffer(*as_binary()));
    case Kind::kDoc:
      return Out(as_doc()->doc);
    case Kind::kEmbed:
      return Out(*as_embed());
    case Kind::kType:
      return Out::from_branch(as_branch());
    case Kind::kDeleted:
    case Kind::kFormat:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Out> ItemContent::get_last() const {
  switch (kind()) {
    case Kind::kAny: {
      std::span<const Any> values = *as_any();
      if (values.empty()) return std::nullopt;
      return Out(values.back());
    }
    case Kind::kJSON: {
      const std::vector<std::string>& texts = *as_json();
      if (texts.empty()) return std::nullopt;
      return Out(Any::string(texts.back()));
    }
    // Kinds other than value and JSON runs give the same answer as get_first, which for text is
    // the whole string.
    default:
      return get_first();
  }
}

bool ItemContent::can_squash(const ItemContent& other) const {
  // Only two contents of the same divisible kind can be joined.
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::kAny:
    case Kind::kDeleted:
    case Kind::kJSON:
    case Kind::kString:
      return true;
    default:
      return false;
  }
}

bool ItemContent::try_squash(const ItemContent& other) {
  if (!can_squash(other)) return false;
  switch (kind()) {
    case Kind::kAny:
      // append_any also copes with other being this same content.
      append_any(*other.any_box());
      return true;
    case Kind::kDeleted:
      // Two deleted runs join by adding their counts.
      set_word_at(0, word_at(0) + other.word_at(0));
      return true;
    case Kind::kJSON: {
      const std::vector<std::string>& more = *other.as_json();
      std::vector<std::string>& texts = *pointee<std::vector<std::string>>(Kind::kJSON);
      texts.insert(texts.end(), more.begin(), more.end());
      return true;
    }
    case Kind::kString: {
      std::string_view head = *as_string();
      // Squashing a text with itself builds a new doubled text, because replace_text could realloc
      // the buffer that head still points into.
      if (&other == this) {
        // Its own text, copied before the buffer can move.
        *this = ItemContent::text(head, head);
      } else {
        replace_text(head.size(), *other.as_string());
      }
      return true;
    }
    default:
      return false;
  }
}

std::optional<ItemContent> ItemContent::splice(uint32_t offset, OffsetKind offset_kind) {
  switch (kind()) {
    case Kind::kAny: {
      AnyBox& box = *any_box();
      // An offset equal to the count is allowed and gives an empty right part.
      if (offset > box.count) fault("Cannot split content past its end");
      // The left part keeps its room, as squashing may fill it again.
      AnyBox* right = AnyBox::make(box.count - offset);
      std::span<Any> moving = box.span().subspan(offset);
      std::uninitialized_move(moving.begin(), moving.end(), right->values());
      right->count = right->capacity;
      // The moved-from values are destroyed before count drops, since destroy only reaches the
      // first count slots.
      std::destroy(moving.begin(), moving.end());
      box.count = offset;
      return ItemContent(Kind::kAny, right);
    }
    case Kind::kJSON: {
      std::vector<std::string>& texts = *pointee<std::vector<std::string>>(Kind::kJSON);
      if (offset > texts.size()) fault("Cannot split content past its end");
      std::vector<std::string> right(std::make_move_iterator(texts.begin() + offset),
                                     std::make_move_iterator(texts.end()));
      // The strings past offset were moved out, so only their empty shells are dropped.
      texts.resize(offset);
      return ItemContent::json(std::move(right));
    }
    case Kind::kDeleted: {
      uint32_t count = word_at(0);
      if (offset > count) fault("Cannot split content past its end");
      set_word_at(0, offset);
      // For example, 5 deleted units split at 2 become 2 on the left and 3 on the right.
      return ItemContent::deleted(count - offset);
    }
    case Kind::kString: {
      std::string_view text = *as_string();
      Cut cut = find_cut(text, offset, offset_kind);
      std::string_view half = cut.halves ? kReplacementChar : std::string_view();
      // The right part is built first from the old text, because replace_text may rewrite or
      // realloc the buffer that text views.
      ItemContent right = ItemContent::text(half, text.substr(cut.right_begin));
      // The left part keeps left_end bytes, plus U+FFFD when a character was cut in half.
      replace_text(cut.left_end, half);
      return right;
    }
    default:
      // Indivisible kinds give nothing here, and Item::splice faults on that.
      return std::nullopt;
  }
}

bool operator==(const ItemContent& a, const ItemContent& b) {
  if (a.kind() != b.kind()) return false;
  using Kind = ItemContent::Kind;
  switch (a.kind()) {
    case Kind::kAny:
      return std::ranges::equal(*a.as_any(), *b.as_any());
    case Kind::kBinary:
      return *a.as_binary() == *b.as_binary();
    case Kind::kDeleted:
      return a.as_deleted() == b.as_deleted();
    case Kind::kDoc: {
      const DocContent& x = *a.as_doc();
      const DocContent& y = *b.as_doc();
      // A parent whose document can no longer be locked compares like having no parent.
      std::optional<Doc> xp = x.parent ? x.parent->lock() : std::nullopt;
      std::optional<Doc> yp = y.parent ? y.parent->lock() : std::nullopt;
      return xp == yp && x.doc == y.doc;
    }
    case Kind::kJSON:
      return *a.as_json() == *b.as_json();
    case Kind::kEmbed:
      return *a.as_embed() == *b.as_embed();
    case Kind::kFormat:
      return shared_string_eq(a.as_format()->key, b.as_format()->key) &&
             a.as_format()->value == b.as_format()->value;
    case Kind::kString:
      // Compares the optional views, and so the text contents.
      return a.as_string() == b.as_string();
    case Kind::kType:
      return a.as_branch() == b.as_branch();
  }
  return false;
}

// Item

namespace {

// Moves value into arena, or onto the heap without one. A nested branch follows
// its item.
std::unique_ptr<Item> place(Item&& value, ItemArena* arena) {
  Item* item = arena != nullptr ? new (arena->allocate()) Item(std::move(value)) : new Item(std::move(value));
  // kInArena must show where the item now lives, because the destroying delete picks the
  // deallocator from it.
  item->flags = static_cast<uint16_t>(arena != nullptr ? item->flags | Item::kInArena
                                                       : item->flags & ~Item::kInArena);
  // A nested branch points back at its item, which now has a new address.
  if (BranchPtr nested = item->content.as_branch()) nested->item = item;
  return std::unique_ptr<Item>(item);
}

}  // namespace

std::unique_ptr<Item> Item::make(ID id, ItemPtr left, std::optional<ID> origin, ItemPtr right,
                                 std::optional<ID> right_origin, TypePtr parent,
                                 SharedString parent_key, ItemContent content, ItemArena* arena) {
  uint32_t len = content.len(OffsetKind::kUtf16);
  // Zero-length content gives no item at all, and callers receive nullptr.
  if (len == 0) return nullptr;
  uint16_t flags = content.is_countable() ? kCountable : 0;
  std::unique_ptr<Item> item = place(
      Item{
          .id = id,
          .len = len,
          .left = left,
          .right = right,
          .origin = origin,
          .flags = flags,
          .right_origin = right_origin,
          .parent = std::move(parent),
          .parent_key = std::move(parent_key),
          .content = std::move(content),
      },
      arena);
  if (BranchPtr nested = item->content.as_branch()) {
    const SharedString* root_name = item->parent.as_name();
    // A nested branch with no name takes the root name of its parent when the parent is named.
    if (!nested->name && root_name != nullptr) nested->name = *root_name;
  }
  return item;
}

std::unique_ptr<Item> Item::move_into(std::unique_ptr<Item> item, ItemArena& arena) {
  // An item already in this arena is returned unchanged. Any other item moves in, and its old
  // storage is freed when item goes out of scope.
  if ((item->flags & kInArena) != 0 && ItemArena::owner(item.get()) == &arena) return item;
  return place(std::move(*item), &arena);
}

void Item::operator delete(Item* item, std::destroying_delete_t) {
  // Read before the destructor runs, because the item's fields are gone after it.
  const bool in_arena = (item->flags & kInArena) != 0;
  item->~Item();
  if (in_arena) {
    ItemArena::release(item);
  } else {
    ::operator delete(item);
  }
}

bool Item::can_squash(const Item& other) const {
  // Integration keeps neighbours under one parent and key; checking it here as well
  // costs little, and a merge across them would leave a key entry naming the
  // removed item.
  return id.client == other.id.client && id.clock + len == other.id.clock && other.origin &&
         *other.origin == last_id() && right_origin == other.right_origin && right != nullptr &&
         right->id == other.id && parent == other.parent && shared_string_eq(parent_key, other.parent_key) &&
         is_deleted() == other.is_deleted() && !is_linked() &&
         !other.is_linked() && content.can_squash(other.content);
}

bool Item::try_squash(ItemPtr other) {
  if (!can_squash(*other) || !content.try_squash(other->content)) return false;
  // other is freed by the caller.
  BranchPtr branch = parent.as_branch();
  // The branch's cached marker must not keep pointing at the item the caller is about to free.
  if (branch != nullptr && branch->marker.item == other) branch->marker = SequenceMarker();
  // The length is recomputed in UTF-16 units from the merged content.
  len = content.len(OffsetKind::kUtf16);
  if (other->right != nullptr) other->right->left = this;
  // The keep flag carries over, so gc will not collect a merge that includes a kept item.
  if (other->is_keep()) flags = static_cast<uint16_t>(flags | kKeep);
  // Unlinks other; this item now stands where both stood.
  right = other->right;
  return true;
}

std::unique_ptr<Item> Item::splice(uint32_t offset, OffsetKind kind) {
  if (offset == 0) return nullptr;
  // offset is counted in kind, and content lengths are then read back in UTF-16 units for the
  // clocks.
  if (offset >= content.len(kind)) fault("Cannot split an item at or past its end");
  std::optional<ItemContent> right_content = content.splice(offset, kind);
  if (!right_content) fault("Cannot split an item whose content is indivisible");
  uint32_t left_len = content.len(OffsetKind::kUtf16);
  uint32_t right_len = right_content->len(OffsetKind::kUtf16);
  ItemArena* arena = (flags & kInArena) != 0 ? ItemArena::owner(this) : nullptr;
  // For example, text "abc" at clock 10 split at 1 leaves the left part with length 1. The right
  // part gets ID clock 11, origin clock 10 and length 2.
  std::unique_ptr<Item> half = place(Item{
      .id = ID(id.client, id.clock + left_len),
      .len = right_len,
      .left = this,
      .right = right,
      .origin = ID(id.client, id.clock + left_len - 1),
      .flags = flags,
      .right_origin = right_origin,
      .parent = parent,
      .parent_key = parent_key,
      .content = std::move(*right_content),
  }, arena);
  len = left_len;
  // Without a right neighbour, this item was the last of its key, so the branch map must now name
  // the new right half.
  if (right != nullptr) {
    right->left = half.get();
  } else if (parent_key) {
    if (BranchPtr branch = parent.as_branch()) branch->map.insert_or_assign(parent_key, half.get());
  }
  right = half.get();
  return half;
}

namespace {

// Collects the items of a nested branch for collection and empties the branch.
void take_branch_items(Branch& branch, std::vector<ItemPtr>& out) {
  // Sequence items are gathered by walking right from start, and map items by walking left from
  // each key's latest entry.
  for (ItemPtr it = branch.start; it != nullptr; it = it->right) out.push_back(it);
  // The branch is emptied so that nothing in it still points at the gathered items.
  branch.start = nullptr;
  branch.marker = SequenceMarker();
  for (auto& [key, entry] : branch.map) {
    for (ItemPtr it = entry; it != nullptr; it = it->left) out.push_back(it);
  }
  branch.map.clear();
}

bool is_collectable(const Item& item) {
  // Only items that are deleted but not marked keep can be collected.
  return (item.flags & (Item::kDeleted | Item::kKeep)) == Item::kDeleted;
}

}  // namespace

void Item::gc(GcCollector& collector, bool parent_gced) {
  if (!is_collectable(*this)) return;
  // Nested types may nest deeply, so their items are collected from a work list
  // rather than by recursion.
  std::vector<ItemPtr> pending;
  auto collect_one = [&](Item& item, bool in_gced_parent) {
    if (BranchPtr branch = item.content.as_branch()) take_branch_items(*branch, pending);
    // Under a collected parent the whole item is handed to the collector. Otherwise it stays as a
    // deleted run of the same length that counts no positions.
    if (in_gced_parent) {
      collector.mark(item.id);
    } else {
      item.content = ItemContent::deleted(item.len);
      item.flags = static_cast<uint16_t>(item.flags & ~kCountable);
    }
  };
  collect_one(*this, parent_gced);
  while (!pending.empty()) {
    ItemPtr item = pending.back();
    pending.pop_back();
    // Gathered items count as under a collected parent; any that are live or kept are left as they
    // are.
    if (is_collectable(*item)) collect_one(*item, true);
  }
}

namespace {

bool same_neighbour(ItemPtr a, ItemPtr b) {
  // Neighbours compare by ID, not by address, so items living in different arenas or documents can
  // be equal.
  if (a == nullptr || b == nullptr) return a == b;
  return a->id == b->id;
}

}  // namespace

bool operator==(const Item& a, const Item& b) {
  return a.len == b.len && a.id == b.id && same_neighbour(a.left, b.left) &&
         same_neighbour(a.right, b.right) && a.origin == b.origin &&
         a.right_origin == b.right_origin && a.content == b.content && a.parent == b.parent &&
         shared_string_eq(a.parent_key, b.parent_key) &&
         (a.flags & ~Item::kInArena) == (b.flags & ~Item::kInArena);
}

// Block

Block Block::item(std::unique_ptr<Item> item) {
  const auto word = reinterpret_cast<uint64_t>(item.release());
  // The raw pointer becomes the block word, which must have none of ClientID::kHighBits set.
  if ((word & ClientID::kHighBits) != 0) fault("An item lies where a block cannot point to it");
  return Block(word, BlockRange{});
}

std::unique_ptr<Item> Block::take_item() {
  ItemPtr item = as_item();
  if (item != nullptr) {
    // The block keeps the item's client and clock with a length of 0 and no longer owns the item.
    word_ = range_word(item->id.client, false);
    clock_ = item->id.clock;
    len_ = 0;
  }
  // A block holding no item gives an empty pointer.
  return std::unique_ptr<Item>(item);
}

}  // namespace crdt
