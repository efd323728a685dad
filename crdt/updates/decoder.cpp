#include "crdt/updates/decoder.h"

#include <string>
#include <utility>
#include <vector>

#include "crdt/shared_string.h"

namespace crdt {

using encoding::read::Error;
using encoding::read::Result;

Result<ID> DecoderV1::read_id() {
  auto client = read_varuint64();
  if (!client) return std::unexpected(client.error());
  auto clock = read_varuint32();
  if (!clock) return std::unexpected(clock.error());
  return ID(ClientID::from_number(*client), *clock);
}

Result<Any> DecoderV1::read_json() {
  auto text = read_string();
  if (!text) return std::unexpected(text.error());
  return Any::from_json(*text);
}

Result<TypeRef> decode_type_ref(DecoderV1& decoder) {
  auto byte = decoder.read_u8();
  if (!byte) return std::unexpected(byte.error());
  switch (*byte) {
    case 0: return TypeRef::array();
    case 1: return TypeRef::map();
    case 2: return TypeRef::text();
    case 3: {
      auto tag = decoder.read_string();
      if (!tag) return std::unexpected(tag.error());
      return TypeRef::xml_element(make_shared_string(*tag));
    }
    case 4: return TypeRef::xml_fragment();
    case 5: return TypeRef::xml_hook();
    case 6: return TypeRef::xml_text();
    case 9: return TypeRef::subdoc();
    case 15: return TypeRef::undefined();
    default: return std::unexpected(Error::unexpected_value());
  }
}

Result<Options> decode_doc_content(DecoderV1& decoder) {
  Options options = Options::with_random_ids();
  options.should_load = false;
  auto guid = decoder.read_string();
  if (!guid) return std::unexpected(guid.error());
  options.guid = make_shared_string(*guid);
  auto value = Any::decode(decoder);
  if (!value) return std::unexpected(value.error());
  if (const Any::Map* map = value->as_map()) {
    for (const auto& [key, entry] : *map) {
      if (key == "gc") {
        if (auto b = entry.as_bool()) options.skip_gc = !*b;
      } else if (key == "autoLoad") {
        if (auto b = entry.as_bool()) options.auto_load = *b;
      } else if (key == "encoding") {
        // Only the integer 1 means bytes; every other value, 1.0 included, UTF-16.
        auto i = entry.as_integer();
        options.offset_kind = (i && *i == 1) ? OffsetKind::kBytes : OffsetKind::kUtf16;
      } else if (key == "collectionId") {
        if (const std::string* s = entry.as_string()) options.collection_id = make_shared_string(*s);
      }
    }
  }
  return options;
}

namespace {

Result<ItemContent> decode_json_list(DecoderV1& decoder) {
  auto count = decoder.read_varuint32();
  if (!count) return std::unexpected(count.error());
  std::vector<std::string> texts;
  if (auto e = reserve_for_count(texts, *count, decoder.remaining())) return std::unexpected(*e);
  for (uint32_t i = 0; i < *count; ++i) {
    auto text = decoder.read_string();
    if (!text) return std::unexpected(text.error());
    texts.emplace_back(*text);
  }
  return ItemContent::json(std::move(texts));
}

Result<ItemContent> decode_any_list(DecoderV1& decoder) {
  auto count = decoder.read_varuint32();
  if (!count) return std::unexpected(count.error());
  std::vector<Any> values;
  if (auto e = reserve_for_count(values, *count, decoder.remaining())) return std::unexpected(*e);
  for (uint32_t i = 0; i < *count; ++i) {
    auto value = Any::decode(decoder);
    if (!value) return std::unexpected(value.error());
    values.push_back(std::move(*value));
  }
  return ItemContent::any(std::move(values));
}

}  // namespace

Result<ItemContent> decode_item_content(DecoderV1& decoder, uint8_t info) {
  switch (info & 0x0F) {
    case 1: {
      auto count = decoder.read_varuint32();
      if (!count) return std::unexpected(count.error());
      return ItemContent::deleted(*count);
    }
    case 2:
      return decode_json_list(decoder);
    case 3: {
      auto bytes = decoder.read_buf();
      if (!bytes) return std::unexpected(bytes.error());
      return ItemContent::binary(std::vector<uint8_t>(bytes->begin(), bytes->end()));
    }
    case 4: {
      auto text = decoder.read_string();
      if (!text) return std::unexpected(text.error());
      return ItemContent::string(*text);
    }
    case 5: {
      auto value = decoder.read_json();
      if (!value) return std::unexpected(value.error());
      return ItemContent::embed(std::move(*value));
    }
    case 6: {
      auto key = decoder.read_string();
      if (!key) return std::unexpected(key.error());
      SharedString shared_key = make_shared_string(*key);
      auto value = decoder.read_json();
      if (!value) return std::unexpected(value.error());
      return ItemContent::format(std::move(shared_key), std::move(*value));
    }
    case 7: {
      auto type_ref = decode_type_ref(decoder);
      if (!type_ref) return std::unexpected(type_ref.error());
      return ItemContent::type(Branch::make(std::move(*type_ref)));
    }
    case 8:
      return decode_any_list(decoder);
    case 9: {
      auto options = decode_doc_content(decoder);
      if (!options) return std::unexpected(options.error());
      options->should_load = options->auto_load;
      return ItemContent::doc(std::nullopt, Doc(std::move(*options)));
    }
    default:
      return std::unexpected(Error::unexpected_value());
  }
}

}  // namespace crdt
