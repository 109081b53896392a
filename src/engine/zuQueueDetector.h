// zuQueueDetector, the queue detector: watches the host's queue zones and raises the queue
// events. It keeps its own settings in its record. It has no clear step. The engine instance
// creates it into its slot, binds it to the instance data at every video format and releases it
// with the instance. Its per-frame step does nothing yet.
#ifndef ZU_ENGINE_ZUQUEUEDETECTOR_H
#define ZU_ENGINE_ZUQUEUEDETECTOR_H

#include <cstdint>

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuQueueDetector {
  zuAllData* allData;  // the instance data, bound at set-video-format
  int32_t enabled;     // property 1801, kept here rather than in the settings block
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuQueueDetector_Create(zuQueueDetector** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuQueueDetector_Release(zuQueueDetector** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuQueueDetector_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuQueueDetector_SetVideoFormat(zuQueueDetector* module, zuAllData* allData);
// The per-frame step. -2 for a null module.
zuEngineResult zuQueueDetector_Process(zuQueueDetector* module);

// Scalar property 1801 (queue detection on), held by the detector itself. 1; -6 for another
// id; -2 for a null module or cell.
zuEngineResult zuQueueDetector_SetProperty(zuQueueDetector* module, int id, const void* cell);
zuEngineResult zuQueueDetector_GetProperty(zuQueueDetector* module, int id, void* cell);

// Collection properties 1802 and 1803 (zuZoneProperty.h): the host's zones are kept in the settings block.
zuEngineResult zuQueueDetector_CollectionProperty_GetElement(zuQueueDetector* module, int id, int key, void* element);
zuEngineResult zuQueueDetector_CollectionProperty_SetElement(zuQueueDetector* module, int id, int key,
                                                const void* element);
zuEngineResult zuQueueDetector_CollectionProperty_GetKeys(zuQueueDetector* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuQueueDetector_CollectionProperty_DeleteKey(zuQueueDetector* module, int id, int key);
zuEngineResult zuQueueDetector_CollectionProperty_ClearKeys(zuQueueDetector* module, int id);
zuEngineResult zuQueueDetector_CollectionProperty_GetSize(zuQueueDetector* module, int id, int* size);

#endif  // ZU_ENGINE_ZUQUEUEDETECTOR_H
