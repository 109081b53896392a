// zuCTDManager, the camera-tamper detector: raises the camera-tamper event when the view is
// covered, moved or defocused. The engine instance creates it into its slot, binds it to the
// instance data at every video format and releases it with the instance. Its per-frame step does
// nothing yet.
#ifndef ZU_ENGINE_ZUCTDMANAGER_H
#define ZU_ENGINE_ZUCTDMANAGER_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuCTDManager {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuCTDManager_Create(zuCTDManager** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuCTDManager_Release(zuCTDManager** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuCTDManager_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuCTDManager_SetVideoFormat(zuCTDManager* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuCTDManager_Clear(zuCTDManager* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuCTDManager_Process(zuCTDManager* module);
// Whether the detector reported tampering in this frame (*tampered, 0 while the detector does not run yet).
// 1; -2 for a null module or out.
zuEngineResult zuCTDManager_IsTampered(zuCTDManager* module, int* tampered);


// Scalar properties 128, 129, 130 and 133 (float cells over integer fields for the last three) and
// 134. 1; -6 for another id; -2 for a null module or cell, or a module not bound to the instance
// data; -1 for a float cell that does not fit its integer field (the field keeps its value).
zuEngineResult zuCTDManager_SetProperty(zuCTDManager* module, int id, const void* cell,
                                        void* unused);
zuEngineResult zuCTDManager_GetProperty(zuCTDManager* module, int id, void* cell, int zero);

#endif  // ZU_ENGINE_ZUCTDMANAGER_H
