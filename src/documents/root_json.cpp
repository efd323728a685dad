#include "documents/root_json.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "crdt/doc.h"
#include "crdt/fault.h"
#include "crdt/transaction.h"
#include "crdt/types/branch_json.h"
#include "crdt/types/map.h"
#include "support/json_writer.h"

namespace ostrel::documents {

Result<nlohmann::json> root_json(const crdt::Doc& doc, std::string_view name) {
  const crdt::Transaction txn = doc.transact();
  const crdt::BranchPtr root = txn.store().get_root_type(name);
  if (root == nullptr) return fail("Missing Yjs map: " + std::string(name));
  // Stored content decides how deep shared types nest; the conversion refuses
  // depths it cannot walk, and that is this document's error, not a crash.
  try {
    return crdt::branch_to_json_value(root, crdt::TypeKind::kMap, txn);
  } catch (const crdt::Fault& fault) {
    return fail(fault.what());
  }
}

namespace {

// Maps nest only a few levels in the documents the app writes; below this many the
// rest of a value is converted whole, under the engine's own depth limit.
constexpr int kStreamedMapDepth = 8;
constexpr size_t kPieceBytes = 1 << 16;

class TextWriter {
 public:
  TextWriter(const crdt::ReadTxn& txn, const JsonTextSink& sink) : txn_(txn), sink_(sink) {}

  // The map's members in key order, as the writer orders an object's. A live entry
  // that holds no value reads as none, and is written as null.
  bool write_map(crdt::BranchPtr map, int depth) {
    std::vector<std::string_view> keys;
    crdt::visit_map_entries(map, [&](std::string_view key, const crdt::Out*) { keys.push_back(key); });
    std::ranges::sort(keys);
    const crdt::MapRef entries(map);
    text_ += '{';
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) text_ += ',';
      append_json_string(text_, keys[i]);
      text_ += ':';
      if (!write_value(entries.get(txn_, keys[i]), depth)) return false;
    }
    text_ += '}';
    return text_.size() < kPieceBytes || flush();
  }

  bool flush() {
    const bool more = sink_(text_);
    text_.clear();
    return more;
  }

 private:
  bool write_value(const std::optional<crdt::Out>& value, int depth) {
    if (value && value->kind() == crdt::Out::Kind::kMap && depth < kStreamedMapDepth) {
      return write_map(value->as_branch(), depth + 1);
    }
    text_ += write_json(value ? crdt::out_to_json_value(*value, txn_) : nlohmann::json(nullptr));
    return text_.size() < kPieceBytes || flush();
  }

  const crdt::ReadTxn& txn_;
  const JsonTextSink& sink_;
  std::string text_;
};

}  // namespace

Result<bool> write_root_json(const crdt::Doc& doc, std::string_view name, const JsonTextSink& sink) {
  const crdt::Transaction txn = doc.transact();
  const crdt::BranchPtr root = txn.store().get_root_type(name);
  if (root == nullptr) return fail("Missing Yjs map: " + std::string(name));
  try {
    TextWriter writer(txn, sink);
    return writer.write_map(root, 1) && writer.flush();
  } catch (const crdt::Fault& fault) {
    return fail(fault.what());
  }
}

}  // namespace ostrel::documents
