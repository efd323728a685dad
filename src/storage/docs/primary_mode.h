// The primary mode of a document ("page" or "wideboard"), read from the
// "db$docProperties" document, which holds one root map per document id.

#ifndef OSTREL_STORAGE_DOCS_PRIMARY_MODE_H_
#define OSTREL_STORAGE_DOCS_PRIMARY_MODE_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "crdt/doc.h"

namespace ostrel::storage {

// The id of the document that holds every document's properties.
inline constexpr std::string_view kDocPropertiesId = "db$docProperties";

// The text form of "primaryMode" in the root map named doc_id of properties, as
// stored (never checked); "page" when the document, the map or the key is missing.
// REQUIRES: the calling thread holds no transaction on properties.
std::string primary_mode(const std::optional<crdt::Doc>& properties, std::string_view doc_id);

// Every document's primary mode from one state of the properties document, worked
// out once so that many calls can share it without keeping the document.
class PrimaryModes {
 public:
  // REQUIRES: the calling thread holds no transaction on properties.
  explicit PrimaryModes(const std::optional<crdt::Doc>& properties);

  // primary_mode(properties, doc_id) of the properties it was built from.
  std::string of(std::string_view doc_id) const;

 private:
  std::map<std::string, std::string, std::less<>> modes_;  // by root name
};

}  // namespace ostrel::storage

#endif  // OSTREL_STORAGE_DOCS_PRIMARY_MODE_H_
