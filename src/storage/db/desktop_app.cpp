/*
 * Refuses writes while the desktop application runs, by matching each name a process lister gives
 * against the application's names.
 */
#include "storage/db/desktop_app.h"

#include <string>

#include "support/utf8_text.h"

namespace ostrel::storage {

bool is_ostrel_process_name(std::string_view raw_name) {
  // Only ASCII A to Z are folded, so "OSTREL.EXE" and "Ostrel Helper (Renderer)" both match.
  std::string name = to_text_lossy(raw_name);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name == "ostrel" || name == "ostrel.exe" || name.starts_with("ostrel helper");
}

Result<void> ensure_ostrel_closed(const ProcessLister& lister) {
  auto names = lister();
  // A lister failure is passed on, so writing fails when the process list cannot be read.
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    if (is_ostrel_process_name(name)) {
      return fail(
          "Quit Ostrel Desktop before writing. Offline writes cannot notify its in-memory event channel; "
          "reopen Ostrel after changes.");
    }
  }
  return {};
}

}  // namespace ostrel::storage
