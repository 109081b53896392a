// The adaptive block background model: its size constants and settings, the learn timeline,
// learning from an image, the group update and its class codes, re-index, pruning, the
// composition of the foreground value, hostile inputs, and the vector kernels against their
// plain twins on random data.
#include "FGExtractors/zuFGManager_ABFG.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <initializer_list>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "../frame_fixture.h"
#include "FGExtractors/zuFGManager.h"
#include "FGExtractors/zuFGManager_ABFG_Internal.h"
#include "zuCTDManager.h"
#include "zuCommonStorage.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_simd.h"

namespace {

cv::Mat view(const ZuImage* img) {
  const int depth = img->depth == static_cast<int>(IPL_DEPTH_16U) ? CV_16U : CV_8U;
  return cv::Mat(img->height, img->width, CV_MAKETYPE(depth, img->nChannels), img->imageData,
                 static_cast<size_t>(img->widthStep));
}

// The NEON switch for the scope of a test.
struct SimdSwitch {
  explicit SimdSwitch(int on) : saved(zuSimd_GetEnabled()) {
    zuSimd_Detect();
    zuSimd_SetEnabled(on);
    // On the NEON build the vector paths really run.
    if (on && ZU_HAVE_NEON) {
      EXPECT_EQ(zuSimd_IsActive(), 1);
    }
  }
  ~SimdSwitch() { zuSimd_SetEnabled(saved); }
  int saved;
};

TEST(AdaptiveModelSizes, ConstantsAtThePresetSizes) {
  struct Case {
    int w, h, cell, aperture, stride, threshold;
  };
  // cell: largest power of two not above max(w, h) / 20; aperture 2 trunc(sqrt(w h) / 60) + 1;
  // stride: w rounded down to 16, plus 16; texture threshold from the frame diagonal.
  const Case cases[] = {
      {160, 120, 8, 5, 176, 16},   {320, 240, 16, 9, 336, 8},  {640, 480, 32, 19, 656, 5},
      {1280, 960, 64, 37, 1296, 5},  // the size term stops at 800: the threshold stays 5
      {1920, 1080, 64, 49, 1936, 5}, {20, 10, 1, 3, 32, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    EXPECT_EQ(zuFGManager_ABFG_CellSize(c.w, c.h), c.cell);
    EXPECT_EQ(zuFGManager_ABFG_MaskAperture(c.w, c.h), c.aperture);
    EXPECT_EQ(zuFGManager_ABFG_Stride(c.w), c.stride);
    EXPECT_EQ(zuFGManager_ABFG_TextureThreshold(c.w, c.h), c.threshold);
  }
  EXPECT_EQ(zuFGManager_ABFG_PopCount16(0xFFFF), 16);
  EXPECT_EQ(zuFGManager_ABFG_PopCount16(0x8001), 2);
  EXPECT_EQ(zuFGManager_ABFG_PopCount16(0), 0);
}

TEST(AdaptiveModelSettings, CellsDefaultsAndRefusals) {
  zuInputData s{};
  ASSERT_EQ(zuFGManager_ABFG_SetDefaults(&s), 1);
  EXPECT_EQ(zuFGManager_ABFG_LearnTime(&s), 2000u);
  EXPECT_EQ(zuFGManager_ABFG_EarlyPhase(&s), 30000u);
  EXPECT_EQ(zuFGManager_ABFG_TransitionTime(&s), 8000u);
  EXPECT_EQ(zuFGManager_ABFG_GlobalChangeHold(&s), 15000u);
  EXPECT_EQ(zuFGManager_ABFG_MinTolerance(&s), 6);
  EXPECT_EQ(zuFGManager_ABFG_MaxTolerance(&s), 20);
  struct Case {
    int id;
    float value, readBack;
  };
  const Case cases[] = {
      {162, 1.9f, 1.0f},     {228, 0.5f, 0.0f},   {228, 2.5f, 1.0f},  {229, 55.9f, 55.0f},
      {230, 1e9f, 1e9f},     {231, 0.25f, 0.25f}, {233, -3.0f, 1.0f}, {233, 0.0f, 0.0f},
      {234, 750.5f, 750.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(zuFGManager_ABFG_SetProperty(&s, c.id, &c.value), 1);
    float got = -1.0f;
    EXPECT_EQ(zuFGManager_ABFG_GetProperty(&s, c.id, &got), 1);
    EXPECT_EQ(got, c.readBack);
  }
  // 201 reads the learning period, which no set changes: a set is refused, not dropped.
  const float longer = 5000.0f;
  EXPECT_EQ(zuFGManager_ABFG_SetProperty(&s, 201, &longer), -6);
  float period = -1.0f;
  EXPECT_EQ(zuFGManager_ABFG_GetProperty(&s, 201, &period), 1);
  EXPECT_EQ(period, 2000.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN(), huge = 3e9f;
  float cell = 0.0f;
  for (int id : {162, 228, 229, 233, 234}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(zuFGManager_ABFG_SetProperty(&s, id, &nan), -1);
    EXPECT_EQ(zuFGManager_ABFG_SetProperty(&s, id, &huge), -1);
  }
  for (int id : {202, 206, 232, 100, -1}) {
    EXPECT_EQ(zuFGManager_ABFG_SetProperty(&s, id, &cell), -6) << id;
    EXPECT_EQ(zuFGManager_ABFG_GetProperty(&s, id, &cell), -6) << id;
  }
  EXPECT_EQ(zuFGManager_ABFG_SetProperty(nullptr, 162, &cell), -2);
  EXPECT_EQ(zuFGManager_ABFG_SetProperty(&s, 162, nullptr), -2);
  EXPECT_EQ(zuFGManager_ABFG_GetProperty(&s, 162, nullptr), -2);
}

class AdaptiveModel : public FrameEngine {
 protected:
  void SetUp() override {
    FrameEngine::SetUp();
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, W, H, 5), 1);
    const int32_t mode = 2;
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 103, &mode), 1);
    m = fg()->abfg;
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->grid.records, nullptr);
    ASSERT_EQ(live()->prop114, 10);
  }
  zuFGManager* fg() const { return static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER]); }
  // A textured static BGR scene.
  static void paintScene(cv::Mat m) {
    for (int y = 0; y < m.rows; ++y)
      for (int x = 0; x < m.cols; ++x)
        m.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(40 + x),
                                          static_cast<uint8_t>(60 + y), 90);
    cv::rectangle(m, cv::Rect(10, 10, 12, 12), cv::Scalar(20, 200, 30), cv::FILLED);
  }
  HostFrame scene() {
    HostFrame f(0, W, H);
    paintScene(f.planes[0].mat(CV_8UC3));
    return f;
  }
  uint32_t engineNow() const { return common()->clock.nowMs; }
  int countBackgroundPixels() const {
    int n = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) n += zu_hasBackground(x, y);
    return n;
  }
  int zu_hasBackground(int x, int y) const {
    const zuABFGGroup& g = m->grid.records[(y * m->grid.stride) / 16 + x / 16];
    return g.hasBackground[x % 16];
  }
  static constexpr int W = 168, H = 120;  // 168 = 10 groups and a partial one
  zuFGManager_ABFG* m = nullptr;
};

TEST_F(AdaptiveModel, BoundAtTheInternalSize) {
  EXPECT_EQ(m->grid.width, W);
  EXPECT_EQ(m->grid.height, H);
  EXPECT_EQ(m->grid.stride, 176);
  EXPECT_EQ(m->learnStartMs, 0xFFFFFFFFu);
  EXPECT_EQ(m->learned, 0);
  EXPECT_EQ(m->maskAperture, 5);
  EXPECT_EQ(m->cellSize, 8);
  for (int i = 0; i < (m->grid.stride / 16) * H; ++i) {
    const zuABFGGroup& g = m->grid.records[i];
    for (int l = 0; l < 16; ++l) {
      ASSERT_EQ(g.current[l], -1);
      ASSERT_EQ(g.dominant[l], -1);
      ASSERT_EQ(g.lastBackground[l], -1);
    }
  }
  ASSERT_NE(common()->bgPresenceMask, nullptr);
  EXPECT_EQ(zuFGManager_ABFG_MemoryBytes(W, H) > sizeof(zuABFGGroup) * 5 * H, true);
  // 114 = 10 clears and binds it again; the block model is released.
  const float ten = 10.0f;
  ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 114, &ten), 1);
  EXPECT_EQ(zuFGManager_GetBlockModel(fg()), nullptr);
  EXPECT_NE(fg()->abfg->grid.records, nullptr);
  int32_t mode = -1;
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 103, &mode), 1);
  EXPECT_EQ(mode, 2);
}

TEST_F(AdaptiveModel, LearnTimelineAndPromotionAfterTheLearnTime) {
  HostFrame f = scene();
  uint32_t t = 1000;
  ASSERT_EQ(process(f, t), 1);
  EXPECT_EQ(common()->fgPixelCount, 0) << "first frame: empty mask";
  const uint32_t start = m->learnStartMs;
  ASSERT_NE(start, 0xFFFFFFFFu);
  EXPECT_EQ(start, engineNow());
  int promotedAt = -1;
  for (int i = 1; i < 40 && promotedAt < 0; ++i) {
    t += 100;
    ASSERT_EQ(process(f, t), 1);
    const uint32_t el = engineNow() - start;
    SCOPED_TRACE(el);
    // A steady scene yields no foreground before or after the promotion.
    EXPECT_EQ(common()->fgPixelCount, 0);
    if (el <= 2000) {
      EXPECT_EQ(m->learned, 0);
      EXPECT_EQ(countBackgroundPixels(), 0);
    } else {
      EXPECT_EQ(m->learned, 1);
      EXPECT_EQ(m->justLearned, 1) << "the first frame past the learn time";
      EXPECT_EQ(countBackgroundPixels(), W * H);
      promotedAt = static_cast<int>(el);
    }
  }
  EXPECT_EQ(promotedAt, 2100);
  t += 100;
  ASSERT_EQ(process(f, t), 1);
  EXPECT_EQ(m->justLearned, 0);
  // Every pixel matched its one codeword, a plain background one: class 16, presence 255.
  EXPECT_EQ(cv::countNonZero(view(m->classMap) != 16), 0);
  EXPECT_EQ(cv::countNonZero(view(common()->bgPresenceMask) != 255), 0);
  // Relearn restarts the timer and keeps the codebooks.
  ASSERT_EQ(zuFGManager_RelearnBG(fg()), 1);
  EXPECT_EQ(m->learned, 0);
  EXPECT_EQ(m->learnStartMs, 0xFFFFFFFFu);
  EXPECT_EQ(countBackgroundPixels(), W * H);
  t += 100;
  ASSERT_EQ(process(f, t), 1);
  EXPECT_EQ(m->learnStartMs, engineNow());
  EXPECT_EQ(common()->fgPixelCount, 0);
}

TEST_F(AdaptiveModel, LearnFromAnImageThenIdenticalFramesGiveNoForeground) {
  HostPlane bgr(W, H, 3);
  paintScene(bgr.mat(CV_8UC3));
  ASSERT_EQ(zuEngineManager_LearnBackGround_RGB24(engine, &bgr.record), 1);
  EXPECT_EQ(m->learned, 1);
  EXPECT_EQ(countBackgroundPixels(), W * H);
  // The background image is the learned picture in Y Cr Cb.
  ZuImage* bg = nullptr;
  ASSERT_EQ(zuFGManager_GetBackgroundImage(fg(), &bg), 1);
  cv::Mat want;
  cv::cvtColor(bgr.mat(CV_8UC3), want, cv::COLOR_BGR2YCrCb);
  EXPECT_EQ(cv::norm(view(bg), want, cv::NORM_INF), 0.0);
  HostFrame f = scene();
  uint32_t t = 1000;
  for (int i = 0; i < 60; ++i, t += 100) {
    ASSERT_EQ(process(f, t), 1);
    ASSERT_EQ(common()->fgPixelCount, 0) << i;
  }
  // A small textured patch appears: it is foreground (after the two-frame AND). A sudden change
  // of a large part of the view would count as a change of the whole scene instead.
  HostFrame g = scene();
  cv::Mat patch = g.planes[0].mat(CV_8UC3)(cv::Rect(100, 50, 10, 10));
  cv::RNG(5).fill(patch, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
  ASSERT_EQ(process(g, t), 1);
  ASSERT_EQ(process(g, t + 100), 1);
  const cv::Mat mask = view(common()->fgMask);
  EXPECT_GT(cv::countNonZero(mask(cv::Rect(102, 52, 6, 6))), 6 * 6 * 9 / 10);
  EXPECT_EQ(cv::countNonZero(mask(cv::Rect(0, 0, 90, H))), 0);
  EXPECT_EQ(common()->fgPixelCount, cv::countNonZero(mask));
  // The second mask of the stage is a copy of it.
  EXPECT_EQ(cv::norm(view(common()->fgMask2), mask, cv::NORM_INF), 0.0);
}

TEST_F(AdaptiveModel, HostileInputsAndLifecycle) {
  ZuImage* small = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&small, W - 1, H, IPL_DEPTH_8U, 3), 1);
  ZuImage* grey = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&grey, W, H, IPL_DEPTH_8U, 1), 1);
  ZuImage* ok = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&ok, W, H, IPL_DEPTH_8U, 3), 1);
  // A header whose rows are not padded: refused.
  IplImage tight = *ok;
  tight.widthStep = 3 * W - 1;
  EXPECT_EQ(zuFGManager_ABFG_LearnBackground(m, small), -1);
  EXPECT_EQ(zuFGManager_ABFG_LearnBackground(m, grey), -1);
  EXPECT_EQ(zuFGManager_ABFG_LearnBackground(m, &tight), -1);
  EXPECT_EQ(zuFGManager_ABFG_LearnBackground(m, nullptr), -1);
  EXPECT_EQ(zuFGManager_ABFG_LearnBackground(nullptr, ok), -2);
  EXPECT_EQ(zuFGManager_ABFG_LearnBackground(m, ok), 1);
  EXPECT_EQ(zuFGManager_ABFG_Process(nullptr), -2);
  EXPECT_EQ(zuFGManager_ABFG_Relearn(nullptr), -2);
  EXPECT_EQ(zuFGManager_ABFG_Create(nullptr), -2);
  EXPECT_EQ(zuFGManager_ABFG_Clear(nullptr), -2);
  EXPECT_EQ(zuFGManager_ABFG_SetVideoFormat(nullptr, engine->allData), -2);
  EXPECT_EQ(zuFGManager_ABFG_GetBackgroundImage(m, nullptr), -2);
  zuFGManager_ABFG* empty = nullptr;
  EXPECT_EQ(zuFGManager_ABFG_Release(&empty), 1);
  EXPECT_EQ(zuFGManager_ABFG_Release(nullptr), 1);
  // Images of the wrong kind for the frame steps.
  EXPECT_EQ(zuFGManager_ABFG_UpdateModel(m, grey, nullptr, &m->grid, 0), -1);
  EXPECT_EQ(zuFGManager_ABFG_UpdateModel(m, small, nullptr, &m->grid, 0), -1);
  EXPECT_EQ(zuFGManager_ABFG_ComposeForeground(m, &m->grid, small, nullptr, nullptr, nullptr,
                                               nullptr, nullptr),
            -1);
  EXPECT_EQ(zuFGManager_ABFG_ComposeForeground(m, &m->grid, grey, nullptr, nullptr, nullptr,
                                               nullptr, small),
            -1);
  EXPECT_EQ(zuFGManager_ABFG_UpdateBackgroundImage(m, &m->grid, grey), -1);
  EXPECT_EQ(zuFGManager_ABFG_TextureCodesFrom(ok, grey), -1);
  HostFrame f = scene();
  // After a clear every step answers -2.
  ASSERT_EQ(zuFGManager_ABFG_Clear(m), 1);
  EXPECT_EQ(zuFGManager_ABFG_Process(m), -2);
  EXPECT_EQ(zuFGManager_ABFG_Relearn(m), -2);
  EXPECT_EQ(zuFGManager_ABFG_LearnBackground(m, ok), -2);
  ASSERT_EQ(process(f, 1100), 1);
  EXPECT_EQ(common()->fgPixelCount, 0);
  for (ZuImage** img : {&small, &grey, &ok}) zuImageAlloc_Release(img);
}

// ---- scene statistics and the mask steps ----

TEST_F(AdaptiveModel, SaturatedChangeIsAGlobalChangeAndStopsPersistence) {
  HostFrame f = scene();
  for (uint32_t t = 1000; t < 1300; t += 100) ASSERT_EQ(process(f, t), 1);
  ASSERT_GT(common()->processedFrames, 1u);
  // Every pixel changed to a new texture: a saturated activity level.
  view(m->classMap).setTo(4);
  view(m->persistentMask).setTo(0);
  cv::Mat p = view(m->persistenceMap);
  p.setTo(0);
  p.at<uint8_t>(5, 5) = 71;   // falls by 8 to 63: cleared under saturation
  p.at<uint8_t>(5, 20) = 72;  // falls by 8 to 64: kept, nothing added
  p.at<uint8_t>(5, 40) = 200;
  m->globalChangeMs = 0;
  ASSERT_EQ(zuFGManager_ABFG_UpdateSceneStats(m, &m->grid), 1);
  EXPECT_EQ(p.at<uint8_t>(5, 5), 0);
  EXPECT_EQ(p.at<uint8_t>(5, 20), 64);
  EXPECT_EQ(p.at<uint8_t>(5, 40), 192);
  EXPECT_EQ(p.at<uint8_t>(30, 30), 0);
  EXPECT_EQ(cv::countNonZero(view(m->globalChangeMap) != 255), 0);
  EXPECT_EQ(m->globalChangeMs, engineNow());
  EXPECT_EQ(m->saturationMs, engineNow());
  EXPECT_EQ(m->previousChanged, W * H);
  // A calm frame after it: no class changes, the persistence falls by 8 again.
  view(m->classMap).setTo(16);
  ASSERT_EQ(zuFGManager_ABFG_UpdateSceneStats(m, &m->grid), 1);
  EXPECT_EQ(p.at<uint8_t>(5, 40), 184);
}

TEST_F(AdaptiveModel, MaskFinishingModesAndTheInstabilityPeriod) {
  HostFrame f = scene();
  for (uint32_t t = 1000; t < 1300; t += 100) ASSERT_EQ(process(f, t), 1);
  cv::Mat fgm = view(common()->fgMask);
  struct Case {
    float mode;
    int sceneType;
    bool firstFrame;  // a one-frame flash survives the finishing
  };
  const Case cases[] = {{0, 0, true}, {1, 0, false}, {2, 0, false}, {2, 1, true}, {7, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(zuFGManager_ABFG_SetProperty(live(), 162, &c.mode), 1);
    live()->sceneType = c.sceneType;
    view(m->previousMask).setTo(0);
    for (int frame = 0; frame < 2; ++frame) {
      fgm.setTo(0);
      fgm(cv::Rect(60, 40, 20, 20)).setTo(254);
      ASSERT_EQ(zuFGManager_ABFG_FinishMask(m), 1);
      const bool want = frame == 1 || c.firstFrame;
      EXPECT_EQ(fgm.at<uint8_t>(50, 70), want ? 255 : 0) << frame;
      EXPECT_EQ(fgm.at<uint8_t>(10, 10), 0);
      EXPECT_EQ(view(m->previousMask).at<uint8_t>(50, 70), 255);
    }
  }
  live()->sceneType = 0;
  // The instability mask is recomputed every 4 s only; pixels without a background codeword
  // are unstable.
  m->instabilityTimerMs = engineNow() - 4000;
  ASSERT_EQ(zuFGManager_ABFG_UpdateInstabilityMask(m, &m->grid, m->stationaryMap, m->instabilityMask), 1);
  EXPECT_EQ(cv::countNonZero(view(m->instabilityMask) != 255), 0);
  view(m->instabilityMask).setTo(0);
  ASSERT_EQ(zuFGManager_ABFG_UpdateInstabilityMask(m, &m->grid, m->stationaryMap, m->instabilityMask), 1);
  EXPECT_EQ(cv::countNonZero(view(m->instabilityMask)), 0) << "kept between the periods";
  m->instabilityTimerMs = engineNow() - 4000;
  ASSERT_EQ(zuFGManager_ABFG_UpdateInstabilityMask(m, &m->grid, m->stationaryMap, m->instabilityMask), 1);
  EXPECT_EQ(cv::countNonZero(view(m->instabilityMask) != 255), 0);
}

// A covered lens with the light-change detector off, so that only the camera-tamper detector
// can restart learning: in the frame of its tamper flag when 211 asks for it, never otherwise.
TEST_F(AdaptiveModel, TamperFlagRestartsLearningAndKeepsTheCodebooks) {
  struct Case {
    const char* why;
    int32_t detector, relearnOnTamper;
    bool relearns;
  };
  const Case cases[] = {
      {"the tamper flag restarts learning", 1, 1, true},
      {"without 211 the flag is not consulted", 1, 0, false},
      {"without the detector there is no flag", 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, W, H, 5), 1);
    const int32_t mode = 2, off = 0;
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 103, &mode), 1);
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 212, &off), 1);
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 209, &off), 1);
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 128, &c.detector), 1);
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 211, &c.relearnOnTamper), 1);
    m = fg()->abfg;
    auto* ctd = static_cast<zuCTDManager*>(engine->modules[ZU_SLOT_CTD_MANAGER]);
    HostFrame f = scene();
    uint32_t t = 1000;
    for (; t < 3600; t += 100) ASSERT_EQ(process(f, t), 1);
    ASSERT_EQ(m->learned, 1);
    ASSERT_EQ(countBackgroundPixels(), W * H);
    HostFrame dark(0, W, H, 0);
    bool flagged = false;
    for (int i = 0; i < 20; ++i, t += 100) {
      ASSERT_EQ(process(dark, t), 1);
      int tampered = 0;
      ASSERT_EQ(zuCTDManager_IsTampered(ctd, &tampered), 1);
      flagged = flagged || tampered == 1;
      EXPECT_EQ(m->learned, c.relearns && flagged ? 0 : 1) << i;
      if (c.relearns && tampered == 1) {
        EXPECT_EQ(m->learnStartMs, 0xFFFFFFFFu) << "the timer stops in the flag's frame";
      }
    }
    EXPECT_EQ(flagged, c.detector == 1);
    // The codebooks stay: the scene's background codewords are still there.
    EXPECT_EQ(countBackgroundPixels(), W * H);
  }
}

// ---- rules of the scene statistics on a learned model, with hand-made codebook states ----

class AdaptiveRules : public AdaptiveModel {
 protected:
  // A static scene until every pixel has its one background codeword.
  void learnScene() {
    HostFrame f = scene();
    for (uint32_t t = 1000; t < 3600; t += 100) ASSERT_EQ(process(f, t), 1);
    ASSERT_EQ(m->learned, 1);
    ASSERT_EQ(countBackgroundPixels(), W * H);
    now = engineNow();
  }
  zuABFGGroup& groupOf(int x, int y) { return m->grid.records[(y * m->grid.stride) / 16 + x / 16]; }
  // One codeword of a lane, field by field.
  struct Word {
    int c0, c1, c2;
    int matched, idle, hits, tolerance, flags;
  };
  static void put(zuABFGCodeword& w, int l, const Word& v) {
    w.c0[l] = static_cast<uint8_t>(v.c0);
    w.c1[l] = static_cast<uint8_t>(v.c1);
    w.c2[l] = static_cast<uint8_t>(v.c2);
    w.matchedTime[l] = static_cast<uint16_t>(v.matched);
    w.idleTime[l] = static_cast<uint16_t>(v.idle);
    w.hits[l] = static_cast<uint16_t>(v.hits);
    w.tolerance[l] = static_cast<int16_t>(v.tolerance);
    w.flags[l] = static_cast<uint8_t>(v.flags);
    w.code[l] = 0;
  }
  // The lane of (x, y) with the given codewords; the last one is current, the first previous.
  void setLane(int x, int y, std::initializer_list<Word> words) {
    zuABFGGroup& g = groupOf(x, y);
    const int l = x % 16;
    int k = 0;
    for (const Word& w : words) put(g.slots[k++], l, w);
    g.count[l] = static_cast<int8_t>(k);
    g.current[l] = static_cast<int8_t>(k - 1);
    g.previous[l] = 0;
    zu_abfg::copyCodewordLane(g.currentCopy, g.slots[k - 1], l);
    zu_abfg::copyCodewordLane(g.previousCopy, g.slots[0], l);
    g.dominant[l] = 0;
    g.maxMatchedTime[l] = g.slots[0].matchedTime[l];
    g.hasBackground[l] = 0;
    g.lastBackground[l] = -1;
    for (int i = 0; i < k; ++i)
      if ((g.slots[i].flags[l] & 3) == 1) {
        g.hasBackground[l] = 1;
        g.lastBackground[l] = static_cast<int8_t>(i);
      }
  }
  uint32_t now = 0;
};

// Absorption: every absorption period, a pixel with a background codeword takes its current
// codeword into the background when its cell has seen no recent foreground and it is outside
// persistent foreground, or, once a global change is older than the hold, wherever the
// global-change map still marks it.
TEST_F(AdaptiveRules, AbsorptionOfCalmAreasAndAfterAGlobalChange) {
  learnScene();
  m->foregroundAreaAverage = m->changedPeak = m->previousChanged = 0;  // threshold 1
  cv::Mat cls = view(m->classMap), recent = view(m->recentForegroundMap);
  cv::Mat persistent = view(m->persistentMask), global = view(m->globalChangeMap);
  cls.setTo(0);
  cls(cv::Rect(0, 0, 64, H)).setTo(4);  // recent foreground over the left 8 cells
  recent.setTo(0);
  persistent.setTo(0);
  global.setTo(0);
  m->globalChangeMs = 0;
  const Word bg{90, 120, 140, 900, 5, 0, 13, 1};
  auto plain = [](int flags) { return Word{150, 120, 140, 200, 0, 0, 13, flags}; };
  struct Case {
    const char* why;
    int x;
    int currentFlags;   // of the plain current codeword
    bool hasBackground;
    bool persistentHere;
    bool absorbed;
    int lastBackground;  // after the step
  };
  const Case cases[] = {
      {"a calm cell outside persistent foreground", 130, 0, true, false, true, 1},
      {"a cell with recent foreground", 20, 0, true, false, false, 0},
      {"persistent foreground", 135, 0, true, true, false, 0},
      {"a marked codeword is absorbed, not made the last background", 140, 2, true, false, true, 0},
      {"no background codeword", 145, 0, false, false, false, -1},
  };
  const int y = 60;
  auto arrange = [&]() {
    for (const Case& c : cases) {
      if (c.hasBackground)
        setLane(c.x, y, {bg, plain(c.currentFlags)});
      else
        setLane(c.x, y, {plain(0), plain(c.currentFlags)});
      persistent.at<uint8_t>(y, c.x) = c.persistentHere ? 255 : 0;
    }
  };
  // Within the period nothing is absorbed.
  arrange();
  m->absorbTimerMs = now - 500;
  ASSERT_EQ(zuFGManager_ABFG_AbsorbStationary(m, &m->grid, m->classMap), 1);
  for (const Case& c : cases) EXPECT_EQ(groupOf(c.x, y).currentCopy.flags[c.x % 16] & 1, 0) << c.why;
  // One period later.
  arrange();
  global.at<uint8_t>(y, 150) = 100;  // calm cell: fades by 25
  global.at<uint8_t>(y, 25) = 100;   // busy cell: kept
  m->absorbTimerMs = now - 501;
  ASSERT_EQ(zuFGManager_ABFG_AbsorbStationary(m, &m->grid, m->classMap), 1);
  EXPECT_EQ(m->absorbTimerMs, now);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const zuABFGGroup& g = groupOf(c.x, y);
    const int l = c.x % 16;
    EXPECT_EQ(g.currentCopy.flags[l], c.absorbed ? (c.currentFlags | 1) : c.currentFlags);
    EXPECT_EQ(g.hasBackground[l], c.hasBackground ? 1 : 0);
    EXPECT_EQ(g.lastBackground[l], c.lastBackground);
  }
  EXPECT_EQ(global.at<uint8_t>(y, 150), 75);
  EXPECT_EQ(global.at<uint8_t>(y, 25), 100);
  // A global change: at the hold (15 s) not yet old; more than 15 s after it, the pixels the map
  // still marks are absorbed even in a busy cell, and the map and its time are cleared.
  struct Change {
    uint32_t ago;
    bool absorbed;
  };
  for (const Change& c : {Change{15000, false}, Change{15001, true}}) {
    SCOPED_TRACE(c.ago);
    setLane(30, y, {bg, plain(0)});
    global.setTo(0);
    global.at<uint8_t>(y, 30) = 255;
    m->globalChangeMs = now - c.ago;
    m->absorbTimerMs = now - 501;
    ASSERT_EQ(zuFGManager_ABFG_AbsorbStationary(m, &m->grid, m->classMap), 1);
    EXPECT_EQ(groupOf(30, y).currentCopy.flags[30 % 16], c.absorbed ? 1 : 0);
    EXPECT_EQ(m->globalChangeMs, c.absorbed ? 0u : now - c.ago);
    EXPECT_EQ(cv::countNonZero(global), c.absorbed ? 0 : 1);
  }
  // Switched off: nothing.
  setLane(130, y, {bg, plain(0)});
  live()->prop233 = 0;
  m->absorbTimerMs = now - 501;
  ASSERT_EQ(zuFGManager_ABFG_AbsorbStationary(m, &m->grid, m->classMap), 1);
  EXPECT_EQ(groupOf(130, y).currentCopy.flags[130 % 16], 0);
  live()->prop233 = 1;
}

// Inheritance: a codeword created in this frame outside persistent foreground continues the
// codeword of the previous frame it replaces: its flags with the transition mark and its
// tolerance, and, when that one was plain, its matched time and hits.
TEST_F(AdaptiveRules, NewCodewordsInheritOutsidePersistentForeground) {
  learnScene();
  view(m->classMap).setTo(0);
  cv::Mat persistence = view(m->persistenceMap);
  persistence.setTo(0);
  persistence(cv::Rect(16, 50, 32, 20)).setTo(255);  // persistent foreground around (32, 60)
  const int y = 60;
  const Word fresh{150, 110, 100, 0, 0, 0, 13, 0};
  struct Case {
    const char* why;
    int x;
    Word previous, current;
    bool same;  // current and previous the same codeword
    Word want;  // the current slot afterwards
    int dominant;
  };
  const Word bgPrev{90, 120, 140, 900, 3, 5, 17, 1};
  const Word plainPrev{90, 120, 140, 700, 1, 4, 15, 0};
  const Word older{150, 110, 100, 5, 0, 0, 13, 0};
  const Case cases[] = {
      {"from a background codeword: marked, its tolerance, no time or hits", 128, bgPrev, fresh,
       false, {150, 110, 100, 0, 0, 0, 17, 3}, 0},
      {"from a plain codeword: also its matched time and hits; it becomes dominant", 129,
       plainPrev, fresh, false, {150, 110, 100, 700, 0, 4, 15, 2}, 1},
      {"not a new codeword: matched before", 130, bgPrev, older, false, older, 0},
      {"the same codeword as before", 131, bgPrev, bgPrev, true, bgPrev, 0},
      {"inside persistent foreground", 32, bgPrev, fresh, false, fresh, 0},
  };
  for (const Case& c : cases) {
    if (c.same) {
      setLane(c.x, y, {c.current});
    } else {
      setLane(c.x, y, {c.previous, c.current});
    }
  }
  ASSERT_EQ(zuFGManager_ABFG_UpdateSceneStats(m, &m->grid), 1);
  ASSERT_EQ(view(m->persistentMask).at<uint8_t>(y, 32), 255);
  ASSERT_EQ(view(m->persistentMask).at<uint8_t>(y, 128), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const zuABFGGroup& g = groupOf(c.x, y);
    const int l = c.x % 16;
    const zuABFGCodeword& w = g.slots[g.current[l]];
    EXPECT_EQ(w.c0[l], c.want.c0);
    EXPECT_EQ(w.flags[l], c.want.flags);
    EXPECT_EQ(w.tolerance[l], c.want.tolerance);
    EXPECT_EQ(w.matchedTime[l], c.want.matched);
    EXPECT_EQ(w.hits[l], c.want.hits);
    EXPECT_EQ(w.idleTime[l], c.want.idle) << "the idle time stays the slot's";
    EXPECT_EQ(g.currentCopy.flags[l], c.want.flags);
    EXPECT_EQ(g.dominant[l], c.dominant);
  }
}

// The stationary-object map marks, inside the box of every confirmed object at least 5 s old,
// the model's foreground with max(share of pixels with a background codeword - 3 x size
// variance, 255 - motion), unless the box size varies too much for its motion.
TEST_F(AdaptiveRules, StationaryObjectsMarkTheirModelForeground) {
  learnScene();
  zuCommonData* c = common();
  ZuImage* motion = nullptr;
  ASSERT_EQ(zuCommonStorage_GetRecentMotionMask(engine->allData, 10, &motion, nullptr), 1);
  cv::Mat mo = view(motion), model = view(m->modelForegroundMask), labels = view(c->blobLabels);
  mo.setTo(0);
  model.setTo(0);
  labels.setTo(0);
  struct Case {
    const char* why;
    cv::Rect box;
    uint32_t flags, age;
    int widths[3];     // box widths along the path, oldest first
    int movingRows;    // rows of the box (from its top) in the recent-motion mask
    int plainColumns;  // columns of the box (from its left) without a background codeword
    int modelRows;     // rows of the box (from its top) in the model's foreground
    int value;         // marked there; 0: nothing
  };
  // 20 x 20 boxes; with 15 moving rows motion = 300 * 255 / 401 = 190, so 255 - motion = 65.
  // Widths 20, 20, 22: pair shares 0 and 2 * 200 / 42, variance 22.68, 3 x it 68.03.
  const Case cases[] = {
      {"still, steady, learned: 255 - 0", {8, 8, 20, 20}, 0x10, 5000, {20, 20, 20}, 0, 0, 20, 255},
      {"moving, half without background: 200 / 400 of 255", {40, 8, 20, 20}, 0x10, 6000,
       {20, 20, 20}, 15, 10, 20, 127},
      {"moving, a varying size: 255 - 68.03", {72, 8, 20, 20}, 0x10, 6000, {20, 20, 22}, 15, 0, 20,
       186},
      {"a size varying too much: shares 0 and 66.7, variance 1111", {104, 8, 20, 20}, 0x10, 6000,
       {20, 20, 40}, 0, 0, 20, 0},
      {"younger than 5 s", {8, 60, 20, 20}, 0x10, 4999, {20, 20, 20}, 0, 0, 20, 0},
      {"not confirmed", {40, 60, 20, 20}, 0x1, 6000, {20, 20, 20}, 0, 0, 20, 0},
      {"only the model's foreground is marked", {72, 60, 20, 20}, 0x10, 6000, {20, 20, 20}, 0, 0,
       10, 255},
      {"still, half without background: 255 - 0 above 127", {104, 60, 20, 20}, 0x10, 6000,
       {20, 20, 20}, 0, 10, 20, 255},
  };
  zuObjectList* list = objects();
  for (const Case& k : cases) {
    zuObject o{};
    o.flags = k.flags;
    o.creationTime = now - k.age;
    o.measuredBlob.box = ZuRect{k.box.x, k.box.y, k.box.width, k.box.height};
    o.pathCount = 3;
    for (int j = 0; j < 3; ++j) {
      o.path[j].boxWidth = k.widths[j];
      o.path[j].boxHeight = 20;
      o.path[j].flags = 0x10;
      o.path[j].pixelCount = 100;
      o.path[j].time = now - 100u * static_cast<uint32_t>(2 - j);
    }
    ASSERT_EQ(zuObjectList_Add(list, &o), 1);
    labels(k.box).setTo(1);
    model(cv::Rect(k.box.x, k.box.y, k.box.width, k.modelRows)).setTo(255);
    if (k.movingRows > 0) mo(cv::Rect(k.box.x, k.box.y, k.box.width, k.movingRows)).setTo(255);
    for (int y = k.box.y; y < k.box.y + k.box.height; ++y)
      for (int x = k.box.x; x < k.box.x + k.plainColumns; ++x) groupOf(x, y).slots[0].flags[x % 16] = 0;
  }
  ASSERT_EQ(zuFGManager_ABFG_MarkStationaryObjects(m, 5000.0f), 1);
  cv::Mat want(H, W, CV_8U, cv::Scalar(0));
  for (const Case& k : cases)
    want(cv::Rect(k.box.x, k.box.y, k.box.width, k.modelRows)).setTo(k.value);
  const cv::Mat got = view(m->stationaryMap);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    EXPECT_EQ(cv::norm(got(k.box), want(k.box), cv::NORM_INF), 0.0)
        << "inside " << static_cast<int>(got.at<uint8_t>(k.box.y, k.box.x));
  }
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0) << "nothing outside the boxes";
}

// The instability value of a pixel with a background codeword: the matched-time weighted spread
// of its codewords' colours (transition-marked ones left out, each channel's distance capped at
// twice the largest tolerance), 12000 x spread over a divisor that falls with the learn elapsed
// time and grows with the fourth power of stability / 256; 255 without a background codeword.
// Cells whose mean value is above 32 form the mask, widened by a cell and divided by the
// stationary map.
TEST_F(AdaptiveRules, InstabilityValueAndMask) {
  learnScene();
  const Word a{100, 100, 100, 500, 0, 0, 13, 1};
  const Word b{180, 180, 180, 500, 0, 0, 13, 1};  // 80 away in every channel: 40 from the mean
  const Word marked{250, 10, 10, 5000, 0, 0, 13, 3};
  const Word far{200, 100, 100, 500, 0, 0, 13, 1};  // 100 from a in c0: each 50, capped at 40
  const Word plain{100, 100, 100, 500, 0, 0, 13, 0};
  struct Case {
    const char* why;
    std::vector<Word> words;
    int stability;
    int late, early;  // the value 100 s and 0.5 s after the learn timer started
  };
  // Spread per unit of matched time: 40 + 40 + 40 = 120 for a and b, 40 for a and far. Divisors:
  // 750000 / 100 + 1000 = 8500 late, 751000 in the first 2 s; stability 2560 adds
  // (2560 >> 8)^4 = 10000.
  const Case cases[] = {
      {"two colours", {a, b}, 0, 12000 * 120 / 8500, 12000 * 120 / 751000},
      {"a transition-marked codeword is left out", {a, b, marked}, 0, 12000 * 120 / 8500,
       12000 * 120 / 751000},
      {"stability lowers it", {a, b}, 2560, 12000 * 120 / 18500, 12000 * 120 / 761000},
      {"each channel's distance is capped", {a, far}, 0, 12000 * 40 / 8500, 12000 * 40 / 751000},
      {"one colour", {a}, 0, 0, 0},
      {"no background codeword", {plain}, 0, 255, 255},
  };
  const int y = 20;
  for (int i = 0; i < static_cast<int>(sizeof(cases) / sizeof(cases[0])); ++i) {
    const Case& c = cases[i];
    const int x = 32 + i;
    zuABFGGroup& g = groupOf(x, y);
    const int l = x % 16;
    for (size_t k = 0; k < c.words.size(); ++k) put(g.slots[k], l, c.words[k]);
    g.count[l] = static_cast<int8_t>(c.words.size());
    g.current[l] = 0;
    zu_abfg::copyCodewordLane(g.currentCopy, g.slots[0], l);
    g.hasBackground[l] = (c.words[0].flags & 3) == 1;
    g.stability[l] = static_cast<uint16_t>(c.stability);
  }
  // An unstable block of two cells (8 x 8 pixels each) at (128, 64), a stationary mark in it.
  for (int yy = 64; yy < 72; ++yy)
    for (int x = 128; x < 144; ++x) {
      zuABFGGroup& g = groupOf(x, yy);
      const int l = x % 16;
      put(g.slots[0], l, a);
      put(g.slots[1], l, b);
      g.count[l] = 2;
      g.current[l] = 0;
      zu_abfg::copyCodewordLane(g.currentCopy, g.slots[0], l);
      g.hasBackground[l] = 1;
      g.stability[l] = 0;
    }
  view(m->stationaryMap).setTo(0);
  view(m->stationaryMap).at<uint8_t>(66, 130) = 1;
  for (const bool late : {true, false}) {
    SCOPED_TRACE(late ? "100 s after the learn start" : "0.5 s after the learn start");
    m->learnStartMs = now - (late ? 100000u : 500u);
    m->stabilityTimerMs = now;  // no stability step in this call
    m->instabilityTimerMs = now - 4000;
    ASSERT_EQ(zuFGManager_ABFG_UpdateInstabilityMask(m, &m->grid, m->stationaryMap, m->instabilityMask), 1);
    EXPECT_EQ(m->instabilityTimerMs, now);
    for (int i = 0; i < static_cast<int>(sizeof(cases) / sizeof(cases[0])); ++i) {
      const Case& c = cases[i];
      EXPECT_EQ(view(m->instabilityValues).at<uint8_t>(y, 32 + i), late ? c.late : c.early) << c.why;
    }
    const cv::Mat mask = view(m->instabilityMask);
    const int block = late ? 255 : 0;  // 169 late, 1 early: above 32 only late
    EXPECT_EQ(mask.at<uint8_t>(68, 140), block);
    EXPECT_EQ(mask.at<uint8_t>(66, 130), block / 2) << "divided by stationary + 1";
    EXPECT_EQ(mask.at<uint8_t>(68, 124), block) << "the neighbouring cell, by the widening";
    EXPECT_EQ(mask.at<uint8_t>(68, 100), 0);
  }
}

// ---- the group update ----

class GroupUpdate : public AdaptiveModel {
 protected:
  // One codeword in every lane: colour (100, 120, 140), tolerance 13, matched for a while.
  void oneCodeword(zuABFGGroup* g, uint8_t flags) {
    std::memset(g, 0, sizeof(*g));
    for (int l = 0; l < 16; ++l) {
      g->slots[0].c0[l] = 100;
      g->slots[0].c1[l] = 120;
      g->slots[0].c2[l] = 140;
      g->slots[0].tolerance[l] = 13;
      g->slots[0].matchedTime[l] = 500;
      g->slots[0].code[l] = 0x00FF;
      g->slots[0].flags[l] = flags;
      g->count[l] = 1;
      g->current[l] = -1;
    }
    zuFGManager_ABFG_ReindexRecord(m, g);
  }
  zuABFGSample sampleOf(int c0, int c1, int c2, uint16_t code) {
    zuABFGSample s{};
    for (int l = 0; l < 16; ++l) {
      s.c0[l] = static_cast<uint8_t>(c0);
      s.c1[l] = static_cast<uint8_t>(c1);
      s.c2[l] = static_cast<uint8_t>(c2);
      s.code[l] = code;
    }
    return s;
  }
};

TEST_F(GroupUpdate, MatchingTolerancesAndClassCodes) {
  struct Case {
    int c0, c1, c2;
    uint16_t code;
    uint8_t flags;
    bool match;
    int cls;
    const char* why;
  };
  const Case cases[] = {
      {112, 120, 140, 0x00FF, 1, true, 16, "12 away: inside the tolerance; a background codeword"},
      {113, 120, 140, 0x00FF, 1, false, 2, "exactly the tolerance away: no match; same texture"},
      {100, 120, 127, 0x00FF, 0, false, 2, "exactly the tolerance away in channel 2"},
      {100, 120, 140, 0xFF00, 0, true, 0, "a match keeps the codeword's own code"},
      {100, 107, 140, 0xFF00, 0, false, 4, "no colour match, another texture: foreground"},
      {100, 120, 140, 0x00FF, 0, true, 0, "a plain codeword matched, no background"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    zuABFGGroup g;
    oneCodeword(&g, c.flags);
    const zuABFGSample s = sampleOf(c.c0, c.c1, c.c2, c.code);
    uint8_t classes[16];
    std::memset(classes, 0xAA, sizeof(classes));
    ASSERT_EQ(zuFGManager_ABFG_UpdateGroup(m, 3, &s, &g, 0, 0, classes, 0), 1);
    for (int l = 0; l < 16; ++l) {
      ASSERT_EQ(classes[l], c.cls) << l;
      ASSERT_EQ(g.previous[l], 0);
      if (c.match) {
        // A frame interval below 8 ms still counts one unit.
        ASSERT_EQ(g.count[l], 1);
        ASSERT_EQ(g.slots[0].matchedTime[l], 501);
        ASSERT_EQ(g.slots[0].idleTime[l], 0);
        ASSERT_EQ(g.current[l], 0);
      } else {
        ASSERT_EQ(g.count[l], 2);
        ASSERT_EQ(g.current[l], 1);
        ASSERT_EQ(g.slots[1].c0[l], c.c0);
        ASSERT_EQ(g.slots[1].tolerance[l], 13);
        ASSERT_EQ(g.slots[1].flags[l], 0);
        ASSERT_EQ(g.slots[1].code[l], c.code);
        ASSERT_EQ(g.slots[0].idleTime[l], 1);
        ASSERT_EQ(g.slots[0].tolerance[l], 14) << "the lost codeword widens";
        ASSERT_EQ(g.modelChanged[l], 1);
      }
    }
  }
}

TEST_F(GroupUpdate, FlatSamplesIdleRematchShrinkAndDecay) {
  zuABFGGroup g;
  oneCodeword(&g, 1);
  uint8_t classes[16];
  // A flat sample (code 0) clears the matched codeword's code.
  zuABFGSample s = sampleOf(100, 120, 140, 0);
  ASSERT_EQ(zuFGManager_ABFG_UpdateGroup(m, 40, &s, &g, 0, 0, classes, 0), 1);
  EXPECT_EQ(g.slots[0].code[3], 0);
  EXPECT_EQ(g.slots[0].matchedTime[3], 505);
  // Away for one frame (a new codeword), back the next: a re-match after idle counts a hit.
  s = sampleOf(10, 10, 10, 0);
  ASSERT_EQ(zuFGManager_ABFG_UpdateGroup(m, 80, &s, &g, 0, 0, classes, 0), 1);
  EXPECT_EQ(g.count[3], 2);
  EXPECT_EQ(g.slots[0].idleTime[3], 10);
  g.modelChanged[3] = 0;
  s = sampleOf(100, 120, 140, 0);
  ASSERT_EQ(zuFGManager_ABFG_UpdateGroup(m, 80, &s, &g, 1, 0, classes, 0), 1);
  EXPECT_EQ(g.current[3], 0);
  EXPECT_EQ(g.slots[0].hits[3], 1);
  EXPECT_EQ(g.maxHits[3], 1);
  EXPECT_EQ(g.modelChanged[3], 1);
  EXPECT_EQ(classes[3], 16);
  // Slot 0 was widened to 14 when it was lost and shrinks to 13; slot 1 (the previous frame's
  // codeword) shrinks to 12 and is widened back to 13 by the re-match.
  EXPECT_EQ(g.slots[0].tolerance[3], 13);
  EXPECT_EQ(g.slots[1].tolerance[3], 13);
  // decay: hits and the maximum fall by one.
  ASSERT_EQ(zuFGManager_ABFG_UpdateGroup(m, 80, &s, &g, 0, 1, classes, 0), 1);
  EXPECT_EQ(g.slots[0].hits[3], 0);
  EXPECT_EQ(g.maxHits[3], 0);
}

TEST_F(GroupUpdate, FullCodebookPruningAndReindex) {
  zuABFGGroup g{};
  uint8_t classes[16];
  // A colour that changes every frame fills the codebook to 16.
  for (int i = 0; i < 20; ++i) {
    // Colours at least 20 (the largest tolerance) apart.
    const zuABFGSample s = sampleOf(5 + 20 * (i % 12), 60 + 100 * (i / 12), 128, 0);
    ASSERT_EQ(zuFGManager_ABFG_UpdateGroup(m, 40, &s, &g, 0, 0, classes, 0), 1);
  }
  EXPECT_EQ(g.count[0], 16);
  EXPECT_EQ(classes[0], 2) << "no codeword could be created: counted as a light change";
  // Eviction: every tolerance + 1, the codeword with the largest idle-to-matched score goes.
  g.slots[5].idleTime[0] = 60000;
  zuFGManager_ABFG_PruneRecord(m, &g, 1);
  EXPECT_EQ(g.count[0], 15);
  // Slots 0..14 were widened once when lost (14), slot 15 in each of the four full frames (17);
  // the eviction adds 1, and slot 15 moves into the freed slot 5.
  for (int k = 0; k < 15; ++k) {
    EXPECT_NE(g.slots[k].idleTime[0], 60000) << k;
    EXPECT_EQ(g.slots[k].tolerance[0], k == 5 ? 18 : 15) << k;
  }
  EXPECT_EQ(g.slots[15].c0[0], 0) << "the freed slot is zeroed";
  // Full pruning with a stationary learning time of 0 keeps one codeword per pixel.
  live()->bgLearnStatObjsSpeed = 0;
  zuFGManager_ABFG_PruneRecord(m, &g, 0);
  EXPECT_EQ(g.count[0], 1);
  live()->bgLearnStatObjsSpeed = 60;
  // Re-index: current is the first codeword with the smallest idle time, dominant the largest
  // matched time (ties: smaller idle, then the later index), lastBackground the freshest plain
  // background one.
  zuABFGGroup r{};
  const uint16_t idle[4] = {5, 2, 2, 9}, matched[4] = {7, 7, 3, 7};
  const uint8_t flags[4] = {1, 3, 1, 0};
  for (int k = 0; k < 4; ++k) {
    r.slots[k].idleTime[0] = idle[k];
    r.slots[k].matchedTime[0] = matched[k];
    r.slots[k].flags[0] = flags[k];
    r.slots[k].hits[0] = static_cast<uint16_t>(k);
  }
  r.count[0] = 4;
  r.current[0] = -1;
  zuFGManager_ABFG_ReindexRecord(m, &r);
  EXPECT_EQ(r.current[0], 1);
  EXPECT_EQ(r.dominant[0], 1);
  EXPECT_EQ(r.maxMatchedTime[0], 7);
  EXPECT_EQ(r.maxHits[0], 3);
  EXPECT_EQ(r.lastBackground[0], 2);
  EXPECT_EQ(r.hasBackground[0], 1);
  EXPECT_EQ(r.hasBackground[1], 0);
  EXPECT_EQ(r.current[1], -1);
}

// ---- composition ----

TEST(AdaptiveCompose, ModelNoveltyAndBlend) {
  struct Case {
    uint8_t flags, has;
    uint16_t maxMatched, matched, maxHits, hits;
    uint8_t instability;
    int fg, model, novelty;
    const char* why;
  };
  const Case cases[] = {
      {0, 1, 1000, 0, 10, 0, 255, 254, 255, 255, "both decisions on, full instability: 254"},
      {0, 1, 1000, 0, 10, 0, 0, 254, 255, 255, "model only: (255 * 255) >> 8"},
      {0, 1, 1000, 900, 10, 10, 128, (127 * 255) >> 8, 255, 0, "current close to the best"},
      {1, 1, 1000, 0, 10, 0, 255, 0, 0, 0, "a background codeword: nothing"},
      {0, 0, 1000, 0, 10, 0, 0, 255, 0, 255, "no background: novelty alone"},
      {0, 0, 100, 0, 10, 0, 0, 0, 0, 0, "best codeword too young for the novelty test"},
      // r = 255 * 8 * 1 / (8 * 1) with max(X - H, 1): 255.
      {0, 0, 8000, 0, 0, 0, 0, 255, 0, 255, "no hits at all"},
      // r = 255 * 1000 * 7 / (1200 * 9) = 165: below 224.
      {0, 0, 1100, 100, 8, 1, 0, 0, 0, 0, "the novelty ratio below its threshold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    zuABFGGroup g{};
    uint8_t in[16], f[16], mo[16], pr[16], nv[16];
    for (int l = 0; l < 16; ++l) {
      g.currentCopy.flags[l] = c.flags;
      g.hasBackground[l] = c.has;
      g.maxMatchedTime[l] = c.maxMatched;
      g.currentCopy.matchedTime[l] = c.matched;
      g.maxHits[l] = c.maxHits;
      g.currentCopy.hits[l] = c.hits;
      in[l] = c.instability;
    }
    // Learn time 2000, elapsed 4000: the novelty floor is 250 units.
    zuFGManager_ABFG_ComposeGroup(&g, 4000, 2000, f, mo, pr, nv, in);
    EXPECT_EQ(f[7], c.fg);
    EXPECT_EQ(mo[7], c.model);
    EXPECT_EQ(nv[7], c.novelty);
    EXPECT_EQ(pr[7], c.has ? 255 : 0);
    uint8_t f2[16];
    zuFGManager_ABFG_ComposeGroup(&g, 4000, 2000, f2, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(f2[7], c.has ? (255 * c.model) >> 8 : c.novelty) << "no instability reads as 0";
  }
}

// ---- vector kernels against their plain twins ----

void randomGroup(std::mt19937& rng, zuABFGGroup* g) {
  std::uniform_int_distribution<int> byte(0, 255), word(0, 65535), hits(0, 254), cnt(0, 16),
      small(0, 3);
  std::memset(g, 0, sizeof(*g));
  for (int l = 0; l < 16; ++l) {
    g->count[l] = static_cast<int8_t>(cnt(rng));
    for (int k = 0; k < g->count[l]; ++k) {
      zuABFGCodeword& w = g->slots[k];
      w.c0[l] = static_cast<uint8_t>(byte(rng));
      w.c1[l] = static_cast<uint8_t>(byte(rng));
      w.c2[l] = static_cast<uint8_t>(byte(rng));
      w.matchedTime[l] = static_cast<uint16_t>(small(rng) == 0 ? 65535 : word(rng));
      w.idleTime[l] = static_cast<uint16_t>(word(rng));
      w.hits[l] = static_cast<uint16_t>(hits(rng));
      w.tolerance[l] = static_cast<int16_t>(6 + byte(rng) % 15);
      w.flags[l] = static_cast<uint8_t>(small(rng));
      w.code[l] = static_cast<uint16_t>(word(rng));
    }
    g->current[l] = static_cast<int8_t>(g->count[l] == 0 ? -1 : byte(rng) % g->count[l]);
    g->stability[l] = static_cast<uint16_t>(word(rng));
  }
  zuFGManager_ABFG_ReindexRecord(nullptr, g);
  for (int l = 0; l < 16; ++l)
    if (small(rng) == 0) g->currentCopy.matchedTime[l] = static_cast<uint16_t>(small(rng));
}

TEST(AdaptiveKernels, VectorTwinsEqualThePlainOnes) {
  std::mt19937 rng(31);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    zuABFGGroup g;
    randomGroup(rng, &g);
    uint8_t in[16], classes[16], map1[16], map2[16];
    for (int l = 0; l < 16; ++l) {
      in[l] = static_cast<uint8_t>(byte(rng));
      classes[l] = static_cast<uint8_t>("\0\1\2\4\x10"[byte(rng) % 5]);
      map1[l] = map2[l] = static_cast<uint8_t>(byte(rng) % 3 == 0 ? 255 : byte(rng));
    }
    const uint32_t el = static_cast<uint32_t>(byte(rng)) * 1000u, L = round % 7 == 0 ? 0xFFFFFFF0u : 2000u;
    uint8_t f1[16], m1[16], p1[16], n1[16], f2[16], m2[16], p2[16], n2[16];
    zuFGManager_ABFG_ComposeGroup(&g, el, L, f1, m1, p1, n1, round % 5 ? in : nullptr);
    zuFGManager_ABFG_ComposeGroupNeon(&g, el, L, f2, m2, p2, n2, round % 5 ? in : nullptr);
    ASSERT_EQ(std::memcmp(f1, f2, 16), 0);
    ASSERT_EQ(std::memcmp(m1, m2, 16), 0);
    ASSERT_EQ(std::memcmp(p1, p2, 16), 0);
    ASSERT_EQ(std::memcmp(n1, n2, 16), 0);
    zuFGManager_ABFG_RecentForegroundGroup(&g, classes, map1);
    zuFGManager_ABFG_RecentForegroundGroupNeon(&g, classes, map2);
    ASSERT_EQ(std::memcmp(map1, map2, 16), 0);
    // The sample of a group.
    uint8_t colour[48];
    uint16_t codes[16];
    for (uint8_t& c : colour) c = static_cast<uint8_t>(byte(rng));
    for (uint16_t& c : codes) c = static_cast<uint16_t>(byte(rng) * 257);
    zuABFGSample a, b;
    zuFGManager_ABFG_LoadGroup(&a, colour, codes, 16);
    zuFGManager_ABFG_LoadGroupNeon(&b, colour, codes);
    ASSERT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
  }
}

// Every field the plain update defines: the lane fields, the copies and the codewords in use.
void expectSameGroup(const zuABFGGroup& a, const zuABFGGroup& b) {
  auto sameWord = [](const zuABFGCodeword& x, const zuABFGCodeword& y, int l) {
    return x.code[l] == y.code[l] && x.c0[l] == y.c0[l] && x.c1[l] == y.c1[l] &&
           x.c2[l] == y.c2[l] && x.matchedTime[l] == y.matchedTime[l] &&
           x.idleTime[l] == y.idleTime[l] && x.hits[l] == y.hits[l] &&
           x.tolerance[l] == y.tolerance[l] && x.flags[l] == y.flags[l];
  };
  for (int l = 0; l < 16; ++l) {
    SCOPED_TRACE(l);
    ASSERT_EQ(a.count[l], b.count[l]);
    ASSERT_EQ(a.current[l], b.current[l]);
    ASSERT_EQ(a.previous[l], b.previous[l]);
    ASSERT_EQ(a.dominant[l], b.dominant[l]);
    ASSERT_EQ(a.lastBackground[l], b.lastBackground[l]);
    ASSERT_EQ(a.maxMatchedTime[l], b.maxMatchedTime[l]);
    ASSERT_EQ(a.maxHits[l], b.maxHits[l]);
    ASSERT_EQ(a.modelChanged[l], b.modelChanged[l]);
    ASSERT_TRUE(sameWord(a.currentCopy, b.currentCopy, l));
    ASSERT_TRUE(sameWord(a.previousCopy, b.previousCopy, l));
    for (int k = 0; k < a.count[l]; ++k) ASSERT_TRUE(sameWord(a.slots[k], b.slots[k], l)) << k;
  }
}

class AdaptiveGroupKernels : public GroupUpdate {};

TEST_F(AdaptiveGroupKernels, VectorGroupUpdateEqualsThePlainOne) {
  std::mt19937 rng(2026);
  std::uniform_int_distribution<int> byte(0, 255), pick(0, 9);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    zuABFGGroup a;
    randomGroup(rng, &a);
    zuABFGGroup b = a;
    // Several frames in a row: samples near a lane's codewords, new colours, flat codes.
    for (int frame = 0; frame < 6; ++frame) {
      zuABFGSample s{};
      for (int l = 0; l < 16; ++l) {
        const int k = a.count[l] > 0 ? byte(rng) % a.count[l] : 0;
        const int near = pick(rng) < 6 && a.count[l] > 0;
        auto jitter = [&](uint8_t c) {
          return static_cast<uint8_t>(std::min(255, std::max(0, c + byte(rng) % 41 - 20)));
        };
        s.c0[l] = near ? jitter(a.slots[k].c0[l]) : static_cast<uint8_t>(byte(rng));
        s.c1[l] = near ? jitter(a.slots[k].c1[l]) : static_cast<uint8_t>(byte(rng));
        s.c2[l] = near ? jitter(a.slots[k].c2[l]) : static_cast<uint8_t>(byte(rng));
        s.code[l] = pick(rng) < 3 ? 0 : static_cast<uint16_t>(byte(rng) * 257 ^ byte(rng));
      }
      const uint32_t interval = static_cast<uint32_t>(byte(rng) * 4);
      const int shrink = pick(rng) < 2, decay = pick(rng) < 2;
      uint8_t ca[16], cb[16];
      ASSERT_EQ(zuFGManager_ABFG_UpdateGroup(m, interval, &s, &a, shrink, decay, ca, 0), 1);
      zuFGManager_ABFG_UpdateGroupNeon(m, interval, &s, &b, shrink, decay, cb);
      ASSERT_EQ(std::memcmp(ca, cb, 16), 0) << frame;
      expectSameGroup(a, b);
      if (HasFatalFailure()) return;
      if (pick(rng) == 0) {
        zuFGManager_ABFG_PruneRecord(m, &a, 1);
        zuFGManager_ABFG_PruneRecord(m, &b, 1);
      }
    }
  }
}

TEST(AdaptiveKernels, SceneStatisticRowsPlainAndNeon) {
  std::mt19937 rng(122);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int n : {0, 5, 16, 47, 320, 641}) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(n);
      std::vector<uint8_t> cls(n), pm(n), ch1(n, 9), ch2(n, 9), p1(n), p2;
      for (int x = 0; x < n; ++x) {
        cls[x] = static_cast<uint8_t>("\0\1\2\4\x10\3"[byte(rng) % 6]);
        pm[x] = static_cast<uint8_t>(byte(rng) % 2 ? 255 : 0);
        p1[x] = static_cast<uint8_t>(byte(rng));
      }
      p2 = p1;
      int32_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 4};
      zuFGManager_ABFG_ClassCountsRow(cls.data(), pm.data(), ch1.data(), n, a);
      zuFGManager_ABFG_ClassCountsRowNeon(cls.data(), pm.data(), ch2.data(), n, b);
      ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0);
      ASSERT_EQ(ch1, ch2);
      int want = 1;
      for (int x = 0; x < n; ++x) want += cls[x] == 1;
      ASSERT_EQ(a[0], want) << "class 1 counted";
      const int L = round % 3 == 0 ? 255 : byte(rng) % 192, Lmax = std::max(L, byte(rng) % 256);
      zuFGManager_ABFG_PersistenceRow(ch1.data(), cls.data(), pm.data(), p1.data(), n, L, Lmax);
      zuFGManager_ABFG_PersistenceRowNeon(ch1.data(), cls.data(), pm.data(), p2.data(), n, L, Lmax);
      ASSERT_EQ(p1, p2);
    }
  }
}

TEST(AdaptiveKernels, TextureCodesPlainNeonAndAReference) {
  std::mt19937 rng(7);
  for (const cv::Size size : {cv::Size(61, 23), cv::Size(320, 24), cv::Size(16, 9), cv::Size(5, 5)}) {
    SCOPED_TRACE(size.width);
    ZuImage* src = nullptr;
    ZuImage* plain = nullptr;
    ZuImage* neon = nullptr;
    ASSERT_EQ(zuImageAlloc_Create(&src, size.width, size.height, IPL_DEPTH_8U, 3), 1);
    ASSERT_EQ(zuImageAlloc_Create(&plain, size.width, size.height, IPL_DEPTH_16U, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&neon, size.width, size.height, IPL_DEPTH_16U, 1), 1);
    cv::Mat s = view(src);
    cv::RNG(size.width).fill(s, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
    // Some flat areas so both bit states occur.
    s(cv::Rect(0, 0, size.width / 2, size.height / 2)).setTo(cv::Scalar(50, 60, 70));
    {
      SimdSwitch off(0);
      ASSERT_EQ(zuFGManager_ABFG_TextureCodesFrom(src, plain), 1);
    }
    {
      SimdSwitch on(3);
      ASSERT_EQ(zuFGManager_ABFG_TextureCodesFrom(src, neon), 1);
    }
    EXPECT_EQ(cv::norm(view(plain), view(neon), cv::NORM_INF), 0.0);
    // The reference by the definition, with the threshold of the image's size.
    const int t = zuFGManager_ABFG_TextureThreshold(size.width, size.height);
    const int off[16][2] = {{-2, -2}, {-2, 0}, {-2, 2}, {-1, -1}, {-1, 0}, {-1, 1}, {0, -2}, {0, -1},
                            {0, 1},   {0, 2},  {1, -1}, {1, 0},   {1, 1},  {2, -2}, {2, 0}, {2, 2}};
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) {
        int want = 0;
        if (x >= 2 && y >= 2 && x <= size.width - 3 && y <= size.height - 3)
          for (int k = 0; k < 16; ++k) {
            const cv::Vec3b c = s.at<cv::Vec3b>(y, x), n = s.at<cv::Vec3b>(y + off[k][0], x + off[k][1]);
            for (int ch = 0; ch < 3; ++ch)
              if (std::abs(n[ch] - c[ch]) >= t) want |= 1 << k;
          }
        ASSERT_EQ(view(plain).at<uint16_t>(y, x), want) << x << "," << y;
      }
    for (ZuImage** img : {&src, &plain, &neon}) zuImageAlloc_Release(img);
  }
}

// The whole model on random frames with the NEON switch on and off: the same masks.
TEST(AdaptiveKernels, WholeModelTheSameWithAndWithoutNeon) {
  constexpr int W = 80, H = 36;
  std::vector<cv::Mat> masks[2];
  for (int pass = 0; pass < 2; ++pass) {
    SimdSwitch sw(pass == 0 ? 0 : 3);
    zuEngine* engine = zuEngineManager_Init();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, W, H, 5), 1);
    const int32_t mode = 2;
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 103, &mode), 1);
    std::mt19937 rng(99);
    cv::RNG pixels(99);  // not OpenCV's global generator: both passes see the same frames
    HostFrame f(0, W, H);
    cv::Mat bgr = f.planes[0].mat(CV_8UC3);
    cv::Mat base(H, W, CV_8UC3);
    pixels.fill(base, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::GaussianBlur(base, base, cv::Size(5, 5), 0);
    for (int i = 0; i < 80; ++i) {
      base.copyTo(bgr);
      cv::Mat noise(H, W, CV_8UC3);
      pixels.fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(12));
      bgr += noise;
      cv::rectangle(bgr, cv::Rect((i * 3) % W, 10, 12, 14), cv::Scalar(rng() % 256, 30, 220),
                    cv::FILLED);
      ASSERT_EQ(zuEngineManager_Process(engine, f.plane(0), nullptr, nullptr, nullptr,
                                        1000u + 120u * static_cast<uint32_t>(i)),
                1);
      masks[pass].push_back(view(engine->allData->commonData->fgMask).clone());
    }
    zuObjectList_Release(&engine->allData->commonData->objectList);
    ASSERT_EQ(zuEngineManager_Release(&engine), 1);
  }
  ASSERT_EQ(masks[0].size(), masks[1].size());
  int foreground = 0;
  for (size_t i = 0; i < masks[0].size(); ++i) {
    ASSERT_EQ(cv::norm(masks[0][i], masks[1][i], cv::NORM_INF), 0.0) << i;
    foreground += cv::countNonZero(masks[0][i]);
  }
  EXPECT_GT(foreground, 0) << "the moving square is found";
}

}  // namespace
