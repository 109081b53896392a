// zuServiceMonitor, the service monitor: watches the occupation of the host's service zones. The
// engine instance creates it into its slot, binds it to the instance data at every video format
// and releases it with the instance. Its per-frame step does nothing yet.
#ifndef ZU_ENGINE_ZUSERVICEMONITOR_H
#define ZU_ENGINE_ZUSERVICEMONITOR_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuCollection;

struct zuServiceMonitor {
  zuAllData* allData;     // the instance data, bound at set-video-format
  zuCollection* results;  // result records the host restored, by zone key; null until then
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuServiceMonitor_Create(zuServiceMonitor** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuServiceMonitor_Release(zuServiceMonitor** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuServiceMonitor_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuServiceMonitor_SetVideoFormat(zuServiceMonitor* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuServiceMonitor_Clear(zuServiceMonitor* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuServiceMonitor_Process(zuServiceMonitor* module);

// Scalar properties 2400 (read back as 0 or 1). 1; -6 for another id; -2 for a null module or
// cell, or a module not bound to the instance data; -1 for a float cell that does not fit its
// integer field (the field keeps its value).
zuEngineResult zuServiceMonitor_SetProperty(zuServiceMonitor* module, int id, const void* cell);
zuEngineResult zuServiceMonitor_GetProperty(zuServiceMonitor* module, int id, void* cell);

// Collection properties 2401 and 2402 (zuZoneProperty.h): the host's zones are kept in the settings block.
zuEngineResult zuServiceMonitor_CollectionProperty_GetElement(zuServiceMonitor* module, int id, int key, void* element);
zuEngineResult zuServiceMonitor_CollectionProperty_SetElement(zuServiceMonitor* module, int id, int key,
                                                const void* element);
zuEngineResult zuServiceMonitor_CollectionProperty_GetKeys(zuServiceMonitor* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuServiceMonitor_CollectionProperty_DeleteKey(zuServiceMonitor* module, int id, int key);
zuEngineResult zuServiceMonitor_CollectionProperty_ClearKeys(zuServiceMonitor* module, int id);
zuEngineResult zuServiceMonitor_CollectionProperty_GetSize(zuServiceMonitor* module, int id, int* size);

#endif  // ZU_ENGINE_ZUSERVICEMONITOR_H
