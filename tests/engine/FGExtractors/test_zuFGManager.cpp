// The foreground manager inside an engine instance: the property switch of the foreground group,
// the learn-state timeline, relearn, learning from a host image, the ignore mask, extraction off
// and failed frames.
#include "FGExtractors/zuFGManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "../frame_fixture.h"
#include "FGExtractors/zuFGManager_ABFG.h"
#include "zuCommonStorage.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_memory_pool.h"

namespace {

class FGManager : public FrameEngine {
 protected:
  void SetUp() override {
    FrameEngine::SetUp();
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, W, H, 5), 1);
  }
  zuFGManager* fg() const { return static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER]); }
  int setF(int id, float v) { return zuEngineManager_ScalarProperty_SetValue(engine, id, &v); }
  int setI(int id, int32_t v) { return zuEngineManager_ScalarProperty_SetValue(engine, id, &v); }
  float getF(int id) {
    float v = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, id, &v), 1) << id;
    return v;
  }
  int32_t getI(int id) {
    int32_t v = -12345;
    EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, id, &v), 1) << id;
    return v;
  }
  // A static BGR scene: a grey ramp with a darker square.
  HostFrame scene(int shift = 0) {
    HostFrame f(0, W, H);
    cv::Mat m = f.planes[0].mat(CV_8UC3);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) m.at<cv::Vec3b>(y, x) = cv::Vec3b(40 + x, 60 + y, 90);
    cv::rectangle(m, cv::Rect(10 + shift, 10, 12, 12), cv::Scalar(20, 200, 30), cv::FILLED);
    return f;
  }
  // Processes static frames every 40 ms until the block model has learned; the time of the
  // last frame.
  uint32_t learn(uint32_t t0 = 1000) {
    HostFrame f = scene();
    uint32_t t = t0;
    for (int i = 0; i < 200 && !fg()->bfg->learned; ++i, t += 40) EXPECT_EQ(process(f, t), 1);
    EXPECT_EQ(fg()->bfg->learned, 1);
    return t;
  }
  static constexpr int W = 64, H = 48;
};

TEST_F(FGManager, InternalExtractorSetting) {
  struct Case {
    float value;
    int result;
    bool clears;  // the block model is left unbound
    float stored;  // the setting afterwards
    const char* why;
  };
  const Case cases[] = {
      {0.0f, 1, false, 0.0f, "the block model"},
      {1.0f, -6, false, 0.0f, "not an extractor: refused before anything is cleared"},
      {11.0f, -6, false, 0.0f, "out of range"},
      {-1.0f, -6, false, 0.0f, "negative"},
      {3.0f, 1, true, 3.0f, "the frame-difference extractor"},
      {9.0f, 1, true, 9.0f, "the sample model"},
      {10.0f, 1, true, 10.0f, "the adaptive model: the block model is cleared"},
      {0.0f, 1, false, 0.0f, "switching back binds the block model again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ZuImage* bg = nullptr;
    ASSERT_EQ(zuCommonStorage_GetBackgroundImage(engine->allData, &bg), 1);
    EXPECT_EQ(setF(114, c.value), c.result);
    // A clear releases the model's background image: the storage's copy of it is dropped.
    if (c.clears) {
      EXPECT_EQ(common()->storage->backgroundValid, 0);
    }
    EXPECT_EQ(getF(114), c.stored);
    EXPECT_EQ(zuFGManager_GetBlockModel(fg()) == nullptr, c.clears);
    if (c.clears) {
      ASSERT_EQ(setF(114, 0.0f), 1);
    }
  }
  EXPECT_EQ(setF(114, std::numeric_limits<float>::quiet_NaN()), -1);
}

TEST_F(FGManager, UserModeMapsOntoTheInternalSettings) {
  struct Case {
    int32_t mode;
    int result, get103, get160, get114;
  };
  const Case cases[] = {
      {0, 1, 0, 0, 0},  {1, 1, 1, 1, 0},
      {2, 1, 2, 0, 10},  // the adaptive model; the texture extractor off
      {3, -6, 2, 0, 10}, {0, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(setI(103, c.mode), c.result);
    EXPECT_EQ(getI(103), c.get103);
    EXPECT_EQ(getI(160), c.get160);
    EXPECT_EQ(getF(114), static_cast<float>(c.get114));
  }
  // With an extractor the user modes do not name, 103 reports the user mode last set.
  struct Switch {
    int32_t mode;
    float extractor;
  };
  const Switch switches[] = {{1, 3.0f}, {1, 9.0f}, {2, 3.0f}, {2, 9.0f}, {0, 9.0f}, {0, 3.0f}};
  for (const Switch& c : switches) {
    SCOPED_TRACE(c.extractor);
    ASSERT_EQ(setI(103, c.mode), 1);
    ASSERT_EQ(setF(114, c.extractor), 1);
    int32_t cell = 77;
    EXPECT_EQ(zuFGManager_GetProperty(fg(), 103, &cell, 0), 1);
    EXPECT_EQ(cell, c.mode);
    EXPECT_EQ(getI(103), c.mode);
  }
  // A refused user mode is not the last one set.
  ASSERT_EQ(setI(103, 2), 1);
  EXPECT_EQ(setI(103, 5), -6);
  ASSERT_EQ(setF(114, 3.0f), 1);
  EXPECT_EQ(getI(103), 2);
  ASSERT_EQ(setF(114, 0.0f), 1);
  EXPECT_EQ(getI(103), 0) << "the block model: from the texture extractor's setting";
}

TEST_F(FGManager, SettingsGoToTheActiveExtractorAndAreKept) {
  // Mode 10: reading 201 gives the adaptive model's learning period, which is fixed; a set is
  // the block model's learning time, stored for when the block model runs again (and read by
  // the tracker and the sample model meanwhile).
  struct Switch {
    const char* why;
    int id;
    float value;
  };
  const Switch switches[] = {{"through the user mode", 103, 0.0f},
                             {"through the internal extractor", 114, 0.0f}};
  for (const Switch& c : switches) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(setI(103, 2), 1);
    EXPECT_EQ(setF(201, 5000.0f), 1);
    EXPECT_EQ(live()->bgInitialLearnTimeAdaptive, 2000);
    EXPECT_EQ(live()->bgInitialLearnTimeBlock, 5000.0f);
    EXPECT_EQ(getF(201), 2000.0f);
    EXPECT_EQ(setF(201, std::numeric_limits<float>::quiet_NaN()), -1) << "refused, not dropped";
    if (c.id == 103) {
      ASSERT_EQ(setI(103, 0), 1);
    } else {
      ASSERT_EQ(setF(114, c.value), 1);
    }
    EXPECT_EQ(getF(201), 5000.0f);
    ASSERT_EQ(setF(201, 2000.0f), 1);
  }
  live()->prop114 = 10;
  // 228 and 233 store 0 or 1 in every mode.
  EXPECT_EQ(setF(233, 7.0f), 1);
  EXPECT_EQ(getF(233), 1.0f);
  // A block model setting in mode 10 or 3 is stored for when the block model runs again.
  EXPECT_EQ(setF(206, 1.0f), 1);
  EXPECT_EQ(live()->prop206, 1);
  live()->prop114 = 3;
  EXPECT_EQ(setF(219, 3.0f), 1);
  EXPECT_EQ(live()->prop219, 3);
  float cell = 0.0f;
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 219, &cell), -6)
      << "no getter of the block model's group in frame-difference mode";
  // Mode 0: the block model's own cells.
  live()->prop114 = 0;
  EXPECT_EQ(setF(201, 2500.5f), 1);
  EXPECT_EQ(getF(201), 2500.5f);
  EXPECT_EQ(getF(219), 3.0f);
}

// While another extractor runs, the block model's settings are stored but not read back: the
// get fails alike for every such extractor and leaves the host's cell as it was.
TEST_F(FGManager, ABlockModelGetUnderAnotherExtractorFailsAndWritesNothing) {
  ASSERT_EQ(setF(219, 3.0f), 1);
  ASSERT_EQ(setI(203, 0), 1);
  for (float extractor : {3.0f, 9.0f, 10.0f}) {
    SCOPED_TRACE(extractor);
    ASSERT_EQ(setF(114, extractor), 1);
    for (int id : {155, 202, 203, 204, 206, 219, 220, 232}) {
      SCOPED_TRACE(id);
      uint32_t cell = 0xA5A5A5A5u;
      EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, id, &cell), -6);
      EXPECT_EQ(cell, 0xA5A5A5A5u);
      cell = 0xA5A5A5A5u;
      EXPECT_EQ(zuFGManager_GetProperty(fg(), id, &cell, 0), -6);
      EXPECT_EQ(cell, 0xA5A5A5A5u);
    }
    // The manager's own ids and the adaptive model's are read in every mode.
    EXPECT_EQ(getF(214), 60.0f);
    EXPECT_EQ(getF(229), static_cast<float>(live()->prop229));
  }
  // 201 is the learning period of the extractor that runs: the adaptive model's fixed one, the
  // sample model's refresh period (the block model's learn time it reads); the frame-difference
  // extractor has none.
  ASSERT_EQ(setF(201, 4000.0f), 1);
  float cell = -1.0f;
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 201, &cell), 1);
  EXPECT_EQ(cell, 2000.0f) << "mode 10";
  ASSERT_EQ(setF(114, 9.0f), 1);
  EXPECT_EQ(getF(201), 4000.0f);
  ASSERT_EQ(setF(114, 3.0f), 1);
  cell = -1.0f;
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 201, &cell), -6);
  EXPECT_EQ(cell, -1.0f);
  // The stored values come back with the block model.
  ASSERT_EQ(setF(114, 0.0f), 1);
  EXPECT_EQ(getF(219), 3.0f);
  EXPECT_EQ(getI(203), 0);
}

TEST_F(FGManager, CellTruncationsAndRefusals) {
  struct Case {
    int id;
    float value;
    int result;
    float readBack;
  };
  const Case cases[] = {
      {161, -1.0f, 1, 0.0f},    {161, 3.9f, 1, 3.0f},  // 161 is unsigned: -1 stores 0
      {215, 4.0f, 1, 4.0f},     {215, -3.0f, 1, 0.0f},  // so is 215
      {215, 9.0f, 1, 9.0f},     {214, 12.7f, 1, 12.0f},     {224, 2500.9f, 1, 2500.0f},
      {206, 2.9f, 1, 2.0f},     {220, 55.5f, 1, 55.0f},     {204, 12.25f, 1, 12.25f},
      {122, 1.0f, 1, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(setF(c.id, c.value), c.result);
    EXPECT_EQ(getF(c.id), c.readBack);
  }
  // Preset 9 of 215 derives the texture-change parameters.
  EXPECT_EQ(live()->bgPresetValues[0], 5);
  EXPECT_EQ(live()->bgPresetValues[1], 15);
  EXPECT_EQ(live()->bgPresetValues[2], 20);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (int id : {122, 161, 201, 204, 205, 206, 214, 215, 218, 224}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(setF(id, nan), -1);
    EXPECT_EQ(setF(id, inf), -1);
  }
  EXPECT_EQ(setF(206, 1e10f), -1) << "out of the integer range";
  EXPECT_EQ(getF(206), 2.0f);
}

TEST_F(FGManager, LearnStateTimeline) {
  // A static scene: learning until the first frame more than 2000 ms after the first processed
  // one, then learned with continuous learning on.
  HostFrame f = scene();
  const uint32_t t0 = 5000;
  for (uint32_t dt = 0; dt <= 2200; dt += 40) {
    ASSERT_EQ(process(f, t0 + dt), 1);
    EXPECT_EQ(getF(10007), dt <= 2000 ? 1.0f : 2.0f) << dt;
  }
  EXPECT_EQ(setF(203, 0.0f), 1);
  EXPECT_EQ(getF(10007), 0.0f);
  EXPECT_EQ(setF(203, 1.0f), 1);
  // A relearn starts over.
  EXPECT_EQ(zuEngineManager_RelearnBG(engine), 1);
  EXPECT_EQ(getF(10007), 1.0f);
  ASSERT_EQ(process(f, t0 + 2240), 1);
  EXPECT_EQ(getF(10007), 1.0f);
}

// The learn state and the indicator's learning square follow the extractor that runs: the
// adaptive model learns for its learn time after its first frame (whether it was chosen through
// the user mode, which leaves the block model bound, or through 114, which clears it), the
// sample model refreshes its samples for the block model's learn time after its first frame,
// and the frame-difference extractor has nothing to learn.
TEST_F(FGManager, LearnStateAndIndicatorFollowTheActiveExtractor) {
  struct Case {
    const char* why;
    int id;
    float value;  // set as an int cell for 103, a float cell for 114
    int learnMs;  // the state is 1 while the elapsed time is below (or, with strict, at most)
    bool strict;  // this, then 2; -1: never learning
  };
  const Case cases[] = {
      {"user mode 2: the adaptive model, the block model left bound", 103, 2, 2000, false},
      {"114 = 10: the adaptive model alone", 114, 10, 2000, false},
      {"the sample model's refresh period", 114, 9, 2000, true},
      {"the frame-difference extractor", 114, 3, -1, false},
  };
  // The indicator's first square: from (0.8 W, 0.2 H), 0.03 W by 0.03 H.
  const int sx = static_cast<int>(0.8 * W), sy = static_cast<int>(0.2 * H);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, W, H, 5), 1);
    if (c.id == 103) {
      ASSERT_EQ(setI(103, static_cast<int32_t>(c.value)), 1);
    } else {
      ASSERT_EQ(setF(114, c.value), 1);
    }
    ASSERT_EQ(setF(10011, 1.0f), 1);
    const uint32_t t0 = 7000;
    for (uint32_t dt = 0; dt <= 2600; dt += 100) {
      HostFrame f = scene();
      const cv::Vec3b before = f.planes[0].mat(CV_8UC3).at<cv::Vec3b>(sy, sx);
      ASSERT_NE(before, cv::Vec3b(255, 0, 0));
      ASSERT_EQ(process(f, t0 + dt), 1);
      const bool learning =
          c.learnMs >= 0 && (c.strict ? dt < static_cast<uint32_t>(c.learnMs)
                                      : dt <= static_cast<uint32_t>(c.learnMs));
      const float want = c.learnMs < 0 ? 0.0f : learning ? 1.0f : 2.0f;
      EXPECT_EQ(getF(10007), want) << dt;
      EXPECT_EQ(f.planes[0].mat(CV_8UC3).at<cv::Vec3b>(sy, sx),
                learning ? cv::Vec3b(255, 0, 0) : before)
          << dt;
    }
    // A relearn of the adaptive model starts its learning over.
    if (c.value == 10.0f || c.value == 2.0f) {
      ASSERT_EQ(zuEngineManager_RelearnBG(engine), 1);
      EXPECT_EQ(getF(10007), 1.0f);
    }
  }
  // Before a format's first frame the adaptive model has not learned; unbound, nothing runs.
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, W, H, 5), 1);
  ASSERT_EQ(setF(114, 10.0f), 1);
  EXPECT_EQ(getF(10007), 1.0f);
  zuFGManager_ABFG_Clear(fg()->abfg);
  EXPECT_EQ(getF(10007), 0.0f);
}

TEST_F(FGManager, RelearnPeriodAndRelearnRequests) {
  const uint32_t t = learn();
  EXPECT_EQ(setF(218, 60000.0f), 1);
  HostFrame f = scene();
  ASSERT_EQ(process(f, t + 40), 1);
  EXPECT_EQ(fg()->bfg->learned, 1) << "not yet 60 s";
  fg()->bfg->learnedMs -= 60000;  // the last completion 60 s earlier
  ASSERT_EQ(process(f, t + 80), 1);
  EXPECT_EQ(fg()->bfg->learned, 0);
  EXPECT_EQ(getF(10007), 1.0f);
  // Relearn with extraction off does nothing; with an extractor that is not the block model -6.
  learn(t + 120);
  EXPECT_EQ(setF(122, 0.0f), 1);
  EXPECT_EQ(zuFGManager_RelearnBG(fg()), 1);
  EXPECT_EQ(fg()->bfg->learned, 1);
  EXPECT_EQ(setF(122, 1.0f), 1);
  live()->prop114 = 3;
  EXPECT_EQ(zuFGManager_RelearnBG(fg()), -6);
  live()->prop114 = 0;
  EXPECT_EQ(zuFGManager_RelearnBG(nullptr), -2);
}

TEST_F(FGManager, LearnFromAUniformImage) {
  HostPlane bgr(W, H, 3);
  bgr.mat(CV_8UC3).setTo(cv::Scalar(30, 120, 200));
  ASSERT_EQ(zuEngineManager_LearnBackGround_RGB24(engine, &bgr.record), 1);
  EXPECT_EQ(getF(10007), 2.0f) << "learned at once";
  ZuImage* bg = nullptr;
  ASSERT_EQ(zuFGManager_GetBackgroundImage(fg(), &bg), 1);
  cv::Mat want;
  cv::cvtColor(bgr.mat(CV_8UC3), want, cv::COLOR_BGR2YCrCb);
  const cv::Mat got(bg->height, bg->width, CV_8UC3, bg->imageData, static_cast<size_t>(bg->widthStep));
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
  // The same image as a frame is background.
  HostFrame f(0, W, H);
  bgr.mat(CV_8UC3).copyTo(f.planes[0].mat(CV_8UC3));
  ASSERT_EQ(process(f, 1000), 1);
  EXPECT_EQ(common()->fgPixelCount, 0);
  // Another extractor: -6.
  live()->prop114 = 3;
  EXPECT_EQ(zuEngineManager_LearnBackGround_RGB24(engine, &bgr.record), -6);
  live()->prop114 = 0;
}

TEST_F(FGManager, ForegroundMasksIgnoreMaskExtractionOffAndFailedFrames) {
  HostPlane bgr(W, H, 3);
  bgr.mat(CV_8UC3).setTo(cv::Scalar(30, 120, 200));
  ASSERT_EQ(zuEngineManager_LearnBackGround_RGB24(engine, &bgr.record), 1);
  // A frame of another colour: all foreground.
  HostFrame f(0, W, H);
  f.planes[0].mat(CV_8UC3).setTo(cv::Scalar(200, 40, 10));
  ASSERT_EQ(process(f, 1000), 1);
  const cv::Mat mask(H, W, CV_8U, common()->fgMask->imageData,
                     static_cast<size_t>(common()->fgMask->widthStep));
  EXPECT_EQ(common()->fgPixelCount, W * H);
  EXPECT_EQ(cv::countNonZero(mask), W * H);

  // The ignore mask (left half) clears both masks and is not counted.
  ASSERT_EQ(zuImageAlloc_Create(&common()->ignoreMask, W, H, IPL_DEPTH_8U, 1), 1);
  cv::Mat ignore(H, W, CV_8U, common()->ignoreMask->imageData,
                 static_cast<size_t>(common()->ignoreMask->widthStep));
  ignore.setTo(0);
  ignore(cv::Rect(0, 0, W / 2, H)).setTo(255);
  live()->ignoreMaskEnabled = 1;
  ASSERT_EQ(process(f, 1040), 1);
  const cv::Mat mask2(H, W, CV_8U, common()->fgMask2->imageData,
                      static_cast<size_t>(common()->fgMask2->widthStep));
  EXPECT_EQ(cv::countNonZero(mask(cv::Rect(0, 0, W / 2, H))), 0);
  EXPECT_EQ(cv::countNonZero(mask2(cv::Rect(0, 0, W / 2, H))), 0);
  EXPECT_EQ(cv::countNonZero(mask(cv::Rect(W / 2, 0, W / 2, H))), W / 2 * H);
  EXPECT_EQ(common()->fgPixelCount, W / 2 * H);
  live()->ignoreMaskEnabled = 0;

  // Extraction off: an empty mask, the count kept.
  ASSERT_EQ(setF(122, 0.0f), 1);
  ASSERT_EQ(process(f, 1080), 1);
  EXPECT_EQ(cv::countNonZero(mask), 0);
  EXPECT_EQ(common()->fgPixelCount, W / 2 * H);
  ASSERT_EQ(setF(122, 1.0f), 1);

  // A failed extraction (the model's colour entries are gone) hands no stale mask on.
  ASSERT_EQ(process(f, 1120), 1);
  ASSERT_EQ(cv::countNonZero(mask), W * H);
  ASSERT_EQ(cv::countNonZero(mask2), W * H);
  ASSERT_EQ(common()->fgPixelCount, W * H);
  zuImageAlloc_Release(&fg()->bfg->histograms);
  ASSERT_EQ(process(f, 1160), 1);
  EXPECT_EQ(zuFGManager_BFG_ExtractHistograms(fg()->bfg), -3) << "the extraction fails";
  EXPECT_EQ(cv::countNonZero(mask), 0);
  EXPECT_EQ(cv::countNonZero(mask2), 0);
  EXPECT_EQ(common()->fgPixelCount, 0);
}

TEST_F(FGManager, SteadyFramesHoldTheirMemory) {
  // Learned, then a moving square through waiting and learning phases of continuous learning:
  // the stage allocates at set-up and first use only. The blob array grows to the most blobs a
  // frame has had (the tracked square's trail adds a few while the model catches up), so it is
  // given room for them first.
  uint32_t t = learn();
  ASSERT_EQ(zuDynArray_Reserve(engine->allData->commonData->blobList, 32), 1);
  bool phase = false;
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i, t += 40) {
      HostFrame f = scene(i % 30);
      ASSERT_EQ(process(f, t), 1);
      phase = phase || fg()->bfg->contState == kZuBFGContLearning;
    }
  };
  frames(120);
  const uint32_t blocks = zuMemLiveBlocks();
  const size_t bytes = zuMemLiveBytes();
  frames(150);
  EXPECT_EQ(zuMemLiveBlocks(), blocks);
  EXPECT_EQ(zuMemLiveBytes(), bytes);
  EXPECT_TRUE(phase) << "a learning phase ran while measuring";
}

TEST_F(FGManager, NullAndHostileArguments) {
  int out = 0;
  ZuImage* img = nullptr;
  EXPECT_EQ(zuFGManager_Process_int(nullptr), -2);
  EXPECT_EQ(zuFGManager_Learn_int(nullptr), -2);
  EXPECT_EQ(zuFGManager_GetLearnState(nullptr, &out), -2);
  EXPECT_EQ(zuFGManager_GetLearnState(fg(), nullptr), -2);
  EXPECT_EQ(zuFGManager_IsBackgroundLearned(fg(), nullptr), -2);
  EXPECT_EQ(zuFGManager_GetBackgroundImage(nullptr, &img), -2);
  EXPECT_EQ(zuFGManager_GetBackgroundImage(fg(), nullptr), -2);
  EXPECT_EQ(zuFGManager_IsBackgroundChanged(nullptr, &out), -2);
  EXPECT_EQ(zuFGManager_SetProperty(fg(), 201, nullptr, nullptr), -2);
  EXPECT_EQ(zuFGManager_GetProperty(fg(), 201, nullptr, 0), -2);
  EXPECT_EQ(zuFGManager_SetProperty(nullptr, 201, &out, nullptr), -2);
  EXPECT_EQ(zuFGManager_SetVideoFormat(fg(), nullptr), -2);
  EXPECT_EQ(zuFGManager_UpdateParams(nullptr), -2);
  EXPECT_EQ(zuFGManager_LearnBackGround_RGB24(fg(), nullptr), -2);
  IplImage header{};
  EXPECT_EQ(zuFGManager_LearnBackGround_RGB24(fg(), &header), -2) << "not a valid header";
  EXPECT_EQ(zuFGManager_LearnBackground(fg(), &header), -2);
  // A header of the wrong size or depth is refused by the block model.
  ZuImage* small = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&small, W / 2, H, IPL_DEPTH_8U, 3), 1);
  EXPECT_EQ(zuFGManager_LearnBackGround_RGB24(fg(), small), -1);
  zuImageAlloc_Release(&small);
  ASSERT_EQ(zuImageAlloc_Create(&small, W, H, IPL_DEPTH_8U, 1), 1);
  EXPECT_EQ(zuFGManager_LearnBackground(fg(), small), -1);
  zuImageAlloc_Release(&small);
  // A header whose rows do not fit its buffer.
  ASSERT_EQ(zuImageAlloc_Create(&small, W, H, IPL_DEPTH_8U, 3), 1);
  const int step = small->widthStep;
  small->widthStep = 2;
  EXPECT_EQ(zuFGManager_LearnBackground(fg(), small), -1);
  small->widthStep = step;
  small->imageSize = step * (H - 1);
  EXPECT_EQ(zuFGManager_LearnBackGround_RGB24(fg(), small), -1);
  small->imageSize = step * H;
  zuImageAlloc_Release(&small);
  // Sample model: no background image, result 1.
  ASSERT_EQ(setF(114, 9.0f), 1);
  img = reinterpret_cast<ZuImage*>(&header);
  EXPECT_EQ(zuFGManager_GetBackgroundImage(fg(), &img), 1);
  EXPECT_EQ(img, nullptr);
  ASSERT_EQ(setF(114, 0.0f), 1);
}

TEST_F(FGManager, DerivedSettings) {
  zuInputData* s = live();
  struct Case {
    uint32_t preset;
    int fov, view, sensitivity;
    int a, b, c;
  };
  const Case cases[] = {
      {0, 0, 2, 80, 150, 45, 50}, {7, 0, 2, 80, 150, 45, 50}, {8, 0, 2, 80, 150, 35, 50},
      {9, 0, 2, 80, 5, 15, 20},   {12, 0, 2, 80, 150, 45, 50}, {0, 2, 1, 100, 150, 30, 50},
      {0, 2, 1, 80, 150, 40, 50}, {0, 2, 1, -2147483647, 150, 45, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    s->prop215 = static_cast<int32_t>(c.preset);
    s->cameraFieldOfView = c.fov;
    s->cameraView = c.view;
    s->sensitivity = c.sensitivity;
    ASSERT_EQ(zuFGManager_UpdateParams(s), 1);
    EXPECT_EQ(s->bgPresetValues[0], c.a);
    EXPECT_EQ(s->bgPresetValues[1], c.b);
    EXPECT_EQ(s->bgPresetValues[2], c.c);
    EXPECT_EQ(s->blockWords[2], 10);
  }
  // Motion cell size: the minimum object sizes above the lower bound, at most 11, and never
  // below one pixel.
  s->cameraFieldOfView = 0;
  s->objOtherWidthMin = 20.0f;
  s->objOtherHeightMin = 30.0f;
  ASSERT_EQ(zuFGManager_UpdateParams(s), 1);
  EXPECT_EQ(s->blockWords[1], 11);
  s->objOtherWidthMin = s->objOtherHeightMin = 1.0f;
  s->prop232 = 1;
  s->internalWidth = 160;
  s->internalHeight = 120;
  ASSERT_EQ(zuFGManager_UpdateParams(s), 1);
  EXPECT_EQ(s->blockWords[1], 1);
  s->internalWidth = 60;
  s->blockWords[1] = 5;
  ASSERT_EQ(zuFGManager_UpdateParams(s), 1);
  EXPECT_EQ(s->blockWords[1], 2) << "100 / 60 + 1 truncates to 2";
}

}  // namespace
