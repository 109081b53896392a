// A whole engine at 320x240 whose foreground mask the test draws itself: the foreground stage
// runs no extractor, so every frame's mask is what the test drew, and the blob stage, the tracker,
// the event manager and output preparation run as in a host's frame. Frames are 40 ms apart.
#ifndef ZU_TESTS_ENGINE_TRACKERS_TRACKER_FIXTURE_H
#define ZU_TESTS_ENGINE_TRACKERS_TRACKER_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "../frame_fixture.h"
#include "ObjectDetection/zuObject.h"
#include "Trackers/zuTrackerManager.h"
#include "zuengine/zuEngineManager.h"

struct SceneRect {
  cv::Rect box;
  cv::Scalar colour;  // B, G, R in the host frame
};

class TrackerScene : public FrameEngine {
 protected:
  static constexpr int kW = 320, kH = 240;
  void SetUp() override {
    FrameEngine::SetUp();
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 5), 1);
    live()->prop114 = 99;  // no extractor: the drawn mask stays
    live()->prop403 = 0;   // validation off: every free blob starts an object
    frame = std::make_unique<HostFrame>(0, kW, kH, 60);
  }
  zuTrackerManager* tracker() const {
    return static_cast<zuTrackerManager*>(engine->modules[ZU_SLOT_TRACKER_MANAGER]);
  }
  // One frame with the rectangles in the mask and the colour frame; the host's objects and
  // events of the frame are kept.
  void step(const std::vector<SceneRect>& rects) {
    cv::Mat mask(kH, kW, CV_8UC1, common()->fgMask->imageData,
                 static_cast<size_t>(common()->fgMask->widthStep));
    mask.setTo(0);
    cv::Mat colour = frame->planes[0].mat(CV_8UC3);
    colour.setTo(cv::Scalar::all(60));
    for (const SceneRect& r : rects) {
      mask(r.box).setTo(255);
      colour(r.box).setTo(r.colour);
    }
    t += 40;
    ASSERT_EQ(process(*frame, t), 1);
    int n = 0;
    objects.clear();
    ASSERT_EQ(zuEngineManager_GetObjectsCount(engine, &n), 1);
    if (n > 0) {
      objects.resize(static_cast<size_t>(n));
      int got = 0;
      ASSERT_EQ(zuEngineManager_GetObjects(engine, objects.data(), n, &got), 1);
      objects.resize(static_cast<size_t>(got));
    }
    events.clear();
    ASSERT_EQ(zuEngineManager_GetEventsCount(engine, &n), 1);
    if (n > 0) {
      events.resize(static_cast<size_t>(n));
      int got = 0;
      ASSERT_EQ(zuEngineManager_GetEvents(engine, events.data(), n, &got), 1);
      events.resize(static_cast<size_t>(got));
    }
    for (const zuEventOutput& e : events) ++eventCounts[e.m_e_type];
    ++frames;
  }
  int eventsOfType(int type) const {
    int n = 0;
    for (const zuEventOutput& e : events) n += e.m_e_type == type;
    return n;
  }
  // The internal records of the object list.
  std::vector<zuObject*> records() const {
    std::vector<zuObject*> out;
    int n = 0;
    if (common()->objectList == nullptr) return out;
    zuObjectList_GetCount(common()->objectList, &n);
    for (int i = 0; i < n; ++i) {
      zuObject* o = nullptr;
      if (zuObjectList_GetAt(common()->objectList, i, &o) == 1) out.push_back(o);
    }
    return out;
  }
  std::unique_ptr<HostFrame> frame;
  uint32_t t = 1000;
  int frames = 0;
  std::vector<zuObjectOutput> objects;
  std::vector<zuEventOutput> events;
  std::map<int, int> eventCounts;
};

#endif  // ZU_TESTS_ENGINE_TRACKERS_TRACKER_FIXTURE_H
