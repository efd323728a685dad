// The report of one item (a workspace, a document) that failed inside an operation
// that goes on: its id and the error's own message, without the chain of causes.

#ifndef OSTREL_STORAGE_OPS_ITEM_WARNING_H_
#define OSTREL_STORAGE_OPS_ITEM_WARNING_H_

#include <string_view>

#include <nlohmann/json.hpp>

#include "crdt/fault.h"
#include "support/error.h"

namespace ostrel::storage {

// {"error": message, id_key: id}, e.g. id_key "workspaceId" or "documentId".
nlohmann::json item_warning(std::string_view id_key, std::string_view id, const Error& error);

// Runs the work of one item in a loop. Stored content can make the engine fault while
// a document loads or renders; that is this item's error, as a decoding error is, and
// the loop goes on with the others.
template <class Work>
auto item_result(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const crdt::Fault& fault) {
    return fail(fault.what());
  }
}

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_OPS_ITEM_WARNING_H_
