// The native elements of a canvas as the canvas read lists them: every live entry of
// the surface element map as stored, in layer order.

#ifndef OSTREL_CANVAS_ELEMENT_LISTING_H_
#define OSTREL_CANVAS_ELEMENT_LISTING_H_

#include <nlohmann/json.hpp>

#include "crdt/doc.h"
#include "support/error.h"

namespace ostrel::canvas {

// True when item a sorts before b: by "properties"."index" (the empty text when it
// is missing or not a string), then by "id", both compared as bytes.
bool element_order(const nlohmann::json& a, const nlohmann::json& b);

// The items {"id", "properties": the element map as JSON} of doc's surface elements,
// stably sorted by element_order. Fails with the errors of elements(), the
// conversion's error or "Invalid surface elements".
// REQUIRES: the calling thread holds no transaction on doc.
Result<nlohmann::json> element_listing(const crdt::Doc& doc);

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_ELEMENT_LISTING_H_
