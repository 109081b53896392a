// zuFallManager, the fall manager: detects falls, running and abnormal motion of persons and
// writes the objects' pose. The engine instance creates it into its slot, binds it to the
// instance data at every video format and releases it with the instance. Its per-frame step does
// nothing yet.
#ifndef ZU_ENGINE_FALLDETECTION_ZUFALLMANAGER_H
#define ZU_ENGINE_FALLDETECTION_ZUFALLMANAGER_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuFallManager {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuFallManager_Create(zuFallManager** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuFallManager_Release(zuFallManager** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuFallManager_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuFallManager_SetVideoFormat(zuFallManager* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuFallManager_Clear(zuFallManager* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuFallManager_Process(zuFallManager* module);

// Scalar properties 1100-1104, 1114, 1115 and 1117; 1101, 1103 and 1104 are float cells over
// integer fields. 1; -6 for another id; -2 for a null module or cell, or a module not bound to the
// instance data; -1 for a float cell that does not fit its integer field (the field keeps its
// value).
zuEngineResult zuFallManager_SetProperty(zuFallManager* module, int id, const void* cell);
zuEngineResult zuFallManager_GetProperty(zuFallManager* module, int id, void* cell);

#endif  // ZU_ENGINE_FALLDETECTION_ZUFALLMANAGER_H
