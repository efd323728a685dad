// Whether the Ostrel desktop application is running. Writes are made offline only,
// because a running application would not learn of them.

#ifndef OSTREL_STORAGE_DB_DESKTOP_APP_H_
#define OSTREL_STORAGE_DB_DESKTOP_APP_H_

#include <string_view>

#include "storage/process_list.h"
#include "support/error.h"

namespace ostrel::storage {

// True when a process name (raw bytes) is the application's: "ostrel", "ostrel.exe"
// or a name beginning "ostrel helper", ASCII letters compared without case.
bool is_ostrel_process_name(std::string_view raw_name);

// Fails with the quit message when a listed process is the application, and with the
// lister's error when the list cannot be read. Storage handles carry their lister
// (the system's unless replaced).
Result<void> ensure_ostrel_closed(const ProcessLister& lister);

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_DB_DESKTOP_APP_H_
