/*
 * Loads the primary modes from the docProperties document through a row cache keyed by the
 * database file name. They are rebuilt only when that document's stored rows differ from the kept
 * ones.
 */
#include "storage/cache/modes_cache.h"

#include <string>

#include "storage/docs/doc_rows.h"
#include "storage/docs/load_doc.h"

namespace ostrel::storage {

Result<std::shared_ptr<const PrimaryModes>> load_primary_modes(ModesCache& cache, sqlite::Connection& connection) {
  auto rows = read_doc_rows(connection, kDocPropertiesId);
  if (!rows) return std::unexpected(rows.error());
  return cache.get(connection.file_name(), std::move(*rows),
                   [](const DocRows& stored) -> Result<std::shared_ptr<const PrimaryModes>> {
                     // Runs only on a cache miss, and a build failure is returned without being
                     // kept.
                     auto properties = build_doc(kDocPropertiesId, stored);
                     if (!properties) return std::unexpected(properties.error());
                     return std::make_shared<const PrimaryModes>(*properties);
                   });
}

}  // namespace ostrel::storage
