#include "zuEventManager.h"

#include <cmath>
#include <cstring>

#include "Trackers/zuTrackerManager.h"
#include "zuAllData.h"
#include "zuEngine.h"
#include "zuEngineClock.h"
#include "zu_core/zu_memory_pool.h"

namespace {

bool isBound(const zuEventManager* m) {
  return m != nullptr && m->allData != nullptr && m->allData->inputData != nullptr &&
         m->allData->commonData != nullptr && m->allData->outputData != nullptr;
}

zuEvent* eventAt(zuDynArray* list, int i) {
  return reinterpret_cast<zuEvent*>(list->data + static_cast<size_t>(i) * sizeof(zuEvent));
}

// Seconds of a setting as whole milliseconds; a value that is not a finite, representable
// number of milliseconds counts as 0 (negative) or the largest time (too large).
uint32_t secondsToMs(float seconds) {
  if (!(seconds > 0.0f)) return 0;
  const double ms = static_cast<double>(seconds) * 1000.0;
  if (!std::isfinite(ms) || ms >= 4294967295.0) return 0xffffffffu;
  return static_cast<uint32_t>(ms);
}

}  // namespace

zuEngineResult zuEventManager_Create(zuEventManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuEventManager));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuEventManager));
  *slot = static_cast<zuEventManager*>(record);
  return ZU_RESULT_OK;
}

zuEngineResult zuEventManager_Release(zuEventManager** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuEventManager_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventManager_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->prop1001 = 1;
  s->prop1000 = 0;
  s->minTimeBwEvents = 3.0f;
  s->prop1005 = 3.0f;
  s->singleEventsEnabled = 0;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventManager_SetVideoFormat(zuEventManager* module, zuAllData* allData,
                                             zuEngine* engine) {
  if (module == nullptr || allData == nullptr || engine == nullptr) return ZU_RESULT_NULL;
  module->allData = allData;
  module->instance = engine;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventManager_Clear(zuEventManager* module) {
  if (module == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuEventManager_AddEvent(zuAllData* data, zuEvent e) {
  if (data == nullptr || data->inputData == nullptr || data->commonData == nullptr)
    return ZU_RESULT_NULL;
  zuDynArray* list = data->commonData->eventList;
  if (list == nullptr) return ZU_RESULT_OK;
  const zuInputData* s = data->inputData;
  for (int i = 0; i < list->count; ++i) {
    zuEvent* stored = eventAt(list, i);
    if (stored->type != e.type || stored->id1 != e.id1 || stored->id2 != e.id2) continue;
    if (stored->ended != 0 && stored->isState != 0) return ZU_RESULT_OK;
    // A one-shot event raised again with another value is another event: the stored one stops
    // being refreshed and ages out, the new one is stored and reported.
    if (stored->isState == 0 && stored->id3 != e.id3) {
      stored->notRefreshed = 1;
      continue;
    }
    stored->notRefreshed = 0;
    stored->toReport = (s->singleEventsEnabled == 0 && stored->isState != 0) ? 1 : 0;
    return ZU_RESULT_OK;
  }
  if (e.notRefreshed != 0) return ZU_RESULT_OK;
  zuEngineClock_GetNow(&data->commonData->clock, &e.lastReportMs);
  e.ended = 0;
  e.toReport = 1;
  std::memcpy(e.dateTime, s->frameDateTime, sizeof(e.dateTime));
  zuDynArray_Append(list, &e);
  return ZU_RESULT_OK;
}

zuEngineResult zuEventManager_ProcessStandatd(zuEventManager* m) {
  if (!isBound(m)) return ZU_RESULT_NULL;
  zuDynArray* list = m->allData->commonData->eventList;
  zuDynArray* out = m->allData->outputData->events;
  const zuInputData* s = m->allData->inputData;
  if (out != nullptr) zuDynArray_SetCount(out, 0);
  if (list == nullptr) return ZU_RESULT_OK;
  uint32_t now = 0;
  zuEngineClock_GetNow(&m->allData->commonData->clock, &now);
  const uint32_t keepMs = secondsToMs(s->prop1005);
  const uint32_t repeatMs = secondsToMs(s->minTimeBwEvents);

  for (int i = 0; i < list->count;) {
    zuEvent* e = eventAt(list, i);
    bool remove = false;
    if (e->isState != 0 && e->ended == 0) {
      if (e->notRefreshed == 1) {
        e->ended = 1;
        e->endMs = now;
      }
    } else if (e->isState != 0) {
      remove = zuEngineClock_Diff(e->endMs, now) > keepMs;
    } else {
      remove = e->notRefreshed == 1;
    }
    if (remove)
      zuDynArray_Remove(list, i);
    else
      ++i;
  }

  for (int i = 0; i < list->count; ++i) {
    zuEvent* e = eventAt(list, i);
    e->notRefreshed = 1;
    if (e->toReport != 1 || e->ended != 0) continue;
    if (e->isState != 0 && s->singleEventsEnabled == 0) {
      const uint32_t since = zuEngineClock_Diff(e->lastReportMs, now);
      if (!(since > repeatMs || since == 0)) continue;
      e->lastReportMs = now;
    }
    zuEventOutput record;
    record.m_e_type = e->type;
    record.m_i_reserve1 = e->id1;
    record.m_i_reserve2 = e->id2;
    record.m_i_reserve3 = e->id3;
    record.m_i_reserve4 = -1;
    std::memcpy(&record.m_dt_time, s->frameDateTime, sizeof(record.m_dt_time));
    if (out != nullptr) zuDynArray_Append(out, &record);
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuEventManager_Process(zuEventManager* m) {
  if (m == nullptr) return ZU_RESULT_NULL;
  if (!isBound(m)) return ZU_RESULT_NULL;
  const zuInputData* s = m->allData->inputData;
  if (s->prop1001 == 0) return ZU_RESULT_OK;
  if (m->instance != nullptr)
    zuTrackerManager_ProcessEvents(
        static_cast<zuTrackerManager*>(m->instance->modules[ZU_SLOT_TRACKER_MANAGER]));
  if (s->prop1000 == 0) return zuEventManager_ProcessStandatd(m);
  return ZU_RESULT_OK;
}

zuEngineResult zuEventManager_HasObjectEvent(zuEventManager* m, int objectId, int* has) {
  if (has == nullptr || !isBound(m)) return ZU_RESULT_NULL;
  *has = 0;
  if (m->allData->inputData->singleEventsEnabled != 0) return ZU_RESULT_OK;
  const zuDynArray* out = m->allData->outputData->events;
  if (out == nullptr) return ZU_RESULT_OK;
  for (int i = 0; i < out->count; ++i) {
    const zuEventOutput* e =
        reinterpret_cast<const zuEventOutput*>(out->data + i * sizeof(zuEventOutput));
    if (e->m_i_reserve1 == objectId && e->m_e_type != ZU_EVENT_TRACKER) {
      *has = 1;
      break;
    }
  }
  return ZU_RESULT_OK;
}
