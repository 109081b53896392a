// Tracker type 6 on real video (vtest.avi at 320x240) through the exported functions: the walkers
// become lasting confirmed tracks with boxes inside the frame, in the same plausible ranges as the
// default tracker gives.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <opencv2/videoio.hpp>

#include "../vtest_path.h"
#include "vtest_walkers.h"
#include "zuengine/zuEngineManager.h"
#include "zuengine/zuEngineProperties.h"

namespace {

using namespace vtest_walkers;

TEST(VtestFlowTracking, WalkersBecomeLastingTracksWithBoxesInsideTheFrame) {
  const std::string path = videoPath();
  cv::VideoCapture cap;
  if (path.empty() || !cap.open(path)) GTEST_SKIP() << "vtest.avi not available";
  zuEngine* engine = nullptr;
  ASSERT_NO_FATAL_FAILURE(startEngine(&engine));
  const int32_t flowTracker = 6;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, I_PROP_TRACKER_TYPE, &flowTracker), 1);
  std::map<int, int> frames;  // confirmed frames per id
  int frame = 0;
  ASSERT_NO_FATAL_FAILURE(
      runWalkers(engine, &cap, &frame, [&](int, const std::vector<zuObjectOutput>& objects) {
        for (const zuObjectOutput& o : objects)
          if (confirmed(o)) ++frames[o.m_i_ID];
      }));
  EXPECT_EQ(zuEngineManager_Release(&engine), 1);
  ASSERT_GT(frame, 300);
  const TrackSummary s = summarize(frames);
  EXPECT_GE(s.total, kFewestTracks);
  EXPECT_LE(s.total, kMostTracks);
  EXPECT_GE(10 * s.lasting, 6 * s.total) << s.lasting << " of " << s.total
                                         << " tracks last 20 frames";
  EXPECT_GE(s.longest, 150);
}

}  // namespace
