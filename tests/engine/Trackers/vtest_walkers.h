// Tracking on real video shared by the tracker suites: vtest.avi (people walking through a hall)
// fed at 320x240 through the exported functions, every reported box checked against the frame,
// and the confirmed frames of each track summed up.
#ifndef ZU_TESTS_ENGINE_TRACKERS_VTEST_WALKERS_H
#define ZU_TESTS_ENGINE_TRACKERS_VTEST_WALKERS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "zuengine/zuEngineManager.h"

namespace vtest_walkers {

constexpr int kW = 320, kH = 240;

// An engine at 320x240. The walkers are 15 to 25 pixels wide there, narrower than the default
// smallest object width (10 % of the frame): the scene's own limit is 4 %.
inline void startEngine(zuEngine** engine) {
  *engine = zuEngineManager_Init();
  ASSERT_NE(*engine, nullptr);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(*engine, 0, kW, kH, 0), 1);
  const float widthMin = 4.0f;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(*engine, 421, &widthMin), 1);
}

// One packed BGR host plane of kW x kH.
struct HostFrame {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(static_cast<size_t>(kW) * kH * 3);
  iImage plane{};
  HostFrame() {
    plane.data = pixels.data();
    plane.size = static_cast<uint32_t>(pixels.size());
    plane.width = kW;
    plane.height = kH;
    plane.step = kW * 3;
  }
  // The video frame scaled into the plane.
  void load(const cv::Mat& raw) {
    cv::Mat small;
    cv::resize(raw, small, cv::Size(kW, kH), 0, 0, cv::INTER_AREA);
    small.copyTo(cv::Mat(kH, kW, CV_8UC3, pixels.data()));
  }
};

// The frame's objects, all of them.
inline void getObjects(zuEngine* engine, std::vector<zuObjectOutput>* objects) {
  int n = 0;
  ASSERT_EQ(zuEngineManager_GetObjectsCount(engine, &n), 1);
  objects->resize(static_cast<size_t>(n) + 1);
  int got = 0;
  ASSERT_EQ(zuEngineManager_GetObjects(engine, objects->data(), n + 1, &got), 1);
  ASSERT_EQ(got, n);
  objects->resize(static_cast<size_t>(got));
}

// A non-empty box inside the frame.
inline void expectBoxInFrame(const zuObjectOutput& o) {
  EXPECT_GE(o.m_u_bBox.m_i_lCol, 0);
  EXPECT_LE(o.m_u_bBox.m_i_rCol, kW);
  EXPECT_GE(o.m_u_bBox.m_i_tRow, 0);
  EXPECT_LE(o.m_u_bBox.m_i_bRow, kH);
  EXPECT_LT(o.m_u_bBox.m_i_lCol, o.m_u_bBox.m_i_rCol);
  EXPECT_LT(o.m_u_bBox.m_i_tRow, o.m_u_bBox.m_i_bRow);
}

// A confirmed object: newly in this frame (state 2) or before and now (state 0).
inline bool confirmed(const zuObjectOutput& o) { return o.m_e_state == 0 || o.m_e_state == 2; }

// Feeds the video's first 500 frames, 40 ms apart, and after each calls
// visit(frame, objects); every object's box is checked against the frame first. *frames counts
// the frames fed.
template <typename Visit>
void runWalkers(zuEngine* engine, cv::VideoCapture* cap, int* frames, Visit&& visit) {
  HostFrame host;
  std::vector<zuObjectOutput> objects;
  uint32_t t = 0;
  int& frame = *frames;
  frame = 0;
  for (cv::Mat raw; frame < 500 && cap->read(raw); ++frame) {
    host.load(raw);
    t += 40;
    ASSERT_EQ(zuEngineManager_Process(engine, &host.plane, nullptr, nullptr, nullptr, t), 1);
    ASSERT_NO_FATAL_FAILURE(getObjects(engine, &objects));
    for (const zuObjectOutput& o : objects) {
      SCOPED_TRACE(testing::Message() << "frame " << frame << " object " << o.m_i_ID);
      expectBoxInFrame(o);
    }
    ASSERT_NO_FATAL_FAILURE(visit(frame, objects));
  }
}

// What the 500 frames fed (50 s of the video's 10 frames a second) show, counted on the frames:
// three people at the start and about twenty walks into or out of view in all (people leave and
// come back; a couple walks side by side and forms one blob; one person far off on the path by
// the building is a few pixels tall at 320x240), with at most eight people in view at once. A
// tracker that follows each walk with one track gives between 10 and 30 confirmed tracks; one
// that breaks its tracks up, or lumps the walkers together, leaves that range.
constexpr int kFewestTracks = 10, kMostTracks = 30;

// Tracks, those followed for at least 20 frames (0.8 s), and the longest one's frames.
struct TrackSummary {
  int total = 0, lasting = 0, longest = 0;
};

inline TrackSummary summarize(const std::map<int, int>& framesPerId) {
  TrackSummary s;
  s.total = static_cast<int>(framesPerId.size());
  for (const auto& kv : framesPerId) {
    s.lasting += kv.second >= 20;
    s.longest = std::max(s.longest, kv.second);
  }
  return s;
}

}  // namespace vtest_walkers

#endif  // ZU_TESTS_ENGINE_TRACKERS_VTEST_WALKERS_H
