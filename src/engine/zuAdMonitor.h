// zuAdMonitor, the advertising monitor: counts the viewers that dwell in the host's advertising
// zones. The engine instance creates it into its slot, binds it to the instance data at every
// video format and releases it with the instance. Its per-frame step does nothing yet.
#ifndef ZU_ENGINE_ZUADMONITOR_H
#define ZU_ENGINE_ZUADMONITOR_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuCollection;

struct zuAdMonitor {
  zuAllData* allData;     // the instance data, bound at set-video-format
  zuCollection* results;  // result records the host restored, by zone key; null until then
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuAdMonitor_Create(zuAdMonitor** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuAdMonitor_Release(zuAdMonitor** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuAdMonitor_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuAdMonitor_SetVideoFormat(zuAdMonitor* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuAdMonitor_Clear(zuAdMonitor* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuAdMonitor_Process(zuAdMonitor* module);

// Scalar properties 1700 and 1706. 1; -6 for another id; -2 for a null module or cell, or a module
// not bound to the instance data; -1 for a float cell that does not fit its integer field (the
// field keeps its value).
zuEngineResult zuAdMonitor_SetProperty(zuAdMonitor* module, int id, const void* cell);
zuEngineResult zuAdMonitor_GetProperty(zuAdMonitor* module, int id, void* cell);

// Collection properties 1701 and 1702 (zuZoneProperty.h): the host's zones are kept in the settings block.
zuEngineResult zuAdMonitor_CollectionProperty_GetElement(zuAdMonitor* module, int id, int key, void* element);
zuEngineResult zuAdMonitor_CollectionProperty_SetElement(zuAdMonitor* module, int id, int key,
                                                const void* element);
zuEngineResult zuAdMonitor_CollectionProperty_GetKeys(zuAdMonitor* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuAdMonitor_CollectionProperty_DeleteKey(zuAdMonitor* module, int id, int key);
zuEngineResult zuAdMonitor_CollectionProperty_ClearKeys(zuAdMonitor* module, int id);
zuEngineResult zuAdMonitor_CollectionProperty_GetSize(zuAdMonitor* module, int id, int* size);

#endif  // ZU_ENGINE_ZUADMONITOR_H
