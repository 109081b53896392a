// zuWrongDirection, the wrong-direction detector: raises an event when an object moves against
// the direction of a host zone. It has no clear step. The engine instance creates it into its
// slot, binds it to the instance data at every video format and releases it with the instance.
// Its per-frame step does nothing yet.
#ifndef ZU_ENGINE_ZUWRONGDIRECTION_H
#define ZU_ENGINE_ZUWRONGDIRECTION_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuWrongDirection {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuWrongDirection_Create(zuWrongDirection** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuWrongDirection_Release(zuWrongDirection** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuWrongDirection_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuWrongDirection_SetVideoFormat(zuWrongDirection* module, zuAllData* allData);
// The per-frame step. -2 for a null module.
zuEngineResult zuWrongDirection_Process(zuWrongDirection* module);

// Scalar properties 530 and 534. 1; -6 for another id; -2 for a null module or cell, or a module
// not bound to the instance data; -1 for a float cell that does not fit its integer field (the
// field keeps its value).
zuEngineResult zuWrongDirection_SetProperty(zuWrongDirection* module, int id, const void* cell);
zuEngineResult zuWrongDirection_GetProperty(zuWrongDirection* module, int id, void* cell);

// Collection properties 535 (zuZoneProperty.h): the host's zones are kept in the settings block.
zuEngineResult zuWrongDirection_CollectionProperty_GetElement(zuWrongDirection* module, int id, int key, void* element);
zuEngineResult zuWrongDirection_CollectionProperty_SetElement(zuWrongDirection* module, int id, int key,
                                                const void* element);
zuEngineResult zuWrongDirection_CollectionProperty_GetKeys(zuWrongDirection* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuWrongDirection_CollectionProperty_DeleteKey(zuWrongDirection* module, int id, int key);
zuEngineResult zuWrongDirection_CollectionProperty_ClearKeys(zuWrongDirection* module, int id);
zuEngineResult zuWrongDirection_CollectionProperty_GetSize(zuWrongDirection* module, int id, int* size);

#endif  // ZU_ENGINE_ZUWRONGDIRECTION_H
