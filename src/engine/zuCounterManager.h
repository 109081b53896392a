// zuCounterManager, the counting lines: counts the objects that cross the host's lines and
// raises the counting events. The engine instance creates it into its slot, binds it to the
// instance data at every video format and releases it with the instance. Its per-frame step does
// nothing yet.
#ifndef ZU_ENGINE_ZUCOUNTERMANAGER_H
#define ZU_ENGINE_ZUCOUNTERMANAGER_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuCollection;

struct zuCounterManager {
  zuAllData* allData;     // the instance data, bound at set-video-format
  zuCollection* results;  // result records the host restored, by zone key; null until then
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuCounterManager_Create(zuCounterManager** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuCounterManager_Release(zuCounterManager** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuCounterManager_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuCounterManager_SetVideoFormat(zuCounterManager* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuCounterManager_Clear(zuCounterManager* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuCounterManager_Process(zuCounterManager* module);

// Scalar properties 1332 (counting on). 1; -6 for another id; -2 for a null module or cell, or a
// module not bound to the instance data; -1 for a float cell that does not fit its integer field
// (the field keeps its value).
zuEngineResult zuCounterManager_SetProperty(zuCounterManager* module, int id, const void* cell);
zuEngineResult zuCounterManager_GetProperty(zuCounterManager* module, int id, void* cell);

// Collection properties 1310 and 1311 (zuZoneProperty.h): the host's zones are kept in the settings block.
zuEngineResult zuCounterManager_CollectionProperty_GetElement(zuCounterManager* module, int id, int key, void* element);
zuEngineResult zuCounterManager_CollectionProperty_SetElement(zuCounterManager* module, int id, int key,
                                                const void* element);
zuEngineResult zuCounterManager_CollectionProperty_GetKeys(zuCounterManager* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuCounterManager_CollectionProperty_DeleteKey(zuCounterManager* module, int id, int key);
zuEngineResult zuCounterManager_CollectionProperty_ClearKeys(zuCounterManager* module, int id);
zuEngineResult zuCounterManager_CollectionProperty_GetSize(zuCounterManager* module, int id, int* size);

#endif  // ZU_ENGINE_ZUCOUNTERMANAGER_H
