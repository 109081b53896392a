// Shared pieces of the detector tests: an instance data block at a small internal size with an
// object list and an event list, and the events the detectors raised into it.
#ifndef ZU_TESTS_ENGINE_DETECTOR_FIXTURE_H
#define ZU_TESTS_ENGINE_DETECTOR_FIXTURE_H

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuEventManager.h"

// type, id1, id2, id3, isState of one raised event.
using RaisedEvent = std::tuple<int, int, int, int, int>;

inline void makeDetectorData(zuAllData** data, int width, int height) {
  ASSERT_EQ(zuAllData_Create(data), 1);
  zuCommonData* c = (*data)->commonData;
  c->internalWidth = width;
  c->internalHeight = height;
  ASSERT_EQ(zuObjectList_Create(&c->objectList), 1);
  if (c->eventList == nullptr) {
    ASSERT_EQ(zuDynArray_Create(&c->eventList, 64, 1, 2), 1);
  }
}

inline std::vector<RaisedEvent> raisedEvents(const zuCommonData* c) {
  std::vector<RaisedEvent> raised;
  for (int i = 0; c->eventList != nullptr && i < c->eventList->count; ++i) {
    void* p = nullptr;
    zuDynArray_GetAt(c->eventList, i, &p);
    const auto* e = static_cast<const zuEvent*>(p);
    raised.emplace_back(e->type, e->id1, e->id2, e->id3, e->isState);
  }
  return raised;
}

#endif  // ZU_TESTS_ENGINE_DETECTOR_FIXTURE_H
