// Fall detection on real video (vtest.avi, people walking through a hall) at 320x240 through the
// exported functions only: with the box-shape method and with the image-based method the walkers
// are judged upright far more often than fallen; the poses the host reads are always posture
// states.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <opencv2/videoio.hpp>

#include "../Trackers/vtest_walkers.h"
#include "../vtest_path.h"
#include "zuengine/zuEngineManager.h"

namespace {

using vtest_walkers::HostFrame;

TEST(VtestFall, WalkersAreMostlyUpright) {
  const std::string path = videoPath();
  cv::VideoCapture cap;
  if (path.empty() || !cap.open(path)) GTEST_SKIP() << "vtest.avi not available";
  zuEngine* engines[2] = {nullptr, nullptr};
  const float methods[2] = {0.0f, 2.0f};
  const int on = 1;
  for (int k = 0; k < 2; ++k) {
    ASSERT_NO_FATAL_FAILURE(vtest_walkers::startEngine(&engines[k]));
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engines[k], 1101, &methods[k]), 1);
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engines[k], 1100, &on), 1);
  }
  HostFrame host;
  std::map<int, int> poses[2];  // frames per pose
  std::vector<zuObjectOutput> objects;
  uint32_t t = 0;
  int frame = 0;
  for (cv::Mat raw; frame < 400 && cap.read(raw); ++frame) {
    host.load(raw);
    t += 40;
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(zuEngineManager_Process(engines[k], &host.plane, nullptr, nullptr, nullptr, t), 1);
      ASSERT_NO_FATAL_FAILURE(vtest_walkers::getObjects(engines[k], &objects));
      for (const zuObjectOutput& o : objects) {
        EXPECT_GE(o.m_e_pose, 0);
        EXPECT_LE(o.m_e_pose, k == 0 ? 3 : 5);
        ++poses[k][o.m_e_pose];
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
