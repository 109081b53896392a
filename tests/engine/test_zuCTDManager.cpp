// The camera-tamper detector: its gradient images against OpenCV's Sobel, the dark-run and
// edge-change checks on miniature timelines, and inside an engine instance (frames 40 ms apart,
// the engine clock following the timestamps) the tamper event of a covered lens, its hold after
// a light change, the relearn of the block model, the on/off setting and hostile cells.
#include "zuCTDManager.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "FGExtractors/zuFGManager.h"
#include "FGExtractors/zuFGManager_BFG.h"
#include "frame_fixture.h"
#include "zuImageAlloc.h"
#include "zuengine/zuEngineRecords.h"

namespace {

constexpr int W = 64, H = 48;

// A textured BGR scene (fixed seed): grey noise 30..229, mean about 130.
void texture(HostFrame& f, int seed) {
  cv::Mat m = f.planes[0].mat(CV_8UC3);
  cv::RNG rng(seed);
  cv::Mat grey(H, W, CV_8UC1);
  rng.fill(grey, cv::RNG::UNIFORM, 30, 230);
  cv::cvtColor(grey, m, cv::COLOR_GRAY2BGR);
}

TEST(CTDGradients, MatchSobelOverFourWithAZeroBorder) {
  ZuImage *mini = nullptr, *gx = nullptr, *gy = nullptr;
  for (cv::Size size : {cv::Size(32, 24), cv::Size(33, 5), cv::Size(3, 3), cv::Size(2, 2)}) {
    SCOPED_TRACE(size.width);
    ASSERT_EQ(zuImageAlloc_Create(&mini, size.width, size.height, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&gx, size.width, size.height, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&gy, size.width, size.height, IPL_DEPTH_8U, 1), 1);
    cv::Mat m = cv::cvarrToMat(mini);
    cv::randu(m, 0, 256);
    m.at<uint8_t>(0, 0) = 255;  // extremes reach 1020 / 4 = 255
    ASSERT_EQ(zuCTDManager_ComputeGradients(mini, gx, gy), 1);
    for (int dir = 0; dir < 2; ++dir) {
      cv::Mat s;
      cv::Sobel(m, s, CV_16S, dir == 0 ? 1 : 0, dir == 0 ? 0 : 1, 3);
      const cv::Mat got = cv::cvarrToMat(dir == 0 ? gx : gy);
      for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x) {
          const bool border = y == 0 || x == 0 || y == size.height - 1 || x == size.width - 1;
          const int want = border ? 0 : std::abs(s.at<int16_t>(y, x)) >> 2;
          ASSERT_EQ(got.at<uint8_t>(y, x), want) << dir << " " << x << "," << y;
        }
    }
    zuImageAlloc_Release(&mini);
    zuImageAlloc_Release(&gx);
    zuImageAlloc_Release(&gy);
  }
  EXPECT_EQ(zuCTDManager_ComputeGradients(nullptr, gx, gy), -2);
  ASSERT_EQ(zuImageAlloc_Create(&mini, 32, 24, IPL_DEPTH_8U, 1), 1);
  ASSERT_EQ(zuImageAlloc_Create(&gx, 32, 24, IPL_DEPTH_8U, 1), 1);
  ASSERT_EQ(zuImageAlloc_Create(&gy, 31, 24, IPL_DEPTH_8U, 1), 1);
  EXPECT_EQ(zuCTDManager_ComputeGradients(mini, gx, gy), -1) << "sizes differ";
  zuImageAlloc_Release(&gy);
  ASSERT_EQ(zuImageAlloc_Create(&gy, 32, 24, IPL_DEPTH_16S, 1), 1);
  EXPECT_EQ(zuCTDManager_ComputeGradients(mini, gx, gy), -1) << "depth differs";
  zuImageAlloc_Release(&mini);
  zuImageAlloc_Release(&gx);
  zuImageAlloc_Release(&gy);
}

// What one processed frame showed.
struct FrameSeen {
  uint32_t engineMs;
  bool tamperEvent, lightsOff;
  int tampered;
  bool relearned;
};

class CameraTamper : public FrameEngine {
 protected:
  void SetUp() override {
    FrameEngine::SetUp();
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, W, H, 5), 1);
  }
  zuCTDManager* module() const {
    return static_cast<zuCTDManager*>(engine->modules[ZU_SLOT_CTD_MANAGER]);
  }
  zuFGManager_BFG* bfg() const {
    return static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER])->bfg;
  }
  int setF(int id, float v) { return zuEngineManager_ScalarProperty_SetValue(engine, id, &v); }
  int setI(int id, int32_t v) { return zuEngineManager_ScalarProperty_SetValue(engine, id, &v); }

  FrameSeen frame(HostFrame& f) {
    const bool learnedBefore = bfg()->learned != 0;
    EXPECT_EQ(process(f, 1000 + 40 * frames_), 1);
    FrameSeen seen{40u * frames_, false, false, 0, false};
    ++frames_;
    int count = 0;
    zuEventOutput out[16];
    EXPECT_EQ(zuEngineManager_GetEvents(engine, out, 16, &count), 1);
    for (int i = 0; i < count; ++i) {
      if (out[i].m_e_type == 12) {
        seen.tamperEvent = true;
        EXPECT_EQ(out[i].m_i_reserve1, -1);
        EXPECT_EQ(out[i].m_i_reserve2, -1);
        EXPECT_EQ(out[i].m_i_reserve3, -1);
      }
      seen.lightsOff |= out[i].m_e_type == 10;
    }
    EXPECT_EQ(zuCTDManager_IsTampered(module(), &seen.tampered), 1);
    seen.relearned = learnedBefore && bfg()->learned == 0;
    return seen;
  }
  // The textured scene until the block model has learned it and 2 s of engine time passed.
  std::vector<FrameSeen> still() {
    HostFrame f(0, W, H);
    texture(f, 7);
    std::vector<FrameSeen> seen;
    for (int i = 0; i < 300 && (!bfg()->learned || frames_ * 40 < 2000); ++i)
      seen.push_back(frame(f));
    EXPECT_EQ(bfg()->learned, 1);
    return seen;
  }
  std::vector<FrameSeen> black(int n) {
    HostFrame f(0, W, H, 0);
    std::vector<FrameSeen> seen;
    for (int i = 0; i < n; ++i) seen.push_back(frame(f));
    return seen;
  }
  // The engine time of the first test step at or after t: with the detector on from engine
  // time 0, a step comes at every frame more than 94 ms after the last one, every 120 ms.
  static uint32_t stepAtOrAfter(uint32_t t) { return (t + 119) / 120 * 120; }
  uint32_t frames_ = 0;
};

TEST_F(CameraTamper, CoveredLensRaisesTheEventMoreThanHalfASecondLater) {
  ASSERT_EQ(setI(212, 0), 1);
  ASSERT_EQ(setI(128, 1), 1);
  for (const FrameSeen& f : still()) {
    EXPECT_FALSE(f.tamperEvent) << f.engineMs;
    EXPECT_EQ(f.tampered, 0);
  }
  const uint32_t dark = frames_ * 40;
  const uint32_t positive = stepAtOrAfter(dark);  // the blackout: mean above 64, then 0
  const uint32_t expected = positive + 520;      // the first frame more than 500 ms later
  // The dark run then fires at the ninth dark step (the first two restart the run): a second
  // candidate, and the tamper flag once more; the event manager still holds the state event, so
  // the host reads it once.
  const uint32_t again = positive + 8 * 120 + 520;
  const std::vector<FrameSeen> seen = black(45);
  for (const FrameSeen& f : seen) {
    SCOPED_TRACE(f.engineMs);
    EXPECT_EQ(f.tamperEvent, f.engineMs == expected);
    EXPECT_EQ(f.tampered, f.engineMs == expected || f.engineMs == again ? 1 : 0);
    EXPECT_EQ(f.relearned, f.engineMs == expected) << "the block model relearns with 211 on";
  }
  EXPECT_GT(seen.back().engineMs, again);
}

TEST_F(CameraTamper, WithoutTheRelearnSettingTheBlockModelStays) {
  ASSERT_EQ(setI(212, 0), 1);
  ASSERT_EQ(setI(211, 0), 1);
  ASSERT_EQ(setI(128, 1), 1);
  still();
  const std::vector<FrameSeen> seen = black(40);
  bool raised = false;
  for (const FrameSeen& f : seen) {
    raised |= f.tamperEvent;
    EXPECT_FALSE(f.relearned) << f.engineMs;
  }
  EXPECT_TRUE(raised);
}

TEST_F(CameraTamper, SwitchedOffNeverRaisesTheEvent) {
  ASSERT_EQ(setI(212, 0), 1);
  for (const FrameSeen& f : still()) EXPECT_FALSE(f.tamperEvent);
  for (const FrameSeen& f : black(60)) {
    EXPECT_FALSE(f.tamperEvent) << f.engineMs;
    EXPECT_EQ(f.tampered, 0);
  }
  EXPECT_EQ(module()->mini[0], nullptr) << "no images while off";
}

// With the light check on, the covered lens is also a lights-off change: the hold after a light
// change drops the blackout candidate.
TEST_F(CameraTamper, ALightsOffChangeHoldsTheBlackoutBack) {
  ASSERT_EQ(setI(128, 1), 1);
  still();
  const uint32_t expected = stepAtOrAfter(frames_ * 40) + 520;
  // A lens that stays covered is reported later, by the dark run's candidate (ninth dark step):
  // by then the light changes are more than 1000 ms old.
  const uint32_t again = expected + 8 * 120;
  const std::vector<FrameSeen> seen = black(45);
  bool lightsOff = false;
  for (const FrameSeen& f : seen) {
    SCOPED_TRACE(f.engineMs);
    lightsOff |= f.lightsOff;
    EXPECT_EQ(f.tamperEvent, f.engineMs == again);
    EXPECT_EQ(f.tampered, f.engineMs == again ? 1 : 0);
  }
  EXPECT_TRUE(lightsOff);
  EXPECT_GT(seen.back().engineMs, again);
}

TEST_F(CameraTamper, EnableSettingStoresZeroOrOne) {
  struct Case {
    int32_t value;
    int32_t stored;
    bool images;
  };
  const Case cases[] = {{5, 1, true}, {1, 1, true}, {-3, 1, true}, {0, 0, false},
                        {0, 0, false}, {std::numeric_limits<int32_t>::min(), 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(setI(128, c.value), 1);
    int32_t v = -9;
    ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 128, &v), 1);
    EXPECT_EQ(v, c.stored);
    EXPECT_EQ(module()->mini[0] != nullptr, c.images);
    EXPECT_EQ(module()->workWidth, 32);
  }
  // On again while on: the same images and the same state.
  ZuImage* before = module()->mini[0];
  module()->darkRun = 3;
  module()->candidate = 1;
  ASSERT_EQ(setI(128, 1), 1);
  EXPECT_EQ(module()->mini[0], before);
  EXPECT_EQ(module()->darkRun, 3);
  EXPECT_EQ(module()->candidate, 1);
  // Off and on: new images and a reset state.
  ASSERT_EQ(setI(128, 0), 1);
  ASSERT_EQ(setI(128, 1), 1);
  EXPECT_EQ(module()->darkRun, -1);
  EXPECT_EQ(module()->candidate, 0);
  EXPECT_EQ(module()->workHeight, 24);
}

TEST_F(CameraTamper, WithoutImagesNoStepAndNoEvent) {
  // 32 * 2 / 200 = 0 rows: the miniatures cannot be made.
  ASSERT_EQ(setI(212, 0), 1);
  ASSERT_EQ(setI(128, 1), 1);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 200, 2, 5), 1);
  EXPECT_EQ(module()->mini[0], nullptr);
  for (int i = 0; i < 60; ++i) {
    HostFrame f(0, 200, 2, i < 30 ? 200 : 0);
    EXPECT_EQ(process(f, 1000 + 40 * i), 1);
    int t = 1;
    EXPECT_EQ(zuCTDManager_IsTampered(module(), &t), 1);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(module()->lastTestMs, 0u) << "no test step";
  }
}

TEST_F(CameraTamper, HostileArgumentsAndCells) {
  EXPECT_EQ(zuCTDManager_Create(nullptr), -2);
  EXPECT_EQ(zuCTDManager_Release(nullptr), -2);
  EXPECT_EQ(zuCTDManager_SetDefaults(nullptr), -2);
  EXPECT_EQ(zuCTDManager_Process(nullptr), -2);
  EXPECT_EQ(zuCTDManager_Clear(nullptr), -2);
  int t = 0;
  EXPECT_EQ(zuCTDManager_IsTampered(nullptr, &t), -2);
  EXPECT_EQ(zuCTDManager_IsTampered(module(), nullptr), -2);
  EXPECT_EQ(zuCTDManager_TestFrame(module(), nullptr, &t), -2);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    int id;
    float value;
    int result;
    float readBack;
  };
  const Case cases[] = {{129, 70.9f, 1, 70.0f},  {129, nan, -1, 70.0f}, {129, -1e12f, -1, 70.0f},
                        {130, 2.7f, 1, 2.0f},    {133, -2.7f, 1, -2.0f}, {133, 1e30f, -1, -2.0f},
                        {129, 1000.0f, 1, 1000.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(setF(c.id, c.value), c.result);
    float v = nan;
    ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, c.id, &v), 1);
    EXPECT_EQ(v, c.readBack);
  }
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 128, nullptr), -1);
  float cell = 1.0f;
  EXPECT_EQ(zuCTDManager_SetProperty(module(), 131, &cell, nullptr), -6);
  EXPECT_EQ(zuCTDManager_SetProperty(module(), 210, &cell, nullptr), -6);
  EXPECT_EQ(zuCTDManager_SetProperty(nullptr, 129, &cell, nullptr), -2);
  EXPECT_EQ(zuCTDManager_SetProperty(module(), 128, nullptr, nullptr), -2);
  // Frames with the out-of-range sensitivity run without a fault (every still step now counts
  // as an edge change).
  ASSERT_EQ(setI(128, 1), 1);
  HostFrame f(0, W, H);
  texture(f, 7);
  for (int i = 0; i < 30; ++i) frame(f);
  black(10);
}

// Miniature timelines through the test step with the clock set by hand, a step every 120 ms.
class CTDSteps : public CameraTamper {
 protected:
  // One test step on a grey frame of the internal size; its result.
  int step(const cv::Mat& grey) {
    common()->clock.nowMs += 120;
    ZuImage* g = nullptr;
    EXPECT_EQ(zuImageAlloc_Create(&g, W, H, IPL_DEPTH_8U, 1), 1);
    cv::Mat dst = cv::cvarrToMat(g);
    grey.copyTo(dst);
    int positive = -1;
    EXPECT_EQ(zuCTDManager_TestFrame(module(), g, &positive), 1);
    zuImageAlloc_Release(&g);
    return positive;
  }
  void SetUp() override {
    CameraTamper::SetUp();
    ASSERT_EQ(setI(128, 1), 1);
  }
};

TEST_F(CTDSteps, DarkRunIsPositiveOnceAtTheNinthDarkStep) {
  // Uniform 60: no edges and too dark for a blackout; every pixel above 52 falls by 60.
  const cv::Mat dim(H, W, CV_8UC1, cv::Scalar(60)), dark(H, W, CV_8UC1, cv::Scalar(0));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(step(dim), 0) << i;
  std::vector<int> results;
  for (int i = 0; i < 14; ++i) results.push_back(step(dark));
  // Steps 1 and 2 still see the lit miniature two steps back and restart the run; the counter
  // then reaches 8 at dark step 9.
  for (int i = 0; i < 14; ++i) EXPECT_EQ(results[i], i == 8 ? 1 : 0) << "dark step " << i + 1;
  // A lit spot in the middle of a run ends it, and the spot going dark again is too small a
  // darkening (one miniature pixel of 768) to start a new run: nothing fires.
  EXPECT_EQ(step(dim), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(step(dark), 0) << "run step " << i + 1;  // counter at 4
  cv::Mat spot = dark.clone();
  spot(cv::Rect(W / 2, H / 2, 2, 2)).setTo(cv::Scalar(200));  // one miniature pixel of 200
  EXPECT_EQ(step(spot), 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(step(dark), 0) << "after the spot, dark step " << i + 1;
  // A new darkening of the whole view starts it again.
  EXPECT_EQ(step(dim), 0);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(step(dark), i == 8 ? 1 : 0) << "again, dark step " << i + 1;
}

TEST_F(CTDSteps, EdgeChangeNeedsTheScenesEdgesToGo) {
  // Two unrelated textures of one mean: about 7 percent of the edges of the new view happen to
  // match the old one, below the stable share 0.14 of sensitivity 100, above 0.014 of 10.
  cv::Mat a(H, W, CV_8UC1), b(H, W, CV_8UC1);
  cv::RNG(1).fill(a, cv::RNG::UNIFORM, 30, 230);
  cv::RNG(2).fill(b, cv::RNG::UNIFORM, 30, 230);
  for (float sensitivity : {100.0f, 10.0f}) {
    SCOPED_TRACE(sensitivity);
    ASSERT_EQ(setF(129, sensitivity), 1);
    const int fires = sensitivity > 50.0f ? 1 : 0;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(step(a), 0) << "a still scene " << i;
    // A new view: the edges two steps back are gone (steps 1 and 2 compare with a).
    EXPECT_EQ(step(b), fires);
    EXPECT_EQ(step(b), fires);
    EXPECT_EQ(step(b), 0) << "b is now two steps back";
    for (int i = 0; i < 3; ++i) step(a);
  }
}

}  // namespace
