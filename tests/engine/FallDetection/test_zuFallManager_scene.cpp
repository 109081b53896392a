// Fall detection end to end through the exported functions only, on a drawn scene at 320x240 and
// 25 fps with the default foreground extractor and the image-based method: a textured person
// walks in front of a textured static background, then either falls over sideways and lies still
// as a wide low box above the frame bottom, or stops and stands. The host's event list holds the
// fall and then the fallen person for the first, nothing for the second.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "zuengine/zuEngineManager.h"
#include "zuengine/zuEngineRecords.h"

namespace {

constexpr int kW = 320, kH = 240;
constexpr uint32_t kStepMs = 40;
constexpr int kFigureW = 34, kFigureH = 94;  // the standing person's box
constexpr int kFloor = 200;                  // the row below the feet (the bottom band starts at 228)

// What the host saw of the scene.
struct SceneResult {
  std::vector<int> events;      // fall events (0, 1) in frame order
  std::vector<int> eventIds;    // their objects
  std::vector<uint32_t> times;  // their frame times
  std::vector<int> ids;         // every object id reported
  int uprightFrames = 0;        // object frames with pose 1
  int lastPose = -1;            // the pose in the last frame
  int lastCount = 0;            // objects in the last frame
  uint32_t lyingFrom = 0;       // time of the first frame lying still
};

class FallScene : public ::testing::Test {
 protected:
  zuEngine* engine = nullptr;
  std::vector<uint8_t> pixels;
  iImage plane{};
  cv::Mat background, clothes;
  uint32_t now = 0;

  void SetUp() override {
    engine = zuEngineManager_Init();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, kW, kH, 0), 1);
    const float widthMin = 4.0f;  // the smallest object width the main job sets
    const int on = 1;
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 421, &widthMin), 1);
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 1100, &on), 1);
    pixels.assign(static_cast<size_t>(kW) * kH * 3, 0);
    plane.data = pixels.data();
    plane.size = static_cast<uint32_t>(pixels.size());
    plane.width = kW;
    plane.height = kH;
    plane.step = kW * 3;
    // Smooth noise, stretched: edges of every orientation. A grey-blue background; the clothes
    // darker, redder and of high contrast (saturated).
    cv::RNG rng(2027);
    background = texture(&rng, kW, kH, cv::Scalar(110, 100, 90), cv::Scalar(210, 200, 180));
    clothes = texture(&rng, kFigureW, kFigureH, cv::Scalar(-400, -200, 0),
                      cv::Scalar(650, 300, 255));
  }
  void TearDown() override { EXPECT_EQ(zuEngineManager_Release(&engine), 1); }

  static cv::Mat texture(cv::RNG* rng, int w, int h, const cv::Scalar& lo, const cv::Scalar& hi) {
    cv::Mat noise(h, w, CV_32FC3), out;
    rng->fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(1));
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.2);
    cv::normalize(noise, noise, 0, 1, cv::NORM_MINMAX);
    std::vector<cv::Mat> ch;
    cv::split(noise, ch);
    for (int c = 0; c < 3; ++c) ch[static_cast<size_t>(c)] = ch[static_cast<size_t>(c)] * (hi[c] - lo[c]) + lo[c];
    cv::merge(ch, noise);
    noise.convertTo(out, CV_8UC3);
    return out;
  }
  // The person's silhouette: head, trunk, arms and legs apart (under half of the box, as a
  // foreground blob of a person is); arms and legs close in as it lies down (down = 1), so that
  // lying it is a wide low box of at least a tenth of the frame height.
  static cv::Mat silhouette(double down) {
    cv::Mat m(kFigureH, kFigureW, CV_8U, cv::Scalar(0));
    const cv::Scalar ink(255);
    const int mid = kFigureW / 2, arms = 11 + cvRound(5 * (1 - down)),
              legs = 5 + cvRound(3 * (1 - down));
    cv::circle(m, cv::Point(mid, 6), 6, ink, cv::FILLED);
    cv::rectangle(m, cv::Rect(mid - 5, 12, 11, 35), ink, cv::FILLED);
    cv::line(m, cv::Point(mid - 5, 15), cv::Point(mid - arms, 42), ink, 3);
    cv::line(m, cv::Point(mid + 5, 15), cv::Point(mid + arms, 42), ink, 3);
    cv::line(m, cv::Point(mid - 2, 46), cv::Point(mid - legs, 93), ink, 4);
    cv::line(m, cv::Point(mid + 2, 46), cv::Point(mid + legs, 93), ink, 4);
    return m;
  }

  // One frame: the background, and the person (when left >= 0) tilted sideways by angle degrees
  // (0 upright, 90 lying) with the left of its box at left and its bottom on the floor.
  void frame(int left, double angle, SceneResult* r) {
    cv::Mat host(kH, kW, CV_8UC3, pixels.data());
    background.copyTo(host);
    if (left >= 0) {
      const cv::Mat shape = silhouette(angle / 90.0);
      const cv::Point2f c(kFigureW / 2.0f, kFigureH / 2.0f);
      const cv::Rect2f bound =
          cv::RotatedRect(c, cv::Size2f(kFigureW, kFigureH), static_cast<float>(angle))
              .boundingRect2f();
      cv::Mat m = cv::getRotationMatrix2D(c, -angle, 1.0);
      m.at<double>(0, 2) += bound.width / 2 - c.x;
      m.at<double>(1, 2) += bound.height / 2 - c.y;
      const cv::Size out(cvRound(bound.width), cvRound(bound.height));
      cv::Mat look, mask;
      cv::warpAffine(clothes, look, m, out, cv::INTER_NEAREST);
      cv::warpAffine(shape, mask, m, out, cv::INTER_NEAREST);
      const cv::Rect at(left, kFloor - out.height, out.width, out.height);
      const cv::Rect box = at & cv::Rect(0, 0, kW, kH);
      look(box - at.tl()).copyTo(host(box), mask(box - at.tl()));
    }
    now += kStepMs;
    ASSERT_EQ(zuEngineManager_Process(engine, &plane, nullptr, nullptr, nullptr, now), 1);
    int n = 0, got = 0;
    ASSERT_EQ(zuEngineManager_GetObjectsCount(engine, &n), 1);
    std::vector<zuObjectOutput> objects(static_cast<size_t>(n) + 1);
    ASSERT_EQ(zuEngineManager_GetObjects(engine, objects.data(), n + 1, &got), 1);
    r->lastCount = got;
    for (int i = 0; i < got; ++i) {
      const zuObjectOutput& o = objects[static_cast<size_t>(i)];
      if (std::find(r->ids.begin(), r->ids.end(), o.m_i_ID) == r->ids.end())
        r->ids.push_back(o.m_i_ID);
      r->lastPose = o.m_e_pose;
      if (o.m_e_pose == 1) ++r->uprightFrames;
    }
    ASSERT_EQ(zuEngineManager_GetEventsCount(engine, &n), 1);
    std::vector<zuEventOutput> events(static_cast<size_t>(n) + 1);
    ASSERT_EQ(zuEngineManager_GetEvents(engine, events.data(), n + 1, &got), 1);
    for (int i = 0; i < got; ++i) {
      const zuEventOutput& e = events[static_cast<size_t>(i)];
      if (e.m_e_type != ZU_EVENT_FALL && e.m_e_type != ZU_EVENT_FALLEN) continue;
      r->events.push_back(e.m_e_type);
      r->eventIds.push_back(e.m_i_reserve1);
      r->times.push_back(now);
    }
  }
  // 1 s of the empty scene, 2.4 s of walking to the right; then 1 s falling over and lying still,
  // or standing there as long.
  SceneResult script(bool fall, int stillFrames) {
    SceneResult r;
    for (int i = 0; i < 25; ++i) frame(-1, 0.0, &r);
    for (int i = 0; i < 60; ++i) frame(40 + i * 3 / 2, 0.0, &r);
    if (fall) {
      for (int i = 1; i <= 25; ++i) frame(130, 90.0 * i / 25, &r);
      r.lyingFrom = now;
      for (int i = 0; i < stillFrames; ++i) frame(130, 90.0, &r);
    } else {
      for (int i = 0; i < 25 + stillFrames; ++i) frame(130, 0.0, &r);
    }
    return r;
  }
};

// Lying still for 9 s: fall-like once still for 2 s after the box stopped changing and fall-like
// for half a second; fallen 5 s after the fall (the default shortest fall).
TEST_F(FallScene, FallingOverRaisesFallThenFallen) {
  const SceneResult r = script(true, 225);
  ASSERT_EQ(r.ids.size(), 1u) << "one person, tracked throughout";
  EXPECT_EQ(r.lastCount, 1) << "still tracked while lying";
  EXPECT_GT(r.uprightFrames, 25) << "seen upright while walking";
  ASSERT_FALSE(r.events.empty());
  for (int id : r.eventIds) EXPECT_EQ(id, r.ids[0]);
  EXPECT_EQ(r.events.front(), ZU_EVENT_FALL);
  EXPECT_EQ(r.events.back(), ZU_EVENT_FALLEN);
  const auto firstFallen = std::find(r.events.begin(), r.events.end(), ZU_EVENT_FALLEN);
  ASSERT_NE(firstFallen, r.events.end());
  EXPECT_TRUE(std::all_of(r.events.begin(), firstFallen, [](int t) { return t == ZU_EVENT_FALL; }));
  EXPECT_TRUE(std::all_of(firstFallen, r.events.end(), [](int t) { return t == ZU_EVENT_FALLEN; }));
  const uint32_t fallAt = r.times.front();
  const uint32_t fallenAt = r.times[static_cast<size_t>(firstFallen - r.events.begin())];
  EXPECT_GT(fallAt, r.lyingFrom + 1500);
  EXPECT_LT(fallAt, r.lyingFrom + 4500);
  EXPECT_GE(fallenAt - fallAt, 5000u);
  EXPECT_LT(fallenAt - fallAt, 5500u);
  EXPECT_EQ(r.lastPose, 3) << "fallen";
}

// The same walk, then standing still for 7 s, far longer than the fall needed to be judged:
// upright all the time, no fall event.
TEST_F(FallScene, StandingStillRaisesNothing) {
  const SceneResult r = script(false, 150);
  ASSERT_EQ(r.ids.size(), 1u);
  EXPECT_EQ(r.lastCount, 1);
  EXPECT_GT(r.uprightFrames, 150);
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(r.lastPose, 1);
}

}  // namespace
