// Tracking on real video (vtest.avi, people walking through a hall) at 320x240 through the
// exported functions only: after the background is learned the walkers become confirmed objects
// whose ids last over many frames, with boxes inside the frame, and the track events reach the
// host, also for walkers that come back out of a group.
#include <gtest/gtest.h>

#include <map>
#include <set>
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
  // The last track event of each id and the ids listed in the previous frame: an id that exited,
  // left the list (into a group, for one) and is listed again as a confirmed object has come
  // back. Its return is reported in that frame: entered, or exited when it comes back as a
  // suspect detection (the output list still shows those).
  std::map<int, int> lastTrackEvent;
  std::set<int> listed;
  int returns = 0, announced = 0, silentReturns = 0;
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
        std::map<int, int> trackEvent;  // id -> the track event of this frame
        for (int i = 0; i < got; ++i) {
          const zuEventOutput& e = list[static_cast<size_t>(i)];
          ++events[e.m_e_type];
          if (e.m_e_type == ZU_EVENT_TRACK_ENTERED || e.m_e_type == ZU_EVENT_TRACK_EXITED)
            trackEvent[e.m_i_reserve1] = e.m_e_type;
        }
        std::set<int> now;
        for (const zuObjectOutput& o : objects) {
          now.insert(o.m_i_ID);
          auto last = lastTrackEvent.find(o.m_i_ID);
          if (!confirmed(o) || listed.count(o.m_i_ID) != 0 || last == lastTrackEvent.end() ||
              last->second != ZU_EVENT_TRACK_EXITED)
            continue;
          ++returns;
          const auto e = trackEvent.find(o.m_i_ID);
          if (e == trackEvent.end()) {
            ++silentReturns;
            ADD_FAILURE() << "frame " << at << ": id " << o.m_i_ID << " is back unannounced";
          } else if (e->second == ZU_EVENT_TRACK_ENTERED) {
            ++announced;
          }
        }
        for (const auto& kv : trackEvent) lastTrackEvent[kv.first] = kv.second;
        listed.swap(now);
      }));
  EXPECT_EQ(zuEngineManager_Release(&engine), 1);
  ASSERT_GT(frame, 300);
  // About twenty walks in 50 s (vtest_walkers.h): confirmed tracks, most of them followed for at
  // least 20 frames (0.8 s), some for many seconds.
  const TrackSummary s = summarize(frames);
  EXPECT_GE(s.total, kFewestTracks);
  EXPECT_LE(s.total, kMostTracks);
  EXPECT_GE(10 * s.lasting, 7 * s.total) << s.lasting << " of " << s.total
                                         << " tracks last 20 frames";
  EXPECT_GE(s.longest, 150);
  // Each confirmed track was announced; ended tracks report their exit.
  EXPECT_GE(events[ZU_EVENT_TRACK_ENTERED], s.lasting);
  EXPECT_GE(events[ZU_EVENT_TRACK_EXITED], 1);
  EXPECT_GE(events[ZU_EVENT_TRACKER], 1);
  // Walkers that went into a group and were told apart again come back under their ids, each
  // reported again after the exit its joining reported.
  EXPECT_GE(returns, 2);
  EXPECT_GE(announced, 1);
  EXPECT_EQ(silentReturns, 0);
}

}  // namespace
