// The frame-difference candidate method on scenes built from the sample video's empty hall (the
// per-pixel median of frames spread over vtest.avi, 320x240): a bag-sized crop dropped on the
// walkway while a walker crosses the frame, and the white sheet that lies on the grass in the
// background carried away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "left_scene_fixture.h"
#include "vtest_path.h"
#include "zuLeftDetectorByFrameDiff.h"
#include "zu_core/zu_simd.h"

namespace {

constexpr int kW = 320, kH = 240;

double overlap(const ZuRect& a, const cv::Rect& b) {
  const cv::Rect ra(a.x, a.y, a.width, a.height);
  const double inter = (ra & b).area();
  return inter / static_cast<double>((ra | b).area());
}

class LeftByFrameDiffVtest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (videoPath().empty()) GTEST_SKIP() << "vtest.avi not found";
    hall = leftSceneVtestBackground(kW, kH);
    ASSERT_FALSE(hall.empty());
    zuSimd_Detect();
    scene.setUp(kW, kH);
    ASSERT_EQ(zuLeftDetectorByFrameDiff_Create(&m), 1);
    ASSERT_EQ(zuLeftDetectorByFrameDiff_SetVideoFormat(m, scene.data()), 1);
  }
  void TearDown() override {
    zuLeftDetectorByFrameDiff_Release(&m);
    scene.tearDown();
  }

  LeftCandidateTrace run(int from, int to, const std::function<LeftShot(int)>& shot) {
    LeftCandidateTrace seen;
    for (int i = from; i < to; ++i) {
      scene.shoot(shot(i), static_cast<uint64_t>(i) + 11);
      EXPECT_EQ(zuLeftDetectorByFrameDiff_Process(m), 1);
      seen.observe(m->candidates, i, ZU_FRAMEDIFF_STATE_STABLE);
      scene.end();
    }
    return seen;
  }

  cv::Mat none() const { return cv::Mat(kH, kW, CV_8U, cv::Scalar(0)); }

  LeftScene scene;
  zuLeftDetectorByFrameDiff* m = nullptr;
  cv::Mat hall;
};

// The white van at the top right, cut out and set down on the walkway on the right, stays there;
// a dark walker goes up and down the path on the left all along. One candidate, on the dropped
// object, stable and typed left; none on the walker.
TEST_F(LeftByFrameDiffVtest, BagDroppedOnTheWalkway) {
  const cv::Rect van(274, 16, 28, 24), spot(232, 132, 28, 24);
  const cv::Mat bag = hall(van).clone();
  cv::Mat with = hall.clone();
  bag.copyTo(with(spot));
  const int drop = 250, end = 650;
  const LeftCandidateTrace seen = run(0, end, [&](int i) {
    // The walker: 10 x 26, along the path 3 pixels per frame, back and forth.
    const int span = 120, step = (i * 3) % (2 * span);
    const cv::Rect walker(20 + (step < span ? step : 2 * span - step), 95, 10, 26);
    LeftShot s{(i < drop ? hall : with).clone(), hall, none(), {}};
    s.luma(walker).setTo(35);
    s.fg(walker).setTo(255);
    if (i >= drop) s.fg(spot).setTo(255);
    return s;
  });
  ASSERT_GE(seen.first, 0) << "no candidate";
  EXPECT_EQ(seen.most, 1) << "nothing on the walker";
  EXPECT_GT(seen.first, drop + 25);
  EXPECT_LT(seen.first, drop + 300);
  ASSERT_GE(seen.stable, 0);
  EXPECT_GE(seen.stable - seen.first, 75);
  EXPECT_LE(seen.stable - seen.first, 80);
  EXPECT_EQ(seen.last.type, ZU_LEFT_TYPE_LEFT);
  EXPECT_GT(overlap(seen.last.box, spot), 0.9);
}

// The sheet on the grass at the bottom left is carried away: grass from a little to its right
// fills its pixels. The sheet's pixels are foreground against the old background; from 10 s after
// the removal on the background model takes its box over, and the foreground goes 12 s later.
TEST_F(LeftByFrameDiffVtest, SheetCarriedAwayFromTheGrass) {
  // The sheet: the bright pixels in the bottom-left corner, grown by two dilations.
  const cv::Rect corner(10, 195, 80, 35);
  cv::Mat sheetFg(kH, kW, CV_8U, cv::Scalar(0));
  cv::compare(hall(corner), 170, sheetFg(corner), cv::CMP_GT);
  ASSERT_GT(cv::countNonZero(sheetFg), 100) << "the sheet is where the video shows it";
  cv::dilate(sheetFg, sheetFg, cv::Mat(), cv::Point(-1, -1), 2);
  const cv::Rect sheet = cv::boundingRect(sheetFg);
  EXPECT_GT(sheet.width, 25);
  EXPECT_LT(sheet.width, 50);
  cv::Mat without = hall.clone();
  hall(sheet + cv::Point(80, 0)).copyTo(without(sheet), sheetFg(sheet));
  const cv::Mat boxTaken = leftSceneMask(kW, kH, sheet);
  const int removal = 250, takeover = 500, lost = 800;
  const LeftCandidateTrace seen = run(0, lost, [&](int i) {
    if (i < removal) return LeftShot{hall, hall, none(), {}};
    return LeftShot{without, hall, sheetFg, i < takeover ? cv::Mat() : boxTaken};
  });
  ASSERT_GE(seen.first, takeover) << "no removed candidate before the takeover";
  EXPECT_LE(seen.first, takeover + 2);
  EXPECT_EQ(seen.most, 1);
  ASSERT_GE(seen.stable, 0);
  EXPECT_EQ(seen.last.type, ZU_LEFT_TYPE_REMOVED);
  EXPECT_GT(overlap(seen.last.box, sheet), 0.9);
  // Once the background has learned the grass the foreground goes, and so does the candidate.
  run(lost, lost + 2, [&](int) { return LeftShot{without, without, none(), {}}; });
  EXPECT_EQ(m->candidates->count, 0);
}

}  // namespace
