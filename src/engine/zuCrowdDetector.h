// zuCrowdDetector, the crowd detector: raises the crowd event when enough objects gather in the
// crowd mask. It has no clear step: a format change rebuilds it. The engine instance creates it
// into its slot, binds it to the instance data at every video format and releases it with the
// instance. Its per-frame step does nothing yet.
#ifndef ZU_ENGINE_ZUCROWDDETECTOR_H
#define ZU_ENGINE_ZUCROWDDETECTOR_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuCrowdDetector {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuCrowdDetector_Create(zuCrowdDetector** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuCrowdDetector_Release(zuCrowdDetector** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuCrowdDetector_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuCrowdDetector_SetVideoFormat(zuCrowdDetector* module, zuAllData* allData);
// The per-frame step. -2 for a null module.
zuEngineResult zuCrowdDetector_Process(zuCrowdDetector* module);

// Scalar properties 1500, 1503, 1504 (a float cell in seconds, kept in milliseconds), 1505 and
// 1506; 1501 and 1502 exchange their records: set of 1501 keeps a copy of the host's crowd mask
// (an empty mask removes it; 0 for a malformed one), get copies it into the caller's own mask
// (resized by nearest neighbour; zeroed without a stored mask); 1502 reads a zeroed result (no
// crowd is detected yet) and refuses a set (-6). 1; -6 for another id; -2 for a null module or cell, or a module not bound to the instance
// data; -1 for a float cell that does not fit its integer field (the field keeps its value).
zuEngineResult zuCrowdDetector_SetProperty(zuCrowdDetector* module, int id, const void* cell);
zuEngineResult zuCrowdDetector_GetProperty(zuCrowdDetector* module, int id, void* cell);

#endif  // ZU_ENGINE_ZUCROWDDETECTOR_H
