// The block background model's common part: its settings, model images per kind, the
// completion check, the global-change check, learning control, the background images and the
// mask post-step.
#include "FGExtractors/zuFGManager_BFG.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#include <opencv2/imgproc.hpp>

#include "FGExtractors/zuFGManager.h"
#include "FGExtractors/zuFGManager_BFG_Internal.h"
#include "../frame_fixture.h"
#include "zuCommonStorage.h"
#include "zuImageAlloc.h"

namespace {

cv::Mat view(const ZuImage* img) {
  const int depth = img->depth == static_cast<int>(IPL_DEPTH_8S) ? CV_8S : CV_8U;
  return cv::Mat(img->height, img->width, CV_MAKETYPE(depth, img->nChannels), img->imageData,
                 static_cast<size_t>(img->widthStep));
}

class BlockModel : public FrameEngine {
 protected:
  void SetUp() override {
    FrameEngine::SetUp();
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, W, H, 5), 1);
    m = static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER])->bfg;
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->allData, nullptr);
  }
  HostFrame uniform(cv::Scalar bgr) {
    HostFrame f(0, W, H);
    f.planes[0].mat(CV_8UC3).setTo(bgr);
    return f;
  }
  static constexpr int W = 64, H = 48;
  zuFGManager_BFG* m = nullptr;
};

TEST_F(BlockModel, SettingsCells) {
  zuInputData s{};
  ASSERT_EQ(zuFGManager_BFG_SetDefaults(&s), 1);
  struct Case {
    int id;
    float value, readBack;
  };
  const Case cases[] = {
      {201, 2000.5f, 2000.5f}, {204, 0.25f, 0.25f}, {205, 4999.0f, 4999.0f},
      {206, 1.9f, 1.0f},       {217, 1.0f, 1.0f},   {218, 60000.0f, 60000.0f},
      {219, 3.7f, 3.0f},       {220, 99.9f, 99.0f}, {221, -0.5f, 0.0f},
      {222, 1.0f, 1.0f},       {155, 1.0f, 1.0f},   {158, 0.0f, 0.0f},
      {232, 11.0f, 11.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_EQ(zuFGManager_BFG_SetProperty(&s, c.id, &c.value), 1);
    float got = -1.0f;
    ASSERT_EQ(zuFGManager_BFG_GetProperty(&s, c.id, &got), 1);
    EXPECT_EQ(got, c.readBack);
  }
  // 202 and 203: any non-zero cell means on, stored as given.
  const float on = 0.5f;
  ASSERT_EQ(zuFGManager_BFG_SetProperty(&s, 202, &on), 1);
  EXPECT_NE(s.bgLearnEmptyScene, 0);
  const float nan = std::numeric_limits<float>::quiet_NaN(), huge = 3e9f;
  float cell = 0.0f;
  for (int id : {101, 102, 114, 123, 300}) {
    EXPECT_EQ(zuFGManager_BFG_SetProperty(&s, id, &cell), -6) << id;
    EXPECT_EQ(zuFGManager_BFG_GetProperty(&s, id, &cell), -6) << id;
  }
  EXPECT_EQ(zuFGManager_BFG_SetProperty(&s, 201, &nan), -1);
  EXPECT_EQ(zuFGManager_BFG_SetProperty(&s, 206, &huge), -1);
  EXPECT_EQ(zuFGManager_BFG_SetProperty(nullptr, 201, &cell), -2);
  EXPECT_EQ(zuFGManager_BFG_SetProperty(&s, 201, nullptr), -2);
  EXPECT_EQ(zuFGManager_BFG_GetProperty(&s, 201, nullptr), -2);
  // The defaults.
  zuInputData d{};
  zuFGManager_BFG_SetDefaults(&d);
  EXPECT_EQ(d.prop206, 2);
  EXPECT_EQ(d.prop219, 1);
  EXPECT_EQ(d.bgInitialLearnTimeBlock, 2000.0f);
  EXPECT_EQ(d.sensitivity, 80);
  EXPECT_EQ(d.prop123, 60);
  EXPECT_EQ(d.prop220, 100);
  EXPECT_EQ(d.bgContinuousLearnDelay, 2000.0f);
  EXPECT_EQ(d.prop158, 1);
  EXPECT_EQ(d.prop232, 3);
  EXPECT_EQ(d.blockWords[1], 10);
  EXPECT_EQ(d.blockWords[2], 10);
}

TEST_F(BlockModel, ModelImagesPerKind) {
  EXPECT_EQ(m->modelKind, 2);
  ASSERT_NE(m->histograms, nullptr);
  EXPECT_EQ(m->histograms->width, 32 * W);
  EXPECT_NE(m->gradMeanX, nullptr);
  EXPECT_EQ(m->lowColour, nullptr);
  EXPECT_NE(m->learnCount, nullptr);
  EXPECT_NE(m->difference, nullptr);
  // A change of kind at run time: the histograms go, zeroed envelopes come, learning restarts
  // in the same frame, which the envelopes then hold.
  m->learned = 1;
  live()->prop206 = 0;
  HostFrame f = uniform(cv::Scalar(10, 20, 30));
  ASSERT_EQ(process(f, 1000), 1);
  EXPECT_EQ(m->modelKind, 0);
  EXPECT_EQ(m->histograms, nullptr);
  EXPECT_EQ(m->gradMeanX, nullptr);
  ASSERT_NE(m->lowColour, nullptr);
  cv::Mat ycc;
  cv::cvtColor(cv::Mat(H, W, CV_8UC3, cv::Scalar(10, 20, 30)), ycc, cv::COLOR_BGR2YCrCb);
  EXPECT_LE(cv::norm(view(m->lowColour), ycc, cv::NORM_INF), 1.0);
  EXPECT_EQ(cv::norm(view(m->lowColour), view(m->highColour), cv::NORM_INF), 0.0);
  EXPECT_EQ(m->learnFrames, 1);
  EXPECT_NE(m->highGray, nullptr);
  EXPECT_EQ(m->learned, 0);
  // A kind outside 0..2 only releases.
  ASSERT_EQ(zuFGManager_BFG_AllocModel(m, 7), 1);
  EXPECT_EQ(m->lowColour, nullptr);
  // Learning masks: none with continuous learning off and learn-empty-scene on.
  live()->bgContinuousLearning = 0;
  live()->bgLearnEmptyScene = 1;
  ASSERT_EQ(zuFGManager_BFG_AllocLearnMasks(m), 1);
  EXPECT_EQ(m->learnCount, nullptr);
  EXPECT_EQ(m->repairMask, nullptr);
}

TEST_F(BlockModel, CompletionCheck) {
  cv::Mat count = view(m->learnCount);
  int relearn = -1;
  // Learn-empty-scene: always accepted.
  live()->bgLearnEmptyScene = 1;
  ASSERT_EQ(zuFGManager_BFG_CheckLearnResult(m, &relearn), 1);
  EXPECT_EQ(relearn, 0);
  live()->bgLearnEmptyScene = 0;
  // The first completion compares with its own copy: accepted while some pixel is unlearned.
  count.setTo(5);
  count(cv::Rect(0, 0, 16, H)).setTo(0);
  m->coverage = 50;
  ASSERT_EQ(zuFGManager_BFG_CheckLearnResult(m, &relearn), 1);
  EXPECT_EQ(relearn, 0);
  // The unlearned area moved: relearn, and the new area is kept for the next comparison.
  count.setTo(5);
  count(cv::Rect(40, 0, 16, H)).setTo(0);
  ASSERT_EQ(zuFGManager_BFG_CheckLearnResult(m, &relearn), 1);
  EXPECT_EQ(relearn, 1);
  EXPECT_EQ(cv::countNonZero(view(m->learnCountSaved)), W * H - 16 * H);
  // The same unlearned area again: accepted.
  ASSERT_EQ(zuFGManager_BFG_CheckLearnResult(m, &relearn), 1);
  EXPECT_EQ(relearn, 0);
  // A good coverage is accepted whatever the area.
  count.setTo(5);
  count(cv::Rect(0, 0, 8, 8)).setTo(0);
  m->coverage = 81;
  ASSERT_EQ(zuFGManager_BFG_CheckLearnResult(m, &relearn), 1);
  EXPECT_EQ(relearn, 0);
  // No pixel unlearned in either image but a poor coverage: relearn.
  m->coverage = 10;
  count.setTo(5);
  view(m->learnCountSaved).setTo(5);
  ASSERT_EQ(zuFGManager_BFG_CheckLearnResult(m, &relearn), 1);
  EXPECT_EQ(relearn, 1);
  // The same with learn-empty-scene on: accepted, whatever the coverage and the areas.
  view(m->learnCountSaved).setTo(5);
  live()->bgLearnEmptyScene = 1;
  ASSERT_EQ(zuFGManager_BFG_CheckLearnResult(m, &relearn), 1);
  EXPECT_EQ(relearn, 0);
  live()->bgLearnEmptyScene = 0;
  EXPECT_EQ(zuFGManager_BFG_CheckLearnResult(m, nullptr), -2);
  EXPECT_EQ(zuFGManager_BFG_CheckLearnResult(nullptr, &relearn), -2);
}

TEST_F(BlockModel, RejectedCompletionsRelearnAtMostFiveTimesInARow) {
  // Half of the frame under the ignore mask is never learned, so coverage stays at 50 % and
  // learning completes after ten learn times; flipping the ignored half after every completion
  // moves the unlearned area, which the completion check rejects.
  live()->bgInitialLearnTimeBlock = 500.0f;
  ASSERT_EQ(zuImageAlloc_Create(&common()->ignoreMask, W, H, IPL_DEPTH_8U, 1), 1);
  cv::Mat ignore = view(common()->ignoreMask);
  live()->ignoreMaskEnabled = 1;
  HostFrame f = uniform(cv::Scalar(60, 90, 120));
  bool left = true;
  ignore.setTo(0);
  ignore(cv::Rect(0, 0, W / 2, H)).setTo(255);
  uint32_t t = 1000;
  int completions = 0, rejections = 0, lastRejected = 0;
  for (int i = 0; i < 2000 && completions < 7; ++i, t += 40) {
    ASSERT_EQ(process(f, t), 1);
    if (m->rejectedInARow != lastRejected || m->learned) {
      ++completions;
      if (m->rejectedInARow > lastRejected) ++rejections;
      lastRejected = m->rejectedInARow;
      if (m->learned) break;
      left = !left;
      ignore.setTo(0);
      ignore(cv::Rect(left ? 0 : W / 2, 0, W / 2, H)).setTo(255);
    }
    if (completions == 1 && rejections == 0 && m->learned) break;
  }
  // The first completion after the format compares with its own copy and is accepted: start a
  // relearn so the flipping begins.
  if (m->learned && rejections == 0) {
    ASSERT_EQ(zuFGManager_BFG_Relearn(m), 1);
    left = !left;
    ignore.setTo(0);
    ignore(cv::Rect(left ? 0 : W / 2, 0, W / 2, H)).setTo(255);
    for (int i = 0; i < 2000 && !m->learned; ++i, t += 40) {
      ASSERT_EQ(process(f, t), 1);
      if (m->rejectedInARow > lastRejected) {
        ++rejections;
        lastRejected = m->rejectedInARow;
        left = !left;
        ignore.setTo(0);
        ignore(cv::Rect(left ? 0 : W / 2, 0, W / 2, H)).setTo(255);
      }
    }
  }
  EXPECT_EQ(rejections, 5);
  EXPECT_EQ(m->learned, 1) << "the sixth completion in a row is accepted";
  EXPECT_EQ(m->rejectedInARow, 0);
  live()->ignoreMaskEnabled = 0;
}

TEST_F(BlockModel, GlobalChangeCheckComparesWithFourChecksEarlier) {
  // Blocks of 17 x 13 pixels at 64 x 48 (the last column and row narrower). A frame has been
  // processed, so the storage holds its BGR image; each check gets a uniform level in it.
  HostFrame first = uniform(cv::Scalar(0, 0, 0));
  ASSERT_EQ(process(first, 1000), 1);
  zuCommonStorage* storage = common()->storage;
  ASSERT_NE(storage->bgr, nullptr);
  struct Step {
    int level, changed;
  };
  auto run = [&](const char* why, std::initializer_list<Step> steps) {
    SCOPED_TRACE(why);
    ASSERT_EQ(zuFGManager_BFG_SetVideoFormat(m, engine->allData), 1);  // fresh block sums
    uint32_t processed = 0;
    for (const Step& s : steps) {
      view(storage->bgr).setTo(cv::Scalar(s.level, s.level, s.level));
      storage->bgrValid = 1;
      common()->processedFrames = processed;
      int changed = -1;
      ASSERT_EQ(zuFGManager_BFG_CheckGlobalChange(m, &changed), 1);
      EXPECT_EQ(changed, s.changed) << "check " << processed;
      ++processed;
    }
  };
  run("nothing is reported during the first five processed frames",
      {{100, 0}, {100, 0}, {100, 0}, {100, 0}, {200, 0}, {200, 1}});
  // Two levels above four checks earlier leave the narrower blocks of the last row (17 x 9 of
  // 17 x 13 pixels) within one level of their block mean; three levels change every block.
  run("a ramp of one level per frame is caught against four checks earlier",
      {{100, 0}, {100, 0}, {100, 0}, {100, 0}, {100, 0}, {100, 0}, {101, 0}, {102, 0}, {103, 1},
       {103, 1}, {103, 0}, {103, 0}, {103, 0}});
  // One calm block is enough to report no change.
  ASSERT_EQ(zuFGManager_BFG_SetVideoFormat(m, engine->allData), 1);
  for (uint32_t i = 0; i < 6; ++i) {
    view(storage->bgr).setTo(cv::Scalar(100, 100, 100));
    if (i == 5) view(storage->bgr)(cv::Rect(17, 0, 47, 48)).setTo(cv::Scalar(180, 180, 180));
    storage->bgrValid = 1;
    common()->processedFrames = i;
    int changed = -1;
    ASSERT_EQ(zuFGManager_BFG_CheckGlobalChange(m, &changed), 1);
    EXPECT_EQ(changed, 0) << i;
  }
  int changed = 0;
  EXPECT_EQ(zuFGManager_BFG_CheckGlobalChange(m, nullptr), -2);
  EXPECT_EQ(zuFGManager_BFG_CheckGlobalChange(nullptr, &changed), -2);
}

TEST_F(BlockModel, BackgroundImagesByKindAndFormat) {
  ZuImage* bg = nullptr;
  // Kind 2: the colour of entry 0 of every pixel.
  cv::Mat entries = view(m->histograms);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* e = entries.ptr<uint8_t>(y) + 32 * x;
      e[0] = 255, e[1] = static_cast<uint8_t>(x), e[2] = static_cast<uint8_t>(y), e[3] = 7;
    }
  m->backgroundValid = 0;
  ASSERT_EQ(zuFGManager_BFG_GetBackgroundImage(m, &bg), 1);
  EXPECT_EQ(view(bg).at<cv::Vec3b>(5, 9), cv::Vec3b(9, 5, 7));
  EXPECT_EQ(m->backgroundValid, 1);
  // Cached while valid.
  entries.setTo(0);
  ZuImage* again = nullptr;
  ASSERT_EQ(zuFGManager_BFG_GetBackgroundImage(m, &again), 1);
  EXPECT_EQ(again, bg);
  EXPECT_EQ(view(bg).at<cv::Vec3b>(5, 9), cv::Vec3b(9, 5, 7));
  // Grey format with kind 2: no grey envelope.
  live()->prop219 = 3;
  m->backgroundValid = 0;
  EXPECT_EQ(zuFGManager_BFG_GetBackgroundImage(m, &bg), -3);
  ZuImage* luma = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&luma, W, H, IPL_DEPTH_8U, 1), 1);
  EXPECT_EQ(zuFGManager_BFG_GetBackground(m, luma), -3);
  // Kind 0: the mean of the envelopes (colour), ((low + high) >> 1, 128, 128) in grey.
  ASSERT_EQ(zuFGManager_BFG_AllocModel(m, 0), 1);
  m->modelKind = 0;
  view(m->lowGray).setTo(10);
  view(m->highGray).setTo(21);
  ASSERT_EQ(zuFGManager_BFG_GetBackgroundImage(m, &bg), 1);
  EXPECT_EQ(view(bg).at<cv::Vec3b>(3, 3), cv::Vec3b(15, 128, 128));
  ASSERT_EQ(zuFGManager_BFG_GetBackground(m, luma), 1);
  EXPECT_EQ(view(luma).at<uint8_t>(3, 3), 15);
  live()->prop219 = 1;
  view(m->lowColour).setTo(cv::Scalar(10, 100, 201));
  view(m->highColour).setTo(cv::Scalar(21, 100, 202));
  m->backgroundValid = 0;
  ASSERT_EQ(zuFGManager_BFG_GetBackgroundImage(m, &bg), 1);
  EXPECT_EQ(view(bg).at<cv::Vec3b>(3, 3), cv::Vec3b(15, 100, 201));
  ASSERT_EQ(zuFGManager_BFG_GetBackground(m, luma), 1);
  EXPECT_EQ(view(luma).at<uint8_t>(0, 0), 15);
  // Bad arguments.
  EXPECT_EQ(zuFGManager_BFG_GetBackgroundImage(m, nullptr), -2);
  EXPECT_EQ(zuFGManager_BFG_GetBackground(m, nullptr), -2);
  zuImageAlloc_Release(&luma);
  ASSERT_EQ(zuImageAlloc_Create(&luma, W + 1, H, IPL_DEPTH_8U, 1), 1);
  EXPECT_EQ(zuFGManager_BFG_GetBackground(m, luma), -1);
  zuImageAlloc_Release(&luma);
  // Unbound: -2.
  zuFGManager_BFG_Clear(m);
  EXPECT_EQ(zuFGManager_BFG_GetBackgroundImage(m, &bg), -2);
  EXPECT_EQ(zuFGManager_BFG_Process(m), -2);
  EXPECT_EQ(zuFGManager_BFG_Relearn(m), -2);
  EXPECT_EQ(zuFGManager_BFG_ContinuousLearn(m), -2);
  int out = 0;
  EXPECT_EQ(zuFGManager_BFG_IsBackgroundChanged(m, nullptr), 1);
  EXPECT_EQ(zuFGManager_BFG_IsBackgroundLearned(m, nullptr), -2);
  EXPECT_EQ(zuFGManager_BFG_IsBackgroundLearned(m, &out), 1);
  EXPECT_EQ(zuFGManager_BFG_SetBackgroundChanged(nullptr, 1), -2);
  EXPECT_EQ(zuFGManager_BFG_Create(nullptr), -2);
  EXPECT_EQ(zuFGManager_BFG_SetVideoFormat(m, nullptr), -2);
}

// A large square crosses the view while the model learns. With learn-empty-scene every pixel of
// every frame is learned, moving or not, so every pixel's newest colour is the last frame's (the
// square included), and learning completes on the first frame after the learn time although no
// pixel was counted as learned (coverage 0; without learn-empty-scene that needs more than 89).
// Without it the pixels the square moves through are left out once motion shows, so the model
// misses the square where it was last.
TEST_F(BlockModel, LearnEmptySceneLearnsEveryPixelAndCompletesAfterTheLearnTime) {
  struct Case {
    const char* why;
    float emptyScene;
  };
  const Case cases[] = {{"learn-empty-scene on", 1.0f}, {"learn-empty-scene off", 0.0f}};
  const cv::Scalar floor(50, 60, 70), square(200, 30, 220);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const bool empty = c.emptyScene != 0.0f;
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, W, H, 5), 1);
    m = static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER])->bfg;
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 202, &c.emptyScene), 1);
    cv::Mat last;
    cv::Rect at;
    for (uint32_t dt = 0; dt <= 2040; dt += 40) {
      HostFrame f = uniform(floor);
      const int step = static_cast<int>(dt / 40);
      const int phase = step % 40;  // 2 pixels a frame to the right, then back
      at = cv::Rect(phase < 20 ? 2 * phase : 80 - 2 * phase, 8, 24, 30);
      f.planes[0].mat(CV_8UC3)(at).setTo(square);
      last = f.planes[0].mat(CV_8UC3).clone();
      ASSERT_EQ(process(f, 3000 + dt), 1);
      if (dt <= 2000) {
        ASSERT_EQ(m->learned, 0) << dt;
      }
    }
    ZuImage* bg = nullptr;
    ASSERT_EQ(zuFGManager_BFG_GetBackgroundImage(m, &bg), 1);
    cv::Mat want;
    cv::cvtColor(last, want, cv::COLOR_BGR2YCrCb);
    if (empty) {
      EXPECT_EQ(m->learned, 1) << "the first frame after the learn time";
      EXPECT_EQ(m->coverage, 0);
      EXPECT_LE(cv::norm(view(bg), want, cv::NORM_INF), 1.0);
      // The gradient means are the last frame's gradients (the square's edges).
      ZuImage *gx = nullptr, *gy = nullptr;
      ASSERT_EQ(zuCommonStorage_GetGradientX8(engine->allData, &gx), 1);
      ASSERT_EQ(zuCommonStorage_GetGradientY8(engine->allData, &gy), 1);
      ASSERT_GT(cv::countNonZero(view(gx)), 0);
      EXPECT_EQ(cv::norm(view(m->gradMeanX), view(gx), cv::NORM_INF), 0.0);
      EXPECT_EQ(cv::norm(view(m->gradMeanY), view(gy), cv::NORM_INF), 0.0);
    } else {
      // Pixels of the square's last place whose newest colour is not the square's (the square
      // and the floor differ by 75 in Cr).
      cv::Mat diff;
      cv::absdiff(view(bg)(at), want(at), diff);
      cv::Mat off;
      cv::transform(diff, off, cv::Matx13f(1, 1, 1));
      EXPECT_GT(cv::countNonZero(off > 40), at.area() / 4) << "the square's last place is not learned";
    }
  }
}

TEST_F(BlockModel, MaskPostStepSmoothsAndThresholdsKindTwo) {
  HostPlane bgr(W, H, 3);
  bgr.mat(CV_8UC3).setTo(cv::Scalar(30, 120, 200));
  ASSERT_EQ(zuEngineManager_LearnBackGround_RGB24(engine, &bgr.record), 1);
  HostFrame f(0, W, H);
  cv::Mat img = f.planes[0].mat(CV_8UC3);
  bgr.mat(CV_8UC3).copyTo(img);
  img.at<cv::Vec3b>(5, 5) = cv::Vec3b(250, 10, 10);                              // isolated
  img(cv::Rect(30, 20, 10, 10)).setTo(cv::Scalar(250, 10, 10));                   // a block
  ASSERT_EQ(process(f, 1000), 1);
  const cv::Mat mask = view(common()->fgMask);
  EXPECT_EQ(mask.at<uint8_t>(5, 5), 0) << "an isolated pixel is smoothed away";
  EXPECT_EQ(cv::countNonZero(mask(cv::Rect(31, 21, 8, 8))), 64);
  EXPECT_EQ(cv::countNonZero(mask), common()->fgPixelCount);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int v = mask.at<uint8_t>(y, x);
      ASSERT_TRUE(v == 0 || v == 255) << x << "," << y;
    }
  // Without the post-step the isolated pixel stays.
  live()->prop158 = 0;
  ASSERT_EQ(process(f, 1040), 1);
  EXPECT_EQ(mask.at<uint8_t>(5, 5), 255);
}

TEST(BlockModelPostStep, SmoothAndThresholdEqualsOpenCvGaussianThenThreshold) {
  // Any mask content (not only 0 and 255), odd sizes and one-pixel sides, both thresholds.
  std::mt19937 rng(7);
  const struct {
    int w, h;
  } sizes[] = {{1, 1}, {1, 7}, {9, 1}, {2, 2}, {17, 13}, {64, 48}, {33, 5}};
  for (const auto& sz : sizes)
    for (int t : {75, 150}) {
      SCOPED_TRACE(testing::Message() << sz.w << "x" << sz.h << " t " << t);
      ZuImage *mask = nullptr, *rows = nullptr, *sums = nullptr;
      ASSERT_EQ(zuImageAlloc_Create(&mask, sz.w, sz.h, IPL_DEPTH_8U, 1), 1);
      ASSERT_EQ(zuImageAlloc_Create(&rows, sz.w, 2, IPL_DEPTH_8U, 1), 1);
      ASSERT_EQ(zuImageAlloc_Create(&sums, sz.w, 1, IPL_DEPTH_16U, 1), 1);
      cv::Mat m = view(mask);
      for (int y = 0; y < sz.h; ++y)
        for (int x = 0; x < sz.w; ++x) {
          const unsigned r = rng();
          m.at<uint8_t>(y, x) = r % 3 == 0 ? 0 : (r % 3 == 1 ? 255 : static_cast<uint8_t>(r >> 8));
        }
      cv::Mat want;
      cv::GaussianBlur(m, want, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
      cv::threshold(want, want, t, 255, cv::THRESH_BINARY);
      zu_bfg::smoothAndThreshold(mask, rows, sums, t);
      EXPECT_EQ(cv::norm(m, want, cv::NORM_INF), 0.0);
      for (ZuImage** i : {&mask, &rows, &sums}) zuImageAlloc_Release(i);
    }
}

}  // namespace
