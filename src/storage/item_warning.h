// The report of one item (a workspace, a document) that failed inside an operation
// that goes on: its id and the error's own message, without the chain of causes.

#ifndef OSTREL_STORAGE_ITEM_WARNING_H_
#define OSTREL_STORAGE_ITEM_WARNING_H_

#include <string_view>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace ostrel::storage {

// {"error": message, id_key: id}, e.g. id_key "workspaceId" or "documentId".
nlohmann::json item_warning(std::string_view id_key, std::string_view id, const Error& error);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_ITEM_WARNING_H_
