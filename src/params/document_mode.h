// The primary mode of a document: a page of blocks or a wideboard canvas. The tool
// parameters decode it and storage writes its wire name; neither checks a text again.

#ifndef OSTREL_PARAMS_DOCUMENT_MODE_H_
#define OSTREL_PARAMS_DOCUMENT_MODE_H_

#include "params/wire_format.h"

namespace ostrel {

enum class Mode { kPage, kWideboard };

template <>
struct WireFormat<Mode> {
  static constexpr auto type = enumeration<Mode>("Mode", "ostrel_local_mcp::server::Mode", {"page", "wideboard"});
};

}  // namespace ostrel

#endif  // OSTREL_PARAMS_DOCUMENT_MODE_H_
