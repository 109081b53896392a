// zuMotionDetection, motion detection: measures motion over a grid and in the host's motion
// zones and raises the motion event. The engine instance creates it into its slot, binds it to
// the instance data at every video format and releases it with the instance. Its per-frame step
// does nothing yet.
#ifndef ZU_ENGINE_ZUMOTIONDETECTION_H
#define ZU_ENGINE_ZUMOTIONDETECTION_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuMotionDetection {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuMotionDetection_Create(zuMotionDetection** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuMotionDetection_Release(zuMotionDetection** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuMotionDetection_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuMotionDetection_SetVideoFormat(zuMotionDetection* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuMotionDetection_Clear(zuMotionDetection* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuMotionDetection_Process(zuMotionDetection* module);

// Scalar properties 1600, 1602 (a float cell over an integer field) and 1605. 1; -6 for another
// id; -2 for a null module or cell, or a module not bound to the instance data; -1 for a float
// cell that does not fit its integer field (the field keeps its value).
zuEngineResult zuMotionDetection_SetProperty(zuMotionDetection* module, int id, const void* cell);
zuEngineResult zuMotionDetection_GetProperty(zuMotionDetection* module, int id, void* cell);

// Collection properties 1607 and 1608 (zuZoneProperty.h): the host's zones are kept in the settings block.
zuEngineResult zuMotionDetection_CollectionProperty_GetElement(zuMotionDetection* module, int id, int key, void* element);
zuEngineResult zuMotionDetection_CollectionProperty_SetElement(zuMotionDetection* module, int id, int key,
                                                const void* element);
zuEngineResult zuMotionDetection_CollectionProperty_GetKeys(zuMotionDetection* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuMotionDetection_CollectionProperty_DeleteKey(zuMotionDetection* module, int id, int key);
zuEngineResult zuMotionDetection_CollectionProperty_ClearKeys(zuMotionDetection* module, int id);
zuEngineResult zuMotionDetection_CollectionProperty_GetSize(zuMotionDetection* module, int id, int* size);

#endif  // ZU_ENGINE_ZUMOTIONDETECTION_H
