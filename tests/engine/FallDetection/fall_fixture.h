// A small instance for the fall detection tests: the per-frame storage fixture (its default scene
// model is fitted) with an object list, a 16-bit object label image, an event list, a settable
// engine clock and the fall manager bound to it.
#ifndef ZU_TESTS_ENGINE_FALLDETECTION_FALL_FIXTURE_H
#define ZU_TESTS_ENGINE_FALLDETECTION_FALL_FIXTURE_H

#include <gtest/gtest.h>

#include <vector>

#include "../storage_fixture.h"
#include "FallDetection/zuFallDetector.h"
#include "FallDetection/zuFallManager.h"
#include "ObjectDetection/zuObject.h"
#include "zuEventManager.h"

// A path entry at the object's blob centroid with the given box and time.
inline zuPathEntry fallPathEntry(const zuObject* o, ZuRect box, uint32_t time) {
  zuPathEntry e{};
  e.x = static_cast<int32_t>(o->blob.centroidX);
  e.y = static_cast<int32_t>(o->blob.centroidY);
  e.boxX = box.x;
  e.boxY = box.y;
  e.boxWidth = box.width;
  e.boxHeight = box.height;
  e.pixelCount = o->pixelCount;
  e.time = time;
  return e;
}

class FallFixture : public ::testing::Test {
 protected:
  StorageInstance inst;
  zuFallManager* fall = nullptr;
  int W = 320, H = 240;

  void SetUp() override { start(320, 240); }
  void TearDown() override {
    zuFallManager_Release(&fall);
    inst.tearDown();
  }
  void start(int w, int h) {
    W = w;
    H = h;
    inst.setUp(1, W, H, W, H, 1.0f);
    zuCommonData* c = common();
    ASSERT_EQ(zuObjectList_Create(&c->objectList), 1);
    ASSERT_EQ(zuImageAlloc_Create(&c->objectLabels, W, H, IPL_DEPTH_16U, 1), 1);
    ASSERT_EQ(zuDynArray_Create(&c->eventList, kZuEventRecordSize, 1, 2), 1);
    ASSERT_EQ(zuDynArray_Create(&c->regionList, kZuRegionRecordSize, 10, 2), 1);
    settings()->blockWords[1] = 10;
    ASSERT_EQ(zuFallManager_Create(&fall), 1);
    ASSERT_EQ(zuFallManager_SetDefaults(settings()), 1);
    ASSERT_EQ(zuFallManager_SetVideoFormat(fall, inst.data), 1);
  }
  zuInputData* settings() { return inst.data->inputData; }
  zuCommonData* common() { return inst.data->commonData; }
  zuFallDetector* detector() { return fall->imageDetector; }

  // Appends an object; returns its index.
  int addObject(int id, ZuRect box, uint32_t flags = kZuObjectConfirmed, float confidence = 1.0f,
                int suspect = 0, int pose = 0) {
    zuObject o{};
    o.id = id;
    o.flags = flags;
    o.confidence = confidence;
    o.suspect = suspect;
    o.pose = pose;
    o.blob.box = box;
    int index = -1;
    EXPECT_EQ(zuObjectList_Append(common()->objectList, &o, &index, nullptr), 1);
    return index;
  }
  zuObject* object(int index) {
    zuObject* o = nullptr;
    EXPECT_EQ(zuObjectList_GetAt(common()->objectList, index, &o), 1);
    return o;
  }
  // Advances the engine clock by stepMs and counts a processed frame.
  void tick(uint32_t stepMs) {
    zuEngineClock& k = common()->clock;
    k.prevNowMs = k.nowMs;
    k.nowMs += stepMs;
    ++common()->processedFrames;
  }
  // The types of the stored events of the object, in list order.
  std::vector<int> eventTypes(int objectId) {
    std::vector<int> out;
    const zuDynArray* list = common()->eventList;
    for (int i = 0; i < list->count; ++i) {
      const zuEvent* e = reinterpret_cast<const zuEvent*>(list->data + i * list->elementSize);
      if (e->id1 == objectId) out.push_back(e->type);
    }
    return out;
  }
  void clearEvents() { zuDynArray_SetCount(common()->eventList, 0); }
  int recordCount() { return detector()->objectStates->count; }

  // Set and get through the module's property functions.
  int setInt(int id, int v) { return zuFallManager_SetProperty(fall, id, &v); }
  int setFloat(int id, float v) { return zuFallManager_SetProperty(fall, id, &v); }
  float getFloat(int id) {
    float v = -99.0f;
    EXPECT_EQ(zuFallManager_GetProperty(fall, id, &v), 1);
    return v;
  }
};

#endif  // ZU_TESTS_ENGINE_FALLDETECTION_FALL_FIXTURE_H
