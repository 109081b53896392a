// The image-based fall detector's frame step: lifecycle, the motion centroids and direction
// classes of the cells, the down-motion memory with its fade, cancellation and forgetting, the
// masked copy, the recent-fall memory and the region statistic.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <opencv2/core.hpp>

#include "CommonClasses/zuIdList.h"
#include "fall_fixture.h"

namespace {

class FallDetectorTest : public FallFixture {
 protected:
  ZuImage* history = nullptr;

  void SetUp() override {
    FallFixture::SetUp();
    settings()->prop1101 = 2;
    ASSERT_EQ(setInt(1100, 1), 1);
    ASSERT_EQ(detector()->usable, 1);
    ASSERT_EQ(zuImageAlloc_Create(&history, W, H, IPL_DEPTH_16U, 1), 1);
  }
  void TearDown() override {
    zuImageAlloc_Release(&history);
    FallFixture::TearDown();
  }
  // A change-recency image that changed in this frame over rect only.
  const ZuImage* motion(cv::Rect rect, uint16_t value = 65535) {
    view(history).setTo(0);
    view(history)(rect).setTo(value);
    return history;
  }
  const ZuImage* quiet() {
    view(history).setTo(0);
    return history;
  }
  int update(const ZuImage* h, uint32_t now) {
    return zuFallDetector_UpdateCellMotion(detector(), h, now);
  }
  uint8_t down(int col, int row) { return view(detector()->downMotionMap).at<uint8_t>(row, col); }
  int8_t cls(int col, int row) { return view(detector()->cellClass).at<int8_t>(row, col); }
};

// In cell (9, 9) of the 10 x 10 grid at 320 x 240 (x 288..319, y 216..239).
const int kCol = 9, kRow = 9;
cv::Rect band(int x0, int y0, int x1, int y1) { return cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1); }

TEST_F(FallDetectorTest, CentroidWithSumsBeyondThirtyTwoBits) {
  // Fresh motion over the whole cell: weights 60 x 425 + 100 each, x sum about 6e9.
  ASSERT_EQ(update(motion(band(288, 216, 319, 239)), 1000), 1);
  const double w = 60.0 * 425 + 100;
  double sx = 0, sy = 0, sw = 0;
  for (int y = 216; y <= 239; ++y)
    for (int x = 288; x <= 319; ++x) {
      sx += w * x;
      sy += w * y;
      sw += w;
    }
  ASSERT_GT(sx, 4294967296.0) << "the fixture must overflow 32 bits";
  EXPECT_EQ(view(detector()->cellX).at<uint16_t>(kRow, kCol), std::floor(sx / sw + 0.5));
  EXPECT_EQ(view(detector()->cellY).at<uint16_t>(kRow, kCol), std::floor(sy / sw + 0.5));
  EXPECT_EQ(view(detector()->cellX).at<uint16_t>(kRow, kCol), 304);
  EXPECT_EQ(view(detector()->cellStartX).at<uint16_t>(kRow, kCol), 304)
      << "new images: start = now";
  EXPECT_EQ(view(detector()->cellX).at<uint16_t>(0, 0), 0) << "no motion: no centroid";

  // Old changes (at most 65475) weigh nothing; too little mass gives no centroid. The minimum
  // mass is 100 x trunc(0.2 x 24 x 128 x 32) = 1966000, i.e. 77.1 pixels of fresh motion.
  ASSERT_EQ(update(motion(band(288, 216, 319, 239), 65475), 1040), 1);
  EXPECT_EQ(view(detector()->cellX).at<uint16_t>(kRow, kCol), 0);
  ASSERT_EQ(update(motion(band(288, 216, 294, 226)), 1080), 1);  // 77 pixels
  EXPECT_EQ(view(detector()->cellX).at<uint16_t>(kRow, kCol), 0);
  EXPECT_EQ(view(detector()->cellStartX).at<uint16_t>(kRow, kCol), 0) << "start forgotten too";
  ASSERT_EQ(update(motion(band(288, 216, 319, 218)), 1120), 1);  // 96 pixels
  EXPECT_EQ(view(detector()->cellX).at<uint16_t>(kRow, kCol), 304);
}

// Start at one band of the cell, then motion at another: the class of the travel.
TEST_F(FallDetectorTest, DirectionClasses) {
  struct Case {
    cv::Rect first, second;
    int expected;
    const char* why;
  } cases[] = {
      {band(288, 216, 319, 223), band(288, 232, 319, 239), kZuFallCellDown, "down 16"},
      {band(288, 232, 319, 239), band(288, 216, 319, 223), kZuFallCellUp, "up 16"},
      {band(288, 216, 303, 239), band(304, 216, 319, 239), kZuFallCellSideways, "right 16"},
      {band(288, 216, 303, 223), band(304, 232, 319, 239), kZuFallCellDown, "down-right 45 deg"},
      {band(288, 216, 303, 225), band(304, 226, 319, 235), 0, "down 10, right 16: between"},
      {band(288, 216, 319, 223), band(288, 220, 319, 227), 0, "down 4: under the minimum travel"},
  };
  uint32_t t = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(update(quiet(), t += 40), 1);  // forgets the start
    ASSERT_EQ(update(motion(c.first), t += 40), 1);
    EXPECT_EQ(cls(kCol, kRow), 0);
    ASSERT_EQ(update(motion(c.second), t += 40), 1);
    EXPECT_EQ(cls(kCol, kRow), c.expected);
    EXPECT_EQ(down(kCol, kRow) == 255, c.expected == kZuFallCellDown);
    // Clear the memory for the next case.
    view(detector()->downMotionMap).setTo(0);
  }
}

TEST_F(FallDetectorTest, DownMotionFadesAndIsCancelled) {
  const uint32_t t0 = 1000;
  ASSERT_EQ(update(motion(band(288, 216, 319, 223)), t0), 1);
  ASSERT_EQ(update(motion(band(288, 232, 319, 239)), t0 + 40), 1);
  ASSERT_EQ(down(kCol, kRow), 255);
  // One unit per 58 ms from the first update on, the remainder carried.
  struct Step {
    uint32_t at;
    int expected;
  } steps[] = {{t0 + 57, 255}, {t0 + 58, 254}, {t0 + 115, 254}, {t0 + 116, 253},
               {t0 + 1000, 255 - 1000 / 58}, {t0 + 1030, 255 - 1030 / 58},
               {t0 + 14789, 1}, {t0 + 14790, 0}, {t0 + 30000, 0}};
  for (const Step& s : steps) {
    ASSERT_EQ(update(quiet(), s.at), 1);
    EXPECT_EQ(down(kCol, kRow), s.expected) << s.at - t0;
  }

  // Upward motion cancels a memory younger than about 2 s, not an older one.
  for (uint32_t delay : {120u, 2200u}) {
    SCOPED_TRACE(delay);
    uint32_t t = t0 + 40000;
    ASSERT_EQ(update(quiet(), t - 40), 1);
    ASSERT_EQ(update(motion(band(288, 216, 319, 223)), t), 1);
    ASSERT_EQ(update(motion(band(288, 232, 319, 239)), t += 40), 1);
    ASSERT_EQ(down(kCol, kRow), 255);
    const uint32_t fell = t;
    ASSERT_EQ(update(quiet(), t = fell + delay - 80), 1);
    ASSERT_EQ(update(motion(band(288, 232, 319, 239)), t += 40), 1);
    ASSERT_EQ(cls(kCol, kRow), 0);
    ASSERT_EQ(update(motion(band(288, 216, 319, 223)), t += 40), 1);
    ASSERT_EQ(cls(kCol, kRow), kZuFallCellUp);
    const int left = 255 - static_cast<int>(delay / 58);
    // The fade clock runs in its own 58 ms phase: one unit either way.
    if (left > 220)
      EXPECT_EQ(down(kCol, kRow), 0);
    else
      EXPECT_NEAR(down(kCol, kRow), left, 1);
  }
}

TEST_F(FallDetectorTest, FarCellsForgottenAndLowerBodyMasked) {
  ASSERT_EQ(update(quiet(), 1000), 1);
  addObject(5, ZuRect{100, 100, 20, 40});
  view(detector()->downMotionMap).setTo(200);
  ASSERT_EQ(zuFallDetector_ForgetFarCells(detector()), 1);
  // Near: columns whose pixels reach 96..123 (column 3), rows from 80 above the top to the
  // bottom (rows 0..5).
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c)
      EXPECT_EQ(down(c, r), (c == 3 && r <= 5) ? 200 : 0) << c << "," << r;

  view(detector()->downMotionMap).setTo(200);
  ASSERT_EQ(zuFallDetector_BuildMaskedMap(detector()), 1);
  // The lower 70 % (rows 112..139) blanks the cells (3, 4) and (3, 5).
  const cv::Mat masked = view(detector()->downMotionMaskedMap);
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c)
      EXPECT_EQ(masked.at<uint8_t>(r, c), (c == 3 && (r == 4 || r == 5)) ? 0 : 200)
          << c << "," << r;
  // Objects far outside the frame blank nothing and never write outside the map.
  addObject(6, ZuRect{-100000, -100000, 5, 5});
  addObject(7, ZuRect{100000, 100000, 200000, 200000});
  addObject(8, ZuRect{0, 0, -50, -50});
  ASSERT_EQ(zuFallDetector_BuildMaskedMap(detector()), 1);
  EXPECT_EQ(cv::countNonZero(masked == 0), 2);
  ASSERT_EQ(zuFallDetector_ForgetFarCells(detector()), 1);
  EXPECT_EQ(zuFallDetector_ForgetFarCells(nullptr), -2);
  EXPECT_EQ(zuFallDetector_BuildMaskedMap(nullptr), -2);
}

TEST_F(FallDetectorTest, RecentFallMemory) {
  const uint32_t t0 = 5000;
  addObject(7, ZuRect{64, 24, 40, 20});
  // Cell (2, 1) has its centre at pixel (80, 36).
  view(common()->objectLabels)(cv::Rect(64, 24, 40, 20)).setTo(8);
  ASSERT_EQ(zuFallDetector_UpdateFallCellMap(detector(), t0), 1);
  const cv::Mat map = view(detector()->fallCellMap);
  EXPECT_EQ(cv::countNonZero(map.reshape(1) != 0), 0) << "upright: nothing";
  object(0)->pose = 2;
  ASSERT_EQ(zuFallDetector_UpdateFallCellMap(detector(), t0 + 20), 1);
  EXPECT_EQ(map.at<cv::Vec3b>(1, 2)[0], 255);
  EXPECT_EQ(cv::countNonZero(map.reshape(1) != 0), 1) << "only the cell whose centre is on it";
  object(0)->pose = 1;
  // One unit per 39 ms.
  ASSERT_EQ(zuFallDetector_UpdateFallCellMap(detector(), t0 + 20 + 390), 1);
  EXPECT_LE(std::abs(map.at<cv::Vec3b>(1, 2)[0] - 245), 1) << "carry from the earlier step";
  ASSERT_EQ(zuFallDetector_UpdateFallCellMap(detector(), t0 + 20 + 10100), 1);
  EXPECT_EQ(map.at<cv::Vec3b>(1, 2)[0], 0) << "gone after 10 s";
  object(0)->pose = 2;
  ASSERT_EQ(zuFallDetector_UpdateFallCellMap(detector(), t0 + 20000), 1);
  object(0)->pose = 3;
  ASSERT_EQ(zuFallDetector_UpdateFallCellMap(detector(), t0 + 20040), 1);
  EXPECT_EQ(map.at<cv::Vec3b>(1, 2)[0], 0) << "fallen clears the cell";
  // A label without an object, and a different cell size, rebuild or skip safely.
  view(common()->objectLabels).setTo(999);
  settings()->blockWords[1] = 20;
  ASSERT_EQ(zuFallDetector_UpdateFallCellMap(detector(), t0 + 20080), 1);
  EXPECT_EQ(detector()->fallCellMap->width, 5);
  EXPECT_EQ(cv::countNonZero(view(detector()->fallCellMap).reshape(1)), 0);
}

TEST_F(FallDetectorTest, MapRegionStatistics) {
  // A 10 x 10 map over 320 x 240: cells of 32 x 24 pixels.
  ZuImage* map = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&map, 10, 10, IPL_DEPTH_8U, 1), 1);
  view(map).at<uint8_t>(1, 2) = 100;
  view(map).at<uint8_t>(1, 3) = 50;
  view(map).at<uint8_t>(9, 9) = 7;
  struct Case {
    ZuRect rect;
    int64_t area, sum;
    int max;
    const char* why;
  } cases[] = {
      {{0, 0, 320, 240}, 3 * 768, 157 * 768, 100, "whole frame"},
      {{64, 24, 32, 24}, 768, 76800, 100, "one cell exactly"},
      {{80, 30, 32, 10}, 16 * 10 + 16 * 10, 100 * 160 + 50 * 160, 100, "across two cells"},
      {{0, 0, 320, 0}, 0, 0, 0, "no rows"},
      {{0, 0, 0, 240}, 0, 0, 0, "no columns"},
      {{400, 300, 10, 10}, 0, 0, 0, "outside the frame"},
      {{-1000, -1000, 2000, 2000}, 3 * 768, 157 * 768, 100, "larger than the frame"},
      {{INT32_MAX - 5, 0, INT32_MAX, 10}, 0, 0, 0, "huge corner"},
      {{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, 0, 0, 0, "huge negative corner"},
      {{0, 0, -5, -5}, 0, 0, 0, "negative size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    int64_t area = -1, sum = -1;
    int max = -1;
    ASSERT_EQ(zuFallDetector_MapRegionStats(map, 0, 320, 240, &c.rect, &area, &sum, &max), 1);
    EXPECT_EQ(area, c.area);
    EXPECT_EQ(sum, c.sum);
    EXPECT_EQ(max, c.max);
  }
  int64_t area = 0, sum = 0;
  int max = 0;
  const ZuRect r{0, 0, 10, 10};
  EXPECT_EQ(zuFallDetector_MapRegionStats(nullptr, 0, 320, 240, &r, &area, &sum, &max), -2);
  EXPECT_EQ(zuFallDetector_MapRegionStats(map, 0, 320, 240, nullptr, &area, &sum, &max), -2);
  EXPECT_EQ(zuFallDetector_MapRegionStats(map, 0, 320, 240, &r, nullptr, &sum, &max), -2);
  EXPECT_EQ(zuFallDetector_MapRegionStats(map, 1, 320, 240, &r, &area, &sum, &max), -1);
  EXPECT_EQ(zuFallDetector_MapRegionStats(map, -1, 320, 240, &r, &area, &sum, &max), -1);
  EXPECT_EQ(zuFallDetector_MapRegionStats(map, 0, 0, 240, &r, &area, &sum, &max), -1);
  EXPECT_EQ(zuFallDetector_MapRegionStats(map, 0, 320, -1, &r, &area, &sum, &max), -1);
  zuImageAlloc_Release(&map);

  // On a full-resolution mask the area counts the non-zero pixels inside the rectangle.
  ZuImage* mask = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&mask, 64, 48, IPL_DEPTH_8U, 1), 1);
  cv::Mat m = view(mask);
  cv::randu(m, 0, 3);
  const ZuRect box{5, 7, 30, 20};
  ASSERT_EQ(zuFallDetector_MapRegionStats(mask, 0, 64, 48, &box, &area, &sum, &max), 1);
  EXPECT_EQ(area, cv::countNonZero(m(cv::Rect(5, 7, 30, 20))));
  EXPECT_EQ(sum, static_cast<int64_t>(cv::sum(m(cv::Rect(5, 7, 30, 20)))[0]));
  zuImageAlloc_Release(&mask);
}

TEST_F(FallDetectorTest, FrameStepLifecycle) {
  zuCommonData* c = common();
  ASSERT_EQ(zuImageAlloc_Create(&inst.storage->changeRecency, W, H, IPL_DEPTH_16U, 1), 1);
  inst.storage->motionUpdated = 1;
  addObject(1, ZuRect{10, 10, 20, 50});
  addObject(2, ZuRect{60, 10, 20, 50}, kZuObjectConfirmed, 0.5f);
  addObject(3, ZuRect{110, 10, 20, 50}, kZuObjectConfirmed, 1.0f, 1);
  addObject(4, ZuRect{160, 10, 20, 50}, kZuObjectNew);
  // The first processed frame does nothing.
  ASSERT_EQ(c->processedFrames, 0u);
  ASSERT_EQ(zuFallDetector_Process(detector()), 1);
  EXPECT_EQ(detector()->cellX, nullptr);
  EXPECT_EQ(recordCount(), 0);
  tick(40);
  ASSERT_EQ(zuFallDetector_Process(detector()), 1);
  EXPECT_EQ(recordCount(), 1) << "only the confirmed, confident, genuine object";
  ASSERT_NE(detector()->downMotionMaskedMap, nullptr);
  EXPECT_EQ(detector()->cellX->width, 10);
  const zuFallObjectState* st =
      reinterpret_cast<const zuFallObjectState*>(detector()->objectStates->data);
  EXPECT_EQ(st->id, 1);
  EXPECT_EQ(st->bottomLatch, 1);
  EXPECT_EQ(st->uprightFrames, 0);
  EXPECT_EQ(object(0)->pose, 0) << "poses stay as they are";

  // A record lives one sweep past its object's last processing.
  object(0)->suspect = 1;
  tick(40);
  ASSERT_EQ(zuFallDetector_Process(detector()), 1);
  EXPECT_EQ(recordCount(), 1);
  tick(40);
  ASSERT_EQ(zuFallDetector_Process(detector()), 1);
  EXPECT_EQ(recordCount(), 0);

  // A new cell size rebuilds every grid map, zeroed.
  view(detector()->downMotionMap).setTo(9);
  settings()->blockWords[1] = 25;
  tick(40);
  ASSERT_EQ(zuFallDetector_Process(detector()), 1);
  EXPECT_EQ(detector()->cellX->width, 4);
  EXPECT_EQ(detector()->downMotionMap->width, 4);
  EXPECT_EQ(detector()->fallCellMap->width, 4);
  EXPECT_EQ(cv::countNonZero(view(detector()->downMotionMap)), 0);

  // Bad cell sizes and missing inputs.
  for (int size : {0, -3, 101, INT32_MIN}) {
    settings()->blockWords[1] = size;
    EXPECT_EQ(zuFallDetector_Process(detector()), -1) << size;
  }
  settings()->blockWords[1] = 10;
  EXPECT_EQ(update(nullptr, 0), -2);
  ZuImage* small = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&small, 32, 24, IPL_DEPTH_16U, 1), 1);
  EXPECT_EQ(update(small, 0), -1) << "not the internal size";
  zuImageAlloc_Release(&small);
  EXPECT_EQ(update(history, 0), 1);
  ZuImage* labels = c->objectLabels;
  c->objectLabels = nullptr;
  EXPECT_EQ(zuFallDetector_Process(detector()), -2);
  c->objectLabels = labels;
  EXPECT_EQ(zuFallDetector_Process(nullptr), -2);
  ASSERT_EQ(zuFallDetector_Reset(detector()), 1);
  EXPECT_EQ(zuFallDetector_Process(detector()), -2) << "not initialised";
  EXPECT_EQ(zuFallDetector_Init(detector(), nullptr), -2);
  EXPECT_EQ(zuFallDetector_Init(nullptr, inst.data), -2);
  c->internalWidth = 0;
  EXPECT_EQ(zuFallDetector_Init(detector(), inst.data), -1);
  EXPECT_EQ(zuFallDetector_Process(detector()), -2) << "a failed init leaves it unusable";
  c->internalWidth = W;
  EXPECT_EQ(zuFallDetector_Init(detector(), inst.data), 1);
  EXPECT_EQ(zuFallDetector_Process(detector()), 1);
  zuFallDetector* none = nullptr;
  EXPECT_EQ(zuFallDetector_Release(&none), 1);
  EXPECT_EQ(zuFallDetector_Create(nullptr), -2);
  EXPECT_EQ(zuFallDetector_Reset(nullptr), -2);
  EXPECT_EQ(zuFallDetector_SetDefaults(nullptr), -2);
}

}  // namespace
