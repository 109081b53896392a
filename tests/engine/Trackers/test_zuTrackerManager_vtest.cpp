// Tracking on real video (vtest.avi, people walking through a hall) at 320x240 through the
// exported functions only: after the background is learned the walkers become confirmed objects
// whose ids last over many frames, with boxes inside the frame, and the track events reach the
// host.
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

struct Track {
  int frames = 0;
  int first = -1, last = -1;
};

TEST(VtestTracking, WalkersBecomeLastingTracksWithBoxesInsideTheFrame) {
  const std::string path = videoPath();
  cv::VideoCapture cap;
  if (path.empty() || !cap.open(path)) GTEST_SKIP() << "vtest.avi not available";
  zuEngine* engine = zuEngineManager_Init();
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 0), 1);
  // The walkers are 15 to 25 pixels wide at 320x240, narrower than the default smallest object
  // width (10 % of the frame): the scene's own limit is 4 %.
  const float widthMin = 4.0f;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 421, &widthMin), 1);
  std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH * 3);
  iImage plane{};
  plane.data = pixels.data();
  plane.size = static_cast<uint32_t>(pixels.size());
  plane.width = kW;
  plane.height = kH;
  plane.step = kW * 3;
  std::map<int, Track> tracks;
  std::map<int, int> events;
  std::vector<zuObjectOutput> objects;
  std::vector<zuEventOutput> list;
  uint32_t t = 0;
  int frame = 0;
  for (cv::Mat raw, small; frame < 500 && cap.read(raw); ++frame) {
    cv::resize(raw, small, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    cv::Mat host(kH, kW, CV_8UC3, pixels.data());
    small.copyTo(host);
    t += 40;
    ASSERT_EQ(zuEngineManager_Process(engine, &plane, nullptr, nullptr, nullptr, t), 1);
    int n = 0;
    ASSERT_EQ(zuEngineManager_GetObjectsCount(engine, &n), 1);
    objects.resize(static_cast<size_t>(n) + 1);
    int got = 0;
    ASSERT_EQ(zuEngineManager_GetObjects(engine, objects.data(), n + 1, &got), 1);
    ASSERT_EQ(got, n);
    for (int i = 0; i < got; ++i) {
      const zuObjectOutput& o = objects[static_cast<size_t>(i)];
      SCOPED_TRACE(testing::Message() << "frame " << frame << " object " << o.m_i_ID);
      EXPECT_GE(o.m_u_bBox.m_i_lCol, 0);
      EXPECT_LE(o.m_u_bBox.m_i_rCol, kW);
      EXPECT_GE(o.m_u_bBox.m_i_tRow, 0);
      EXPECT_LE(o.m_u_bBox.m_i_bRow, kH);
      EXPECT_LT(o.m_u_bBox.m_i_lCol, o.m_u_bBox.m_i_rCol);
      EXPECT_LT(o.m_u_bBox.m_i_tRow, o.m_u_bBox.m_i_bRow);
      EXPECT_GE(o.m_f_confidence, 0.0f);
      EXPECT_LE(o.m_f_confidence, 1.0f);
      EXPECT_GE(o.m_i_lastPathPointsNum, 0);
      EXPECT_LE(o.m_i_lastPathPointsNum, 30);
      if (o.m_e_state != 0 && o.m_e_state != 2) continue;
      Track& tr = tracks[o.m_i_ID];
      if (tr.first < 0) tr.first = frame;
      tr.last = frame;
      ++tr.frames;
    }
    ASSERT_EQ(zuEngineManager_GetEventsCount(engine, &n), 1);
    list.resize(static_cast<size_t>(n) + 1);
    ASSERT_EQ(zuEngineManager_GetEvents(engine, list.data(), n + 1, &got), 1);
    for (int i = 0; i < got; ++i) ++events[list[static_cast<size_t>(i)].m_e_type];
  }
  EXPECT_EQ(zuEngineManager_Release(&engine), 1);
  ASSERT_GT(frame, 300);
  // About a dozen walkers cross the scene in the first 20 s: confirmed tracks, most of them
  // followed for at least 20 frames (0.8 s), some for many seconds.
  int lasting = 0, longest = 0;
  for (const auto& kv : tracks) {
    lasting += kv.second.frames >= 20;
    longest = std::max(longest, kv.second.frames);
  }
  const int total = static_cast<int>(tracks.size());
  EXPECT_GE(total, 6);
  EXPECT_LE(total, 60);
  EXPECT_GE(10 * lasting, 7 * total) << lasting << " of " << total << " tracks last 20 frames";
  EXPECT_GE(longest, 150);
  // Each confirmed track was announced; ended tracks report their exit.
  EXPECT_GE(events[ZU_EVENT_TRACK_ENTERED], lasting);
  EXPECT_GE(events[ZU_EVENT_TRACK_EXITED], 1);
  EXPECT_GE(events[ZU_EVENT_TRACKER], 1);
}

}  // namespace
