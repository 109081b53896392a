// zuActivityDetector, the activity detector: measures activity in the host's activity zones. The
// engine instance creates it into its slot, binds it to the instance data at every video format
// and releases it with the instance. Its per-frame step does nothing yet.
#ifndef ZU_ENGINE_ZUACTIVITYDETECTOR_H
#define ZU_ENGINE_ZUACTIVITYDETECTOR_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuActivityDetector {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuActivityDetector_Create(zuActivityDetector** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuActivityDetector_Release(zuActivityDetector** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuActivityDetector_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuActivityDetector_SetVideoFormat(zuActivityDetector* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuActivityDetector_Clear(zuActivityDetector* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuActivityDetector_Process(zuActivityDetector* module);

// Scalar properties 2100, 2101 and 2103 (their cells stored as they are; 2101 and 2103 read back
// as float cells of the stored integer), 2104, 2105 and 2110 (floats) and 2106-2109 and 2111
// (float cells over integer fields); 2102 is not served. 1; -6 for another id; -2 for a null
// module or cell, or a module not bound to the instance data; -1 for a float cell that does not
// fit its integer field (the field keeps its value).
zuEngineResult zuActivityDetector_SetProperty(zuActivityDetector* module, int id, const void* cell);
zuEngineResult zuActivityDetector_GetProperty(zuActivityDetector* module, int id, void* cell);

// Collection properties 2112 and 2114 (zuZoneProperty.h): the host's zones are kept in the settings block.
zuEngineResult zuActivityDetector_CollectionProperty_GetElement(zuActivityDetector* module, int id, int key, void* element);
zuEngineResult zuActivityDetector_CollectionProperty_SetElement(zuActivityDetector* module, int id, int key,
                                                const void* element);
zuEngineResult zuActivityDetector_CollectionProperty_GetKeys(zuActivityDetector* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuActivityDetector_CollectionProperty_DeleteKey(zuActivityDetector* module, int id, int key);
zuEngineResult zuActivityDetector_CollectionProperty_ClearKeys(zuActivityDetector* module, int id);
zuEngineResult zuActivityDetector_CollectionProperty_GetSize(zuActivityDetector* module, int id, int* size);

#endif  // ZU_ENGINE_ZUACTIVITYDETECTOR_H
