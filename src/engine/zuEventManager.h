// zuEventManager, the event manager: keeps the events the detectors raise, keyed by type, object
// and zone, and reports them. The engine instance creates it into its slot, binds it to the
// instance data at every video format and releases it with the instance. Its per-frame step does
// nothing yet.
#ifndef ZU_ENGINE_ZUEVENTMANAGER_H
#define ZU_ENGINE_ZUEVENTMANAGER_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;
struct zuEngine;

struct zuEventManager {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuEventManager_Create(zuEventManager** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuEventManager_Release(zuEventManager** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuEventManager_SetDefaults(zuInputData* settings);
// Binds the manager to the instance data and the instance. -2 for a null argument.
zuEngineResult zuEventManager_SetVideoFormat(zuEventManager* module, zuAllData* allData,
                                             zuEngine* engine);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuEventManager_Clear(zuEventManager* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuEventManager_Process(zuEventManager* module);

#endif  // ZU_ENGINE_ZUEVENTMANAGER_H
