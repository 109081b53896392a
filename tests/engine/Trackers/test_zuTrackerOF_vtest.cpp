// Tracker type 6 on real video (vtest.avi at 320x240) through the exported functions: the walkers
// become lasting confirmed tracks with boxes inside the frame, in the same plausible ranges as the
// default tracker gives.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "../vtest_path.h"
#include "zuengine/zuEngineManager.h"
#include "zuengine/zuEngineProperties.h"

namespace {

constexpr int kW = 320, kH = 240;

TEST(VtestFlowTracking, WalkersBecomeLastingTracksWithBoxesInsideTheFrame) {
  const std::string path = videoPath();
  cv::VideoCapture cap;
  if (path.empty() || !cap.open(path)) GTEST_SKIP() << "vtest.avi not available";
  zuEngine* engine = zuEngineManager_Init();
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 0), 1);
  const float widthMin = 4.0f;
  const int32_t flowTracker = 6;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 421, &widthMin), 1);
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_TRACKER_TYPE, &flowTracker), 1);
  std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 3);
  iImage plane{};
  plane.data = pixels.data();
  plane.size = static_cast<uint32_t>(pixels.size());
  plane.width = kW;
  plane.height = kH;
  plane.step = kW * 3;
  std::map<int, int> frames;  // confirmed frames per id
  std::vector<zuObjectOutput> objects;
  uint32_t t = 0;
  int frame = 0;
  for (cv::Mat raw, small; frame < 500 && cap.read(raw); ++frame) {
    cv::resize(raw, small, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    small.copyTo(cv::Mat(kH, kW, CV_8UC3, pixels.data()));
    t += 40;
    ASSERT_EQ(zuEngineManager_Process(engine, &plane, nullptr, nullptr, nullptr, t), 1);
    int n = 0, got = 0;
    ASSERT_EQ(zuEngineManager_GetObjectsCount(engine, &n), 1);
    objects.resize(static_cast<size_t>(n) + 1);
    ASSERT_EQ(zuEngineManager_GetObjects(engine, objects.data(), n + 1, &got), 1);
    for (int i = 0; i < got; ++i) {
      const zuObjectOutput& o = objects[static_cast<size_t>(i)];
      SCOPED_TRACE(testing::Message() << "frame " << frame << " object " << o.m_i_ID);
      EXPECT_GE(o.m_u_bBox.m_i_lCol, 0);
      EXPECT_LE(o.m_u_bBox.m_i_rCol, kW);
      EXPECT_GE(o.m_u_bBox.m_i_tRow, 0);
      EXPECT_LE(o.m_u_bBox.m_i_bRow, kH);
      EXPECT_LT(o.m_u_bBox.m_i_lCol, o.m_u_bBox.m_i_rCol);
      EXPECT_LT(o.m_u_bBox.m_i_tRow, o.m_u_bBox.m_i_bRow);
      if (o.m_e_state == 0 || o.m_e_state == 2) ++frames[o.m_i_ID];
    }
  }
  EXPECT_EQ(zuEngineManager_Release(&engine), 1);
  ASSERT_GT(frame, 300);
  int lasting = 0, longest = 0;
  for (const auto& kv : frames) {
    lasting += kv.second >= 20;
    longest = std::max(longest, kv.second);
  }
  const int total = static_cast<int>(frames.size());
  EXPECT_GE(total, 6);
  EXPECT_LE(total, 60);
  EXPECT_GE(10 * lasting, 6 * total) << lasting << " of " << total << " tracks last 20 frames";
  EXPECT_GE(longest, 150);
}

}  // namespace
