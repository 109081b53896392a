#include "ObjectDetection/zuObject.h"

#include <algorithm>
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
