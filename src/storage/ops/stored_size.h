// How much a read will decode, told before it decodes anything: the bytes of the
// stored rows of one document, or of every document of a workspace, counted by SQLite
// without reading the rows themselves.

#ifndef OSTREL_STORAGE_OPS_STORED_SIZE_H_
#define OSTREL_STORAGE_OPS_STORED_SIZE_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "support/error.h"

namespace ostrel {

class Storage;

namespace storage {

// Storage::stored_size.
Result<uint64_t> stored_size(const Storage& storage, std::string_view workspace_id,
                             std::optional<std::string_view> document_id);

}  // namespace storage
}  // namespace ostrel

#endif  // OSTREL_STORAGE_OPS_STORED_SIZE_H_
