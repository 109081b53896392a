// zuTrackerManager, the tracker manager: follows the objects from frame to frame with the
// tracker type the settings select, and raises the track entered and exited events. The engine
// instance creates it into its slot, binds it to the instance data at every video format and
// releases it with the instance. Its per-frame step does nothing yet.
#ifndef ZU_ENGINE_TRACKERS_ZUTRACKERMANAGER_H
#define ZU_ENGINE_TRACKERS_ZUTRACKERMANAGER_H

#include <cstdint>

#include "zuEngineResult.h"
#include "zuImage.h"

struct zuAllData;
struct zuInputData;

struct zuTrackerManager {
  zuAllData* allData;  // the instance data, bound at set-video-format
  int32_t status;      // tracking state shown by the status indicator: 0, 1, 2 or another value
  ZuImage* gradientChangeMask;  // 8U; read by the validation manager's gradient-change check
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuTrackerManager_Create(zuTrackerManager** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuTrackerManager_Release(zuTrackerManager** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuTrackerManager_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuTrackerManager_SetVideoFormat(zuTrackerManager* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuTrackerManager_Clear(zuTrackerManager* module);
// Raises the track entered and exited events of the frame; run by the event manager while
// track events are switched on. Raises nothing yet. -2 for a null module.
zuEngineResult zuTrackerManager_ProcessEvents(zuTrackerManager* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuTrackerManager_Process(zuTrackerManager* module);

#endif  // ZU_ENGINE_TRACKERS_ZUTRACKERMANAGER_H
