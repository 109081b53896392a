// Tracking on real video (vtest.avi, people walking through a hall) at 320x240 through the
// exported functions only: after the background is learned the walkers become confirmed objects
// whose ids last over many frames, with boxes inside the frame, and the track events reach the
// host.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <opencv2/videoio.hpp>

#include "../vtest_path.h"
#include "vtest_walkers.h"
#include "zuengine/zuEngineManager.h"

namespace {

using namespace vtest_walkers;

TEST(VtestTracking, WalkersBecomeLastingTracksWithBoxesInsideTheFrame) {
  const std::string path = videoPath();
  cv::VideoCapture cap;
  if (path.empty() || !cap.open(path)) GTEST_SKIP() << "vtest.avi not available";
  zuEngine* engine = nullptr;
  ASSERT_NO_FATAL_FAILURE(startEngine(&engine));
  std::map<int, int> frames;  // confirmed frames per id
  std::map<int, int> events;
  std::vector<zuEventOutput> list;
  int frame = 0;
  ASSERT_NO_FATAL_FAILURE(runWalkers(
      engine, &cap, &frame, [&](int at, const std::vector<zuObjectOutput>& objects) {
        for (const zuObjectOutput& o : objects) {
          SCOPED_TRACE(testing::Message() << "frame " << at << " object " << o.m_i_ID);
          EXPECT_GE(o.m_f_confidence, 0.0f);
          EXPECT_LE(o.m_f_confidence, 1.0f);
          EXPECT_GE(o.m_i_lastPathPointsNum, 0);
          EXPECT_LE(o.m_i_lastPathPointsNum, 30);
          if (confirmed(o)) ++frames[o.m_i_ID];
        }
        int n = 0, got = 0;
        ASSERT_EQ(zuEngineManager_GetEventsCount(engine, &n), 1);
        list.resize(static_cast<size_t>(n) + 1);
        ASSERT_EQ(zuEngineManager_GetEvents(engine, list.data(), n + 1, &got), 1);
        for (int i = 0; i < got; ++i) ++events[list[static_cast<size_t>(i)].m_e_type];
      }));
  EXPECT_EQ(zuEngineManager_Release(&engine), 1);
  ASSERT_GT(frame, 300);
  // About a dozen walkers cross the scene in the first 20 s: confirmed tracks, most of them
  // followed for at least 20 frames (0.8 s), some for many seconds.
  const TrackSummary s = summarize(frames);
  EXPECT_GE(s.total, 6);
  EXPECT_LE(s.total, 60);
  EXPECT_GE(10 * s.lasting, 7 * s.total) << s.lasting << " of " << s.total
                                         << " tracks last 20 frames";
  EXPECT_GE(s.longest, 150);
  // Each confirmed track was announced; ended tracks report their exit.
  EXPECT_GE(events[ZU_EVENT_TRACK_ENTERED], s.lasting);
  EXPECT_GE(events[ZU_EVENT_TRACK_EXITED], 1);
  EXPECT_GE(events[ZU_EVENT_TRACKER], 1);
}

}  // namespace
