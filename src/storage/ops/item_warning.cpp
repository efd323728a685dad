/*
 * Builds the JSON warning for one failed item, keyed by the caller's id name.
 */
#include "storage/ops/item_warning.h"

#include <string>

namespace ostrel::storage {

nlohmann::json item_warning(std::string_view id_key, std::string_view id, const Error& error) {
  return nlohmann::json{{"error", error.message()}, {std::string(id_key), id}};
}

}  // namespace ostrel::storage
