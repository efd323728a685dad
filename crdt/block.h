// Items and blocks: the element a document is made of (Item) with its payload
// (ItemContent, nine kinds), its parent reference (TypePtr), the entries of the
// per-client block lists (Block: an item, a garbage-collected range or a
// placeholder), and the operations on one item: create, measure, read, split,
// squash, compare and garbage-collect.

#ifndef CRDT_BLOCK_H_
#define CRDT_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "crdt/any.h"
#include "crdt/branch.h"
#include "crdt/doc.h"
#include "crdt/format_attributes.h"
#include "crdt/ids.h"
#include "crdt/item_arena.h"
#include "crdt/offset_kind.h"
#include "crdt/out.h"
#include "crdt/shared_string.h"

namespace crdt {

// The parent of an item as stored: none, a branch, a root name not looked up yet,
// or the id of the item whose content holds the parent type. One tagged word, as
// every item holds one: the branch inline, the two forms that exist only before
// integration on the heap.
class TypePtr {
 public:
  enum class Kind : uint8_t { kUnknown = 0, kBranch = 1, kNamed = 2, kID = 3 };

  TypePtr() = default;  // Unknown
  static TypePtr branch(BranchPtr branch) { return TypePtr(tag(branch, Kind::kBranch)); }
  static TypePtr named(SharedString name) { return TypePtr(tag(new SharedString(std::move(name)), Kind::kNamed)); }
  static TypePtr id(ID id) { return TypePtr(tag(new ID(id), Kind::kID)); }

  TypePtr(const TypePtr& other) : word_(other.copy_word()) {}
  TypePtr(TypePtr&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  TypePtr& operator=(const TypePtr& other) {
    if (this != &other) reset(other.copy_word());
    return *this;
  }
  TypePtr& operator=(TypePtr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.word_, 0));
    return *this;
  }
  ~TypePtr() { reset(0); }

  Kind kind() const { return static_cast<Kind>(word_ & kTagMask); }
  // The branch, or nullptr unless kind() is kBranch.
  BranchPtr as_branch() const { return kind() == Kind::kBranch ? static_cast<BranchPtr>(pointer()) : nullptr; }
  // The root name, or nullptr unless kind() is kNamed.
  const SharedString* as_name() const {
    return kind() == Kind::kNamed ? static_cast<const SharedString*>(pointer()) : nullptr;
  }
  // The parent item's id, or nullptr unless kind() is kID.
  const ID* as_id() const { return kind() == Kind::kID ? static_cast<const ID*>(pointer()) : nullptr; }

  // Same kind and the same branch, equal name text or equal id.
  friend bool operator==(const TypePtr& a, const TypePtr& b);

 private:
  static constexpr uintptr_t kTagMask = 3;
  static uintptr_t tag(const void* pointer, Kind kind) {
    return reinterpret_cast<uintptr_t>(pointer) | static_cast<uintptr_t>(kind);
  }
  explicit TypePtr(uintptr_t word) : word_(word) {}
  void* pointer() const { return reinterpret_cast<void*>(word_ & ~kTagMask); }
  uintptr_t copy_word() const;
  void reset(uintptr_t word);

  uintptr_t word_ = 0;
};
static_assert(alignof(Branch) >= 4 && alignof(SharedString) >= 4 && alignof(ID) >= 4,
              "the low two bits of a parent pointer hold its kind");

// A subdocument held by an item: the document that holds the item (set when the
// item is integrated; weak, since that document owns the item) and the
// subdocument itself.
struct DocContent {
  std::optional<WeakDoc> parent;
  Doc doc;
};

// A formatting mark inside a text.
struct FormatContent {
  SharedString key;
  Any value;
};

// The payload of an item, in 16 bytes: a document holds one per item. Short
// texts, deleted counts and nested types are held in place; longer texts in one
// exactly sized buffer; Any values, most often the single value of a map entry,
// in one allocation with their count; the rarer kinds in one owned box. A
// moved-from content is a deleted count of 0 and owns nothing.
class ItemContent {
 public:
  enum class Kind : uint8_t {
    kAny = 0,
    kBinary = 1,
    kDeleted = 2,
    kDoc = 3,
    kJSON = 4,
    kEmbed = 5,
    kFormat = 6,
    kString = 7,
    kType = 8,
  };

  // The longest text held without an allocation.
  static constexpr size_t kInlineText = 14;

  static ItemContent any(std::vector<Any> values);
  static ItemContent binary(std::vector<uint8_t> bytes);
  static ItemContent deleted(uint32_t count);
  static ItemContent doc(std::optional<WeakDoc> parent, Doc doc);
  static ItemContent json(std::vector<std::string> texts);
  static ItemContent embed(Any value);
  static ItemContent format(SharedString key, Any value);
  // REQUIRES: text is valid UTF-8. Faults past 4 GiB.
  static ItemContent string(std::string_view text);
  static ItemContent type(std::unique_ptr<Branch> branch);

  // Inline, as items and their parts move contents often.
  ItemContent(ItemContent&& other) noexcept : tag_(other.tag_) {
    std::memcpy(payload_, other.payload_, sizeof payload_);
    other.clear();
  }
  ItemContent& operator=(ItemContent&& other) noexcept {
    if (&other != this) {
      if (owns_memory()) release();
      std::memcpy(payload_, other.payload_, sizeof payload_);
      tag_ = other.tag_;
      other.clear();
    }
    return *this;
  }
  ~ItemContent() {
    if (owns_memory()) release();
  }

  Kind kind() const { return static_cast<Kind>(tag_ & kKindBits); }

  // Typed views; none or nullptr when the content is of another kind. The values
  // of an Any content stay valid until the content changes.
  std::optional<std::span<const Any>> as_any() const;
  const std::vector<uint8_t>* as_binary() const {
    return pointee<std::vector<uint8_t>>(Kind::kBinary);
  }
  std::optional<uint32_t> as_deleted() const;
  const DocContent* as_doc() const { return pointee<DocContent>(Kind::kDoc); }
  DocContent* as_doc() { return pointee<DocContent>(Kind::kDoc); }
  const std::vector<std::string>* as_json() const {
    return pointee<std::vector<std::string>>(Kind::kJSON);
  }
  const Any* as_embed() const { return pointee<Any>(Kind::kEmbed); }
  const FormatContent* as_format() const { return pointee<FormatContent>(Kind::kFormat); }
  // The text; valid until the content changes.
  std::optional<std::string_view> as_string() const;
  // The nested branch, or nullptr.
  BranchPtr as_branch() const { return pointee<Branch>(Kind::kType); }

  // Whether items of this kind count toward their parent's lengths: all kinds
  // but Deleted and Format.
  bool is_countable() const;

  // Element count for Any and JSON, the count for Deleted, the UTF-16 or byte
  // length for String, 1 for every other kind.
  uint32_t len(OffsetKind kind) const;

  // Writes values from offset on into buf; returns how many it wrote.
  uint32_t read(uint32_t offset, std::span<Out> buf) const;
  // One value per clock unit, or empty when the values do not fill exactly that
  // many (a string with characters above U+FFFF).
  std::vector<Out> get_content() const;
  std::optional<Out> get_first() const;
  std::optional<Out> get_last() const;

  // Whether try_squash would append other: both Any, Deleted, JSON or String.
  bool can_squash(const ItemContent& other) const;
  // Appends the following content when both are Any, Deleted, JSON or String;
  // returns whether it did.
  bool try_squash(const ItemContent& other);

  // Keeps [0, offset) and returns the rest; none for kinds that never split.
  // Faults when offset passes the element count of Any or JSON content.
  std::optional<ItemContent> splice(uint32_t offset, OffsetKind kind);

  friend bool operator==(const ItemContent& a, const ItemContent& b);

 private:
  // The tag byte: the kind in the low bits, and whether a String is in place.
  static constexpr uint8_t kKindBits = 0x0F;
  static constexpr uint8_t kInPlace = 0x80;
  // Where a text in place keeps its length.
  static constexpr size_t kInPlaceLen = kInlineText;

  // Any values: a count and a capacity, then the values in the same allocation.
  struct AnyBox;

  ItemContent() = default;  // a deleted count of 0
  ItemContent(Kind kind, void* pointer);
  AnyBox* any_box() const { return pointee<AnyBox>(Kind::kAny); }
  // A String of head followed by tail.
  static ItemContent text(std::string_view head, std::string_view tail);
  // Appends copies of more's values (more may be this content's own box).
  // REQUIRES: the content is Any.
  void append_any(AnyBox& more);
  // Makes a String's text its first keep bytes followed by tail.
  // REQUIRES: tail does not lie in this content's buffer.
  void replace_text(size_t keep, std::string_view tail);

  // The payload's first word: the owned box, branch or text buffer.
  void* pointer() const {
    void* p;
    std::memcpy(&p, payload_, sizeof p);
    return p;
  }
  uint32_t word_at(size_t at) const {
    uint32_t w;
    std::memcpy(&w, payload_ + at, sizeof w);
    return w;
  }
  void set_word_at(size_t at, uint32_t w) { std::memcpy(payload_ + at, &w, sizeof w); }
  // The box, branch or buffer the payload points at, or nullptr for another kind.
  template <typename T>
  T* pointee(Kind kind) const {
    return this->kind() == kind ? static_cast<T*>(pointer()) : nullptr;
  }
  // Deleted counts and texts in place own nothing.
  bool owns_memory() const {
    return tag_ != static_cast<uint8_t>(Kind::kDeleted) && (tag_ & kInPlace) == 0;
  }
  // Makes it a deleted count of 0, dropping what it held without freeing it.
  void clear() {
    tag_ = static_cast<uint8_t>(Kind::kDeleted);
    set_word_at(0, 0);
  }
  // Frees what the content owns; leaves it a deleted count of 0.
  void release();

  // Bytes 0-13: text in place, byte 14 its length; or bytes 0-7 a pointer and,
  // for a text buffer, bytes 8-11 its length; or bytes 0-3 a deleted count. Read
  // and written with memcpy only, so no object lives here.
  alignas(8) unsigned char payload_[15] = {};
  uint8_t tag_ = static_cast<uint8_t>(Kind::kDeleted);
};
static_assert(sizeof(ItemContent) == 16, "a document holds one content per item");

// The content's kind number in the update format (1 to 9).
inline uint8_t content_ref(const ItemContent& content) {
  switch (content.kind()) {
    case ItemContent::Kind::kAny: return 8;
    case ItemContent::Kind::kBinary: return 3;
    case ItemContent::Kind::kDeleted: return 1;
    case ItemContent::Kind::kDoc: return 9;
    case ItemContent::Kind::kJSON: return 2;
    case ItemContent::Kind::kEmbed: return 5;
    case ItemContent::Kind::kFormat: return 6;
    case ItemContent::Kind::kString: return 4;
    case ItemContent::Kind::kType: return 7;
  }
  return 0;
}

// The UTF-16 length of UTF-8 text, counted from byte values alone.
uint32_t utf16_len(std::string_view utf8);

// Splits text at offset (UTF-16 units or bytes) into left and right parts. A
// UTF-16 offset between the two halves of a character above U+FFFF leaves each
// half as U+FFFD, so both parts keep exactly the UTF-16 length asked for.
// REQUIRES for bytes: offset on a character boundary (faults otherwise).
std::pair<std::string, std::string> split_str(std::string_view text, uint32_t offset,
                                              OffsetKind kind);

// The state of one garbage collection: the ids of items to become GC ranges.
class GcCollector {
 public:
  // Remembers id's clock under its client.
  void mark(ID id) { marked_[id.client].push_back(id.clock); }
  const std::unordered_map<ClientID, std::vector<uint32_t>, ClientIDHash>& marked() const {
    return marked_;
  }

 private:
  std::unordered_map<ClientID, std::vector<uint32_t>, ClientIDHash> marked_;
};

// One element of a document, or a run of elements that one client inserted in
// sequence. An item never moves once it is in a document, which keeps its items
// in its own arena.
struct Item {
  static constexpr uint16_t kKeep = 0x1;
  static constexpr uint16_t kCountable = 0x2;
  static constexpr uint16_t kDeleted = 0x4;
  static constexpr uint16_t kLinked = 0x100;
  static constexpr uint16_t kInArena = 0x200;  // where the item's storage came from

  // A document holds one item per run of elements, so the length and the flags sit
  // in the tail padding of the ids before them.
  [[no_unique_address]] ID id;
  uint32_t len = 0;  // clock units
  ItemPtr left = nullptr;
  ItemPtr right = nullptr;
  [[no_unique_address]] OptionalID origin;
  uint16_t flags = 0;
  OptionalID right_origin;
  TypePtr parent;
  SharedString parent_key;  // none for sequence items
  ItemContent content;

  // Item::new: none when the content is empty. A nested branch gets the item as
  // its owner and, when it has no name, the root name of a named parent.
  // The item is placed in arena when one is given, else on the heap.
  static std::unique_ptr<Item> make(ID id, ItemPtr left, std::optional<ID> origin, ItemPtr right,
                                    std::optional<ID> right_origin, TypePtr parent,
                                    SharedString parent_key, ItemContent content,
                                    ItemArena* arena = nullptr);
  // The item, moved into arena unless it is there already. REQUIRES: nothing but
  // its own nested branch points to it.
  static std::unique_ptr<Item> move_into(std::unique_ptr<Item> item, ItemArena& arena);
  // Gives the storage back to the arena or the heap it came from.
  static void operator delete(Item* item, std::destroying_delete_t);

  bool is_deleted() const { return (flags & kDeleted) != 0; }
  bool is_countable() const { return (flags & kCountable) != 0; }
  // Counted in its parent's length: countable and not deleted.
  bool is_live_countable() const { return is_countable() && !is_deleted(); }
  bool is_keep() const { return (flags & kKeep) != 0; }
  bool is_linked() const { return (flags & kLinked) != 0; }
  void mark_deleted() { flags = static_cast<uint16_t>(flags | kDeleted); }
  // (client, clock + len - 1).
  ID last_id() const { return ID(id.client, id.clock + len - 1); }

  // Whether try_squash(other) would merge: other continues this item under the same
  // parent and key.
  bool can_squash(const Item& other) const;
  // Merges other, the item that follows this one in its client's list, into this
  // one when they continue each other; returns whether it did. The caller removes
  // other from the block list.
  bool try_squash(ItemPtr other);

  // Splits at offset and returns the new right half, linked after this item and
  // placed where this item is; none at offset 0. The caller places it in the block list. Faults when the
  // offset is not inside the item or the content cannot be split.
  std::unique_ptr<Item> splice(uint32_t offset, OffsetKind kind);

  // Garbage-collects this item when it is deleted and not kept: its content
  // becomes a deleted count, or with parent_gced it is marked for a GC range. The
  // items of a nested type it holds are marked as well.
  void gc(GcCollector& collector, bool parent_gced);

  friend bool operator==(const Item& a, const Item& b);
};

// The first clock and length of a GC or skip range.
struct BlockRange {
  ID id;
  uint32_t len = 0;

  bool operator==(const BlockRange&) const = default;
};

// One entry of a client's block list. A Block::Item owns its item. Block lists
// move their entries on every insert and removal in the middle, so an entry is
// kept to 16 bytes: one word holds either the item pointer or the range's client
// with the kind in the client's high bits. A client id is 0 or has all of
// ClientID::kHighBits set, and an item pointer has none of them set.
class Block {
 public:
  enum class Kind : uint8_t { kItem = 0, kGC = 1, kSkip = 2 };

  static Block item(std::unique_ptr<Item> item);
  static Block gc(BlockRange range) { return Block(range_word(range.id.client, false), range); }
  static Block skip(BlockRange range) { return Block(range_word(range.id.client, true), range); }

  Block(Block&& other) noexcept : word_(other.word_), clock_(other.clock_), len_(other.len_) { other.release(); }
  // Inline, as block lists move their entries one by one.
  Block& operator=(Block&& other) noexcept {
    ItemPtr old = as_item();
    word_ = other.word_;
    clock_ = other.clock_;
    len_ = other.len_;
    if (&other != this) {
      other.release();
      delete old;
    }
    return *this;
  }
  ~Block() { delete as_item(); }

  Kind kind() const {
    if ((word_ & ClientID::kHighBits) == 0) return Kind::kItem;
    return (word_ & kNotSkipBit) != 0 ? Kind::kGC : Kind::kSkip;
  }
  bool is_item() const { return (word_ & ClientID::kHighBits) == 0; }
  bool is_gc() const { return kind() == Kind::kGC; }
  bool is_skip() const { return kind() == Kind::kSkip; }
  // The item, or nullptr for ranges.
  ItemPtr as_item() const { return is_item() ? reinterpret_cast<ItemPtr>(word_) : nullptr; }
  // Takes the item out; the block is left as an empty GC range.
  std::unique_ptr<Item> take_item();

  ID id() const { return is_item() ? as_item()->id : ID(range_client(), clock_); }
  ClientID client() const { return is_item() ? as_item()->id.client : range_client(); }
  uint32_t clock() const { return is_item() ? as_item()->id.clock : clock_; }
  uint32_t len() const { return is_item() ? as_item()->len : len_; }
  // First clock + length, wrapping.
  uint32_t end() const { return clock() + len(); }
  // Whether the block holds the clock (never for an empty range).
  bool contains(uint32_t clock) const { return clock - this->clock() < len(); }
  // Changes a GC or skip range's length. REQUIRES: not an item.
  void set_range_len(uint32_t len) { len_ = len; }

 private:
  // Cleared in a range's word for a skip range, and for a range whose client is none.
  static constexpr uint64_t kNotSkipBit = uint64_t{1} << 53;
  static constexpr uint64_t kNotNoneBit = uint64_t{1} << 54;
  static_assert((ClientID::kHighBits & (kNotSkipBit | kNotNoneBit)) == (kNotSkipBit | kNotNoneBit));

  static uint64_t range_word(ClientID client, bool skip) {
    uint64_t word = client.is_none() ? ClientID::kHighBits & ~kNotNoneBit : client.raw();
    return skip ? word & ~kNotSkipBit : word;
  }
  ClientID range_client() const {
    return (word_ & kNotNoneBit) != 0 ? ClientID::from_raw(word_ | ClientID::kHighBits) : ClientID();
  }
  Block(uint64_t word, BlockRange range) : word_(word), clock_(range.id.clock), len_(range.len) {}
  // A moved-from block owns nothing; it is only assigned to or destroyed.
  void release() { word_ = range_word(ClientID(), false); }

  uint64_t word_;
  uint32_t clock_ = 0;  // ranges only
  uint32_t len_ = 0;    // ranges only
};
static_assert(sizeof(Block) == 16, "block lists move their entries often");

// A place in a sequence.
struct ItemPosition {
  TypePtr parent;
  ItemPtr left = nullptr;
  ItemPtr right = nullptr;
  uint32_t index = 0;
  std::unique_ptr<FormatAttributes> current_attrs = nullptr;  // texts only, made on first use
};

}  // namespace crdt

#endif  // CRDT_BLOCK_H_
