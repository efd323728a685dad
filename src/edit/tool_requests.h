// The pen and media tools' requests turned into the common canvas edit, which then
// takes the same road as every other canvas change.

#ifndef OSTREL_EDIT_TOOL_REQUESTS_H_
#define OSTREL_EDIT_TOOL_REQUESTS_H_

#include "params/canvas_params.h"
#include "params/drawing_params.h"
#include "params/media_params.h"

namespace ostrel::edit {

// An edit carrying the pen request's strokes and nothing else: no other object, no
// deletion, confirmDelete false.
EditCanvas into_edit(DrawPen pen);

// An edit carrying the request's media and nothing else: no other object, no
// deletion, confirmDelete false. Checks nothing.
EditCanvas into_edit(ImportMedia request);

}  // namespace ostrel::edit

#endif  // OSTREL_EDIT_TOOL_REQUESTS_H_
