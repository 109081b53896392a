// zuBlobManager, the blob manager: finds the frame's foreground blobs, fills the blob array and
// the blob label image of the common data. The engine instance creates it into its slot, binds
// it to the instance data at every video format and releases it with the instance. Its per-frame
// step does nothing yet.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUBLOBMANAGER_H
#define ZU_ENGINE_OBJECTDETECTION_ZUBLOBMANAGER_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuBlobManager {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuBlobManager_Create(zuBlobManager** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuBlobManager_Release(zuBlobManager** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuBlobManager_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuBlobManager_SetVideoFormat(zuBlobManager* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuBlobManager_Clear(zuBlobManager* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuBlobManager_Process(zuBlobManager* module);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUBLOBMANAGER_H
