// zuEventStatistics, the audience statistics over the advertising monitor's first zone: totals
// of passers-by, viewers and long viewers, and, over the enabled frames since the statistics
// started in which the zone existed, the minimum, maximum and average of the current numbers of
// each (64-bit sums). The host reads
// them as one record (1902, zuEventStatisticsData).
//
// The engine instance creates it into its slot, links it to the instance's advertising monitor,
// binds it at every video format (the statistics restart), runs it once per processed frame
// after the wrong-direction detector, and releases it with the instance.
#ifndef ZU_ENGINE_ZUEVENTSTATISTICS_H
#define ZU_ENGINE_ZUEVENTSTATISTICS_H

#include <cstdint>

#include "zuEngineResult.h"

struct zuAllData;
struct zuInputData;
struct zuAdMonitor;

// Running minimum, maximum and average of one current number.
struct zuStatisticsSeries {
  int64_t sum;
  int32_t current, minimum, maximum, average;
};

struct zuEventStatistics {
  zuAllData* allData;           // the instance data, bound at set-video-format
  int32_t totalPassersBy, totalViewers, totalLongViewers;
  zuStatisticsSeries passersBy, viewers, longViewers;
  uint32_t frameCount;          // enabled frames since the start
  int32_t startDateTime[6];     // year, month, day, hour, minute, second of the first frame
  int32_t started;              // 1 after the first enabled frame
  uint32_t sampled;             // frames in which a zone gave its values (the averages' count)
  const zuAdMonitor* adMonitor;  // the instance's monitor; kept across restarts
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuEventStatistics_Create(zuEventStatistics** slot);
// Frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuEventStatistics_Release(zuEventStatistics** slot);
// Writes the module's default settings (statistics off) into a settings block. -2 for null.
zuEngineResult zuEventStatistics_SetDefaults(zuInputData* settings);
// Restarts the statistics and binds the module to the instance data. -2 for a null argument.
zuEngineResult zuEventStatistics_SetVideoFormat(zuEventStatistics* module, zuAllData* allData);
// Restarts the statistics and unbinds the instance data. -2 for a null module.
zuEngineResult zuEventStatistics_Clear(zuEventStatistics* module);
// The monitor whose zones the statistics read (null: none). -2 for a null module.
zuEngineResult zuEventStatistics_BindAdMonitor(zuEventStatistics* module, const zuAdMonitor* monitor);
// The per-frame step: 1 at once while the statistics are off; else the update (1; -4 when the
// zone keys cannot be listed). -2 for a null module or one not bound.
zuEngineResult zuEventStatistics_Process(zuEventStatistics* module);
// The 61 words of the host record.
void zuEventStatistics_Fill(const zuEventStatistics* module, int32_t* words);

// Scalar property 1901 (a float cell over an integer field, truncated toward zero; -1 for a
// value that does not fit) and, for get only, 1902 (the whole zuEventStatisticsData: the cell
// must hold 244 bytes). 1; -6 another id; -2 a null module or cell, or a module not bound.
zuEngineResult zuEventStatistics_SetProperty(zuEventStatistics* module, int id, const void* cell);
zuEngineResult zuEventStatistics_GetProperty(zuEventStatistics* module, int id, void* cell);

#endif  // ZU_ENGINE_ZUEVENTSTATISTICS_H
