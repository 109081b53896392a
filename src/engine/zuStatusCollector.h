// zuStatusCollector, the status collector: gathers the engine's status for the status indicator
// and the diagnostic images. It has no settings. The engine instance creates it into its slot,
// binds it to the instance data at every video format and releases it with the instance. Its
// per-frame step does nothing yet.
#ifndef ZU_ENGINE_ZUSTATUSCOLLECTOR_H
#define ZU_ENGINE_ZUSTATUSCOLLECTOR_H

#include "zuEngineResult.h"

struct zuAllData;

struct zuStatusCollector {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuStatusCollector_Create(zuStatusCollector** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuStatusCollector_Release(zuStatusCollector** slot);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuStatusCollector_SetVideoFormat(zuStatusCollector* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuStatusCollector_Clear(zuStatusCollector* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuStatusCollector_Process(zuStatusCollector* module);

#endif  // ZU_ENGINE_ZUSTATUSCOLLECTOR_H
