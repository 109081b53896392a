// zuEventStatistics, the event statistics: keeps counts of the events raised over time. The
// engine instance creates it into its slot, binds it to the instance data at every video format
// and releases it with the instance. Its per-frame step does nothing yet.
#ifndef ZU_ENGINE_ZUEVENTSTATISTICS_H
#define ZU_ENGINE_ZUEVENTSTATISTICS_H

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;

struct zuEventStatistics {
  zuAllData* allData;  // the instance data, bound at set-video-format
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuEventStatistics_Create(zuEventStatistics** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuEventStatistics_Release(zuEventStatistics** slot);
// Writes the module's default settings into a settings block. -2 for null.
zuEngineResult zuEventStatistics_SetDefaults(zuInputData* settings);
// Binds the module to the instance data for the current format. -2 for a null argument.
zuEngineResult zuEventStatistics_SetVideoFormat(zuEventStatistics* module, zuAllData* allData);
// Releases the per-format buffers. -2 for a null module.
zuEngineResult zuEventStatistics_Clear(zuEventStatistics* module);
// The per-frame step. -2 for a null module.
zuEngineResult zuEventStatistics_Process(zuEventStatistics* module);

// Scalar properties 1901 (a float cell over an integer field). 1; -6 for another id; -2 for a null
// module or cell, or a module not bound to the instance data; -1 for a float cell that does not
// fit its integer field (the field keeps its value).
zuEngineResult zuEventStatistics_SetProperty(zuEventStatistics* module, int id, const void* cell);
zuEngineResult zuEventStatistics_GetProperty(zuEventStatistics* module, int id, void* cell);

#endif  // ZU_ENGINE_ZUEVENTSTATISTICS_H
