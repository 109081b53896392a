// zuObjectManager, the object manager: turns the frame's blobs into objects and fills the object
// label image of the common data. The engine instance creates it into its slot, binds it to the
// instance data at every video format and releases it with the instance. Its per-frame step does
// nothing yet.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUOBJECTMANAGER_H
#define ZU_ENGINE_OBJECTDETECTION_ZUOBJECTMANAGER_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuObjectManager {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuObjectManager_Create(zuObjectManager** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuObjectManager_Release(zuObjectManager** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuObjectManager_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuObjectManager_SetVideoFormat(zuObjectManager* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuObjectManager_Clear(zuObjectManager* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuObjectManager_Process(zuObjectManager* module);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUOBJECTMANAGER_H
