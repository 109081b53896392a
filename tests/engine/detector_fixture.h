// The instance data a detector test needs: the data block at an internal size with its object
// list and event list, and the events raised since the list was last emptied.
#ifndef ZU_TESTS_ENGINE_DETECTOR_FIXTURE_H
#define ZU_TESTS_ENGINE_DETECTOR_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuEventManager.h"

// Creates *data at width x height with an object list and an event list.
inline void makeDetectorData(zuAllData** data, int width, int height) {
  ASSERT_EQ(zuAllData_Create(data), 1);
  zuCommonData* c = (*data)->commonData;
  c->internalWidth = width;
  c->internalHeight = height;
  if (c->objectList == nullptr) {
    ASSERT_EQ(zuObjectList_Create(&c->objectList), 1);
  }
  if (c->eventList == nullptr) {
    ASSERT_EQ(zuDynArray_Create(&c->eventList, 64, 1, 2), 1);
  }
}

// The stored events in their order; the list is emptied.
inline std::vector<zuEvent> takeEvents(zuAllData* data) {
  std::vector<zuEvent> out;
  zuDynArray* list = data->commonData->eventList;
  for (int i = 0; i < list->count; ++i) {
    void* p = nullptr;
    zuDynArray_GetAt(list, i, &p);
    out.push_back(*static_cast<const zuEvent*>(p));
  }
  zuDynArray_SetCount(list, 0);
  return out;
}

#endif  // ZU_TESTS_ENGINE_DETECTOR_FIXTURE_H
