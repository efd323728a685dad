// The media tool's request turned into the common canvas edit, which then takes the
// same road as every other canvas change.

#ifndef OSTREL_MEDIA_IMPORT_MEDIA_H_
#define OSTREL_MEDIA_IMPORT_MEDIA_H_

#include "params/canvas_params.h"
#include "params/media_params.h"

namespace ostrel::media {

// An edit carrying the request's media and nothing else: no other object, no
// deletion, confirmDelete false. Checks nothing.
EditCanvas into_edit(ImportMedia request);

}  // namespace ostrel::media

#endif  // OSTREL_MEDIA_IMPORT_MEDIA_H_
