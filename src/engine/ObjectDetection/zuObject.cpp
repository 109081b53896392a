#include "ObjectDetection/zuObject.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zuAllData.h"
#include "zu_core/zu_memory_pool.h"

zuEngineResult zuObjectList_Create(zuObjectList** list) {
  if (list == nullptr) return ZU_RESULT_NULL;
  void* record = zuMemAlloc(sizeof(zuObjectList));
  if (record == nullptr) return ZU_RESULT_NO_MEMORY;
  std::memset(record, 0, sizeof(zuObjectList));
  zuObjectList* l = static_cast<zuObjectList*>(record);
  if (zuDynArray_Create(&l->objects, static_cast<int>(sizeof(zuObject)), 10, 2) != 1) {
    zuMemFree(&record);
    return ZU_RESULT_NO_MEMORY;
  }
  *list = l;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectList_RemoveAll(zuObjectList* list) {
  if (list == nullptr || list->objects == nullptr) return ZU_RESULT_NULL;
  for (int i = 0; i < list->objects->count; ++i) {
    zuObject* o = reinterpret_cast<zuObject*>(list->objects->data + i * sizeof(zuObject));
    zuObjectList_Release(&o->nestedObjects);
  }
  zuDynArray_SetCount(list->objects, 0);
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectList_Release(zuObjectList** list) {
  if (list == nullptr || *list == nullptr) return ZU_RESULT_OK;
  zuObjectList_RemoveAll(*list);
  zuDynArray_Release(&(*list)->objects);
  void* record = *list;
  zuMemFree(&record);
  *list = nullptr;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectList_Add(zuObjectList* list, const zuObject* object) {
  if (list == nullptr || list->objects == nullptr || object == nullptr) return ZU_RESULT_NULL;
  return zuDynArray_Append(list->objects, object) == 1 ? ZU_RESULT_OK : ZU_RESULT_FAIL;
}

zuEngineResult zuObjectList_GetCount(const zuObjectList* list, int* count) {
  if (list == nullptr || list->objects == nullptr || count == nullptr) return ZU_RESULT_NULL;
  *count = list->objects->count;
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectList_GetAt(const zuObjectList* list, int index, zuObject** object) {
  if (list == nullptr || list->objects == nullptr || object == nullptr) return ZU_RESULT_NULL;
  void* at = nullptr;
  if (zuDynArray_GetAt(list->objects, index, &at) != 1) return ZU_RESULT_BAD_ARG;
  *object = static_cast<zuObject*>(at);
  return ZU_RESULT_OK;
}

zuEngineResult zuObjectList_FindById(const zuObjectList* list, int id, zuObject** object) {
  if (list == nullptr || list->objects == nullptr || object == nullptr) return ZU_RESULT_NULL;
  for (int i = 0; i < list->objects->count; ++i) {
    zuObject* o = reinterpret_cast<zuObject*>(list->objects->data + i * sizeof(zuObject));
    if (o->id == id) {
      *object = o;
      return ZU_RESULT_OK;
    }
  }
  return ZU_RESULT_FAIL;
}

zuEngineResult zuObject_ContainsId(const zuObject* object, int id, int* found) {
  if (object == nullptr || found == nullptr) return ZU_RESULT_NULL;
  *found = 0;
  if (object->id == id) {
    *found = 1;
    return ZU_RESULT_OK;
  }
  if (object->nestedObjects != nullptr) {
    zuObject* nested = nullptr;
    if (zuObjectList_FindById(object->nestedObjects, id, &nested) == ZU_RESULT_OK) *found = 1;
  }
  return ZU_RESULT_OK;
}

zuEngineResult zuObject_GetMassCentroid(const zuObject* object, zuAllData* data,
                                        ZuPoint* centroid) {
  if (object == nullptr || data == nullptr || centroid == nullptr || data->commonData == nullptr)
    return ZU_RESULT_NULL;
  *centroid = ZuPoint{0, 0};
  const ZuImage* labels = data->commonData->objectLabels;
  if (labels == nullptr || labels->imageData == nullptr || labels->depth != IPL_DEPTH_16U)
    return ZU_RESULT_OK;
  const int x0 = std::max(0, object->box.x), y0 = std::max(0, object->box.y);
  const int x1 = std::min(labels->width, object->box.x + object->box.width);
  const int y1 = std::min(labels->height, object->box.y + object->box.height);
  const uint16_t label = static_cast<uint16_t>(object->id + 1);
  int64_t sx = 0, sy = 0, n = 0;
  for (int y = y0; y < y1; ++y) {
    const uint16_t* row =
        reinterpret_cast<const uint16_t*>(labels->imageData + y * labels->widthStep);
    for (int x = x0; x < x1; ++x)
      if (row[x] == label) {
        sx += x;
        sy += y;
        ++n;
      }
  }
  if (n > 0) *centroid = ZuPoint{static_cast<int32_t>(sx / n), static_cast<int32_t>(sy / n)};
  return ZU_RESULT_OK;
}

int zuObject_GetMotionState(const zuObject* object, uint32_t now, float durationMs,
                            float stationaryMs, int flag) {
  (void)stationaryMs;
  if (object == nullptr) return 0;
  const double age = static_cast<double>(zuEngineClock_Diff(object->creationMs, now));
  if (age < static_cast<double>(durationMs))
    return flag != 0 ? kZuObjectStateYoungFlagged : kZuObjectStateYoung;
  if (object->velocityX == 0.0f && object->velocityY == 0.0f) return kZuObjectStateStationary;
  return kZuObjectStateMoving;
}

zuEngineResult zuObject_BuildStateMask(zuAllData* data, float durationMs, float stationaryMs,
                                       int flag, ZuImage* map) {
  if (data == nullptr || data->commonData == nullptr || map == nullptr) return ZU_RESULT_NULL;
  if (!std::isfinite(durationMs) || durationMs < 0.0f || !std::isfinite(stationaryMs) ||
      stationaryMs < 0.0f)
    return ZU_RESULT_BAD_ARG;
  const zuCommonData* c = data->commonData;
  if (map->imageData == nullptr || map->depth != IPL_DEPTH_8U || map->nChannels != 1 ||
      map->width != c->internalWidth || map->height != c->internalHeight)
    return ZU_RESULT_BAD_ARG;
  const ZuImage* labels = c->objectLabels;
  const zuObjectList* list = c->objectList;
  if (list == nullptr || list->objects == nullptr || labels == nullptr ||
      labels->imageData == nullptr || labels->depth != IPL_DEPTH_16U || labels->nChannels != 1)
    return ZU_RESULT_OK;
  uint32_t now = 0;
  zuEngineClock_GetNow(&c->clock, &now);
  const int W = std::min(map->width, labels->width), H = std::min(map->height, labels->height);
  for (int i = 0; i < list->objects->count; ++i) {
    const zuObject* o =
        reinterpret_cast<const zuObject*>(list->objects->data + i * sizeof(zuObject));
    const uint8_t state =
        static_cast<uint8_t>(zuObject_GetMotionState(o, now, durationMs, stationaryMs, flag));
    const uint16_t label = static_cast<uint16_t>(o->id + 1);
    const int64_t bx = o->box.x, by = o->box.y;
    const int x0 = static_cast<int>(std::max<int64_t>(bx, 0));
    const int y0 = static_cast<int>(std::max<int64_t>(by, 0));
    const int x1 = static_cast<int>(std::min<int64_t>(bx + o->box.width, W));
    const int y1 = static_cast<int>(std::min<int64_t>(by + o->box.height, H));
    for (int y = y0; y < y1; ++y) {
      const uint16_t* l =
          reinterpret_cast<const uint16_t*>(labels->imageData + y * labels->widthStep);
      uint8_t* m = reinterpret_cast<uint8_t*>(map->imageData + y * map->widthStep);
      for (int x = x0; x < x1; ++x)
        if (l[x] == label) m[x] = state;
    }
  }
  return ZU_RESULT_OK;
}
