/*
 * Reports once per test process whether a running desktop application blocks writes.
 */
#include "testlib/desktop_app_gate.h"

#include <algorithm>
#include <vector>

#include "storage/db/desktop_app.h"
#include "storage/process_list.h"

namespace ostrel::testlib {

std::optional<std::string> desktop_app_blocks_writes() {
  // The function-local static runs the lambda once; a process list that cannot be read counts as
  // not blocking.
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    const auto names = storage::system_process_lister()();
    if (!names || std::ranges::none_of(*names, storage::is_ostrel_process_name)) return std::nullopt;
    return "Ostrel is running on this machine; the write tests need it closed";
  }();
  return reason;
}

}  // namespace ostrel::testlib
