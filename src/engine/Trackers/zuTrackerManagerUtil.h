// Small helpers the tracker's sources share: the module's binding test, index access to the
// object list that treats a failed access as an empty list, checked access to the blob list and
// the blob states, and image rows.
#ifndef ZU_ENGINE_TRACKERS_ZUTRACKERMANAGERUTIL_H
#define ZU_ENGINE_TRACKERS_ZUTRACKERMANAGERUTIL_H

#include <cstdint>

#include "ObjectDetection/zuBlob.h"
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

// Blob b of the blob list, or null when there is none.
inline zuBlob* blobAt(zuDynArray* blobs, int b) {
  if (blobs == nullptr || b < 0 || b >= blobs->count) return nullptr;
  return reinterpret_cast<zuBlob*>(blobs->data) + b;
}

// The state word of blob b, or null when there is none.
inline int32_t* stateOf(zuTrackerManager* m, int b) {
  if (m->blobStates == nullptr || b < 0 || b >= m->blobStates->count) return nullptr;
  return reinterpret_cast<int32_t*>(m->blobStates->data) + b;
}

inline uint16_t* row16(const ZuImage* image, int y) {
  return reinterpret_cast<uint16_t*>(image->imageData + static_cast<int64_t>(y) * image->widthStep);
}

inline const uint8_t* row8(const ZuImage* image, int y) {
  return reinterpret_cast<const uint8_t*>(image->imageData + static_cast<int64_t>(y) * image->widthStep);
}

}  // namespace zu_tracker

#endif  // ZU_ENGINE_TRACKERS_ZUTRACKERMANAGERUTIL_H
