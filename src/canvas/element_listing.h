// The native elements of a canvas as the canvas read lists them: every live entry of
// the surface element map as stored, in layer order, written as JSON text one element
// at a time, so that a large board is never held as a JSON tree beside its document.

#ifndef OSTREL_CANVAS_ELEMENT_LISTING_H_
#define OSTREL_CANVAS_ELEMENT_LISTING_H_

#include <cstddef>

#include "crdt/doc.h"
#include "support/error.h"
#include "support/text_chunks.h"

namespace ostrel::canvas {

// Appends the compact JSON array of the items {"id", "properties": the element as
// JSON} of doc's surface elements to out, sorted by the element's "index" (the empty
// text when the element is no map or holds no string there), then by id, both
// compared as bytes; returns how many items it wrote. Fails, writing nothing, with
// the errors of elements() or the conversion's error.
// REQUIRES: the calling thread holds no transaction on doc.
Result<size_t> write_element_listing(const crdt::Doc& doc, TextChunks& out);

}  // namespace ostrel::canvas

#endif  // OSTREL_CANVAS_ELEMENT_LISTING_H_
