// The foreground pre-steps in an engine instance: the sudden-brightening countdown and its gate
// on the histogram extractor's mask, and the object-size estimation from its ring of sizes.
#include "FGExtractors/zuFGManager_PreSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <opencv2/imgproc.hpp>

#include "FGExtractors/zuFGManager.h"
#include "../frame_fixture.h"
#include "zuCommonStorage.h"

namespace {

cv::Mat view(const ZuImage* img) {
  return cv::Mat(img->height, img->width, CV_8UC1, img->imageData,
                 static_cast<size_t>(img->widthStep));
}

class PreSteps : public FrameEngine {
 protected:
  void SetUp() override {
    FrameEngine::SetUp();
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, W, H, 5), 1);
    fg = static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER]);
  }
  zuCommonStorage* storage() { return common()->storage; }
  int setF(int id, float v) { return zuEngineManager_ScalarProperty_SetValue(engine, id, &v); }
  float getF(int id) {
    float v = -1.0f;
    EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, id, &v), 1) << id;
    return v;
  }
  // A grey frame, with the left half (or a rectangle) at another level.
  HostFrame grey(int level, int otherLevel = -1, cv::Rect other = cv::Rect()) {
    HostFrame f(0, W, H);
    cv::Mat m = f.planes[0].mat(CV_8UC3);
    m.setTo(cv::Scalar::all(level));
    if (otherLevel >= 0) m(other).setTo(cv::Scalar::all(otherLevel));
    return f;
  }
  uint32_t run(HostFrame& f, int frames) {
    for (int i = 0; i < frames; ++i, ts += 40) EXPECT_EQ(process(f, ts), 1);
    return ts;
  }
  static constexpr int W = 160, H = 120;
  zuFGManager* fg = nullptr;
  uint32_t ts = 1000;
};

TEST_F(PreSteps, SmallImagesAreZeroedWhenMade) {
  zuAllData* d = engine->allData;
  ZuImage* img[6] = {};
  ASSERT_EQ(zuCommonStorage_GetQuarterImage1(d, &img[0]), 1);
  ASSERT_EQ(zuCommonStorage_GetQuarterImage2(d, &img[1]), 1);
  ASSERT_EQ(zuCommonStorage_GetQuarterImage3(d, &img[2]), 1);
  ASSERT_EQ(zuCommonStorage_GetReducedImage1(d, &img[3]), 1);
  ASSERT_EQ(zuCommonStorage_GetReducedImage2(d, &img[4]), 1);
  ASSERT_EQ(zuCommonStorage_GetReducedImage3(d, &img[5]), 1);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(img[i]->width, W / 4);
    EXPECT_EQ(img[i]->height, H / 4);
    EXPECT_EQ(cv::countNonZero(view(img[i])), 0);
  }
  EXPECT_EQ(zuFGManager_CheckBrightening(nullptr), 1);
  EXPECT_EQ(zuFGManager_EstimateObjectSize(nullptr), 1);
}

TEST_F(PreSteps, BrighteningCountdown) {
  struct Case {
    int base, bright;
    int countdown;
    const char* why;
  };
  const Case cases[] = {
      {30, 120, 60, "dark scene, half of it jumps to 120: the countdown starts"},
      {100, 200, 0, "bright scene (mean 95 or more): never"},
      {30, 60, 0, "the new blocks' mean is not above 70"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, W, H, 5), 1);
    storage()->brighteningCountdown = 0;
    storage()->brighteningPrevPercent = 0;
    ASSERT_EQ(setF(159, 1.0f), 1);
    HostFrame calm = grey(c.base);
    run(calm, 10);
    EXPECT_EQ(storage()->brighteningCountdown, 0);
    HostFrame lit = grey(c.base, c.bright, cv::Rect(0, 0, W / 2, H));
    run(lit, 1);
    EXPECT_EQ(storage()->brighteningPrevPercent, 50) << "half of the blocks changed";
    EXPECT_EQ(storage()->brighteningCountdown, c.countdown);
    run(lit, 1);
    EXPECT_EQ(storage()->brighteningCountdown, c.countdown > 0 ? c.countdown - 1 : 0)
        << "the still changing blocks are not new: the countdown runs down";
  }
  // Switched off (the default), nothing runs.
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, W, H, 5), 1);
  storage()->brighteningCountdown = 0;
  ASSERT_EQ(setF(159, 0.0f), 1);
  HostFrame calm = grey(30);
  run(calm, 10);
  HostFrame lit = grey(30, 120, cv::Rect(0, 0, W / 2, H));
  run(lit, 1);
  EXPECT_EQ(storage()->brighteningCountdown, 0);
}

TEST_F(PreSteps, WhileBrighteningOnlyRecentlyChangedBlocksKeepForeground) {
  for (const bool flashCheck : {true, false}) {
    SCOPED_TRACE(flashCheck ? "brightening check on" : "off: the object stays foreground");
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, W, H, 5), 1);
    ASSERT_EQ(setF(159, flashCheck ? 1.0f : 0.0f), 1);
    const int32_t off = 0;  // no relearn at the light change
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 209, &off), 1);
    HostFrame calm = grey(30);
    run(calm, 100);
    ASSERT_EQ(fg->bfg->learned, 1);
    // An object appears and stays: foreground; its blocks calm down after 5 frames.
    const cv::Rect object(96, 48, 24, 24);
    HostFrame withObject = grey(30);
    withObject.planes[0].mat(CV_8UC3)(object).setTo(cv::Scalar(200, 30, 30));
    run(withObject, 8);
    const cv::Mat fgMask = view(common()->fgMask);
    ASSERT_GT(cv::countNonZero(fgMask(object)), object.area() / 2);
    // The left half lights up: while the countdown runs the calm object's blocks lose their
    // foreground, the changed blocks keep theirs.
    HostFrame lit = grey(30, 120, cv::Rect(0, 0, W / 2, H));
    lit.planes[0].mat(CV_8UC3)(object).setTo(cv::Scalar(200, 30, 30));
    run(lit, 1);
    EXPECT_EQ(storage()->brighteningCountdown, flashCheck ? 60 : 0);
    if (flashCheck) {
      EXPECT_EQ(cv::countNonZero(fgMask(object)), 0);
    } else {
      EXPECT_GT(cv::countNonZero(fgMask(object)), object.area() / 2);
    }
    EXPECT_GT(cv::countNonZero(fgMask(cv::Rect(0, 0, W / 2, H))), 0);
    if (flashCheck) {
      // Switched off during the countdown: the frozen countdown gates nothing.
      ASSERT_EQ(setF(159, 0.0f), 1);
      run(lit, 1);
      EXPECT_EQ(storage()->brighteningCountdown, 60);
      EXPECT_GT(cv::countNonZero(fgMask(object)), object.area() / 2);
    }
  }
}

TEST_F(PreSteps, ObjectSizeFromTheRingOfSizes) {
  ASSERT_EQ(setF(476, 1.0f), 1);
  HostFrame calm = grey(128);
  run(calm, 12);  // the running average settles on the frame
  const uint32_t settled = common()->objSizeCount;
  run(calm, 3);
  EXPECT_EQ(common()->objSizeCount, settled) << "frames without change leave no entry";
  // A 40 x 40 square brightens: one entry, the percentage of its (dilated) box.
  HostFrame square = grey(128, 228, cv::Rect(40, 40, 40, 40));
  run(square, 1);
  ASSERT_EQ(common()->objSizeCount, settled + 1);
  const int entry = common()->objSizeRing[settled % 1000];
  EXPECT_GE(entry, 10 * 10 * 100 / 1200) << "at least the 10 x 10 cells of the square";
  EXPECT_LE(entry, 14 * 14 * 100 / 1200);

  struct Case {
    int entries;
    bool written;
    const char* why;
  };
  const Case cases[] = {{99, false, "fewer than 100 entries change nothing"},
                        {1000, true, "every entry 4 %: A = B = 48 cells of 40 x 30"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(setF(421, 10.0f), 1);
    ASSERT_EQ(setF(422, 100.0f), 1);
    ASSERT_EQ(setF(423, 10.0f), 1);
    ASSERT_EQ(setF(424, 100.0f), 1);
    HostFrame settle = grey(128);
    run(settle, 12);
    std::memset(common()->objSizeRing, 0, sizeof(common()->objSizeRing));
    std::memset(common()->objSizeRing, 4, static_cast<size_t>(c.entries));
    common()->objSizeCount = 0;
    run(settle, 1);
    if (!c.written) {
      EXPECT_EQ(getF(421), 10.0f);
      EXPECT_EQ(getF(422), 100.0f);
      EXPECT_EQ(getF(423), 10.0f);
      EXPECT_EQ(getF(424), 100.0f);
      continue;
    }
    EXPECT_NEAR(getF(422), 100.0 * std::sqrt(96.0) / 40.0, 1e-4);
    EXPECT_NEAR(getF(421), 10.0, 1e-5);
    EXPECT_NEAR(getF(424), 40.0, 1e-5);
    EXPECT_NEAR(getF(423), 100.0 * std::sqrt(24.0) / 30.0, 1e-4);
  }
}

TEST_F(PreSteps, ObjectSizeQuantiles) {
  // 85 % small boxes (2 %), 10 % of 30 % and 5 % of 50 %: A is the value above which more than
  // 10 % of the entries lie, B the value below which more than 20 % lie.
  ASSERT_EQ(setF(476, 1.0f), 1);
  HostFrame calm = grey(128);
  run(calm, 12);
  std::memset(common()->objSizeRing, 2, 850);
  std::memset(common()->objSizeRing + 850, 30, 100);
  std::memset(common()->objSizeRing + 950, 50, 50);
  common()->objSizeCount = 0;
  run(calm, 1);
  // Values >= 30 hold 150 of 1000 entries (> 10 %): p = 30, A = 1200 x 30 / 100 = 360 cells.
  // Values <= 2 hold 850 (> 20 %): q = 2, B = 24 cells.
  EXPECT_NEAR(getF(422), 100.0 * std::sqrt(720.0) / 40.0, 1e-3);
  EXPECT_NEAR(getF(424), 100.0 * std::sqrt(1080.0) / 30.0, 1e-3);
  EXPECT_NEAR(getF(421), 100.0 * std::sqrt(8.0) / 40.0, 1e-4);
  EXPECT_NEAR(getF(423), 100.0 * std::sqrt(12.0) / 30.0, 1e-4);
}

}  // namespace
