// zuIntrusionDetector, the intrusion detector: raises an event when an object enters one of the
// host's intrusion zones. The engine instance creates it into its slot, binds it to the instance
// data at every video format and releases it with the instance. Its per-frame step does nothing
// yet.
#ifndef ZU_ENGINE_ZUINTRUSIONDETECTOR_H
#define ZU_ENGINE_ZUINTRUSIONDETECTOR_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuIntrusionDetector {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuIntrusionDetector_Create(zuIntrusionDetector** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuIntrusionDetector_Release(zuIntrusionDetector** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuIntrusionDetector_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuIntrusionDetector_SetVideoFormat(zuIntrusionDetector* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuIntrusionDetector_Clear(zuIntrusionDetector* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuIntrusionDetector_Process(zuIntrusionDetector* module);

// Scalar properties 1203 (a float cell of the minimum inside percentage, kept as an integer; a
// value above 100 is ignored with result 1), 1204 and 1205. 1; -6 for another id; -2 for a null
// module or cell, or a module not bound to the instance data; -1 for a float cell that does not
// fit its integer field (the field keeps its value).
zuEngineResult zuIntrusionDetector_SetProperty(zuIntrusionDetector* module, int id,
                                               const void* cell);
zuEngineResult zuIntrusionDetector_GetProperty(zuIntrusionDetector* module, int id, void* cell);

// Collection properties 1201 and 1202 (zuZoneProperty.h): the host's zones are kept in the settings block.
zuEngineResult zuIntrusionDetector_CollectionProperty_GetElement(zuIntrusionDetector* module, int id, int key, void* element);
zuEngineResult zuIntrusionDetector_CollectionProperty_SetElement(zuIntrusionDetector* module, int id, int key,
                                                const void* element);
zuEngineResult zuIntrusionDetector_CollectionProperty_GetKeys(zuIntrusionDetector* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuIntrusionDetector_CollectionProperty_DeleteKey(zuIntrusionDetector* module, int id, int key);
zuEngineResult zuIntrusionDetector_CollectionProperty_ClearKeys(zuIntrusionDetector* module, int id);
zuEngineResult zuIntrusionDetector_CollectionProperty_GetSize(zuIntrusionDetector* module, int id, int* size);

#endif  // ZU_ENGINE_ZUINTRUSIONDETECTOR_H
