// The activity detector on real video (vtest.avi, people walking through a square, 10 frames a
// second) at 320x240 through the exported functions only. The zone is the lower right part of
// the walkway (x 200..319, y 140..199; the tripod at its left end stands still). The frames were
// established by looking at them: walkers stand in the zone in frames 15..55, 232..242,
// 385..395, 465..535 and 580..605; nobody is in it in frames 61..129, 141..175, 275..358,
// 641..654 and 715..770, while people walk elsewhere on the walkway.
//
// The trained classifier is not available, so tracked walkers stay class 1 and the object method
// (with the shape rules the work modes switch on) gives them status 1; status 2 comes from the
// texture method, whose threshold is lowered to 0.05 for walkers of this size (a walker of 30 x
// 60 pixels at 320x240 scores about 0.05 to 0.4). Both methods run (mask 9), so a zone shows the
// higher of their marks.
#include <gtest/gtest.h>

#include <cstdint>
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

TEST(VtestActivity, TheWalkwayZoneShowsItsWalkersAndIsQuietWhileEmpty) {
  const std::string path = videoPath();
  cv::VideoCapture cap;
  if (path.empty() || !cap.open(path)) GTEST_SKIP() << "vtest.avi not available";
  zuEngine* engine = zuEngineManager_Init();
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 0), 1);
  const int32_t on = 1, mask = 1 | 8;
  const float threshold = 0.05f;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_ACTIVITY_ENABLED, &on), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_ACTIVITY_PARAM_2101, &on), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_ACTIVITY_PARAM_2103, &mask), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_ACTIVITY_PARAM_2105, &threshold),
            1);
  cv::Mat zoneMask(kH, kW, CV_8UC1, cv::Scalar(0));
  zoneMask(kZoneRect).setTo(255);
  const iActivityDetector zone{1, 1, {zoneMask.data, kW * kH, kW, kH, kW}};
  ASSERT_EQ(zuEngineManager_CollectionProperty_SetElement(
                engine, I_PROP_ACTIVITY_DETECTOR_COLLECTION, kZone, &zone),
            1);

  std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 3);
  iImage plane{pixels.data(), static_cast<uint32_t>(pixels.size()), kW, kH, kW * 3};
  int occupied = 0, occupiedMarked = 0, occupiedTwo = 0, empty = 0, emptyMarked = 0;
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
      ++occupied;
      occupiedMarked += s != 0;
      occupiedTwo += s == 2;
    } else if (within(kEmpty, sizeof kEmpty / sizeof kEmpty[0], frame)) {
      ++empty;
      emptyMarked += s != 0;
    }
  }
  EXPECT_EQ(zuEngineManager_Release(&engine), 1);
  ASSERT_EQ(frame, kLastFrame + 1);
  SCOPED_TRACE(testing::Message() << "occupied " << occupied << " frames: " << occupiedMarked
                                  << " marked, " << occupiedTwo << " with status 2; empty "
                                  << empty << " frames: " << emptyMarked << " marked");
  // Walkers in the zone: marked in most of those frames, mostly with status 2.
  EXPECT_GE(occupiedMarked, occupied * 6 / 10);
  EXPECT_GE(occupiedTwo, occupied * 45 / 100);
  // The empty zone stays quiet although people walk on the rest of the walkway.
  EXPECT_LE(emptyMarked, empty / 50);
}

}  // namespace
