// The frame-difference extractor: its thresholds, the comparison row, the extractor on its own
// (the first two frames, a moving square), its repair role inside the block model, and refusals.
#include "FGExtractors/zuFGManager_NFD.h"

#include <gtest/gtest.h>

#include <cstring>

#include <opencv2/core.hpp>

#include "../frame_fixture.h"
#include "FGExtractors/zuFGManager.h"
#include "FGExtractors/zuFGManager_BFG.h"
#include "zuImageAlloc.h"

namespace {

cv::Mat view(const ZuImage* img) {
  return cv::Mat(img->height, img->width, CV_8UC(img->nChannels), img->imageData,
                 static_cast<size_t>(img->widthStep));
}

float asFloat(float v) { return v; }

class FrameDiff : public FrameEngine {
 protected:
  void SetUp() override {
    FrameEngine::SetUp();
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, W, H, 5), 1);
    fg = static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER]);
    ASSERT_NE(fg->nfd, nullptr);
  }
  int select(int extractor) {
    const float v = asFloat(static_cast<float>(extractor));
    return zuFGManager_SetProperty(fg, 114, &v, nullptr);
  }
  // A grey hall with a dark square at x (none for x < 0).
  HostFrame scene(int x) {
    HostFrame f(0, W, H);
    cv::Mat m = f.planes[0].mat(CV_8UC3);
    m.setTo(cv::Scalar(120, 120, 120));
    if (x >= 0) m(cv::Rect(x, 18, 10, 10)).setTo(cv::Scalar(20, 30, 40));
    return f;
  }
  cv::Mat mask() { return view(common()->fgMask); }
  static constexpr int W = 64, H = 48;
  zuFGManager* fg = nullptr;
};

}  // namespace

TEST(ZuFrameDiff, Thresholds) {
  struct Case {
    int S, P, change, strong;
  } cases[] = {{80, 60, 20, 33}, {100, 60, 0, 0}, {0, 60, 100, 166}, {80, 0, 20, 0},
               {120, 60, 0, 0},  {-5, 1, 100, 10000}, {80, 100, 20, 20}};
  for (const Case& c : cases) {
    EXPECT_EQ(zuFGManager_NFD_ChangeThreshold(c.S), c.change) << c.S;
    EXPECT_EQ(zuFGManager_NFD_StrongThreshold(c.S, c.P), c.strong) << c.S << " " << c.P;
  }
}

TEST(ZuFrameDiff, CompareRow) {
  // s = 20, strong = 33; calm pixel (100, 100, 100).
  struct Case {
    uint8_t frame[3];
    uint8_t m150, m100;
    uint8_t change, strong;
    bool calmFollows;
    const char* why;
  } cases[] = {
      {{200, 0, 50}, 0, 255, 0, 0, true, "no change for 1.5 s: the calm frame follows"},
      {{121, 100, 100}, 255, 255, 255, 0, false, "B 21 off: a change"},
      {{100, 66, 100}, 255, 255, 255, 255, false, "G 34 off: a strong change"},
      {{100, 100, 120}, 255, 255, 0, 0, false, "R 20 off: not above s"},
      {{0, 0, 0}, 255, 0, 0, 0, false, "changed 1.0 to 1.5 s ago: neither"},
  };
  for (const Case& c : cases) {
    uint8_t calm[3] = {100, 100, 100}, change = 7, strong = 7;
    zuFGManager_NFD_CompareRow(c.frame, calm, &c.m150, &c.m100, &change, &strong, 1, 20, 33);
    EXPECT_EQ(change, c.change) << c.why;
    EXPECT_EQ(strong, c.strong) << c.why;
    const uint8_t* want = c.calmFollows ? c.frame : nullptr;
    const uint8_t keep[3] = {100, 100, 100};
    EXPECT_EQ(std::memcmp(calm, want ? want : keep, 3), 0) << c.why;
  }
}

TEST_F(FrameDiff, StandaloneFirstTwoFramesAreEmptyThenMovementIsForeground) {
  ASSERT_EQ(select(3), 1);
  EXPECT_EQ(zuFGManager_GetBlockModel(fg), nullptr);
  ASSERT_EQ(fg->nfd->initialised, 1);
  // The first two frames differ completely, yet give an empty mask and seed the calm frame.
  HostFrame a = scene(-1), b = scene(5);
  uint32_t t = 1000;
  ASSERT_EQ(process(a, t), 1);
  EXPECT_EQ(cv::countNonZero(mask()), 0);
  ASSERT_EQ(process(b, t += 40), 1);
  EXPECT_EQ(cv::countNonZero(mask()), 0);
  EXPECT_EQ(common()->fgPixelCount, 0);
  // Back to the empty hall for a while, then a square moving right.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(process(a, t += 40), 1);
  EXPECT_EQ(cv::countNonZero(mask()), 0);
  int x = 10;
  for (int i = 0; i < 6; ++i, x += 2) {
    HostFrame f = scene(x);
    ASSERT_EQ(process(f, t += 40), 1);
  }
  x -= 2;
  // The square (dilated once) is foreground; far from it nothing is.
  const cv::Rect square(x, 18, 10, 10);
  EXPECT_GT(cv::countNonZero(mask()(square)), 80);
  cv::Mat outside = mask().clone();
  outside(cv::Rect(0, 18 - 2, W, 14)).setTo(0);
  EXPECT_EQ(cv::countNonZero(outside), 0);
  EXPECT_EQ(common()->fgPixelCount, cv::countNonZero(mask()));
  // The second mask holds the strong changes (difference above 33), undilated.
  EXPECT_GT(cv::countNonZero(view(common()->fgMask2)(square)), 50);
  // Relearning is not offered; property reads of the block model's group are refused.
  EXPECT_EQ(zuFGManager_RelearnBG(fg), -6);
}

TEST_F(FrameDiff, RepairModeLeavesTheMaskToTheBlockModel) {
  live()->prop221 = 1;
  zuFGManager_BFG* bfg = zuFGManager_GetBlockModel(fg);
  ASSERT_NE(bfg, nullptr);
  uint32_t t = 1000;
  int x = 4;
  for (int frame = 0; frame < 12; ++frame, x += 2) {
    SCOPED_TRACE(frame);
    HostFrame f = scene(frame < 6 ? -1 : x);
    ASSERT_EQ(process(f, t += 40), 1);
    ASSERT_EQ(bfg->learned, 0);                   // still learning: the repair ran
    ASSERT_EQ(fg->nfd->initialised, 1);           // and set the extractor up
    // Run the step again on a marked mask: only the first two frames zero it.
    cv::Mat marked(H, W, CV_8U, cv::Scalar(0));
    marked(cv::Rect(0, 0, W / 2, H)).setTo(255);
    marked.copyTo(mask());
    const int64_t before = common()->processedFrames;
    ASSERT_EQ(zuFGManager_NFD_Process(fg->nfd), 1);
    if (before < 2) {
      EXPECT_EQ(cv::countNonZero(mask()), 0);
    } else {
      EXPECT_EQ(cv::norm(mask(), marked, cv::NORM_INF), 0.0);
    }
  }
  // The repair: where the learning count has passed 120 the change mask is not merged.
  cv::Mat count = view(bfg->learnCount);
  count.setTo(0);
  count(cv::Rect(0, 0, W / 2, H)).setTo(127);
  mask().setTo(0);
  HostFrame f = scene(x = 27);  // the square straddles both halves
  ASSERT_EQ(process(f, t += 40), 1);
  mask().setTo(0);
  count.setTo(0);
  count(cv::Rect(0, 0, W / 2, H)).setTo(127);
  ASSERT_EQ(zuFGManager_BFG_RepairByFrameDiff(bfg), 1);
  EXPECT_EQ(cv::countNonZero(mask()(cv::Rect(0, 0, W / 2, H))), 0);
  EXPECT_GT(cv::countNonZero(mask()(cv::Rect(W / 2, 18, 8, 10))), 40);
  EXPECT_EQ(cv::countNonZero(view(bfg->repairMask)), W * H / 2);
}

TEST(ZuFrameDiff, LifecycleAndRefusals) {
  EXPECT_EQ(zuFGManager_NFD_Create(nullptr), -2);
  zuFGManager_NFD* n = nullptr;
  ASSERT_EQ(zuFGManager_NFD_Create(&n), 1);
  EXPECT_EQ(zuFGManager_NFD_Process(nullptr), -2);
  EXPECT_EQ(zuFGManager_NFD_Process(n), 0);  // not initialised
  EXPECT_EQ(zuFGManager_NFD_SetVideoFormat(n, nullptr), -2);
  EXPECT_EQ(zuFGManager_NFD_SetVideoFormat(nullptr, nullptr), -2);
  EXPECT_EQ(zuFGManager_NFD_Clear(nullptr), -2);
  EXPECT_EQ(zuFGManager_NFD_SetDefaults(nullptr), -2);
  EXPECT_EQ(zuFGManager_NFD_Release(&n), 1);
  EXPECT_EQ(n, nullptr);
  EXPECT_EQ(zuFGManager_NFD_Release(&n), 1);
  EXPECT_EQ(zuFGManager_NFD_Release(nullptr), 1);
}

TEST_F(FrameDiff, TheCalmFrameSurvivesLaterFormatsUntilAClear) {
  ASSERT_EQ(select(3), 1);
  HostFrame a = scene(-1);
  ASSERT_EQ(process(a, 1000), 1);
  ZuImage* calm = fg->nfd->calmFrame;
  EXPECT_EQ(zuFGManager_NFD_SetVideoFormat(fg->nfd, engine->allData), 1);
  EXPECT_EQ(fg->nfd->calmFrame, calm);
  EXPECT_EQ(view(calm).at<cv::Vec3b>(0, 0), cv::Vec3b(120, 120, 120));
  // Selecting the extractor again clears first: a zeroed calm frame.
  ASSERT_EQ(select(3), 1);
  EXPECT_EQ(cv::countNonZero(view(fg->nfd->calmFrame).reshape(1)), 0);
}
