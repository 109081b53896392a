// The built-in three-band model of detector type 10.
//
// NOT SHIPPED: the sixteen lookup rows (100 pairs {edge, value} each) and the sixteen weights are
// model data that this source tree does not hold. The model below has the form of the trained one
// with no rows (rowCount 0), so type 10 answers count 0 on every image.
#include "zuObjDetectorLib/zuObjDetector.h"

const zuObjBandModel kZuObjBandModel = {nullptr, nullptr, 0};
