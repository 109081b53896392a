#include "zuEngineTuneMgr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

namespace {

// Whole part of a float cell for an int32 word; NaN, infinities and out-of-range values
// saturate instead of being undefined.
int32_t cellToInt(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

void updateBase(const int32_t* words, zuEngineTuneMgr* m) {
  if (m != nullptr && words[kZuTuneOn] != 0 && words[kZuTuneLevel] > 0)
    m->baseSensitivity = 95 - m->range;
}

}  // namespace

zuEngineResult zuEngineTuneMgr_Create(zuEngineTuneMgr** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuEngineTuneMgr));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuEngineTuneMgr));
  *slot = static_cast<zuEngineTuneMgr*>(record);
  (*slot)->range = -1;
  return ZU_RESULT_OK;
}

zuEngineResult zuEngineTuneMgr_Release(zuEngineTuneMgr** slot) {
  if (slot == nullptr) return ZU_RESULT_NULL;
  if (*slot == nullptr) return ZU_RESULT_OK;
  zuEngineTuneMgr_Clear(*slot);
  void* record = *slot;
  zuMemFree(&record);
  *slot = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuEngineTuneMgr_SetDefaults(zuInputData* s) {
  if (s == nullptr) return ZU_RESULT_NULL;
  s->tuneWords[kZuTuneOn] = 1;     // property 604
  s->tuneWords[kZuTuneHeld] = 0;   // property 600
  s->tuneWords[kZuTuneLevel] = 0;  // property 602
  return ZU_RESULT_OK;
}

zuEngineResult zuEngineTuneMgr_SetVideoFormat(zuEngineTuneMgr* m, zuAllData* allData) {
  if (m == nullptr || allData == nullptr) return ZU_RESULT_NULL;
  m->range = -1;
  m->offset = 0;
  m->baseSensitivity = 0;
  m->frameCount = 0;
  m->allData = allData;
  return ZU_RESULT_OK;
}

zuEngineResult zuEngineTuneMgr_Clear(zuEngineTuneMgr* m) {
  if (m == nullptr) return ZU_RESULT_NULL;
  return ZU_RESULT_OK;
}

zuEngineResult zuEngineTuneMgr_SetProperty(int32_t* words, zuEngineTuneMgr* m, int id,
                                           const void* cell) {
  if (words == nullptr || cell == nullptr) return ZU_RESULT_NULL;
  float v;
  std::memcpy(&v, cell, sizeof(v));
  zuEngineResult r = ZU_RESULT_OK;
  switch (id) {
    case 602: {
      if (std::isnan(v) || v < 0.0f || v > 5.0f) return ZU_RESULT_BAD_ARG;
      const int level = static_cast<int>(v);
      words[kZuTuneLevel] = level;
      if (m != nullptr) {
        m->range = level == 0 ? -1 : (5 - std::min(level, 5)) * 5 + 10;
        m->offset = 0;
      }
      break;
    }
    case 604:
      words[kZuTuneOn] = cellToInt(v);
      break;
    case 600:
      words[kZuTuneHeld] = cellToInt(v);
      break;
    default:
      r = ZU_RESULT_NOT_SUPPORTED;
      break;
  }
  updateBase(words, m);
  return r;
}

zuEngineResult zuEngineTuneMgr_GetProperty(const int32_t* words, zuEngineTuneMgr* m, int id,
                                           void* cell) {
  if (words == nullptr || cell == nullptr) return ZU_RESULT_NULL;
  float v = 0.0f;
  zuEngineResult r = ZU_RESULT_OK;
  switch (id) {
    case 602:
      v = static_cast<float>(words[kZuTuneLevel]);
      break;
    case 604:
      v = static_cast<float>(words[kZuTuneOn]);
      break;
    case 600:
      v = static_cast<float>(static_cast<uint32_t>(words[kZuTuneHeld]));
      break;
    default:
      r = ZU_RESULT_NOT_SUPPORTED;
      break;
  }
  if (r == ZU_RESULT_OK) std::memcpy(cell, &v, sizeof(v));
  updateBase(words, m);
  return r;
}

zuEngineResult zuEngineTuneMgr_Process(zuEngineTuneMgr* m) {
  if (m == nullptr) return ZU_RESULT_NULL;
  if (m->allData == nullptr || m->allData->inputData == nullptr ||
      m->allData->commonData == nullptr)
    return ZU_RESULT_NULL;
  zuInputData* s = m->allData->inputData;
  if (s->tuneWords[kZuTuneOn] == 0 || s->tuneWords[kZuTuneHeld] != 0) return ZU_RESULT_OK;

  // Counting past the int32 limit restarts at 0.
  m->frameCount = m->frameCount == INT32_MAX ? 0 : m->frameCount + 1;
  const int level = s->tuneWords[kZuTuneLevel];
  if (level <= 0 || m->frameCount % (3 * level) != 0) return ZU_RESULT_OK;

  if (m->rejectedBlobs > 0) m->offset += std::min(m->rejectedBlobs / 5, 5);
  int count = 0;
  const zuObjectList* objects = m->allData->commonData->objectList;
  if (objects != nullptr) zuObjectList_GetCount(objects, &count);
  if (count == 0) {
    if (m->rejectedBlobs <= 9 && m->offset > 0) m->offset -= 1;
    m->offset -= 2;
  } else {
    for (int i = 0; i < count; ++i) {
      zuObject* o = nullptr;
      if (zuObjectList_GetAt(objects, i, &o) == ZU_RESULT_OK && o->blobCount >= 6) {
        m->offset -= 1;
        break;
      }
    }
  }
  const int range = std::max(m->range, 0);
  m->offset = std::min(std::max(m->offset, -range), range);
  s->sensitivity = std::min(std::max(m->baseSensitivity - m->offset, 0), 100);
  return ZU_RESULT_OK;
}
