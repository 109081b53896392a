// History ring, motion history, recent-motion mask, motion rectangle and motion cells of the
// per-frame storage.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

#include "storage_fixture.h"
#include "CommonClasses/zuDynArray.h"
#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuSceneModel.h"
#include "zuMotionHistory_rows.h"
#include "zu_core/zu_memory_pool.h"

namespace {

class MotionTest : public ::testing::Test {
 protected:
  StorageInstance inst;
  int W = 160, H = 120;

  void start(int w, int h) {
    W = w;
    H = h;
    inst.setUp(1, W, H, W, H, 1.0f);
    ASSERT_EQ(zuImageAlloc_Create(&inst.data->commonData->work8U1, W, H, IPL_DEPTH_8U, 1), 1);
    // These cases follow the change threshold without a scene model: switch the default
    // preset model off.
    inst.data->inputData->perspective3dEnabled = 0;
    ASSERT_EQ(zuSceneModel_Fit(inst.storage->ext->sceneModel), 1);
    ASSERT_EQ(zuCommonStorage_IsSceneModelReady(inst.data), 0);
  }
  void SetUp() override { zuSimd_Detect(); }
  void TearDown() override {
    inst.tearDown();
    zuSimd_SetEnabled(3);
  }
  // One frame: engine time, luminance (plane 0 of the planar format), frame start.
  void frame(uint32_t now, const cv::Mat& luma) {
    inst.data->commonData->clock.nowMs = now;
    luma.copyTo(inst.planes[0]);
    inst.startFrame();
  }
  void end() { ASSERT_EQ(zuCommonStorage_FrameEnd(inst.data), 1); }
  cv::Mat flat(int v) { return cv::Mat(H, W, CV_8U, cv::Scalar(v)); }
  zuCommonStorage* s() { return inst.storage; }
  cv::Mat counters() { return view(s()->changeRecency); }
  // Two quiet frames: the motion history exists and has its first (empty) update behind it.
  void warmUp(uint32_t t0 = 1000) {
    frame(t0, flat(0));
    end();
    frame(t0 + 10, flat(0));  // first update: sets the update time, no steps
    end();
  }
};

TEST_F(MotionTest, HistoryRingSpacingAndQueries) {
  start(32, 24);
  ZuImage* img = reinterpret_cast<ZuImage*>(1);
  uint32_t age = 7;
  const uint32_t times[] = {0, 30, 80, 160};
  for (int i = 0; i < 4; ++i) {
    frame(times[i], flat(10 * (i + 1)));
    if (i == 0) {  // one entry: no image yet
      ASSERT_EQ(zuCommonStorage_GetHistoryImage(inst.data, 0, 0, &img, &age), 1);
      EXPECT_EQ(img, nullptr);
    }
    end();
  }
  // The frame at 30 ms came less than 56 ms after the one at 0: entries at 160, 80, 0.
  EXPECT_EQ(s()->historyCount, 3);
  struct Case { uint32_t minAge; uint32_t age; int value; };
  const Case cases[] = {{0, 0, 40}, {50, 80, 30}, {80, 80, 30}, {81, 160, 10}, {200, 160, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minAge);
    ASSERT_EQ(zuCommonStorage_GetHistoryImage(inst.data, 0, c.minAge, &img, &age), 1);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(age, c.age);
    EXPECT_EQ(view(img).at<uint8_t>(5, 5), c.value);
  }
  // Input-resolution luminance is kept only with property 10026.
  ASSERT_EQ(zuCommonStorage_GetHistoryImage(inst.data, 1, 0, &img, &age), 1);
  EXPECT_EQ(img, nullptr);
  // The ring holds ten entries and reuses the dropped entry's images.
  for (int i = 0; i < 15; ++i) {
    frame(200 + 60 * i, flat(i));
    end();
  }
  EXPECT_EQ(s()->historyCount, 10);
  const uint32_t blocks = zuMemLiveBlocks();
  frame(2000, flat(99));
  end();
  EXPECT_EQ(zuMemLiveBlocks(), blocks);
  ASSERT_EQ(zuCommonStorage_GetHistoryImage(inst.data, 0, 100000, &img, &age), 1);
  EXPECT_EQ(age, 2000u - (200 + 60 * 6));
}

TEST_F(MotionTest, FirstFrameHasNoPreviousFrame) {
  start(32, 24);
  frame(0, flat(5));
  EXPECT_EQ(zuCommonStorage_UpdateMotionHistory(inst.data), -3);
  ZuImage* mask = nullptr;
  int reached = 7;
  ASSERT_EQ(zuCommonStorage_GetRecentMotionMask(inst.data, 100, &mask, &reached), 1);
  EXPECT_EQ(cv::countNonZero(view(mask)), 0);
  EXPECT_EQ(reached, 7);  // not written before the first frame end
  EXPECT_EQ(zuCommonStorage_GetRecentMotionMask(inst.data, 0, &mask, nullptr), -1);
  EXPECT_EQ(zuCommonStorage_GetRecentMotionMask(inst.data, 65536, &mask, nullptr), -1);
  end();
}

// A bright square appears: its pixels change; the counters then age by one per 10 ms and a
// counter that never reaches the step count stays.
TEST_F(MotionTest, CountersAgeAndTheRecentMaskFollows) {
  start(64, 48);
  warmUp();
  cv::Mat square = flat(0);
  square(cv::Rect(10, 10, 6, 6)).setTo(255);
  frame(1020, square);  // one step
  EXPECT_EQ(s()->motionUpdated, 1);
  EXPECT_EQ(cv::countNonZero(view(s()->changeMask)), 36);
  EXPECT_EQ(counters().at<uint16_t>(12, 12), 65535);
  EXPECT_EQ(counters().at<uint16_t>(30, 30), 0);
  end();
  // 5 ms later: only the update count moves.
  const int count = s()->updateCount;
  frame(1025, square);
  EXPECT_EQ(s()->motionUpdated, 0);
  EXPECT_EQ(s()->updateCount, count + 1);
  EXPECT_EQ(counters().at<uint16_t>(12, 12), 65535);
  end();
  // Frames every 5 ms: 20 ms are two steps, each millisecond counted once.
  for (uint32_t t : {1030u, 1035u, 1040u}) {
    frame(t, square);
    end();
  }
  EXPECT_EQ(counters().at<uint16_t>(12, 12), 65535 - 2);
  counters().at<uint16_t>(40, 40) = 3;
  counters().at<uint16_t>(40, 41) = 150;
  // One second later: 100 more steps.
  frame(2040, square);
  EXPECT_EQ(counters().at<uint16_t>(12, 12), 65535 - 102);
  EXPECT_EQ(counters().at<uint16_t>(40, 40), 3);   // 3 is not above the step count: kept
  EXPECT_EQ(counters().at<uint16_t>(40, 41), 50);
  ZuImage* mask = nullptr;
  int reached = -1;
  ASSERT_EQ(zuCommonStorage_GetRecentMotionMask(inst.data, 103, &mask, &reached), 1);
  EXPECT_EQ(cv::countNonZero(view(mask)), 36);
  EXPECT_EQ(view(mask).at<uint8_t>(15, 15), 255);
  EXPECT_LT(reached, 1);
  ASSERT_EQ(zuCommonStorage_GetRecentMotionMask(inst.data, 102, &mask, &reached), 1);
  EXPECT_EQ(cv::countNonZero(view(mask)), 0);
  ASSERT_EQ(zuCommonStorage_GetRecentMotionMask(inst.data, 4, &mask, &reached), 1);
  EXPECT_EQ(reached, 1);
  end();
}

// The clean-up of the recent-motion mask by scale preset: a 2x2 change survives the smoothing
// of the other presets but not the opening of presets 0 and 1; a 5x5 change survives both.
TEST_F(MotionTest, RecentMaskCleanUpByPreset) {
  start(64, 48);
  struct Case { int preset; int small; int large; };
  const Case cases[] = {{0, 0, 25}, {1, 0, 25}, {3, 4, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    inst.data->inputData->videoScaleFactor = c.preset;
    warmUp(static_cast<uint32_t>(10000 * (c.preset + 1)));
    ZuImage* hist = nullptr;
    ASSERT_EQ(zuCommonStorage_GetMotionHistoryImage(inst.data, &hist), 1);
    cv::Mat cnt = view(hist);
    cnt.setTo(0);
    cnt(cv::Rect(5, 5, 2, 2)).setTo(65535);
    cnt(cv::Rect(30, 20, 5, 5)).setTo(65530);
    ZuImage* mask = nullptr;
    ASSERT_EQ(zuCommonStorage_GetRecentMotionMask(inst.data, 50, &mask, nullptr), 1);
    EXPECT_EQ(cv::countNonZero(view(mask)(cv::Rect(0, 0, 16, 16))), c.small);
    EXPECT_EQ(cv::countNonZero(view(mask)(cv::Rect(24, 14, 20, 20))), c.large);
    end();
  }
}

TEST_F(MotionTest, RunningMeanKeepsTheOldValueWithWeightW) {
  start(32, 24);
  warmUp();
  // processed frames 2: w = 130. Mean m (8.8) = (m 130 + 126 x 40 x 256) >> 8 from 0.
  cv::Mat f = flat(0);
  f(cv::Rect(0, 0, 8, 8)).setTo(40);
  frame(1020, f);
  const cv::Mat mean = view(s()->meanDifference);
  EXPECT_EQ(mean.at<uint16_t>(2, 2), (126 * 40 * 256) >> 8);
  EXPECT_EQ(mean.at<uint16_t>(20, 20), 0);
  end();
  // Next: d = 40 again (back to 0), w = 131.
  frame(1030, flat(0));
  EXPECT_EQ(mean.at<uint16_t>(2, 2), (((126 * 40 * 256) >> 8) * 131 + 125 * 40 * 256) >> 8);
  end();
}

TEST_F(MotionTest, ResetZeroesCountersAndCount) {
  start(64, 48);
  EXPECT_EQ(zuCommonStorage_ResetMotionHistory(inst.data), 1);  // no counters yet
  warmUp();
  cv::Mat f = flat(0);
  f(cv::Rect(4, 4, 6, 6)).setTo(255);
  frame(1020, f);
  EXPECT_GT(cv::countNonZero(counters()), 0);
  ASSERT_EQ(zuCommonStorage_ResetMotionHistory(inst.data), 1);
  EXPECT_EQ(cv::countNonZero(counters()), 0);
  EXPECT_EQ(s()->updateCount, 0);
  EXPECT_EQ(zuCommonStorage_ResetMotionHistory(nullptr), -2);
  end();
}

// Counters without their recent-motion mask (an update that ran out of memory half-way): the
// mask getters refuse instead of writing through a missing image.
TEST_F(MotionTest, CountersWithoutTheirMask) {
  start(64, 48);
  warmUp();
  frame(1020, flat(0));
  ASSERT_EQ(zuImageAlloc_Release(&s()->recentMotionMask), 1);
  s()->motionUpdated = 1;
  ZuImage* mask = nullptr;
  EXPECT_EQ(zuCommonStorage_GetDefaultMotionMask(inst.data, &mask, nullptr), -2);
  EXPECT_EQ(zuCommonStorage_GetRecentMotionMask(inst.data, 5, &mask, nullptr), -2);
  end();
}

// A busy 640x480 sequence: the noise accumulator passes the 32-bit range and stays what its
// recurrence gives; the change mask does not flip to every pixel.
TEST_F(MotionTest, BusyLargeSequenceKeepsTheNoiseSane) {
  start(640, 480);
  std::mt19937 rng(3);
  cv::Mat f(H, W, CV_8U);
  double noise = 0.0;
  uint32_t t = 1000;
  for (int i = 0; i < 40; ++i, t += 40) {
    cv::randu(f, 0, 256);
    frame(t, f);
    if (s()->motionUpdated) {
      const cv::Mat d = view(s()->frameDifference);
      noise = static_cast<double>(cv::sum(d)[0]) * 25.6 + noise * 0.9;
      EXPECT_NEAR(static_cast<double>(s()->ext->noiseAccumulator), noise, noise * 1e-5 + 1);
      EXPECT_LT(cv::countNonZero(view(s()->changeMask)), W * H);
    }
    end();
  }
  EXPECT_GT(s()->ext->noiseAccumulator, static_cast<int64_t>(2147483647));
  EXPECT_EQ(cv::countNonZero(view(s()->changeMask)), 0);  // settled noise covers random frames
}

TEST_F(MotionTest, BoundingRectangle) {
  start(160, 120);
  warmUp();
  const int32_t* rect = nullptr;
  // No change: the whole frame.
  ASSERT_EQ(zuCommonStorage_GetMotionBoundingRect(inst.data, &rect), 1);
  EXPECT_EQ(rect[0], 0);
  EXPECT_EQ(rect[1], 0);
  EXPECT_EQ(rect[2], 160);
  EXPECT_EQ(rect[3], 120);
  end();
  // Two changed boxes, one too small (3 x 3 with 2 % of 120 = 2): grown by 10 % of the span.
  frame(1030, flat(0));
  cv::Mat cnt = counters();
  cnt(cv::Rect(20, 30, 41, 21)).setTo(65535);  // 20..60 x 30..50
  cnt(cv::Rect(100, 100, 3, 3)).setTo(65535);
  ASSERT_EQ(zuCommonStorage_GetMotionBoundingRect(inst.data, &rect), 1);
  // span 40 x 20: mx = 4, my = 2.
  EXPECT_EQ(rect[0], 16);
  EXPECT_EQ(rect[1], 28);
  EXPECT_EQ(rect[2], 64 - 16);
  EXPECT_EQ(rect[3], 52 - 28);
  end();
}

TEST_F(MotionTest, MotionCells) {
  start(160, 120);
  warmUp();
  frame(1030, flat(0));
  // n = 10: 10 x 10 cells of 16 x 12; a cell needs more than 19 recent pixels (10 % fill).
  cv::Mat cnt = counters();
  cnt(cv::Rect(32, 36, 16, 12)).setTo(65535);   // cell (row 3, column 2): all 192
  cnt(cv::Rect(112, 0, 5, 4)).setTo(65530);     // cell (0, 7): 20 pixels
  cnt(cv::Rect(0, 108, 19, 1)).setTo(65530);    // cell (9, 0): 16 + 3 across two cells
  const uint32_t* counts = nullptr;
  ASSERT_EQ(zuCommonStorage_CountMotionCells(inst.data, &counts), 1);
  EXPECT_EQ(counts[3 * 10 + 2], 192u);
  EXPECT_EQ(counts[7], 20u);
  EXPECT_EQ(counts[9 * 10 + 0], 16u);
  EXPECT_EQ(counts[9 * 10 + 1], 3u);
  ZuImage* mask = nullptr;
  ASSERT_EQ(zuCommonStorage_GetMotionCellMask(inst.data, &mask), 1);
  ASSERT_EQ(mask->width, 20);
  ASSERT_EQ(mask->height, 20);
  cv::Mat want(20, 20, CV_8U, cv::Scalar(0));
  want(cv::Rect(4, 6, 2, 2)).setTo(1);
  want(cv::Rect(14, 0, 2, 2)).setTo(1);
  cv::dilate(want, want, cv::Mat());
  EXPECT_EQ(maxDiff(view(mask), want), 0);
  EXPECT_EQ(counts[3 * 10 + 2], 2147483647u);
  int active = -1;
  ASSERT_EQ(zuCommonStorage_IsMotionCellActive(inst.data, 40, 40, &active), 1);
  EXPECT_EQ(active, 1);
  ASSERT_EQ(zuCommonStorage_IsMotionCellActive(inst.data, 150, 110, &active), 1);
  EXPECT_EQ(active, 0);
  // The duration image: recent pixels within 150 ms.
  ZuImage* cells = nullptr;
  ASSERT_EQ(zuCommonStorage_GetMotionCellImage(inst.data, &cells, 150), 1);
  EXPECT_EQ(maxDiff(view(cells), want), 0);
  ASSERT_EQ(zuCommonStorage_GetMotionCellImage(inst.data, &cells, 30), 1);  // 65535 only
  cv::Mat one(20, 20, CV_8U, cv::Scalar(0));
  one(cv::Rect(4, 6, 2, 2)).setTo(1);
  cv::dilate(one, one, cv::Mat());
  EXPECT_EQ(maxDiff(view(cells), one), 0);
  // Long durations group the counters: cell (3, 2) holds one value.
  ASSERT_EQ(zuCommonStorage_GetMotionCellImage(inst.data, &cells, 5000), 1);
  EXPECT_EQ(maxDiff(view(cells), want), 0);
  end();
  // n = 0 (and above 100) refused.
  inst.data->inputData->blockWords[1] = 0;
  frame(1040, flat(0));
  EXPECT_EQ(zuCommonStorage_GetMotionCellMask(inst.data, &mask), -1);
  EXPECT_EQ(zuCommonStorage_GetMotionCellImage(inst.data, &cells, 100), -1);
  inst.data->inputData->blockWords[1] = 101;
  EXPECT_EQ(zuCommonStorage_CountMotionCells(inst.data, &counts), -1);
  end();
}

// The region mask holds 1 on the motion cells (scaled to the frame) and is cached by its
// arguments; the region cell mask sums it over the texture grid's cells.
TEST_F(MotionTest, RegionMaskAndRegionCells) {
  start(160, 120);
  inst.data->inputData->objDoubtMsec = 150;
  inst.data->inputData->prop206 = 0;  // the storage's background gradients (no block model)
  warmUp();
  frame(1030, flat(0));
  counters()(cv::Rect(32, 36, 16, 12)).setTo(65535);  // motion cell (3, 2)
  ZuImage* region = nullptr;
  EXPECT_EQ(zuCommonStorage_GetMotionRegionMask(inst.data, &region, -1, 0), -1);
  ASSERT_EQ(zuCommonStorage_GetMotionRegionMask(inst.data, &region, 100, 0), 1);
  // Cell image block rows 5..8, columns 3..6 (after its dilation), 8 x 6 pixels each.
  cv::Mat want(120, 160, CV_8U, cv::Scalar(0));
  want(cv::Rect(24, 30, 32, 24)).setTo(1);
  EXPECT_EQ(maxDiff(view(region), want), 0);
  view(region).at<uint8_t>(0, 0) = 7;
  ASSERT_EQ(zuCommonStorage_GetMotionRegionMask(inst.data, &region, 100, 0), 1);
  EXPECT_EQ(view(region).at<uint8_t>(0, 0), 7);  // same arguments: the kept mask
  ASSERT_EQ(zuCommonStorage_GetMotionRegionMask(inst.data, nullptr, 60000, 1), 1);
  EXPECT_EQ(view(region).at<uint8_t>(0, 0), 0);  // other arguments: built for them

  ZuImage* cells = nullptr;
  EXPECT_EQ(zuCommonStorage_GetRegionCellMask(inst.data, &cells), 0);  // no texture grid yet
  ZuImage* grid = nullptr;
  ASSERT_EQ(zuCommonStorage_UpdateTextureGrid(inst.data, &grid), 1);
  inst.data->inputData->bgLearnStationaryObjs = 0;
  ASSERT_EQ(zuCommonStorage_GetRegionCellMask(inst.data, &cells), 1);
  cv::Mat wantCells(10, 10, CV_8U, cv::Scalar(0));
  wantCells(cv::Rect(1, 2, 3, 3)).setTo(255);  // x 24..55 and y 30..53 over 16 x 12 cells
  EXPECT_EQ(maxDiff(view(cells), wantCells), 0);
  EXPECT_EQ(inst.storage->ext->regionCellSums[3 * 10 + 2], 16 * 12 * 24);
  // With stationary-object learning on, motion (value 1) does not count.
  inst.storage->ext->regionCellMaskValid = 0;
  inst.data->inputData->bgLearnStationaryObjs = 1;
  ASSERT_EQ(zuCommonStorage_GetRegionCellMask(inst.data, &cells), 1);
  EXPECT_EQ(cv::countNonZero(view(cells)), 0);
  end();
}

// A blob that stands still for longer than the stationary-object time becomes a stationary
// region; recent motion over its box stops the count; background pixels forget.
TEST_F(MotionTest, RegionActivityCheck) {
  start(160, 120);
  zuCommonData* c = inst.data->commonData;
  inst.data->inputData->bgLearnStatObjsSpeed = 3;
  ASSERT_EQ(zuImageAlloc_Create(&c->fgMask, W, H, IPL_DEPTH_8U, 1), 1);
  ASSERT_EQ(zuImageAlloc_Create(&c->blobLabels, W, H, IPL_DEPTH_8U, 1), 1);
  ASSERT_EQ(zuDynArray_Create(&c->blobList, sizeof(zuBlob), 1, 2), 1);
  const zuBlob empty = blobWithBox({5, 5, 0, 4});  // zero width: skipped
  const zuBlob blob = blobWithBox({40, 40, 20, 20});
  ASSERT_EQ(zuDynArray_Append(c->blobList, &empty), 1);
  ASSERT_EQ(zuDynArray_Append(c->blobList, &blob), 1);
  view(c->fgMask)(cv::Rect(40, 40, 20, 20)).setTo(255);
  view(c->blobLabels)(cv::Rect(40, 40, 20, 20)).setTo(2);  // blob 1 -> label 2
  warmUp(0);
  EXPECT_EQ(zuCommonStorage_CheckRegionActivity(inst.data, 0), -1);
  ZuImage* mask = nullptr;
  for (int check = 1; check <= 5; ++check) {
    SCOPED_TRACE(check);
    frame(10 + 1100u * check, flat(0));
    ASSERT_EQ(zuCommonStorage_CheckRegionActivity(inst.data, 1), 1);
    if (check == 1) view(inst.storage->ext->stationaryTime).at<uint16_t>(5, 5) = 12;
    ASSERT_EQ(zuCommonStorage_GetStationaryRegionMask(inst.data, &mask), 1);
    const cv::Mat t = view(inst.storage->ext->stationaryTime);
    EXPECT_EQ(t.at<uint16_t>(50, 50), std::min(check, 6));
    EXPECT_EQ(t.at<uint16_t>(5, 5), 14 - 2 * check);  // background: 2 p less per check
    // More than S = 3 seconds: stationary from the fourth check on.
    EXPECT_EQ(cv::countNonZero(view(mask)), check >= 4 ? 400 : 0);
    end();
  }
  // Recent motion over the box: no count, no stationary region.
  frame(10 + 1100u * 6, flat(0));
  view(inst.storage->changeRecency)(cv::Rect(40, 40, 20, 20)).setTo(65535);
  ASSERT_EQ(zuCommonStorage_CheckRegionActivity(inst.data, 1), 1);
  EXPECT_EQ(cv::countNonZero(view(mask)), 0);
  EXPECT_EQ(view(inst.storage->ext->stationaryTime).at<uint16_t>(50, 50), 5);
  end();
}

TEST(MotionRoutines, SplitLengthPercentHalfDifferenceSparsePixels) {
  int32_t wd[4] = {}, ht[4] = {};
  ASSERT_EQ(zuSplitLength(100, 10, 3, wd, ht), 1);
  EXPECT_EQ(wd[0], 33);
  EXPECT_EQ(wd[1], 33);
  EXPECT_EQ(wd[2], 34);
  EXPECT_EQ(ht[0] + ht[1] + ht[2], 10);
  EXPECT_EQ(zuSplitLength(100, 10, 0, wd, ht), -1);
  int32_t w10[11], h10[11];
  ASSERT_EQ(zuSplitLength(160, 120, 10, w10, h10), 1);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(w10[i], 16);
    EXPECT_EQ(h10[i], 12);
  }
  int cells = -1;
  ASSERT_EQ(zuPercentToCells(0, &cells), 1);
  EXPECT_EQ(cells, 0);
  ASSERT_EQ(zuPercentToCells(30, &cells), 1);
  EXPECT_EQ(cells, 3);

  cv::Mat a(2, 3, CV_8U), b(2, 3, CV_8U), d(2, 3, CV_8U);
  a = cv::Scalar(255);
  b = cv::Scalar(0);
  a.at<uint8_t>(1, 2) = 0;
  b.at<uint8_t>(1, 2) = 255;
  IplImage ah = cvIplImage(a), bh = cvIplImage(b), dh = cvIplImage(d);
  ASSERT_EQ(zuHalfDifference(&ah, &bh, &dh), 1);
  EXPECT_EQ(d.at<uint8_t>(0, 0), 255);
  EXPECT_EQ(d.at<uint8_t>(1, 2), 1);
  EXPECT_EQ(zuHalfDifference(nullptr, &bh, &dh), 0);

  // A pixel needs 3 set pixels in its 3x3 window (itself included, earlier clearings counted).
  cv::Mat m(5, 6, CV_8U, cv::Scalar(0));
  m.at<uint8_t>(0, 0) = 255;                   // alone: cleared
  m.at<uint8_t>(2, 2) = m.at<uint8_t>(2, 3) = 255;  // a pair: both cleared
  m(cv::Rect(4, 3, 2, 2)).setTo(255);          // 2x2 in the corner: kept
  IplImage mh = cvIplImage(m);
  ASSERT_EQ(zuRemoveSparsePixels(&mh, 1, 1), 1);
  EXPECT_EQ(cv::countNonZero(m), 4);
  EXPECT_EQ(m.at<uint8_t>(4, 5), 255);
}

// The NEON row kernels equal the plain ones at every width (the tails run the plain code).
TEST(MotionRows, NeonTwinsEqualPlainKernels) {
#if ZU_HAVE_NEON
  std::mt19937 rng(9);
  for (int n = 1; n <= 45; ++n) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> a(n), b(n), d0(n), d1(n), e0(n), e1(n), g0(n), g1(n), mask(n);
    std::vector<uint16_t> m0(n), m1(n), c0(n), c1(n);
    for (int i = 0; i < n; ++i) {
      a[i] = static_cast<uint8_t>(rng());
      b[i] = static_cast<uint8_t>(rng());
      e0[i] = e1[i] = static_cast<uint8_t>(rng());
      g0[i] = g1[i] = static_cast<uint8_t>(rng());
      m0[i] = m1[i] = static_cast<uint16_t>(rng());
      c0[i] = c1[i] = static_cast<uint16_t>(rng() % 4 == 0 ? rng() % 8 : rng());
      mask[i] = rng() % 3 == 0 ? 255 : 0;
    }
    EXPECT_EQ(zuAbsDiffSum(a.data(), b.data(), d0.data(), n),
              zuAbsDiffSum_neon(a.data(), b.data(), d1.data(), n));
    EXPECT_EQ(d0, d1);
    for (int w : {128, 129, 200, 252}) {
      std::vector<uint16_t> p = m0, q = m1;
      EXPECT_EQ(zuRunningAverageUpdate(d0.data(), p.data(), n, w),
                zuRunningAverageUpdate_neon(d0.data(), q.data(), n, w));
      EXPECT_EQ(p, q);
    }
    for (uint32_t qv : {0u, 300u, 500u, 1000u, 40000u}) {
      for (uint32_t av : {1024u, 5000u, 70000u}) {
        std::vector<uint8_t> ea = e0, eb = e1, ga = g0, gb = g1;
        zuMotionEnergyUpdate(d0.data(), m0.data(), ea.data(), ga.data(), n, av, qv);
        zuMotionEnergyUpdate_neon(d0.data(), m0.data(), eb.data(), gb.data(), n, av, qv);
        EXPECT_EQ(ea, eb);
        EXPECT_EQ(ga, gb);
      }
    }
    for (uint32_t steps : {1u, 3u, 5u, 1000u, 65535u, 70000u}) {
      std::vector<uint16_t> p = c0, q = c1;
      zuRecencyCounterUpdate(p.data(), mask.data(), n, steps);
      zuRecencyCounterUpdate_neon(q.data(), mask.data(), n, steps);
      EXPECT_EQ(p, q);
    }
  }
#else
  GTEST_SKIP() << "no NEON in this build";
#endif
}

// The plain row kernels against the update's formulas written out in wide integers, on random
// rows and at the edges of every parameter (odd widths exercise the vector loops' tails).
TEST(MotionRows, PlainKernelsFollowTheFormulas) {
  std::mt19937 rng(21);
  for (int n : {1, 7, 16, 31, 64, 333}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> a(n), b(n), d(n), e(n), g(n), mask(n), sz(n);
    std::vector<uint16_t> m(n), c(n);
    for (int i = 0; i < n; ++i) {
      a[i] = static_cast<uint8_t>(rng());
      b[i] = i % 5 == 0 ? a[i] : static_cast<uint8_t>(rng());
      e[i] = static_cast<uint8_t>(i % 9 == 0 ? 255 : rng());
      g[i] = static_cast<uint8_t>(i % 11 == 0 ? (i % 2 ? 255 : 0) : rng());
      m[i] = static_cast<uint16_t>(i % 13 == 0 ? 65535 - i % 3 : (i % 7 == 0 ? 21845 + i % 3 : rng()));
      c[i] = static_cast<uint16_t>(rng() % 4 == 0 ? rng() % 8 : rng());
      mask[i] = rng() % 3 == 0 ? 255 : 0;
      sz[i] = static_cast<uint8_t>(rng());
    }
    uint64_t sum = 0;
    for (int i = 0; i < n; ++i) sum += static_cast<uint64_t>(std::abs(a[i] - b[i]));
    EXPECT_EQ(zuAbsDiffSum(a.data(), b.data(), d.data(), n), sum);
    for (int i = 0; i < n; ++i) ASSERT_EQ(d[i], std::abs(a[i] - b[i]));
    for (int w : {0, 1, 128, 129, 200, 252, 255, 256}) {
      std::vector<uint16_t> got = m;
      uint64_t want = 0;
      std::vector<uint16_t> ref = m;
      for (int i = 0; i < n; ++i) {
        const uint64_t v = static_cast<uint64_t>(m[i]) * w + static_cast<uint64_t>(256 - w) * d[i] * 256;
        ref[i] = static_cast<uint16_t>(std::min<uint64_t>(v >> 8, 65535));
        want += ref[i];
      }
      EXPECT_EQ(zuRunningAverageUpdate(d.data(), got.data(), n, w), want) << w;
      EXPECT_EQ(got, ref) << w;
    }
    for (uint32_t q : {0u, 1u, 255u, 256u, 257u, 300u, 1000u, 65280u, 65281u, 70000u, 0x7fffffffu}) {
      for (uint32_t av : {0u, 1024u, 5000u, 65280u, 65281u, 70000u, 0x7fffffffu}) {
        std::vector<uint8_t> eg = e, gg = g, er = e, gr = g;
        const uint64_t strong = std::min<uint64_t>(std::max<uint64_t>((3ull * q) & 0xffffffffu, 1024), 2048);
        for (int i = 0; i < n; ++i) {
          const uint64_t D = 256ull * d[i];
          er[i] = static_cast<uint8_t>(D > std::max<uint64_t>(3ull * m[i], av) ? std::min(e[i] + 128, 255)
                                                                              : std::max(e[i] - 64, 0));
          if (D > strong) gr[i] = static_cast<uint8_t>(std::min(g[i] + 2, 255));
          else if (D < q) gr[i] = static_cast<uint8_t>(std::max(g[i] - 1, 0));
        }
        zuMotionEnergyUpdate(d.data(), m.data(), eg.data(), gg.data(), n, av, q);
        ASSERT_EQ(eg, er) << q << " " << av;
        ASSERT_EQ(gg, gr) << q << " " << av;
      }
    }
    for (int64_t base : {-100000ll, -513ll, -512ll, -3ll, 0ll, 2ll, 40ll, 255ll, 256ll, 100000ll}) {
      for (int from : {0, 3, 200, 511, 512, 9999}) {
        std::vector<uint8_t> out(n);
        zuChangeMaskUpdate(d.data(), m.data(), out.data(), n, base, from);
        for (int i = 0; i < n; ++i) {
          const int64_t k = m[i] >> 7;
          ASSERT_EQ(out[i], d[i] > base + k + (k >= from ? 1 : 0) ? 255 : 0) << base << " " << from;
        }
      }
    }
    for (float q40 : {0.0f, 3.0f, 17.0f, 1000.0f, 123456.0f}) {
      float bySize[256];
      for (int v = 0; v < 256; ++v) bySize[v] = (static_cast<float>(v) * 0.039215688f + 10.0f) / 3.0f + q40;
      std::vector<uint8_t> out(n);
      zuChangeMaskUpdateSized(d.data(), m.data(), sz.data(), bySize, out.data(), n);
      for (int i = 0; i < n; ++i) {
        const float t = (static_cast<float>(sz[i]) * 0.039215688f + 10.0f) / 3.0f + q40 +
                        static_cast<float>(m[i] >> 7);
        ASSERT_EQ(out[i], static_cast<float>(d[i]) > t ? 255 : 0);
      }
    }
    for (uint32_t steps : {0u, 1u, 3u, 5u, 1000u, 65534u, 65535u, 70000u}) {
      std::vector<uint16_t> got = c, ref = c;
      for (int i = 0; i < n; ++i) {
        uint32_t v = c[i];
        if (v > steps) v -= steps;
        ref[i] = static_cast<uint16_t>(mask[i] ? 65535 : v);
      }
      zuRecencyCounterUpdate(got.data(), mask.data(), n, steps);
      ASSERT_EQ(got, ref) << steps;
    }
    std::vector<uint8_t> smooth = e, settled(n), stable(n);
    zuStableMotionUpdate(smooth.data(), g.data(), settled.data(), stable.data(), n);
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(smooth[i], e[i] > 128 ? 255 : 0);
      ASSERT_EQ(settled[i], g[i] <= 192 ? 255 : 0);
      ASSERT_EQ(stable[i], smooth[i] & settled[i]);
    }
  }
}

// Sparse-pixel removal against a direct reading of the rule (row-major order, the window
// clipped at the border, earlier clearings counted) for several radii, counts and densities.
TEST(MotionRoutines, SparsePixelRemovalFollowsTheRule) {
  std::mt19937 rng(5);
  for (int density : {2, 10, 50, 90}) {
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(3, 2), cv::Size(37, 11), cv::Size(64, 9)}) {
      cv::Mat src(size, CV_8U);
      for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
          src.at<uint8_t>(y, x) = static_cast<int>(rng() % 100) < density ? 255 : 0;
      for (int r : {0, 1, 2}) {
        for (int n : {0, 1, 3}) {
          cv::Mat want = src.clone(), got = src.clone();
          for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
              if (!want.at<uint8_t>(y, x)) continue;
              int count = 0;
              for (int yy = std::max(0, y - r); yy <= std::min(size.height - 1, y + r); ++yy)
                for (int xx = std::max(0, x - r); xx <= std::min(size.width - 1, x + r); ++xx)
                  count += want.at<uint8_t>(yy, xx) != 0;
              if (count <= n + 1) want.at<uint8_t>(y, x) = 0;
            }
          IplImage h = cvIplImage(got);
          ASSERT_EQ(zuRemoveSparsePixels(&h, r, n), 1);
          ASSERT_EQ(maxDiff(got, want), 0) << density << " " << size << " r" << r << " n" << n;
        }
      }
    }
  }
}

namespace {

// The change mask before the sparse-pixel removal by the single-precision bound of each pixel's
// size value: (s x 0.039215688 + 10) / 3 + q / 40 + (m >> 7), summed from the left.
cv::Mat sizeMapBoundMask(const cv::Mat& map, const cv::Mat& d, const cv::Mat& m, int64_t q40) {
  cv::Mat want(d.rows, d.cols, CV_8U);
  for (int y = 0; y < d.rows; ++y)
    for (int x = 0; x < d.cols; ++x) {
      const float t = (static_cast<float>(map.at<uint8_t>(y, x)) * 0.039215688f + 10.0f) / 3.0f +
                      static_cast<float>(q40) + static_cast<float>(m.at<uint16_t>(y, x) >> 7);
      want.at<uint8_t>(y, x) = static_cast<float>(d.at<uint8_t>(y, x)) > t ? 255 : 0;
    }
  return want;
}

}  // namespace

// With the scene model the change mask follows the single-precision bound of each pixel's size
// value, on rows of one size value (of several values) and on mixed rows alike.
TEST_F(MotionTest, ChangeMaskFollowsTheSizeMapBound) {
  start(64, 24);
  // The default preset model (mode 2) is fitted at once.
  inst.data->inputData->perspective3dEnabled = 2;
  ASSERT_EQ(zuSceneModel_Fit(s()->ext->sceneModel), 1);
  ASSERT_EQ(zuCommonStorage_IsSceneModelReady(inst.data), 1);
  ZuImage* sizeMap = s()->ext->sceneModel->sizeMap;
  ASSERT_NE(sizeMap, nullptr);
  cv::Mat map = view(sizeMap);
  std::mt19937 rng(8);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      map.at<uint8_t>(y, x) = y < 16 ? static_cast<uint8_t>(y * 17) : static_cast<uint8_t>(rng());
  // Quiet frames first, until the running mean keeps most of its old value (weight 252/256);
  // then mild noise and a bright square moving across rows of both kinds.
  for (int i = 0; i < 130; ++i) {
    const int j = i - 124;
    cv::Mat f(H, W, CV_8U);
    cv::randu(f, 40, 48);
    if (j >= 0) f(cv::Rect(6 + 9 * j, 2 + 2 * j, 12, 12)).setTo(250);
    frame(1000 + 40 * static_cast<uint32_t>(i), f);
    if (j >= 1) {
      ASSERT_EQ(s()->motionUpdated, 1);
      const int64_t q40 = s()->ext->noiseAccumulator / (W * H) / 40;
      cv::Mat want = sizeMapBoundMask(map, view(s()->frameDifference), view(s()->meanDifference), q40);
      EXPECT_GT(cv::countNonZero(want), 0);
      IplImage wh = cvIplImage(want);
      zuRemoveSparsePixels(&wh, 1, 1);
      EXPECT_EQ(maxDiff(view(s()->changeMask), want), 0) << i;
    }
    end();
  }
}

// The integer forms of the size bounds are kept from frame to frame only while the noise term
// q / 40 stays: with the noise growing from frame to frame the mask still follows the bound of
// each frame's own q / 40.
TEST_F(MotionTest, ChangeMaskFollowsTheSizeMapBoundWhileTheNoiseChanges) {
  start(64, 24);
  inst.data->inputData->perspective3dEnabled = 2;
  ASSERT_EQ(zuSceneModel_Fit(s()->ext->sceneModel), 1);
  ASSERT_EQ(zuCommonStorage_IsSceneModelReady(inst.data), 1);
  cv::Mat map = view(s()->ext->sceneModel->sizeMap);
  for (int y = 0; y < H; ++y) map.row(y).setTo(static_cast<uint8_t>(y * 11));  // uniform rows
  std::vector<int64_t> seen;
  int updates = 0;
  // Quiet frames first, until the running mean keeps most of its old value (weight 252/256);
  // then noise growing from frame to frame and, in the top left block, a step of 0 to 248
  // every fifth frame (and back in the next), across the bound.
  for (int i = -125; i < 25; ++i) {
    cv::Mat f(H, W, CV_8U);
    if (i < 0)
      cv::randu(f, 40, 48);
    else
      cv::randu(f, 100 - 2 * i, 101 + 2 * i);
    if (i >= 0)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 32; ++x)
          f.at<uint8_t>(y, x) = static_cast<uint8_t>(i % 5 == 0 ? 8 * x : 0);
    frame(6000 + 40 * static_cast<uint32_t>(i), f);
    if (i >= 0 && s()->motionUpdated) {
      ++updates;
      const int64_t q40 = s()->ext->noiseAccumulator / (W * H) / 40;
      if (seen.empty() || seen.back() != q40) seen.push_back(q40);
      cv::Mat want = sizeMapBoundMask(map, view(s()->frameDifference), view(s()->meanDifference), q40);
      if (i >= 5 && i % 5 <= 1) {
        const int set = cv::countNonZero(want(cv::Rect(0, 0, 32, 8)));
        EXPECT_GT(set, 0) << i;
        EXPECT_LT(set, 32 * 8) << i;
      }
      IplImage wh = cvIplImage(want);
      zuRemoveSparsePixels(&wh, 1, 1);
      EXPECT_EQ(maxDiff(view(s()->changeMask), want), 0) << i;
    }
    end();
  }
  EXPECT_GE(updates, 24);
  EXPECT_GE(seen.size(), 5u);  // q / 40 changed several times
}

// The whole update with NEON on and off on the same sequence gives the same images.
TEST_F(MotionTest, UpdateIsTheSameWithAndWithoutNeon) {
  start(46, 22);  // 4:2:0 needs even sides; 46 leaves vector tails
  std::vector<cv::Mat> frames;
  std::mt19937 rng(4);
  for (int i = 0; i < 8; ++i) {
    cv::Mat f(H, W, CV_8U);
    cv::randu(f, 0, 256);
    f(cv::Rect(0, 0, 20, 10)).setTo(static_cast<int>(rng() % 256));
    frames.push_back(f);
  }
  std::vector<cv::Mat> results[2];
  for (int neon = 0; neon <= 1; ++neon) {
    zuSimd_SetEnabled(neon ? 3 : 0);
    inst.tearDown();
    inst.setUp(1, W, H, W, H, 1.0f);
    ASSERT_EQ(zuImageAlloc_Create(&inst.data->commonData->work8U1, W, H, IPL_DEPTH_8U, 1), 1);
    // These cases follow the change threshold without a scene model: switch the default
    // preset model off.
    inst.data->inputData->perspective3dEnabled = 0;
    ASSERT_EQ(zuSceneModel_Fit(inst.storage->ext->sceneModel), 1);
    ASSERT_EQ(zuCommonStorage_IsSceneModelReady(inst.data), 0);
    for (size_t i = 0; i < frames.size(); ++i) {
      frame(1000 + 37 * static_cast<uint32_t>(i), frames[i]);
      end();
    }
    for (ZuImage* img : {s()->changeRecency, s()->meanDifference, s()->frameDifference,
                         s()->changeMask, s()->motionEnergy, s()->activityLevel,
                         s()->stableMotionMask})
      results[neon].push_back(view(img).clone());
  }
  // The frames really differ: the frame difference is not empty.
  EXPECT_GT(cv::countNonZero(results[0][2]), 0);
  for (size_t i = 0; i < results[0].size(); ++i) EXPECT_EQ(maxDiff(results[0][i], results[1][i]), 0) << i;
}

}  // namespace
