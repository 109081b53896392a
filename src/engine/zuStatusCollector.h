// zuStatusCollector, the status collector (module slot 27): sums per-frame counts (foreground
// pixels, blobs, reported objects, output events) from the last set-video-format or clear on,
// and renders them with the frame counters, the engine time and the frame sizes into the
// one-line status text of I_PROP_STATUS_STRING. It has no settings.
#ifndef ZU_ENGINE_ZUSTATUSCOLLECTOR_H
#define ZU_ENGINE_ZUSTATUSCOLLECTOR_H

#include <cstdint>

#include "zuEngineResult.h"

struct zuAllData;

struct zuStatusCollector {
  zuAllData* allData;  // bound at set-video-format, cleared by clear
  uint32_t fgPixels;
  uint32_t blobs;
  uint32_t objects;
  uint32_t events;
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuStatusCollector_Create(zuStatusCollector** slot);
// Zero-fills and frees the record and clears *slot; an empty slot is fine. -2 null address.
zuEngineResult zuStatusCollector_Release(zuStatusCollector** slot);
// Zero counts, bound to the data. -2 for a null argument.
zuEngineResult zuStatusCollector_SetVideoFormat(zuStatusCollector* module, zuAllData* allData);
// Zero counts and no binding. -2 for a null module.
zuEngineResult zuStatusCollector_Clear(zuStatusCollector* module);
// Adds this frame's counts (the objects are those of the previous processed frame: output
// preparation runs later in the frame). 1; -2 for a null module or one without data (after a
// clear).
zuEngineResult zuStatusCollector_Process(zuStatusCollector* module);
// "ZUEDBG N=... T=... W=wxh I=wxh FG=... Bl=... Ob=... Ev=..." zero-filled and truncated to
// size bytes (terminated); *length = its length. 1; -1 a size below 1; -2 null arguments or an
// instance without frame data (after a clear or a failed set-up).
zuEngineResult zuStatusCollector_GetText(zuStatusCollector* module, char* buf, int size,
                                         int* length);

#endif  // ZU_ENGINE_ZUSTATUSCOLLECTOR_H
