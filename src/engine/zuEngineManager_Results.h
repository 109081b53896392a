// Results: output preparation (pipeline stage 9) turns the tracked objects into the host's
// zuObjectOutput records, each under a stable output id of the id map, scaled from the internal
// to the input resolution; the result exports (include/zuengine/zuEngineManager.h) copy those
// records, the output event list and the frame's blobs to the host.
//
// The id map (output data idMap: pairs {internal id, output id}) lives as long as the instance;
// output ids come from the field of property 470 (the next output id) and are never reused
// while it counts.
#ifndef ZU_ENGINE_ZUENGINEMANAGER_RESULTS_H
#define ZU_ENGINE_ZUENGINEMANAGER_RESULTS_H

#include <cstdint>

#include "zuEngine.h"
#include "zuengine/zuEnginePropertyValues.h"
#include "zuEngineResult.h"

struct zuObject;

// One record of the separatedInfo list.
struct zuSeparatedRecord {
  int32_t linkedId;
  int32_t linkedIdForLookup;
  int32_t linkedOutputId;
  uint32_t timeDiffMs;
  int32_t objectId;
  int32_t objectOutputId;
};
static_assert(sizeof(zuSeparatedRecord) == 24, "separated record is six 32-bit words");

// The 16-byte record of array property 2308 is the host's zuSeparatedInfo
// (zuengine/zuEnginePropertyValues.h).

struct zuIdMapEntry {
  int32_t internalId;
  int32_t outputId;
};

// Builds the objects and separatedInfo lists of the output data (while property 471 is set).
// 1; 0 when a list cannot be read or written; -2 for an instance that is not set up.
zuEngineResult zuEngineManager_PrepareOutputData(zuEngine* engine);
// Replaces the object's smoothed box by the bounding rectangle of the largest foreground
// contour inside it when that contour covers more than 0.8 of the object's pixel area.
// 1; 0 when nothing changed; -2 null arguments or images missing.
zuEngineResult zuEngineManager_RefineObjectBox(zuEngine* engine, zuObject* object);

zuEngineResult zuEngineManager_GetInternalId(const zuDynArray* idMap, int outputId,
                                             int* internalId);  // 1 found, 0 not, -2 null
zuEngineResult zuEngineManager_GetOutputId(const zuDynArray* idMap, int internalId,
                                           int* outputId);  // 1 found, 0 not, -2 null

// The events the host receives, by the output mode (471) and track reporting (511 and
// I_PROP_TRK_ENTERED_EXITED_ENABLED). A null buf counts only (capacity unlimited). 1; -1 when
// a record would exceed capacity (count = records written) or capacity is negative (count 0);
// 0 when a list cannot be read; -2 null arguments.
zuEngineResult _zuEngineManager_GetEvents(zuEngine* engine, zuEventOutput* buf, int capacity,
                                          int* count);
// The 16-byte records of array property 2308, min(capacity, records) of them. 1; -1 a negative
// capacity (count 0); 0 when a record cannot be read; -2 null arguments.
zuEngineResult zuEngineManager_ArrayProperty_GetSeparatedInfo(zuEngine* engine, void* out,
                                                              int capacity, int* count);

#endif  // ZU_ENGINE_ZUENGINEMANAGER_RESULTS_H
