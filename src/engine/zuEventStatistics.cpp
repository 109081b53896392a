/*
 * Builds running audience figures from one zone of the advertising monitor. Each Process call
 * picks a zone, copies its lifetime counters into the totals and feeds its current counts into
 * three series of minimum, maximum and average. The module needs both links before it can gather
 * anything: the monitor from BindAdMonitor and the instance data from SetVideoFormat. A restart
 * clears the figures and the data link but keeps the monitor. Fill lays the state out as the flat
 * record that property 1902 returns.
 */
#include "zuEventStatistics.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zuAdMonitor.h"
#include "zuAllData.h"
#include "zuDbgTrace.h"
#include "zuPropertyCell.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

// Zeroes everything but the monitor link.
void restart(zuEventStatistics* m) {
  // The memset also clears allData, so a caller that wants the module bound must set it after this
  // call, as SetVideoFormat does.
  const zuAdMonitor* monitor = m->adMonitor;
  std::memset(m, 0, sizeof(*m));
  m->adMonitor = monitor;
}

// Adds one value to a series; frames must already include it. The values 2, 3 and 2 give the sum 7
// and, over 3 frames, the average 2, as the division drops the fraction.
void sample(zuStatisticsSeries* s, int32_t value, bool first, uint32_t frames) {
  s->current = value;
  s->sum += value;
  // The first value seeds both limits. Without that, the zeroed minimum would stay 0 however high
  // the counts were.
  if (first || value > s->maximum) s->maximum = value;
  if (first || value < s->minimum) s->minimum = value;
  s->average = frames > 0 ? static_cast<int32_t>(s->sum / static_cast<int64_t>(frames)) : 0;
}

// The first zone state with a mask, in key order; else the last one looked at; null when none.
const zuAdZoneState* firstZone(const zuAdMonitor* monitor, zuEngineResult* r) {
  *r = ZU_RESULT_OK;
  if (monitor == nullptr || zuZoneStates_Count(&monitor->zones) == 0) return nullptr;
  uint32_t* keys = nullptr;
  int n = 0;
  if (zuZoneStates_Keys(&monitor->zones, &keys, &n) != ZU_RESULT_OK) {
    *r = ZU_RESULT_NO_MEMORY;
    return nullptr;
  }
  const zuAdZoneState* found = nullptr;
  for (int i = 0; i < n; ++i) {
    const auto* z = static_cast<const zuAdZoneState*>(zuZoneStates_Find(&monitor->zones, keys[i]));
    if (z == nullptr) continue;
    // Remembered before the mask test, so that the last state found is the answer when none has a
    // mask.
    found = z;
    if (z->zone.mask != nullptr) break;
  }
  void* p = keys;
  // The key array belongs to this function once it is listed; found points to a zone state, not
  // into the array.
  zuMemFree(&p);
  return found;
}

}  // namespace

zuEngineResult zuEventStatistics_Create(zuEventStatistics** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuEventStatistics));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuEventStatistics));
  *slot = static_cast<zuEventStatistics*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuEventStatistics_Release(zuEventStatistics** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  // Unlike restart, this drops the monitor link as well.
  std::memset(*slot, 0, sizeof(zuEventStatistics));
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventStatistics_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->prop1901 = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventStatistics_SetVideoFormat(zuEventStatistics* module, zuAllData* allData) {
  if (module == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  restart(module);
  module->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventStatistics_Clear(zuEventStatistics* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  restart(module);
  return ZU_RESULT_OK;
}

zuEngineResult zuEventStatistics_BindAdMonitor(zuEventStatistics* module, const zuAdMonitor* monitor) {
  if (module == nullptr) return ZU_RESULT_NULL;
  module->adMonitor = monitor;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventStatistics_Process(zuEventStatistics* module) {
  zuDbgTrace_Enter("zuEventStatistics_Process", 1);
  zuEngineResult r = ZU_RESULT_OK;
  const zuInputData* s =
      module != nullptr && module->allData != nullptr ? module->allData->inputData : nullptr;
  if (s == nullptr) {
    // With 1901 at zero the step changes nothing: the figures freeze, and they continue from there
    // when it is set again.
    r = ZU_RESULT_NULL;
  } else if (s->prop1901 != 0) {
    if (module->started == 0) {
      module->started = 1;
      std::memcpy(module->startDateTime, s->frameDateTime, sizeof(module->startDateTime));
    }
    // Counts enabled frames even when no zone is found, while sampled counts only those with one.
    // With 10 enabled frames and a zone in 4 of them, the averages divide by 4.
    ++module->frameCount;
    const zuAdZoneState* z = firstZone(module->adMonitor, &r);
    if (z != nullptr) {
      // The totals are taken over from the zone's counters, not added up here. With objCounter 12
      // and objCounterDwell 5, 7 passers-by remain. The 64-bit subtraction cannot overflow.
      module->totalPassersBy = static_cast<int32_t>(static_cast<int64_t>(z->objCounter) -
                                                    z->objCounterDwell);
      module->totalViewers = z->objCounterDwell;
      module->totalLongViewers = z->objCounterDwellLong;
      // Has to be read before the increment below, which in turn must come before sample so that
      // the first average divides by 1.
      const bool first = module->sampled == 0;
      ++module->sampled;
      const int64_t passing = static_cast<int64_t>(z->objCurrent) - z->objCurrentDwell;
      const uint32_t n = module->sampled;
      sample(&module->passersBy, static_cast<int32_t>(passing), first, n);
      sample(&module->viewers, z->objCurrentDwell, first, n);
      sample(&module->longViewers, z->objCurrentDwellLong, first, n);
    }
  }
  zuDbgTrace_Leave("zuEventStatistics_Process", 1, r);
  return r;
}

void zuEventStatistics_Fill(const zuEventStatistics* m, int32_t* w) {
  std::memset(w, 0, sizeof(int32_t) * ZU_EVENT_STATISTICS_WORDS);
  w[0] = m->viewers.current;
  w[1] = m->longViewers.current;
  w[2] = m->passersBy.current;
  // This order differs from words 0 to 2, where the long viewers come before the passers-by. Here
  // the viewers fill words 3 to 5, the passers-by 6 to 8 and the long viewers 9 to 11.
  const zuStatisticsSeries* series[3] = {&m->viewers, &m->passersBy, &m->longViewers};
  for (int i = 0; i < 3; ++i) {
    w[3 + 3 * i] = series[i]->minimum;
    w[4 + 3 * i] = series[i]->maximum;
    w[5 + 3 * i] = series[i]->average;
  }
  w[12] = m->totalViewers;
  w[13] = m->totalLongViewers;
  w[14] = m->totalPassersBy;
  // The six start values go to words 15 to 20, 28 to 33 and 55 to 60, the last copy ending the
  // 61-word record. Words 21 to 27 and 34 to 54 stay zero.
  for (int at : {15, 28, 55}) std::memcpy(&w[at], m->startDateTime, sizeof(m->startDateTime));
}

namespace {

const zuCellField kProperties[] = {
    {1901, kZuCellFloatToInt, offsetof(zuInputData, prop1901)},
};
constexpr int kPropertyCount = static_cast<int>(sizeof(kProperties) / sizeof(kProperties[0]));

zuInputData* settingsOf(const zuEventStatistics* module) {
  return module->allData != nullptr ? module->allData->inputData : nullptr;
}

}  // namespace

zuEngineResult zuEventStatistics_SetProperty(zuEventStatistics* module, int id, const void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // The id is checked before the binding, so an unknown id gives -6 even on an unbound module.
  // 1902 is not in the table and is therefore refused here.
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_SetIn(kProperties, kPropertyCount, settingsOf(module), id, cell);
}

zuEngineResult zuEventStatistics_GetProperty(zuEventStatistics* module, int id, void* cell) {
  if (module == nullptr) return ZU_RESULT_NULL;
  // Handled ahead of the table because it fills a whole record instead of a single cell.
  if (id == 1902) {
    if (cell == nullptr) return ZU_RESULT_NULL;
    if (module->allData == nullptr) return ZU_RESULT_NULL;
    zuEventStatistics_Fill(module, static_cast<int32_t*>(cell));
    return ZU_RESULT_OK;
  }
  if (zuPropertyCell_Find(kProperties, kPropertyCount, id) == nullptr)
    return ZU_RESULT_NOT_SUPPORTED;
  return zuPropertyCell_GetFrom(kProperties, kPropertyCount, settingsOf(module), id, cell);
}
