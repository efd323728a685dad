// Free curves: connectors between two absolute canvas points, bound to no shape,
// stored as native "connector" elements in the curved routing.

#ifndef OSTREL_DRAWING_FREE_CURVE_H_
#define OSTREL_DRAWING_FREE_CURVE_H_

#include <nlohmann/json.hpp>

#include "params/canvas_params.h"
#include "params/drawing_params.h"

namespace ostrel::drawing {

// The curve as a connector between the placeholder ends "curve-source" and
// "curve-target" (never stored), in the curve routing, with the curve's label, arrows
// and stroke colour; what the edit validation checks it as.
Edge curve_edge(const Curve& curve);

// The connector element properties of curve: those of its connector model, with
// "source" and "target" replaced by {"position": [x, y]} in canvas coordinates,
// "strokeWidth" as a float (2 by default) and, when given, the label colour.
// REQUIRES: curve passed the edit validation.
nlohmann::json curve_props(const Curve& curve);

}  // namespace ostrel::drawing

#endif  // OSTREL_DRAWING_FREE_CURVE_H_
