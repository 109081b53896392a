// The fall features kept over an object's history rings: the int-ms slots, the depth range,
// height drop and height periodicity, the edge-balance periodicity and rising-step episodes and
// the speed in expected sizes per second, driven frame by frame through a fall record whose
// rings the test stamps itself.
#include "FallDetection/zuFallHistoryFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>
#include <limits>

#include "FallDetection/zuFallSignals.h"
#include "ObjectDetection/zuSceneModel.h"
#include "fall_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

class FallHistoryTest : public FallFixture {
 protected:
  zuFallObjectState st = kZuFallNewRecord;
  zuObject obj{};
  float f[kZuFallFeatureCount] = {};
  uint32_t now = 50000;

  void SetUp() override {
    FallFixture::SetUp();
    ASSERT_EQ(setInt(1100, 1), 1);
    ASSERT_EQ(detector()->usable, 1);
    ASSERT_EQ(zuCommonStorage_IsSceneModelReady(inst.data), 1) << "the fixture fits a model";
    common()->processedFrames = 5;
  }
  zuSceneModel* model() { return inst.storage->ext->sceneModel; }
  void dropModel() {
    settings()->perspective3dEnabled = 0;
    ASSERT_EQ(zuSceneModel_Fit(model()), 1);
    ASSERT_EQ(zuCommonStorage_IsSceneModelReady(inst.data), 0);
  }
  // What the pose step does before the features: the next ring entries, stamped with the time.
  void advance(uint32_t stepMs) {
    now += stepMs;
    common()->clock.prevNowMs = common()->clock.nowMs;
    common()->clock.nowMs = now;
    ++common()->processedFrames;
    st.ringIndex = (st.ringIndex + 1) % kZuFallRingSize;
    st.shortRingIndex = (st.shortRingIndex + 1) % kZuFallShortRingSize;
    st.secondsRing[st.ringIndex] = static_cast<float>(now / 1000.0);
    st.msRing[st.ringIndex] = now;
  }
  void setBox(ZuRect box) {
    obj.blob.box = box;
    obj.measuredBlob.box = box;
  }
  int height(ZuRect box) {
    setBox(box);
    return zuFallDetector_HeightHistory(detector(), &obj, &st, f);
  }
  int speed(ZuRect box) {
    setBox(box);
    return zuFallDetector_Speed(detector(), &obj, &st, f);
  }
  // The edge balance of the current entry, as the image step would store it.
  void edge(float value) {
    st.edgeBalanceRing[st.ringIndex] = value;
    st.edgeBalance = value;
  }
  float topGridHeight(int x, int y) {
    float h = 0;
    EXPECT_EQ(zuSceneModel_GetGridValues(model(), x, y, nullptr, nullptr, nullptr, &h), 1);
    return h;
  }
  float bottomGridHeight(int x, int y) {
    float h = 0;
    EXPECT_EQ(zuSceneModel_GetGridValues(model(), x, y, nullptr, &h, nullptr, nullptr), 1);
    return h;
  }
  void setTopGridHeight(int x, int y, uint16_t h) {
    ZuImage* g = model()->gridTop;
    reinterpret_cast<uint16_t*>(g->imageData + y * g->widthStep)[2 * x + 1] = h;
  }
};

TEST(FallFeatureSlots, MillisecondsKeepEveryBit) {
  float f[kZuFallFeatureCount] = {};
  for (int32_t ms : {0, 1, 1500, -1, INT32_MAX, INT32_MIN, 0x7fc00000, 0x7f800000}) {
    zuFallFeature_SetMs(f, kZuFallFEdgeStepPeakAge, ms);
    EXPECT_EQ(zuFallFeature_GetMs(f, kZuFallFEdgeStepPeakAge), ms);
  }
  // Indices outside the vector and null vectors are ignored.
  zuFallFeature_SetMs(f, kZuFallFeatureCount, 7);
  zuFallFeature_SetMs(f, -1, 7);
  zuFallFeature_SetMs(nullptr, 3, 7);
  EXPECT_EQ(zuFallFeature_GetMs(f, kZuFallFeatureCount), 0);
  EXPECT_EQ(zuFallFeature_GetMs(f, -1), 0);
  EXPECT_EQ(zuFallFeature_GetMs(nullptr, 3), 0);
}

using Step = zuEngineResult (*)(zuFallDetector*, const zuObject*, zuFallObjectState*, float*);

TEST_F(FallHistoryTest, HostileArguments) {
  struct Neutral {
    int index;
    float value;
  };
  struct StepCase {
    Step step;
    std::vector<Neutral> neutral;
  };
  const StepCase steps[] = {
      {zuFallDetector_HeightHistory, {{2, 1.0f}, {3, 0.0f}, {4, 0.0f}}},
      {zuFallDetector_EdgePeriod, {{12, 0.0f}, {16, 0.0f}, {17, 0.0f}}},
      {zuFallDetector_EdgeStep, {{13, 0.0f}, {18, 0.0f}, {19, 0.0f}}},
      {zuFallDetector_Speed, {{22, 0.0f}}},
  };
  zuFallDetector unbound{};
  setBox(ZuRect{100, 50, 30, 80});
  for (const StepCase& sc : steps) {
    EXPECT_EQ(sc.step(nullptr, &obj, &st, f), -2);
    EXPECT_EQ(sc.step(&unbound, &obj, &st, f), -2);
    EXPECT_EQ(sc.step(detector(), nullptr, &st, f), -2);
    EXPECT_EQ(sc.step(detector(), &obj, nullptr, f), -2);
    EXPECT_EQ(sc.step(detector(), &obj, &st, nullptr), -2);
    struct Case {
      int ring, shortRing;
    };
    for (Case c : {Case{-1, 0}, Case{kZuFallRingSize, 0}, Case{5, -1}, Case{5, 60},
                   Case{INT32_MIN, 3}}) {
      st.ringIndex = c.ring;
      st.shortRingIndex = c.shortRing;
      for (float& v : f) v = kNaN;
      EXPECT_EQ(sc.step(detector(), &obj, &st, f), -1) << c.ring << " " << c.shortRing;
      for (const Neutral& n : sc.neutral) {
        EXPECT_EQ(f[n.index], n.value) << "F" << n.index;
      }
    }
  }
}

// Hostile ring contents: NaN values, times and boxes, huge boxes. Every feature stays finite.
TEST_F(FallHistoryTest, HostileRingContentsGiveFiniteFeatures) {
  for (int n = 0; n < 100; ++n) {
    advance(40);
    edge(n % 7 == 0 ? kNaN : static_cast<float>(std::sin(n / 3.0)));
    if (n % 11 == 0) st.depthRing[(st.ringIndex + 299) % 300] = kNaN;
    if (n % 13 == 0) st.heightRing[(st.ringIndex + 299) % 300] = kNaN;
    if (n % 17 == 0) st.centreXRing[(st.ringIndex + 299) % 300] = kNaN;
    if (n == 50) st.secondsRing[(st.ringIndex + 290) % 300] = kNaN;
    const ZuRect box = n % 9 == 0 ? ZuRect{INT32_MAX, INT32_MIN, INT32_MAX, -5}
                                  : ZuRect{100 + n, 60, n % 5 == 0 ? 0 : 30, 90};
    ASSERT_EQ(height(box), 1);
    ASSERT_EQ(zuFallDetector_EdgePeriod(detector(), &obj, &st, f), 1);
    ASSERT_EQ(zuFallDetector_EdgeStep(detector(), &obj, &st, f), 1);
    ASSERT_EQ(speed(box), 1);
    for (int i : {2, 3, 4, 12, 13, 16, 18, 22}) EXPECT_TRUE(std::isfinite(f[i])) << n << " F" << i;
    EXPECT_TRUE(std::isfinite(st.depthRing[st.ringIndex]));
    EXPECT_TRUE(std::isfinite(st.heightRing[st.ringIndex]));
  }
}

// Without a fitted model, and in the first processed frame, the height features keep their
// defaults and the speed is 0, however the box moves.
TEST_F(FallHistoryTest, NeutralWithoutModelOrInTheFirstFrame) {
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "first processed frame" : "no fitted model");
    for (int n = 0; n < 80; ++n) {
      advance(40);
      if (pass == 0) common()->processedFrames = 0;
      f[2] = f[3] = f[4] = f[22] = 55.0f;
      const ZuRect box{100 + 2 * n, 60 + n, 30, 100 - n};
      ASSERT_EQ(height(box), 1);
      ASSERT_EQ(speed(box), 1);
      EXPECT_EQ(f[kZuFallFDepthRange], 1.0f);
      EXPECT_EQ(f[kZuFallFHeightDrop], 0.0f);
      EXPECT_EQ(f[kZuFallFHeightPeriod], 0.0f);
      EXPECT_EQ(f[kZuFallFSpeed], 0.0f);
    }
    dropModel();
  }
}

// A box standing on row 200 that shrinks from 100 to 60 rows 1 s ago: the drop is the lost
// normalised height; the feet do not move, so the depth range is 0.
TEST_F(FallHistoryTest, HeightDropOfAShrinkingBox) {
  for (int n = 0; n < 75; ++n) {
    advance(40);
    const int h = n < 50 ? 100 : 60;
    ASSERT_EQ(height(ZuRect{100, 200 - h, 30, h}), 1);
    if (n < 38) {
      EXPECT_EQ(f[kZuFallFDepthRange], 1.0f) << "under 1.5 s of history: defaults";
    }
  }
  const float E = topGridHeight(115, 200);
  ASSERT_GT(E, 0.0f);
  EXPECT_NEAR(f[kZuFallFHeightDrop], (100.0 - 60.0) / E, 1e-5);
  EXPECT_NEAR(st.heightRing[st.ringIndex], 60.0 / E, 1e-6);
  EXPECT_EQ(f[kZuFallFDepthRange], 0.0f);
  // Growing back gives no drop.
  for (int n = 0; n < 40; ++n) {
    advance(40);
    ASSERT_EQ(height(ZuRect{100, 100, 30, 100}), 1);
  }
  EXPECT_EQ(f[kZuFallFHeightDrop], 0.0f);
}

// Feet moving down 2 rows a frame: the range of the perspective depth over the long window, from
// the size line through the top grid's middle column.
TEST_F(FallHistoryTest, DepthRangeOfWalkingFeet) {
  const double S0 = topGridHeight(W / 2, 0);
  const double g = (topGridHeight(W / 2, H - 1) - S0) / (H - 1);
  ASSERT_GT(S0, 0.0);
  auto depth = [&](double yb) { return std::fabs(g) < 1e-6 ? yb / S0 : std::log((S0 + g * yb) / S0) / g; };
  int yb = 0;
  for (int n = 0; n < 60; ++n) {
    advance(40);
    yb = 80 + 2 * n;
    ASSERT_EQ(height(ZuRect{150, yb - 70, 25, 70}), 1);
  }
  // The long window starts 38 entries back (1.52 s), and ends at the entry before the newest.
  EXPECT_NEAR(f[kZuFallFDepthRange], depth(yb - 2) - depth(yb - 76), 1e-4);
  EXPECT_NEAR(st.depthRing[st.ringIndex], depth(yb), 1e-4);

  // The box bottom reaching the frame bottom: no drop and no depth range, however it moves.
  for (int n = 0; n < 60; ++n) {
    advance(40);
    const int h = 120 - n;
    ASSERT_EQ(height(ZuRect{150, H - h, 25, h}), 1);
    EXPECT_EQ(f[kZuFallFDepthRange], 0.0f);
    EXPECT_EQ(f[kZuFallFHeightDrop], 0.0f);
  }
  // One row higher, the same shrinking box has both.
  for (int n = 0; n < 60; ++n) {
    advance(40);
    const int h = 120 - n;
    ASSERT_EQ(height(ZuRect{150, H - 1 - h - n, 25, h}), 1);
  }
  EXPECT_GT(f[kZuFallFDepthRange], 0.0f);
  EXPECT_GT(f[kZuFallFHeightDrop], 0.0f);
}

// A flat size line (no slope) gives the depth yb / S0; no scale at the top of the frame gives
// neutral values and ring entries.
TEST_F(FallHistoryTest, DepthWithFlatOrMissingScale) {
  setTopGridHeight(W / 2, 0, 50);
  setTopGridHeight(W / 2, H - 1, 50);
  for (int n = 0; n < 60; ++n) {
    advance(40);
    ASSERT_EQ(height(ZuRect{150, 20 + 2 * n, 25, 70}), 1);
    EXPECT_FLOAT_EQ(st.depthRing[st.ringIndex], (90.0f + 2 * n) / 50.0f);
  }
  EXPECT_NEAR(f[kZuFallFDepthRange], 74.0 / 50.0, 1e-5);

  setTopGridHeight(W / 2, 0, 0);
  for (int n = 0; n < 60; ++n) {
    advance(40);
    ASSERT_EQ(height(ZuRect{150, 20 + 2 * n, 25, 70}), 1);
    EXPECT_EQ(f[kZuFallFDepthRange], 1.0f);
    EXPECT_EQ(f[kZuFallFHeightDrop], 0.0f);
    EXPECT_EQ(f[kZuFallFHeightPeriod], 0.0f);
    EXPECT_EQ(st.depthRing[st.ringIndex], 0.0f);
    EXPECT_EQ(st.heightRing[st.ringIndex], 0.0f);
  }
}

// A box whose height swings 1.5 times per 1.5 s: each frame's periodicity goes into the short
// ring and F4 is the short ring's mean.
TEST_F(FallHistoryTest, HeightPeriodicityOfASwingingBox) {
  double sum = 0;
  for (int n = 0; n < 100; ++n) {
    advance(40);
    const int h = 80 + static_cast<int>(std::lround(30 * std::cos(2 * kPi * n * 40 / 1000.0)));
    ASSERT_EQ(height(ZuRect{150, 200 - h, 25, h}), 1);
    float p = 0;
    if (zuFallDetector_Periodicity(st.heightRing, st.msRing, kZuFallRingSize, st.ringIndex, &p) != 1)
      p = 0;
    EXPECT_EQ(st.heightPeriodRing[st.shortRingIndex], p);
    if (n >= 40) sum += p;
    if (n < 37) {
      EXPECT_EQ(p, 0.0f) << "under 1.5 s";
    }
  }
  EXPECT_GT(f[kZuFallFHeightPeriod], 10.0f);
  EXPECT_NEAR(f[kZuFallFHeightPeriod], sum / 60, 1e-3);
}

// An episode of periodic edge balance: F12 is the mean of the short ring, F16 its peak in the
// episode and F17 the ms since the peak was last raised; a flat signal ends the episode.
TEST_F(FallHistoryTest, EdgePeriodEpisode) {
  float best = 0;
  uint32_t lastRaise = 0;
  for (int n = 0; n < 140; ++n) {
    advance(40);
    edge(static_cast<float>(0.8 * std::cos(2 * kPi * n * 40 / 1000.0)));
    ASSERT_EQ(zuFallDetector_EdgePeriod(detector(), &obj, &st, f), 1);
    float sum = 0;
    for (float v : st.edgePeriodRing) sum += v;
    EXPECT_NEAR(f[kZuFallFEdgePeriod], sum / 60, 1e-4);
    if (f[kZuFallFEdgePeriod] >= 4.0f) {
      best = std::max(best, f[kZuFallFEdgePeriod]);
      lastRaise = now;
    }
    EXPECT_EQ(f[kZuFallFEdgePeriodPeak], best);
    EXPECT_EQ(zuFallFeature_GetMs(f, kZuFallFEdgePeriodPeakAge),
              best < 1.0f ? 0 : static_cast<int32_t>(now - lastRaise));
  }
  ASSERT_GT(best, 15.0f);
  // Flat: the short ring drains, the peak stays and ages.
  for (int n = 0; n < 130; ++n) {
    advance(40);
    edge(0.1f);
    ASSERT_EQ(zuFallDetector_EdgePeriod(detector(), &obj, &st, f), 1);
    if (f[kZuFallFEdgePeriod] >= 4.0f) lastRaise = now;  // the mean drains for 1.5 s + 60 frames
  }
  EXPECT_EQ(f[kZuFallFEdgePeriod], 0.0f);
  EXPECT_EQ(f[kZuFallFEdgePeriodPeak], best);
  EXPECT_EQ(zuFallFeature_GetMs(f, kZuFallFEdgePeriodPeakAge), static_cast<int32_t>(now - lastRaise));
  EXPECT_GT(zuFallFeature_GetMs(f, kZuFallFEdgePeriodPeakAge), 2000);
  EXPECT_EQ(st.prevEdgePeriodicity, 0.0f);
  // A new episode starts from its own value, not the old peak.
  for (int n = 0; n < 30; ++n) {
    advance(40);
    edge(static_cast<float>(0.8 * std::cos(2 * kPi * n * 40 / 1000.0)));
    ASSERT_EQ(zuFallDetector_EdgePeriod(detector(), &obj, &st, f), 1);
    if (f[kZuFallFEdgePeriod] >= 4.0f) break;
  }
  ASSERT_GE(f[kZuFallFEdgePeriod], 4.0f);
  EXPECT_EQ(f[kZuFallFEdgePeriodPeak], f[kZuFallFEdgePeriod]);
  EXPECT_EQ(zuFallFeature_GetMs(f, kZuFallFEdgePeriodPeakAge), 0);

  // A peak below 1.0 reads age 0.
  st.edgePeriodPeak = 0.5f;
  st.edgePeriodTime = now - 9000;
  st.prevEdgePeriodicity = 0;
  for (float& v : st.edgePeriodRing) v = 0;
  advance(40);
  edge(0.1f);
  ASSERT_EQ(zuFallDetector_EdgePeriod(detector(), &obj, &st, f), 1);
  EXPECT_EQ(f[kZuFallFEdgePeriodPeak], 0.5f);
  EXPECT_EQ(zuFallFeature_GetMs(f, kZuFallFEdgePeriodPeakAge), 0);
}

// A rise of the edge balance: F13 crosses 25, F18 holds the episode's peak and F19 counts from
// its last rise, also after the episode.
TEST_F(FallHistoryTest, EdgeStepEpisode) {
  float best = 0;
  uint32_t lastRaise = 0;
  for (int n = 0; n < 200; ++n) {
    advance(40);
    // Flat at -0.5 for 3 s, a 1.5 s rise to +0.5, then flat.
    const double t = (n - 75) * 40.0;
    edge(static_cast<float>(t < 0 ? -0.5 : (t > 1500 ? 0.5 : -0.5 + t / 1500)));
    ASSERT_EQ(zuFallDetector_EdgeStep(detector(), &obj, &st, f), 1);
    if (f[kZuFallFEdgeStep] >= 25.0f) {
      best = std::max(best, f[kZuFallFEdgeStep]);
      lastRaise = now;
    }
    EXPECT_EQ(f[kZuFallFEdgeStepPeak], best);
    EXPECT_EQ(zuFallFeature_GetMs(f, kZuFallFEdgeStepPeakAge),
              static_cast<int32_t>(now - (lastRaise != 0 ? lastRaise : 0)));
  }
  EXPECT_GT(best, 25.0f);
  EXPECT_EQ(f[kZuFallFEdgeStep], 0.0f) << "flat for the last 3 s";
  EXPECT_GT(zuFallFeature_GetMs(f, kZuFallFEdgeStepPeakAge), 1000);

  // Without a template no measurement is made.
  ASSERT_EQ(zuFallDetector_Reset(detector()), 1);
  detector()->data = inst.data;
  advance(40);
  edge(3.0f);
  ASSERT_EQ(zuFallDetector_EdgeStep(detector(), &obj, &st, f), 1);
  EXPECT_EQ(f[kZuFallFEdgeStep], 0.0f);
  EXPECT_EQ(f[kZuFallFEdgeStepPeak], best);
}

// A box walking sideways at 50 pixels a second through the fitted default model: 50 over the
// expected size at its feet and at its head each second, the sizes read off the straight size
// lines through the grids' middle column (top grid for the feet, bottom grid for the head).
TEST_F(FallHistoryTest, SpeedOfAWalkingBox) {
  auto topLine = [&](double y) {
    const double a = topGridHeight(W / 2, 0), b = topGridHeight(W / 2, H - 1);
    return a + (b - a) * y / (H - 1);
  };
  auto bottomLine = [&](double y) {
    const double a = bottomGridHeight(W / 2, 0), b = bottomGridHeight(W / 2, H - 1);
    return a + (b - a) * y / (H - 1);
  };
  const ZuRect start{60, 100, 30, 80};
  for (int n = 0; n < 60; ++n) {
    advance(40);
    ASSERT_EQ(speed(ZuRect{start.x + 2 * n, start.y, start.width, start.height}), 1);
    if (n < 20) {
      EXPECT_EQ(f[kZuFallFSpeed], 0.0f) << "under 0.8 s of history";
    }
  }
  const double atFeet = 50.0 / topLine(start.y + start.height - 1);
  const double atHead = 50.0 / bottomLine(start.y);
  const double expected = 0.75 * std::max(atFeet, atHead) + 0.25 * std::min(atFeet, atHead);
  EXPECT_NEAR(f[kZuFallFSpeed], expected, 0.02 * expected);
  // The same order of magnitude as the sizes the grids hold at the box itself.
  const double local = 50.0 / topGridHeight(75, 179);
  EXPECT_GT(f[kZuFallFSpeed], 0.5 * local);
  EXPECT_LT(f[kZuFallFSpeed], 3.0 * local);
  EXPECT_EQ(st.centreXRing[st.ringIndex], start.x + 2 * 59 + 15.0f);
  EXPECT_EQ(st.bottomRing[st.ringIndex], start.y + start.height - 1.0f);
  EXPECT_EQ(st.topRing[st.ringIndex], static_cast<float>(start.y));

  // Standing still: no speed once the still part fills the window.
  for (int n = 0; n < 40; ++n) {
    advance(40);
    ASSERT_EQ(speed(ZuRect{200, start.y, start.width, start.height}), 1);
  }
  EXPECT_EQ(f[kZuFallFSpeed], 0.0f);

  // At the top edge only the feet count; at the bottom edge only the head.
  for (int n = 0; n < 40; ++n) {
    advance(40);
    ASSERT_EQ(speed(ZuRect{60 + 2 * n, 0, 30, 80}), 1);
  }
  const double feetAtTop = 50.0 / topLine(79);
  EXPECT_NEAR(f[kZuFallFSpeed], feetAtTop, 0.02 * feetAtTop);
}

}  // namespace
