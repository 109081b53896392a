// The adaptive block background model: its size constants and settings, the learn timeline,
// learning from an image, the group update and its class codes, re-index, pruning, the
// composition of the foreground value, hostile inputs, and the vector kernels against their
// plain twins on random data.
#include "FGExtractors/zuFGManager_ABFG.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <opencv2/imgproc.hpp>

#include "../frame_fixture.h"
#include "FGExtractors/zuFGManager.h"
#include "zuCTDManager.h"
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
