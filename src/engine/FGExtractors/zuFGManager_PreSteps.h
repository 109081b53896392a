// The foreground manager's two optional pre-steps, run before the active extractor:
// - the sudden-brightening detector (setting 159): notices that, in a dark scene, a large area
//   became bright from one frame to the next (headlights, a lamp switched on) and starts a
//   countdown of 60 frames during which the histogram extractor keeps foreground only in the
//   blocks that changed recently;
// - the object-size estimation (setting 476): measures the largest changing region of each frame
//   with changes over the last 1000 such frames and sets the minimum and maximum object width and
//   height settings (421 to 424) from them.
// Both keep their small images in the per-frame storage (made zeroed on first request), the
// brightening state in two words of the storage and the size ring in the common data.
#ifndef ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_PRESTEPS_H
#define ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_PRESTEPS_H

#include "FGExtractors/zuFGManager.h"
#include "zuEngineResult.h"

// Both return 1 whatever happened inside (a manager without binding or storage does nothing).
zuEngineResult zuFGManager_CheckBrightening(zuFGManager* manager);
zuEngineResult zuFGManager_EstimateObjectSize(zuFGManager* manager);

#endif  // ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_PRESTEPS_H
