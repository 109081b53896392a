// zuLeftDetector, the left/removed-object detector: raises the left-object and removed-object
// events in the host's zones. It has no clear step. The engine instance creates it into its
// slot, binds it to the instance data at every video format and releases it with the instance.
// Its per-frame step does nothing yet.
#ifndef ZU_ENGINE_ZULEFTDETECTOR_H
#define ZU_ENGINE_ZULEFTDETECTOR_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuLeftDetector {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuLeftDetector_Create(zuLeftDetector** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuLeftDetector_Release(zuLeftDetector** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuLeftDetector_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuLeftDetector_SetVideoFormat(zuLeftDetector* module, zuAllData* allData);
// The per-frame step. -2 for a null module.
zuEngineResult zuLeftDetector_Process(zuLeftDetector* module);

// Scalar properties 2514, 2515 and 2518 (float cells of seconds kept as integers), 2517, 2527,
// 2528, and 2529 and 2530 (int-typed cells that carry the 4 bytes of a float). 1; -6 for another
// id; -2 for a null module or cell, or a module not bound to the instance data; -1 for a float
// cell that does not fit its integer field (the field keeps its value).
zuEngineResult zuLeftDetector_SetProperty(zuLeftDetector* module, int id, const void* cell);
zuEngineResult zuLeftDetector_GetProperty(zuLeftDetector* module, int id, void* cell);

// Collection properties 2523 (zuZoneProperty.h): the host's zones are kept in the settings block.
zuEngineResult zuLeftDetector_CollectionProperty_GetElement(zuLeftDetector* module, int id, int key, void* element);
zuEngineResult zuLeftDetector_CollectionProperty_SetElement(zuLeftDetector* module, int id, int key,
                                                const void* element);
zuEngineResult zuLeftDetector_CollectionProperty_GetKeys(zuLeftDetector* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuLeftDetector_CollectionProperty_DeleteKey(zuLeftDetector* module, int id, int key);
zuEngineResult zuLeftDetector_CollectionProperty_ClearKeys(zuLeftDetector* module, int id);
zuEngineResult zuLeftDetector_CollectionProperty_GetSize(zuLeftDetector* module, int id, int* size);

#endif  // ZU_ENGINE_ZULEFTDETECTOR_H
