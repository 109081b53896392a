// The left/removed-object detector on a scene of the candidate methods' fixture (left_scene_
// fixture.h): the per-frame storage, the foreground and its blobs, the takeover mask and the
// clock, plus what the detector reads besides: the object list the test fills with tracked
// objects of its own, the event list, the hold mask (work8U5) and the validation manager (for
// the frame-border test). A frame is: shoot() the pictures, place the objects, step().
#ifndef ZU_TESTS_ENGINE_LEFT_DETECTOR_FIXTURE_H
#define ZU_TESTS_ENGINE_LEFT_DETECTOR_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <opencv2/core.hpp>

#include "ObjectDetection/zuObject.h"
#include "ObjectDetection/zuValidateMgr.h"
#include "detector_fixture.h"
#include "left_scene_fixture.h"
#include "zuEventManager.h"
#include "zuLeftDetector.h"
#include "zuengine/zuEnginePropertyValues.h"

// A tracked object as the tracker leaves it: confirmed, painted, created and last updated at the
// given times, its centre in the middle of its box.
inline zuObject leftTrackedObject(int id, cv::Rect box, uint32_t created, uint32_t updated) {
  zuObject o;
  std::memset(&o, 0, sizeof(o));
  o.id = id;
  o.flags = kZuObjectConfirmed;
  o.blob.box = ZuRect{box.x, box.y, box.width, box.height};
  o.prevBlob = o.blob;
  o.blob.centroidX = static_cast<float>(box.x) + 0.5f * static_cast<float>(box.width);
  o.blob.centroidY = static_cast<float>(box.y) + 0.5f * static_cast<float>(box.height);
  o.pixelCount = box.width * box.height;
  o.creationTime = created;
  o.lastSeenTime = updated;
  o.sizeChangeTime = created;
  o.linkedId = -1;
  o.objClass = 1;
  return o;
}

struct LeftRig {
  LeftScene scene;
  zuLeftDetector* m = nullptr;
  zuValidateMgr* validate = nullptr;
  std::vector<zuEvent> events;  // every event raised so far, with the frame it came in
  std::vector<int> eventFrames;
  int frame = 0;

  void setUp(int w, int h) {
    scene.setUp(w, h);
    zuCommonData* c = scene.common();
    if (c->objectList == nullptr) ASSERT_EQ(zuObjectList_Create(&c->objectList), 1);
    if (c->eventList == nullptr)
      ASSERT_EQ(zuDynArray_Create(&c->eventList, static_cast<int>(sizeof(zuEvent)), 1, 2), 1);
    ASSERT_EQ(zuImageAlloc_Create(&c->work8U5, w, h, IPL_DEPTH_8U, 1), 1);
    view(c->work8U5).setTo(0);
    ASSERT_EQ(zuValidateMgr_Create(&validate), 1);
    ASSERT_EQ(zuValidateMgr_SetVideoFormat(validate, scene.data()), 1);
    c->validateMgr = validate;
    zuInputData* s = scene.data()->inputData;
    ASSERT_EQ(zuLeftDetector_SetDefaults(s), 1);
    s->enableObjectLeftRemoved = 1;
    ASSERT_EQ(zuLeftDetector_Create(&m), 1);
    ASSERT_EQ(zuLeftDetector_SetVideoFormat(m, scene.data()), 1);
  }

  void tearDown() {
    zuLeftDetector_Release(&m);
    scene.common()->validateMgr = nullptr;
    zuValidateMgr_Release(&validate);
    scene.tearDown();
  }

  zuAllData* data() { return scene.data(); }
  zuInputData* settings() { return scene.data()->inputData; }
  zuObjectList* objects() { return scene.common()->objectList; }

  // The object list's record of id (null when absent).
  zuObject* object(int id) {
    zuObject* o = nullptr;
    return zuObjectList_FindById(objects(), id, &o) == 1 ? o : nullptr;
  }
  void add(const zuObject& o) { ASSERT_EQ(zuObjectList_Add(objects(), &o), 1); }

  // A zone under key: the whole frame (no rects), or the union of rects.
  int setZone(int key, int left, int removed, const std::vector<cv::Rect>& rects = {}) {
    cv::Mat mask(scene.H, scene.W, CV_8U, cv::Scalar(0));
    for (const cv::Rect& r : rects) mask(r).setTo(1);
    iLeftRemovedDetector z{left, removed, rects.empty() ? 0 : 1,
                           {mask.data, static_cast<uint32_t>(mask.total()),
                            static_cast<uint32_t>(scene.W), static_cast<uint32_t>(scene.H),
                            static_cast<uint32_t>(scene.W)}};
    return zuLeftDetector_CollectionProperty_SetElement(m, 2523, key, &z);
  }

  // Runs the detector on the open frame, ends it and collects its events.
  void step() {
    EXPECT_EQ(zuLeftDetector_Process(m), 1);
    for (const zuEvent& e : takeEvents(data())) {
      events.push_back(e);
      eventFrames.push_back(frame);
    }
    scene.end();
    ++scene.common()->processedFrames;
    ++frame;
  }

  int countEvents(int type) const {
    int n = 0;
    for (const zuEvent& e : events) n += e.type == type ? 1 : 0;
    return n;
  }
};

#endif  // ZU_TESTS_ENGINE_LEFT_DETECTOR_FIXTURE_H
