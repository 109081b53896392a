// Fall detection on real video (vtest.avi, people walking through a hall) at 320x240 through the
// exported functions only: with the box-shape method and with the image-based method the walkers
// are judged upright far more often than fallen; the poses the host reads are always posture
// states.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "../vtest_path.h"
#include "zuengine/zuEngineManager.h"

namespace {

constexpr int kW = 320, kH = 240;

TEST(VtestFall, WalkersAreMostlyUpright) {
  const std::string path = videoPath();
  cv::VideoCapture cap;
  if (path.empty() || !cap.open(path)) GTEST_SKIP() << "vtest.avi not available";
  zuEngine* engines[2] = {zuEngineManager_Init(), zuEngineManager_Init()};
  const float methods[2] = {0.0f, 2.0f};
  const float widthMin = 4.0f;
  const int on = 1;
  for (int k = 0; k < 2; ++k) {
    ASSERT_NE(engines[k], nullptr);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engines[k], 0, kW, kH, 0), 1);
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engines[k], 421, &widthMin), 1);
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engines[k], 1101, &methods[k]), 1);
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engines[k], 1100, &on), 1);
  }
  std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 3);
  iImage plane{};
  plane.data = pixels.data();
  plane.size = static_cast<uint32_t>(pixels.size());
  plane.width = kW;
  plane.height = kH;
  plane.step = kW * 3;
  std::map<int, int> poses[2];  // frames per pose
  std::vector<zuObjectOutput> objects;
  uint32_t t = 0;
  int frame = 0;
  for (cv::Mat raw, small; frame < 400 && cap.read(raw); ++frame) {
    cv::resize(raw, small, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    cv::Mat host(kH, kW, CV_8UC3, pixels.data());
    small.copyTo(host);
    t += 40;
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(zuEngineManager_Process(engines[k], &plane, nullptr, nullptr, nullptr, t), 1);
      int n = 0;
      ASSERT_EQ(zuEngineManager_GetObjectsCount(engines[k], &n), 1);
      objects.resize(static_cast<size_t>(n) + 1);
      int got = 0;
      ASSERT_EQ(zuEngineManager_GetObjects(engines[k], objects.data(), n + 1, &got), 1);
      for (int i = 0; i < got; ++i) {
        const int pose = objects[static_cast<size_t>(i)].m_e_pose;
        EXPECT_GE(pose, 0);
        EXPECT_LE(pose, k == 0 ? 3 : 5);
        ++poses[k][pose];
      }
    }
  }
  ASSERT_GT(frame, 200);
  EXPECT_GT(poses[0][1], 50) << "walkers judged upright";
  EXPECT_GT(poses[0][1], 3 * (poses[0][2] + poses[0][3])) << "far more upright than fallen";
  EXPECT_GT(poses[1][1], 50) << "walkers seen upright and moving by the image-based method";
  EXPECT_GT(poses[1][1], 10 * (poses[1][2] + poses[1][3])) << "walking is no fall";
  for (zuEngine*& e : engines) EXPECT_EQ(zuEngineManager_Release(&e), 1);
}

}  // namespace
