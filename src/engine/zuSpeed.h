// zuSpeed, the speed detector: raises an event when an object stops in one of the host's speed
// zones. The engine instance creates it into its slot, binds it to the instance data at every
// video format and releases it with the instance. Its per-frame step does nothing yet.
#ifndef ZU_ENGINE_ZUSPEED_H
#define ZU_ENGINE_ZUSPEED_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuSpeed {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuSpeed_Create(zuSpeed** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuSpeed_Release(zuSpeed** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuSpeed_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuSpeed_SetVideoFormat(zuSpeed* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuSpeed_Clear(zuSpeed* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuSpeed_Process(zuSpeed* module);

// Scalar properties 2200. 1; -6 for another id; -2 for a null module or cell, or a module not
// bound to the instance data; -1 for a float cell that does not fit its integer field (the field
// keeps its value).
zuEngineResult zuSpeed_SetProperty(zuSpeed* module, int id, const void* cell);
zuEngineResult zuSpeed_GetProperty(zuSpeed* module, int id, void* cell);

// Collection properties 2201 (zuZoneProperty.h): the host's zones are kept in the settings block.
zuEngineResult zuSpeed_CollectionProperty_GetElement(zuSpeed* module, int id, int key, void* element);
zuEngineResult zuSpeed_CollectionProperty_SetElement(zuSpeed* module, int id, int key,
                                                const void* element);
zuEngineResult zuSpeed_CollectionProperty_GetKeys(zuSpeed* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuSpeed_CollectionProperty_DeleteKey(zuSpeed* module, int id, int key);
zuEngineResult zuSpeed_CollectionProperty_ClearKeys(zuSpeed* module, int id);
zuEngineResult zuSpeed_CollectionProperty_GetSize(zuSpeed* module, int id, int* size);

#endif  // ZU_ENGINE_ZUSPEED_H
