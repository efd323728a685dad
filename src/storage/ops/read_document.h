// Reading a document: a window of the Markdown of an active document of a workspace,
// counted in Unicode scalar values, with its title, mode and rendering warnings.

#ifndef OSTREL_STORAGE_OPS_READ_DOCUMENT_H_
#define OSTREL_STORAGE_OPS_READ_DOCUMENT_H_

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace ostrel {

class ReadWeighing;
class Storage;

namespace storage {

// Storage::read_document over the handle's kept registries, modes and renderings.
Result<nlohmann::json> read_document(const Storage& storage, std::string_view workspace_id,
                                     std::string_view document_id, uint64_t offset, uint64_t max_chars,
                                     ReadWeighing* weighing);

}  // namespace storage
}  // namespace ostrel

#endif  // OSTREL_STORAGE_OPS_READ_DOCUMENT_H_
