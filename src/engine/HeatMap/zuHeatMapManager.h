// zuHeatMapManager, the heat map: accumulates where tracked objects have been. For every host
// input (a key with an update interval) it keeps two 32-bit maps at the internal size: the time
// map, the milliseconds during which some object's own pixels covered each pixel, and the object
// map, the number of finished tracks whose boxes covered each pixel (a track adds at most 1 to a
// pixel). Updates happen at most once per interval; tracks are folded into the object map when
// their object has left the list (at an update) or has finished (when the host reads the maps).
// Cells stop at 2147483647 and never go down. The host reads both maps resized to the input
// frame size into its own buffers (10202).
//
// The engine instance creates it into its slot, binds it at every video format (the elements
// start again with zeroed maps), runs it once per processed frame right after the tracker and
// releases it with the instance.
#ifndef ZU_ENGINE_HEATMAP_ZUHEATMAPMANAGER_H
#define ZU_ENGINE_HEATMAP_ZUHEATMAPMANAGER_H

#include <cstdint>

#include "CommonClasses/zuDynArray.h"
#include "zuEngineResult.h"
#include "zuZoneDetector.h"

struct zuAllData;
struct zuInputData;

enum { kZuHeatMapMaxTrackBoxes = 1024 };  // boxes one track keeps at most

// An inclusive box of a track, clipped to the internal image.
struct zuHeatMapBox {
  int32_t left, top, right, bottom;
};

// One object's track: its id, its flags at the last update, its boxes (zuHeatMapBox).
struct zuHeatMapTrack {
  int32_t objectId;
  uint32_t flags;
  zuDynArray* boxes;
};

// The element of one input key.
struct zuHeatMapElement {
  int32_t enable;
  int32_t interval;     // ms
  uint32_t lastUpdate;  // engine ms; 0 none yet
  int32_t width, height;  // internal size
  uint32_t* timeMap;
  uint32_t* objectMap;
  uint8_t* scratch;
  zuDynArray* tracks;  // zuHeatMapTrack
};

struct zuHeatMapManager {
  zuAllData* allData;  // the instance data, bound at set-video-format
  zuZoneStates elements;  // zuHeatMapElement under the host keys
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuHeatMapManager_Create(zuHeatMapManager** slot);
// Releases every element, frees the record and clears *slot; an empty slot is fine. -2 null.
zuEngineResult zuHeatMapManager_Release(zuHeatMapManager** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuHeatMapManager_SetDefaults(zuInputData* settings);
// Binds the module to the instance data and drops every element. -2 null; -4 out of memory.
zuEngineResult zuHeatMapManager_SetVideoFormat(zuHeatMapManager* module, zuAllData* allData);
// Drops every element and unbinds the instance data. -2 for a null module.
zuEngineResult zuHeatMapManager_Clear(zuHeatMapManager* module);
// The per-frame step: 1 at once while the heat map is off; -3 before a video format; else every
// enabled element is updated in key order; 1. -2 null.
zuEngineResult zuHeatMapManager_Process(zuHeatMapManager* module);
// One element at engine time now: nothing while now - last update <= interval; else the time
// map grows by the step (the elapsed ms; one frame interval after a clock jump of more than
// 10 s beyond the interval, the interval itself for a longer step within that), tracks of
// objects no longer listed are folded, and every listed object's box joins its track.
zuEngineResult zuHeatMapManager_UpdateElement(zuHeatMapManager* module, zuHeatMapElement* e,
                                              uint32_t now);
// Both maps into the host record, resized by nearest neighbour to the input size; finished
// tracks are folded first. -1 a buffer that is null, not of the input size, with a step below
// 4 x width or a size below step x height (nothing written); -4 out of memory (nothing
// written); 1. -2 null.
zuEngineResult zuHeatMapManager_ExportMaps(zuHeatMapManager* module, zuHeatMapElement* e,
                                           iHeatMapOutData* out);

// Scalar property 10200. 1; -6 another id; -2 a null module or cell, or a module not bound.
zuEngineResult zuHeatMapManager_SetProperty(zuHeatMapManager* module, int id, const void* cell);
zuEngineResult zuHeatMapManager_GetProperty(zuHeatMapManager* module, int id, void* cell);

// Collection properties 10201 (the inputs; a negative interval is refused with -1 and the key's
// element stays) and 10202 (the maps, read only: a key without element zeroes the host's maps
// when they fit, keeps its buffer pointers, and gives 0; else the export above).
zuEngineResult zuHeatMapManager_CollectionProperty_GetElement(zuHeatMapManager* module, int id, int key, void* element);
zuEngineResult zuHeatMapManager_CollectionProperty_SetElement(zuHeatMapManager* module, int id, int key,
                                                const void* element);
zuEngineResult zuHeatMapManager_CollectionProperty_GetKeys(zuHeatMapManager* module, int id, int* keys, int capacity,
                                             int* count);
zuEngineResult zuHeatMapManager_CollectionProperty_DeleteKey(zuHeatMapManager* module, int id, int key);
zuEngineResult zuHeatMapManager_CollectionProperty_ClearKeys(zuHeatMapManager* module, int id);
zuEngineResult zuHeatMapManager_CollectionProperty_GetSize(zuHeatMapManager* module, int id, int* size);

// Releases what an element owns (the collection's release callback).
void zuHeatMapManager_ReleaseMapState(void* state);

#endif  // ZU_ENGINE_HEATMAP_ZUHEATMAPMANAGER_H
