// The activity detector on real video (vtest.avi, people walking through a square, 10 frames a
// second) at 320x240 through the exported functions only. The zone is the lower right part of
// the walkway (x 200..319, y 140..199; the tripod at its left end stands still). The frames were
// established by looking at them: walkers stand in the zone in frames 15..55, 232..242,
// 385..395, 465..535 and 580..605; nobody is in it in frames 61..129, 141..175, 275..358,
// 641..654 and 715..770, while people walk elsewhere on the walkway.
//
// Two routes to status 2. Without classification tracked walkers stay class 1 and the object
// method (with the shape rules the work modes switch on) gives them status 1; status 2 then
// comes from the texture method, whose threshold is lowered to 0.05 for walkers of this size (a
// walker of 30 x 60 pixels at 320x240 scores about 0.05 to 0.4); both methods run (mask 9), so a
// zone shows the higher of their marks. With the trained person network of models/ the object
// method alone gives the walkers classified as class 2 status 2.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "vtest_path.h"
#include "zuengine/zuEngineManager.h"
#include "zuengine/zuEngineProperties.h"
#include "zuengine/zuEnginePropertyValues.h"

namespace {

constexpr int kW = 320, kH = 240, kLastFrame = 770, kZone = 7;
const cv::Rect kZoneRect(200, 140, 120, 60);

struct Interval {
  int first, last;
};
const Interval kOccupied[] = {{15, 55}, {232, 242}, {385, 395}, {465, 535}, {580, 605}};
const Interval kEmpty[] = {{61, 129}, {141, 175}, {275, 358}, {641, 654}, {715, 770}};

bool within(const Interval* list, size_t n, int frame) {
  for (size_t i = 0; i < n; ++i)
    if (frame >= list[i].first && frame <= list[i].last) return true;
  return false;
}

struct Counts {
  int occupied = 0, occupiedMarked = 0, occupiedTwo = 0, empty = 0, emptyMarked = 0;
};

std::string modelsDir() {
#ifdef ZU_MODELS_DIR
  return std::string(ZU_MODELS_DIR) + "/";
#else
  return std::string();
#endif
}

// Runs frames 0..kLastFrame with the activity detector on (shape rules on, method mask as given)
// and counts the zone's statuses in the occupied and empty frames. narrow: the smallest object
// width lowered to 4 % of the frame (the walkers are narrower than the default 10 %); classify:
// the object classifier on with the trained network and class 2 in its mask.
void runWalkway(int32_t mask, float threshold, bool narrow, bool classify, Counts* c) {
  const std::string path = videoPath();
  cv::VideoCapture cap;
  if (path.empty() || !cap.open(path)) GTEST_SKIP() << "vtest.avi not available";
  zuEngine* engine = zuEngineManager_Init();
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 0), 1);
  const int32_t on = 1;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_ACTIVITY_ENABLED, &on), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_ACTIVITY_PARAM_2101, &on), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_ACTIVITY_PARAM_2103, &mask), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_ACTIVITY_PARAM_2105, &threshold),
            1);
  if (narrow) {
    const float widthMin = 4.0f;
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 421, &widthMin), 1);
  }
  if (classify) {
    const std::string models = modelsDir();
    ASSERT_TRUE(!models.empty() && std::ifstream(models + "ZU_ENGINE_LIB.wdat").good())
        << "the trained network models/ZU_ENGINE_LIB.wdat is missing";
    ASSERT_EQ(zuEngineManager_StringProperty_SetValue(engine, I_PROP_DATA_DIRECTORY_STRING,
                                                      models.c_str(),
                                                      static_cast<int>(models.size()) + 1),
              1);
    const int32_t classes = 2;
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_OBJ_CLASS_MASK, &classes), 1);
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_OBJ_CLASS_ENABLED, &on), 1);
  }
  cv::Mat zoneMask(kH, kW, CV_8UC1, cv::Scalar(0));
  zoneMask(kZoneRect).setTo(255);
  const iActivityDetector zone{1, 1, {zoneMask.data, kW * kH, kW, kH, kW}};
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(
                engine, I_PROP_ACTIVITY_DETECTOR_COLLECTION, kZone, &zone),
            1);

  std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 3);
  iImage plane{pixels.data(), static_cast<uint32_t>(pixels.size()), kW, kH, kW * 3};
  uint32_t t = 0;
  int frame = 0;
  for (cv::Mat raw, small; frame <= kLastFrame && cap.read(raw); ++frame) {
    cv::resize(raw, small, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    small.copyTo(cv::Mat(kH, kW, CV_8UC3, pixels.data()));
    t += 100;
    ASSERT_EQ(zuEngineManager_Process(engine, &plane, nullptr, nullptr, nullptr, t), 1);
    iActivityDetectorData data{9};
    ASSERT_EQ(zuEngineManager_CollectionProperty_GetElement(
                  engine, I_PROP_ACTIVITY_DETECTOR_DATA_COLLECTION, kZone, &data),
              1);
    const uint32_t s = data.m_e_activityStatus;
    ASSERT_LE(s, 2u) << frame;
    if (within(kOccupied, sizeof kOccupied / sizeof kOccupied[0], frame)) {
      ++c->occupied;
      c->occupiedMarked += s != 0;
      c->occupiedTwo += s == 2;
    } else if (within(kEmpty, sizeof kEmpty / sizeof kEmpty[0], frame)) {
      ++c->empty;
      c->emptyMarked += s != 0;
    }
  }
  EXPECT_EQ(zuEngineManager_Release(&engine), 1);
  ASSERT_EQ(frame, kLastFrame + 1);
}

::testing::Message describe(const Counts& c) {
  return ::testing::Message() << "occupied " << c.occupied << " frames: " << c.occupiedMarked
                              << " marked, " << c.occupiedTwo << " with status 2; empty "
                              << c.empty << " frames: " << c.emptyMarked << " marked";
}

TEST(VtestActivity, TheWalkwayZoneShowsItsWalkersAndIsQuietWhileEmpty) {
  Counts c;
  runWalkway(1 | 8, 0.05f, false, false, &c);
  if (HasFatalFailure() || IsSkipped()) return;
  SCOPED_TRACE(describe(c));
  // Walkers in the zone: marked in most of those frames, mostly with status 2.
  EXPECT_GE(c.occupiedMarked, c.occupied * 6 / 10);
  EXPECT_GE(c.occupiedTwo, c.occupied * 45 / 100);
  // The empty zone stays quiet although people walk on the rest of the walkway.
  EXPECT_LE(c.emptyMarked, c.empty / 50);
}

TEST(VtestActivity, ClassifiedWalkersGiveTheObjectMethodStatusTwo) {
  Counts classified, unclassified;
  runWalkway(1, 0.12f, true, true, &classified);
  if (HasFatalFailure() || IsSkipped()) return;
  runWalkway(1, 0.12f, true, false, &unclassified);
  if (HasFatalFailure()) return;
  SCOPED_TRACE(describe(classified));
  SCOPED_TRACE(describe(unclassified));
  // The walkers in the zone are mostly tracked and classified as class 2 while they cross it.
  EXPECT_GE(classified.occupiedTwo, classified.occupied * 7 / 10);
  // Without classification the same objects give status 1 only.
  EXPECT_EQ(unclassified.occupiedTwo, 0);
  EXPECT_GE(unclassified.occupiedMarked, unclassified.occupied * 6 / 10);
  // A walker's box that only grazes the zone marks it too (0.1 % of the box suffices): a few
  // frames of the empty intervals, as people pass along the zone's upper edge.
  EXPECT_LE(classified.emptyMarked, classified.empty / 20);
}

}  // namespace
