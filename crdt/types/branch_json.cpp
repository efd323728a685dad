/*
 * Converts shared types into plain values along three walks. value_to_any and branch_to_any_at
 * call each other to build an Any. value_to_json_value and branch_to_json_value_at mirror them to
 * build JSON directly. check_value_depth and check_depth_at follow the same nesting but build only
 * XML markup. Every branch visited holds a DepthGuard, so all three walks share one thread-local
 * depth count. Maps skip deleted entries and write an entry with no value as null; arrays skip
 * deleted and uncountable items.
 */
#include "crdt/types/branch_json.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crdt/block.h"
#include "crdt/fault.h"
#include "crdt/out.h"
#include "crdt/transaction.h"
#include "crdt/types/text.h"
#include "crdt/types/xml.h"

namespace crdt {

namespace {

// Nested types recurse once per level, also through the markup of XML that holds
// other types; one count per thread bounds all of it, and with it the nesting of
// the Any built, which its users walk recursively too.
thread_local int type_depth = 0;

// Counts one nesting level for its scope. It faults before incrementing, so a guard that faults
// leaves the count unchanged, and its destructor, which never runs then, undoes nothing. If the
// limit were 3, the fourth nested branch would fault while type_depth is 3.
class DepthGuard {
 public:
  DepthGuard() {
    if (type_depth >= kMaxTypeDepth) fault("Shared types nest too deeply");
    ++type_depth;
  }
  ~DepthGuard() { --type_depth; }
  // A copy would decrement the count a second time for a single increment.
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

// Declared ahead because it and branch_to_any_at recurse into each other.
Any value_to_any(const Out& value, const ReadTxn& txn);

Any branch_to_any_at(BranchPtr branch, TypeKind as, const ReadTxn& txn) {
  DepthGuard guard;
  // The requested kind decides how the branch is read, not the kind it records; any other kind
  // reads as undefined.
  switch (as) {
    case TypeKind::kMap: {
      Any::Map entries;
      for (const auto& [key, item] : branch->map) {
        if (item->is_deleted()) continue;
        std::optional<Out> value = item->content.get_last();
        // An entry whose item yields no last value is written as null, so the key still appears.
        entries.insert_or_assign(*key, value ? value_to_any(*value, txn) : Any::null());
      }
      return Any::map(std::move(entries));
    }
    case TypeKind::kArray: {
      // Reads every live item whole: a string item yields one value per
      // character, fewer than its length in any offset kind.
      Any::Array elements;
      std::vector<Out> values;
      for (ItemPtr item = branch->start; item != nullptr; item = item->right) {
        if (!item->is_countable() || item->is_deleted()) continue;
        // values is reused across items; sizing it to item->len gives read room for the whole
        // item, and only the n values it reports are converted.
        values.assign(item->len, Out());
        uint32_t n = item->content.read(0, values);
        for (uint32_t i = 0; i < n; ++i) elements.push_back(value_to_any(values[i], txn));
      }
      return Any::array(std::move(elements));
    }
    case TypeKind::kText:
      // A text reads as its plain string through TextRef.
      return Any::string(TextRef(branch).get_string(txn));
    default:
      return Any::undefined();
  }
}

// The text of an XML reference: its markup, or for a text its formatted content.
std::string xml_string(const Out& value, const ReadTxn& txn) {
  // Callers pass only XML kinds, so the remaining case is XML text, whose formatted content is
  // read from the branch's first item.
  switch (value.kind()) {
    case Out::Kind::kXmlElement:
      return XmlElementRef(value.as_branch()).get_string(txn);
    case Out::Kind::kXmlFragment:
      return XmlFragmentRef(value.as_branch()).get_string(txn);
    default:
      return XmlTextRef::get_string_fragment(value.as_branch()->start);
  }
}

Any value_to_any(const Out& value, const ReadTxn& txn) {
  // The nested kinds recurse with the kind fixed by the value itself; XML becomes its string, and
  // a subdocument becomes a map holding only its guid.
  switch (value.kind()) {
    case Out::Kind::kAny:
      return *value.as_any();
    case Out::Kind::kText:
      return branch_to_any_at(value.as_branch(), TypeKind::kText, txn);
    case Out::Kind::kArray:
      return branch_to_any_at(value.as_branch(), TypeKind::kArray, txn);
    case Out::Kind::kMap:
      return branch_to_any_at(value.as_branch(), TypeKind::kMap, txn);
    case Out::Kind::kXmlElement:
    case Out::Kind::kXmlFragment:
    case Out::Kind::kXmlText:
      return Any::string(xml_string(value, txn));
    case Out::Kind::kSubDoc:
      return Any(Any::Map{{"guid", Any(*value.as_doc()->guid())}});
    case Out::Kind::kUndefined:
      break;
  }
  return Any::undefined();
}

// Declared ahead because it and branch_to_json_value_at recurse into each other.
nlohmann::json value_to_json_value(const Out& value, const ReadTxn& txn);

// branch_to_any_at and value_to_any again, writing JSON values in place of Any
// values; both walks share the depth count.
nlohmann::json branch_to_json_value_at(BranchPtr branch, TypeKind as, const ReadTxn& txn) {
  DepthGuard guard;
  switch (as) {
    case TypeKind::kMap: {
      nlohmann::json entries = nlohmann::json::object();
      for (const auto& [key, item] : branch->map) {
        if (item->is_deleted()) continue;
        std::optional<Out> value = item->content.get_last();
        entries[*key] = value ? value_to_json_value(*value, txn) : nlohmann::json(nullptr);
      }
      return entries;
    }
    case TypeKind::kArray: {
      nlohmann::json elements = nlohmann::json::array();
      std::vector<Out> values;
      for (ItemPtr item = branch->start; item != nullptr; item = item->right) {
        if (!item->is_countable() || item->is_deleted()) continue;
        values.assign(item->len, Out());
        uint32_t n = item->content.read(0, values);
        for (uint32_t i = 0; i < n; ++i) elements.push_back(value_to_json_value(values[i], txn));
      }
      return elements;
    }
    case TypeKind::kText:
      return TextRef(branch).get_string(txn);
    default:
      // Where the Any walk gives undefined, this walk gives JSON null, as JSON has no undefined.
      return nullptr;
  }
}

nlohmann::json value_to_json_value(const Out& value, const ReadTxn& txn) {
  switch (value.kind()) {
    case Out::Kind::kAny:
      return any_to_json_value(*value.as_any());
    case Out::Kind::kText:
      return branch_to_json_value_at(value.as_branch(), TypeKind::kText, txn);
    case Out::Kind::kArray:
      return branch_to_json_value_at(value.as_branch(), TypeKind::kArray, txn);
    case Out::Kind::kMap:
      return branch_to_json_value_at(value.as_branch(), TypeKind::kMap, txn);
    case Out::Kind::kXmlElement:
    case Out::Kind::kXmlFragment:
    case Out::Kind::kXmlText:
      return xml_string(value, txn);
    case Out::Kind::kSubDoc:
      return nlohmann::json{{"guid", *value.as_doc()->guid()}};
    case Out::Kind::kUndefined:
      break;
  }
  // An undefined value becomes JSON null.
  return nullptr;
}

// branch_to_json_value_at and value_to_json_value again, with the same depth count,
// building nothing but the markup of XML. Only an item holding a nested type leads
// deeper, so no other content is read.
void check_value_depth(const Out& value, const ReadTxn& txn);

// Takes one depth level per branch, like the building walks. A text's branch adds its level but
// descends no further here. Map entries and array items lead deeper only when live and holding a
// branch.
void check_depth_at(BranchPtr branch, TypeKind as, const ReadTxn& txn) {
  DepthGuard guard;
  const auto check_item = [&](ItemPtr item) {
    if (BranchPtr nested = item->content.as_branch(); nested != nullptr && !item->is_deleted()) {
      // The nested branch goes through check_value_depth, which dispatches on its Out kind as
      // value_to_json_value does.
      check_value_depth(Out::from_branch(nested), txn);
    }
  };
  switch (as) {
    case TypeKind::kMap:
      for (const auto& [key, item] : branch->map) check_item(item);
      return;
    case TypeKind::kArray:
      for (ItemPtr item = branch->start; item != nullptr; item = item->right) check_item(item);
      return;
    default:
      return;
  }
}

void check_value_depth(const Out& value, const ReadTxn& txn) {
  switch (value.kind()) {
    case Out::Kind::kText:
      return check_depth_at(value.as_branch(), TypeKind::kText, txn);
    case Out::Kind::kArray:
      return check_depth_at(value.as_branch(), TypeKind::kArray, txn);
    case Out::Kind::kMap:
      return check_depth_at(value.as_branch(), TypeKind::kMap, txn);
    case Out::Kind::kXmlElement:
    case Out::Kind::kXmlFragment:
    case Out::Kind::kXmlText:
      // The markup is built and dropped: building it is what descends into any types the XML
      // holds, so a depth fault there surfaces here too.
      xml_string(value, txn);
      return;
    // These kinds hold no shared types to descend into.
    case Out::Kind::kAny:
    case Out::Kind::kSubDoc:
    case Out::Kind::kUndefined:
      return;
  }
}

}  // namespace

Any Out::to_json(const ReadTxn& txn) const { return value_to_any(*this, txn); }

// Arrays and maps go through the Any conversion, so they share its depth limit; a subdocument uses
// the document's own string form.
std::string Out::to_string(const ReadTxn& txn) const {
  switch (kind_) {
    case Kind::kAny:
      return as_any()->to_string();
    case Kind::kText:
      return TextRef(as_branch()).get_string(txn);
    case Kind::kArray:
    case Kind::kMap:
      return to_json(txn).to_string();
    case Kind::kXmlElement:
    case Kind::kXmlFragment:
    case Kind::kXmlText:
      return xml_string(*this, txn);
    case Kind::kSubDoc:
      return as_doc()->to_string();
    case Kind::kUndefined:
      break;
  }
  // An undefined value gives the empty string.
  return std::string();
}

// The thread-local count is not reset here, so a call made during another conversion on the same
// thread counts from the depth already reached.
Any branch_to_any(BranchPtr branch, TypeKind as, const ReadTxn& txn) {
  return branch_to_any_at(branch, as, txn);
}

nlohmann::json branch_to_json_value(BranchPtr branch, TypeKind as, const ReadTxn& txn) {
  return branch_to_json_value_at(branch, as, txn);
}

void check_json_depth(BranchPtr branch, TypeKind as, const ReadTxn& txn) { check_depth_at(branch, as, txn); }

nlohmann::json out_to_json_value(const Out& value, const ReadTxn& txn) { return value_to_json_value(value, txn); }

// Skips deleted entries as the map conversion does. The pointer passed to visit refers to a local
// optional, so it is valid only during that call.
void visit_map_entries(BranchPtr branch, const std::function<void(std::string_view key, const Out* value)>& visit) {
  for (const auto& [key, item] : branch->map) {
    if (item->is_deleted()) continue;
    const std::optional<Out> value = item->content.get_last();
    visit(*key, value ? &*value : nullptr);
  }
}

}  // namespace crdt
