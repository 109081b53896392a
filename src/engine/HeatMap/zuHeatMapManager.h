// zuHeatMapManager, the heat map: accumulates where objects are present over time. The engine
// instance creates it into its slot, binds it to the instance data at every video format and
// releases it with the instance. Its per-frame step does nothing yet.
#ifndef ZU_ENGINE_HEATMAP_ZUHEATMAPMANAGER_H
#define ZU_ENGINE_HEATMAP_ZUHEATMAPMANAGER_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuHeatMapManager {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuHeatMapManager_Create(zuHeatMapManager** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuHeatMapManager_Release(zuHeatMapManager** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuHeatMapManager_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuHeatMapManager_SetVideoFormat(zuHeatMapManager* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuHeatMapManager_Clear(zuHeatMapManager* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuHeatMapManager_Process(zuHeatMapManager* module);

// Scalar properties 10200. 1; -6 for another id; -2 for a null module or cell, or a module not
// bound to the instance data; -1 for a float cell that does not fit its integer field (the field
// keeps its value).
zuEngineResult zuHeatMapManager_SetProperty(zuHeatMapManager* module, int id, const void* cell);
zuEngineResult zuHeatMapManager_GetProperty(zuHeatMapManager* module, int id, void* cell);

// Collection properties 10201 (zuZoneProperty.h): the host's zones are kept in the settings block.
zuEngineResult zuHeatMapManager_CollectionProperty_GetElement(zuHeatMapManager* module, int id, int key, void* element);
zuEngineResult zuHeatMapManager_CollectionProperty_SetElement(zuHeatMapManager* module, int id, int key,
                                                const void* element);
zuEngineResult zuHeatMapManager_CollectionProperty_GetKeys(zuHeatMapManager* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuHeatMapManager_CollectionProperty_DeleteKey(zuHeatMapManager* module, int id, int key);
zuEngineResult zuHeatMapManager_CollectionProperty_ClearKeys(zuHeatMapManager* module, int id);
zuEngineResult zuHeatMapManager_CollectionProperty_GetSize(zuHeatMapManager* module, int id, int* size);

#endif  // ZU_ENGINE_HEATMAP_ZUHEATMAPMANAGER_H
