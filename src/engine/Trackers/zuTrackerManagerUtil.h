// Small helpers the tracker's sources share: the module's binding test and index access to the
// object list that treats a failed access as an empty list.
#ifndef ZU_ENGINE_TRACKERS_ZUTRACKERMANAGERUTIL_H
#define ZU_ENGINE_TRACKERS_ZUTRACKERMANAGERUTIL_H

#include "ObjectDetection/zuObject.h"
#include "Trackers/zuTrackerManager.h"
#include "zuAllData.h"

namespace zu_tracker {

inline bool bound(const zuTrackerManager* m) {
  return m != nullptr && m->allData != nullptr && m->allData->inputData != nullptr &&
         m->allData->commonData != nullptr;
}

inline bool isImage(const ZuImage* image) { return image != nullptr && image->imageData != nullptr; }

inline int objectCount(const zuObjectList* list) {
  int n = 0;
  if (list == nullptr || zuObjectList_GetCount(list, &n) != ZU_RESULT_OK) return 0;
  return n;
}

inline zuObject* objectAt(const zuObjectList* list, int i) {
  zuObject* o = nullptr;
  return zuObjectList_GetAt(list, i, &o) == ZU_RESULT_OK ? o : nullptr;
}

}  // namespace zu_tracker

#endif  // ZU_ENGINE_TRACKERS_ZUTRACKERMANAGERUTIL_H
