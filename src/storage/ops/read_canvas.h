// Reading a canvas: the surface elements of an active document that renders, as
// stored and in layer order, and its canvas blocks. Reads only.

#ifndef OSTREL_STORAGE_OPS_READ_CANVAS_H_
#define OSTREL_STORAGE_OPS_READ_CANVAS_H_

#include <string_view>

#include "support/error.h"
#include "support/json_writer.h"

namespace ostrel {

class ReadWeighing;
class Storage;

namespace storage {

// Storage::read_canvas over the handle's kept registries.
Result<JsonText> read_canvas(const Storage& storage, std::string_view workspace_id, std::string_view document_id,
                             ReadWeighing* weighing);

}  // namespace storage
}  // namespace ostrel

#endif  // OSTREL_STORAGE_OPS_READ_CANVAS_H_
