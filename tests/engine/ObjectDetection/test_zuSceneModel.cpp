// The scene model: which fit each perspective mode, camera view and field of view run, the row,
// radial and constant grids on small frames worked out by hand, the rectangle array property and
// the scene settings through the engine's property functions.
#include "ObjectDetection/zuSceneModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <opencv2/core.hpp>
#include <vector>

#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuObject.h"
#include "zuAllData.h"
#include "zuImageAlloc.h"
#include "zu_core/zu_memory_pool.h"
#include "zuengine/zuEngineManager.h"
#include "zuengine/zuEngineProperties.h"

namespace {

cv::Mat view16(const ZuImage* img) {
  return cv::Mat(img->height, img->width, CV_16UC(img->nChannels), img->imageData,
                 static_cast<size_t>(img->widthStep));
}

// A model bound to an instance data block of W x H.
class SceneModelTest : public ::testing::Test {
 protected:
  int W = 20, H = 10;
  zuAllData* data = nullptr;
  zuSceneModel* model = nullptr;

  void SetUp() override {
    ASSERT_EQ(zuAllData_Create(&data), 1);
    zuAllData_SetDefaults(data->inputData);
    format(W, H);
  }
  void TearDown() override {
    EXPECT_EQ(zuSceneModel_Release(&model), 1);
    EXPECT_EQ(model, nullptr);
    zuAllData_Release(&data);
  }
  void format(int w, int h) {
    W = w;
    H = h;
    data->commonData->internalWidth = w;
    data->commonData->internalHeight = h;
    if (model == nullptr) {
      ASSERT_EQ(zuSceneModel_Create(&model), 1);
    }
    ASSERT_EQ(zuSceneModel_SetVideoFormat(model, data), 1);
  }
  void settings(int mode, int v, int f) {
    data->inputData->perspective3dEnabled = mode;
    data->inputData->cameraView = v;
    data->inputData->cameraFieldOfView = f;
  }
  int setRects(const std::vector<iRegion>& r) {
    static const iRegion none{};
    return zuSceneModel_ArrayProperty_Set(model, r.empty() ? &none : r.data(),
                                          static_cast<int>(r.size()));
  }
  // (width, height) of a two-channel grid or the pair of one-channel grids at (x, y).
  static std::pair<int, int> at2(const ZuImage* g, int x, int y) {
    const cv::Vec2w v = view16(g).at<cv::Vec2w>(y, x);
    return {v[0], v[1]};
  }
  std::pair<int, int> centred(int x, int y) const {
    return {view16(model->gridWidth).at<uint16_t>(y, x),
            view16(model->gridHeight).at<uint16_t>(y, x)};
  }
};

// Rectangles as {right, left, bottom, top} in percent.
const iRegion kSmallTop = {50.0f, 0.0f, 40.0f, 0.0f};       // 20 x 10: x 0, y 0, 10 x 4
const iRegion kLargeLow = {100.0f, 0.0f, 100.0f, 20.0f};    // x 0, y 2, 20 x 8
const iRegion kSameRows = {80.0f, 30.0f, 40.0f, 0.0f};      // rows of kSmallTop, wider

TEST_F(SceneModelTest, ModeAndCaseTable) {
  struct Case {
    int mode, v, f;
    std::vector<iRegion> rects;
    int result, valid;
    const char* what;
  };
  const std::vector<Case> cases = {
      {1, 2, 0, {}, 1, 0, "mode 1 without references: no model"},
      {1, 2, 0, {kSmallTop, kLargeLow}, 1, 1, "row model"},
      {1, 2, 1, {kSmallTop, kLargeLow}, 1, 1, "row model, field of view 1"},
      {1, 2, 0, {kSmallTop}, 0, 0, "row model needs two"},
      {1, 2, 0, {kSmallTop, kSameRows}, 0, 0, "two rectangles on the same rows"},
      {1, 2, 2, {kSmallTop, kLargeLow}, 1, 0, "camera view 2, field of view 2: none"},
      {1, 1, 2, {kSmallTop, kLargeLow}, 1, 1, "radial model"},
      {1, 1, 2, {kSmallTop}, 0, 0, "radial model needs two"},
      {1, 0, 0, {kSmallTop}, 1, 1, "constant model, view 0"},
      {1, 1, 1, {kSmallTop}, 1, 1, "constant model, view 1"},
      {1, 0, 2, {kSmallTop, kLargeLow}, 0, 0, "constant model takes exactly one"},
      {2, 2, 0, {}, 1, 1, "preset row model"},
      {2, 2, 1, {kSmallTop}, 1, 1, "preset row model, field of view 1"},
      {2, 0, 0, {kSmallTop}, 1, 0, "preset: other cases have no model"},
      {2, 1, 2, {kSmallTop, kLargeLow}, 1, 0, "preset: radial case"},
      {2, 2, 2, {}, 1, 0, "preset: none"},
      {0, 2, 0, {kSmallTop, kLargeLow}, 1, 0, "mode 0"},
      {3, 2, 0, {kSmallTop, kLargeLow}, 1, 0, "mode 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings(c.mode, c.v, c.f);
    EXPECT_EQ(setRects(c.rects), c.result);
    EXPECT_EQ(zuSceneModel_Fit(model), c.result);
    EXPECT_EQ(zuSceneModel_IsValid(model), c.valid);
    int n = -1;
    ASSERT_EQ(zuSceneModel_ArrayProperty_GetSize(model, &n), 1);
    EXPECT_EQ(n, static_cast<int>(c.rects.size())) << "references stay stored";
  }
  EXPECT_EQ(zuSceneModel_Fit(nullptr), -2);
  EXPECT_EQ(zuSceneModel_IsValid(nullptr), 0);
  EXPECT_EQ(zuSceneModel_FitConstant(model), -5) << "two references under a constant case";
}

TEST_F(SceneModelTest, PresetRectanglesAndTheirPixels) {
  settings(2, 2, 0);
  ASSERT_EQ(zuSceneModel_Fit(model), 1);
  ASSERT_EQ(model->fittedCount, 2);
  const iRegion want[2] = {{30.0f, 20.0f, 95.0f, 60.0f}, {23.0f, 20.0f, 32.0f, 20.0f}};
  EXPECT_EQ(std::memcmp(model->fitted, want, sizeof(want)), 0);
  // 20 x 10: x 4, y 6, width round(6 - 4), height round(9.5 - 6) = 4; x 4, y 2,
  // width round(0.6) = 1, height round(1.2) = 1.
  const zuSceneModelRect p0 = model->fittedPixels[0], p1 = model->fittedPixels[1];
  EXPECT_EQ((std::vector<int>{p0.x, p0.y, p0.width, p0.height}), (std::vector<int>{4, 6, 2, 4}));
  EXPECT_EQ((std::vector<int>{p1.x, p1.y, p1.width, p1.height}), (std::vector<int>{4, 2, 1, 1}));
  EXPECT_EQ(at2(model->gridTop, 0, 0), std::make_pair(1, 1)) << "clamped to the smallest";
  EXPECT_EQ(at2(model->gridBottom, 19, 9), std::make_pair(2, 4)) << "clamped to the largest";
}

// Two rectangles sorted largest first: (y 2, 20 x 8, bottom 10) and (y 0, 10 x 4, bottom 4).
// Top model: width 20 + 5 (r - 2), height 8 + 2 (r - 2); bottom model: width
// 20 + 10 (r - 10) / 6, height 8 + 2 (r - 10) / 3; rounded, clamped to 10..20 and 4..8.
TEST_F(SceneModelTest, RowFitGridByHand) {
  settings(1, 2, 0);
  ASSERT_EQ(setRects({kSmallTop, kLargeLow}), 1);
  EXPECT_EQ(std::memcmp(&model->fitted[0], &kLargeLow, sizeof(iRegion)), 0) << "tallest first";
  EXPECT_EQ(model->fittedPixels[1].height, 4);
  const int top[10][2] = {{10, 4}, {15, 6}, {20, 8}, {20, 8}, {20, 8},
                          {20, 8}, {20, 8}, {20, 8}, {20, 8}, {20, 8}};
  const int bottom[10][2] = {{10, 4}, {10, 4}, {10, 4}, {10, 4}, {10, 4},
                             {12, 5}, {13, 5}, {15, 6}, {17, 7}, {18, 7}};
  for (int r = 0; r < H; ++r) {
    SCOPED_TRACE(r);
    for (int x : {0, 7, W - 1}) {
      EXPECT_EQ(at2(model->gridTop, x, r), std::make_pair(top[r][0], top[r][1]));
      EXPECT_EQ(at2(model->gridBottom, x, r), std::make_pair(bottom[r][0], bottom[r][1]));
    }
  }
  EXPECT_EQ(cv::countNonZero(view16(model->gridWidth)), 0) << "row model leaves these";
}

// Three rectangles growing towards the bottom on a 10-row frame, tallest first after the sort:
// A (y 4, 6 rows), B (y 2, 4 rows), C (y 0, 2 rows). Pair A-B writes rows 0..5 (to B's bottom),
// pair B-C rows 2..9, overwriting 2..5. Widths are 2 x height, so widths follow heights.
TEST_F(SceneModelTest, RowFitLaterPairsOverwriteTheirRows) {
  settings(1, 2, 0);
  const iRegion a = {60.0f, 0.0f, 100.0f, 40.0f};  // 12 x 6 at y 4
  const iRegion b = {40.0f, 0.0f, 60.0f, 20.0f};   // 8 x 4 at y 2
  const iRegion c = {20.0f, 0.0f, 20.0f, 0.0f};    // 4 x 2 at y 0
  ASSERT_EQ(setRects({c, a, b}), 1);
  // Pair A-B, top model: height 6 + (r - 4)(4 - 6)/(2 - 4) = r + 2 -> rows 0, 1: 2 -> clamp 2,
  // 3. Pair B-C, top model: 4 + (r - 2)(2 - 4)/(0 - 2) = r + 2 clamped to 2..6.
  const int topH[10] = {2, 3, 4, 5, 6, 6, 6, 6, 6, 6};
  // Bottom models: A-B: 6 + (r - 10)(-2)/(-4) = 6 + (r - 10)/2; B-C: 4 + (r - 6)(-2)/(-4).
  // Rows 0, 1 from A-B: 1 -> 2, 1.5 -> 2; rows 2..9 from B-C: 2, 2.5 -> 3, 3, 3.5 -> 4, 4,
  // 4.5 -> 5, 5, 5.5 -> 6.
  const int bottomH[10] = {2, 2, 2, 3, 3, 4, 4, 5, 5, 6};
  for (int r = 0; r < H; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(at2(model->gridTop, 3, r).second, topH[r]);
    EXPECT_EQ(at2(model->gridBottom, 3, r).second, bottomH[r]);
  }
  EXPECT_EQ(at2(model->gridTop, 0, 1), std::make_pair(6, 3));
}

// Radial model on 20 x 20 (1 pixel = 5 percent): the inner rectangle 3 x 3 at (9, 9), centre
// (10, 10); the outer one 5 x 3 at (16, 9), centre (18, 10), 8 pixels away.
TEST_F(SceneModelTest, RadialFitBlendsAndTurnsTheSize) {
  format(20, 20);
  settings(1, 1, 2);
  const iRegion inner = {55.0f, 45.0f, 55.0f, 45.0f};
  const iRegion outer = {100.0f, 80.0f, 55.0f, 45.0f};
  ASSERT_EQ(setRects({inner, outer}), 1);
  const zuSceneModelRect o = model->fittedPixels[1];
  EXPECT_EQ((std::vector<int>{o.x, o.y, o.width, o.height}), (std::vector<int>{16, 9, 5, 3}));
  EXPECT_EQ(centred(10, 10), std::make_pair(3, 3)) << "the centre takes the inner size";
  EXPECT_EQ(centred(18, 10), std::make_pair(5, 3)) << "on the outer ring, to the right";
  EXPECT_EQ(centred(10, 18), std::make_pair(3, 5)) << "below the centre: turned a quarter";
  // Half way (d 4): blended {13, 9, 4, 3}; the ellipse spans x 13.5 .. 16.5, y 9 .. 11.
  EXPECT_EQ(centred(14, 10), std::make_pair(4, 3));
  // Beyond the last ring the blend goes on (d 10, t 1.25): width round(6.25 - 0.75) = 6.
  EXPECT_EQ(centred(0, 10), std::make_pair(6, 3));
  // The turned size on its own: a 5 x 3 box at the origin turned by 90 degrees.
  const zuSceneModelRect t = zuSceneModel_TurnedSize({0, 0, 5, 3}, 1.0, 0.0);
  EXPECT_EQ(t.width, 3);
  EXPECT_EQ(t.height, 5);
}

// Constant model on 20 x 10: left 10 %, right 50 %, top 20 %, bottom 60 % -> x 2, y 2,
// width 10 - 2 + 1 = 9, height 6 - 2 + 1 = 5.
TEST_F(SceneModelTest, ConstantFitFillsTheGridsOfTheView) {
  const iRegion r = {50.0f, 10.0f, 60.0f, 20.0f};
  settings(1, 0, 0);
  ASSERT_EQ(setRects({r}), 1);
  cv::Mat top = view16(model->gridTop), bottom = view16(model->gridBottom);
  EXPECT_EQ(cv::countNonZero(top.reshape(1) != cv::Mat(H, W, CV_16UC2, cv::Scalar(9, 5)).reshape(1)), 0);
  EXPECT_EQ(cv::countNonZero(bottom.reshape(1) != top.reshape(1)), 0);
  EXPECT_EQ(cv::countNonZero(view16(model->gridWidth)), 0);
  settings(1, 1, 0);
  ASSERT_EQ(zuSceneModel_Fit(model), 1);
  EXPECT_EQ(cv::countNonZero(view16(model->gridWidth) != 9), 0);
  EXPECT_EQ(cv::countNonZero(view16(model->gridHeight) != 5), 0);
  EXPECT_EQ(cv::countNonZero(view16(model->gridTop).reshape(1)), 0) << "zeroed by the fit";
}

TEST_F(SceneModelTest, ResetFormatAndRelease) {
  settings(1, 2, 0);
  ASSERT_EQ(setRects({kSmallTop, kLargeLow}), 1);
  ASSERT_EQ(zuSceneModel_SetUserValue(model, 1119, 3.0f), 1);
  ASSERT_EQ(zuSceneModel_Reset(model), 1);
  EXPECT_EQ(zuSceneModel_IsValid(model), 0);
  EXPECT_EQ(model->referenceCount, 0);
  EXPECT_EQ(model->fittedCount, 0);
  EXPECT_EQ(cv::countNonZero(view16(model->gridTop).reshape(1)), 0);
  EXPECT_EQ(zuSceneModel_Reset(nullptr), -2);
  format(30, 12);  // after a reset the new format finds no references: no model
  EXPECT_EQ(model->referenceCount, 0);
  EXPECT_EQ(zuSceneModel_IsValid(model), 0);
  EXPECT_EQ(model->gridBottom->width, 30);
  EXPECT_EQ(model->sizeMap->height, 12);
  settings(2, 2, 0);
  EXPECT_EQ(zuSceneModel_SetVideoFormat(model, data), 1);
  EXPECT_EQ(zuSceneModel_IsValid(model), 1);
  EXPECT_EQ(zuSceneModel_SetVideoFormat(nullptr, data), -2);
  zuSceneModel* none = nullptr;
  EXPECT_EQ(zuSceneModel_Release(&none), 1);
  EXPECT_EQ(zuSceneModel_Release(nullptr), 1);
  EXPECT_EQ(zuSceneModel_Create(nullptr), -2);
}

// The rectangles and the two user values are kept with the settings: a new format (a new model
// record, as the per-frame storage makes one) refits from them at the new size.
TEST_F(SceneModelTest, ReferencesAndUserValuesSurviveAFormatChange) {
  settings(1, 2, 0);
  ASSERT_EQ(setRects({kSmallTop, kLargeLow}), 1);
  ASSERT_EQ(zuSceneModel_SetUserValue(model, 1119, 3.0f), 1);
  ASSERT_EQ(zuSceneModel_SetUserValue(model, 1120, 7.5f), 1);
  ASSERT_EQ(zuSceneModel_Release(&model), 1);
  format(40, 20);
  EXPECT_EQ(model->referenceCount, 2);
  EXPECT_EQ(model->userValueA, 3.0f);
  EXPECT_EQ(model->userValueB, 7.5f);
  ASSERT_EQ(zuSceneModel_IsValid(model), 1) << "refitted at the new size";
  // kLargeLow at 40 x 20: x 0, y 4, 40 x 16 is the larger one after the sort.
  EXPECT_EQ(model->fittedPixels[0].width, 40);
  EXPECT_EQ(model->fittedPixels[0].height, 16);
  iRegion back[2] = {};
  int n = 0;
  ASSERT_EQ(zuSceneModel_ArrayProperty_Get(model, back, 2, &n), 1);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(std::memcmp(&back[0], &kSmallTop, sizeof(iRegion)), 0) << "as the host gave them";
  float v = 0;
  ASSERT_EQ(zuSceneModel_GetUserValue(model, 1120, &v), 1);
  EXPECT_EQ(v, 7.5f);
}

TEST_F(SceneModelTest, UserValueCodes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  ASSERT_EQ(zuSceneModel_SetUserValue(model, 1119, 2.5f), 1);
  EXPECT_EQ(zuSceneModel_SetUserValue(model, 1119, nan), -1);
  EXPECT_EQ(zuSceneModel_SetUserValue(model, 1120, -inf), -1);
  EXPECT_EQ(zuSceneModel_SetUserValue(model, 1118, 1.0f), -6);
  EXPECT_EQ(zuSceneModel_SetUserValue(nullptr, 1119, 1.0f), -2);
  float v = 0;
  ASSERT_EQ(zuSceneModel_GetUserValue(model, 1119, &v), 1);
  EXPECT_EQ(v, 2.5f) << "refused values change nothing";
  EXPECT_EQ(zuSceneModel_GetUserValue(model, 1121, &v), -6);
  EXPECT_EQ(zuSceneModel_GetUserValue(model, 1119, nullptr), -2);
  ASSERT_EQ(zuSceneModel_SetUserValue(model, 1120, -4000.0f), 1) << "stored raw, unranged";
  ASSERT_EQ(zuSceneModel_GetUserValue(model, 1120, &v), 1);
  EXPECT_EQ(v, -4000.0f);
}

// A set whose kept rectangles are not all finite with 0 <= left < right <= 100 and
// 0 <= top < bottom <= 100 is refused whole: -1, and the stored set stays.
TEST_F(SceneModelTest, ReferenceRectangleLimits) {
  settings(1, 2, 0);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    iRegion r;  // right, left, bottom, top
    int result;
    const char* why;
  } cases[] = {
      {{100.0f, 0.0f, 100.0f, 0.0f}, 1, "the whole frame"},
      {{50.0f, -0.5f, 40.0f, 0.0f}, -1, "left below 0"},
      {{100.5f, 0.0f, 40.0f, 0.0f}, -1, "right beyond 100"},
      {{30.0f, 30.0f, 40.0f, 0.0f}, -1, "left equal to right"},
      {{20.0f, 30.0f, 40.0f, 0.0f}, -1, "left right of right"},
      {{50.0f, 0.0f, 30.0f, -40.0f}, -1, "top above the frame"},
      {{50.0f, 0.0f, 100.1f, 0.0f}, -1, "bottom below the frame"},
      {{50.0f, 0.0f, 20.0f, 20.0f}, -1, "top equal to bottom"},
      {{50.0f, 0.0f, 10.0f, 20.0f}, -1, "top below bottom"},
      {{nan, 0.0f, 40.0f, 0.0f}, -1, "NaN right"},
      {{50.0f, nan, 40.0f, 0.0f}, -1, "NaN left"},
      {{50.0f, 0.0f, inf, 0.0f}, -1, "infinite bottom"},
      {{50.0f, 0.0f, 40.0f, -inf}, -1, "infinite top"},
      {{50.0f, 0.0f, 1.0e30f, 0.0f}, -1, "huge bottom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(setRects({kSmallTop, kLargeLow}), 1);
    EXPECT_EQ(setRects({kSmallTop, c.r}), c.result);
    int n = 0;
    ASSERT_EQ(zuSceneModel_ArrayProperty_GetSize(model, &n), 1);
    EXPECT_EQ(n, 2);
    iRegion second{};
    ASSERT_EQ(zuSceneModel_ArrayProperty_GetById(model, 1, &second), 1);
    const iRegion& want = c.result == 1 ? c.r : kLargeLow;
    EXPECT_EQ(std::memcmp(&second, &want, sizeof(iRegion)), 0);
    EXPECT_EQ(zuSceneModel_IsValid(model), 1) << "a refused set leaves the fit as it was";
  }
  // Only the kept rectangles are checked: an eleventh one is never looked at.
  std::vector<iRegion> eleven(11);
  for (int i = 0; i < 11; ++i) eleven[i] = {50.0f, 0.0f, 10.0f * (i + 1), 0.0f};
  eleven[10].left = nan;
  EXPECT_EQ(setRects(eleven), 1);
  int n = 0;
  ASSERT_EQ(zuSceneModel_ArrayProperty_GetSize(model, &n), 1);
  EXPECT_EQ(n, 10);
}

TEST_F(SceneModelTest, ArrayPropertyCodes) {
  settings(0, 2, 0);
  std::vector<iRegion> twelve(12);
  for (int i = 0; i < 12; ++i) twelve[i] = {50.0f + i, 40.0f, 60.0f, 30.0f};
  EXPECT_EQ(setRects(twelve), 1);
  int n = -1;
  ASSERT_EQ(zuSceneModel_ArrayProperty_GetSize(model, &n), 1);
  EXPECT_EQ(n, 10);
  iRegion out[4] = {};
  int count = -1;
  ASSERT_EQ(zuSceneModel_ArrayProperty_Get(model, out, 3, &count), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(out[2].right, 52.0f);
  EXPECT_EQ(out[3].right, 0.0f) << "nothing past the count";
  EXPECT_EQ(zuSceneModel_ArrayProperty_Get(model, out, 0, &count), -1);
  EXPECT_EQ(zuSceneModel_ArrayProperty_Get(nullptr, out, 3, &count), -2);
  iRegion one{};
  ASSERT_EQ(zuSceneModel_ArrayProperty_GetById(model, 9, &one), 1);
  EXPECT_EQ(one.right, 59.0f);
  EXPECT_EQ(zuSceneModel_ArrayProperty_GetById(model, 10, &one), -1);
  EXPECT_EQ(zuSceneModel_ArrayProperty_GetById(model, -1, &one), -1);
  EXPECT_EQ(zuSceneModel_ArrayProperty_GetById(nullptr, 0, &one), -2);
  EXPECT_EQ(zuSceneModel_ArrayProperty_GetSize(nullptr, &n), -2);
  EXPECT_EQ(zuSceneModel_ArrayProperty_Set(model, twelve.data(), -1), -1);
  EXPECT_EQ(zuSceneModel_ArrayProperty_Set(model, nullptr, 1), -2);
  EXPECT_EQ(zuSceneModel_ArrayProperty_Set(nullptr, twelve.data(), 1), -2);
  ASSERT_EQ(zuSceneModel_ArrayProperty_GetSize(model, &n), 1);
  EXPECT_EQ(n, 10) << "refused calls change nothing";
  ASSERT_EQ(setRects({}), 1);
  ASSERT_EQ(zuSceneModel_ArrayProperty_GetSize(model, &n), 1);
  EXPECT_EQ(n, 0);

  void* value = nullptr;
  ASSERT_EQ(zuSceneModel_CreatePropertyValue(model, 1116, &value), 1);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(zuSceneModel_ReleasePropertyValue(1116, &value), 1);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(zuSceneModel_CreatePropertyValue(model, 1115, &value), -6);
  EXPECT_EQ(zuSceneModel_CreatePropertyValue(nullptr, 1116, &value), -2);
  EXPECT_EQ(zuSceneModel_ReleasePropertyValue(1115, &value), -6);
  EXPECT_EQ(zuSceneModel_ReleasePropertyValue(1116, nullptr), -2);
}

// ---- queries --------------------------------------------------------------------------------

// The constant rectangle of 20 x 10: left 10 %, right 50 %, top 20 %, bottom 60 % -> 9 x 5.
const iRegion kNineByFive = {50.0f, 10.0f, 60.0f, 20.0f};

// Every camera view and fit on reference rectangles: which grids the size queries read.
TEST_F(SceneModelTest, ExpectedSizesPerCameraView) {
  const ZuRect box = {4, 5, 6, 3};
  // The row model through kLargeLow (y 2, 20 x 8) and kSmallTop (y 0, 10 x 4), by hand: the top
  // model runs through rows (2, 20 x 8) and (0, 10 x 4), the bottom model through rows
  // (10, 20 x 8) and (4, 10 x 4); values round half up and clamp to 10..20 x 4..8.
  auto level = [](double v, double lo, double hi) {
    return std::min(std::max(std::floor(v + 0.5), lo), hi);
  };
  const double topW = level(20 + (5 - 2) * 5.0, 10, 20), topH = level(8 + (5 - 2) * 2.0, 4, 8);
  const double botW = level(20 + (8 - 10) * 10.0 / 6.0, 10, 20);
  const double botH = level(8 + (8 - 10) * 4.0 / 6.0, 4, 8);
  const struct {
    int v, f;
    std::vector<iRegion> rects;
    float boxW, boxH;      // expected size of the box
    float pointW, pointH;  // expected size at (7, 5)
    const char* why;
  } cases[] = {
      {2, 0, {kSmallTop, kLargeLow}, static_cast<float>((topW + botW) / 2),
       static_cast<float>((topH + botH) / 2), -1, -1, "row model: mean of top and bottom grids"},
      {0, 0, {kNineByFive}, 9, 5, 9, 5, "camera view 0 reads its constant grids"},
      {0, 2, {kNineByFive}, 9, 5, 9, 5, "camera view 0, field of view 2"},
      {1, 0, {kNineByFive}, 9, 5, 1, 1, "camera view 1 constant: the box query only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    settings(1, c.v, c.f);
    ASSERT_EQ(setRects(c.rects), 1);
    float w = 0, h = 0;
    ASSERT_EQ(zuSceneModel_GetExpectedSize(model, &box, &w, &h), 1);
    EXPECT_FLOAT_EQ(w, c.boxW);
    EXPECT_FLOAT_EQ(h, c.boxH);
    if (c.pointW > 0) {
      ASSERT_EQ(zuSceneModel_GetExpectedSizeAtPoint(model, 7, 5, &w, &h), 1);
      EXPECT_FLOAT_EQ(w, c.pointW);
      EXPECT_FLOAT_EQ(h, c.pointH);
    }
  }
  // The radial model reads its centred grids at the point and at the box centre.
  settings(1, 1, 2);
  ASSERT_EQ(setRects({kSmallTop, kLargeLow}), 1);
  float w = 0, h = 0;
  ASSERT_EQ(zuSceneModel_GetExpectedSizeAtPoint(model, 3, 8, &w, &h), 1);
  EXPECT_EQ(std::make_pair(static_cast<int>(w), static_cast<int>(h)), centred(3, 8));
  ASSERT_EQ(zuSceneModel_GetExpectedSize(model, &box, &w, &h), 1);
  EXPECT_EQ(std::make_pair(static_cast<int>(w), static_cast<int>(h)), centred(7, 6));
  // Camera view 2 with field of view 2 fits nothing: the queries give 1.0 x 1.0 and 0.
  settings(1, 2, 2);
  ASSERT_EQ(setRects({kSmallTop, kLargeLow}), 1);
  ASSERT_EQ(zuSceneModel_GetExpectedSize(model, &box, &w, &h), 0);
  EXPECT_EQ(w, 1.0f);
  EXPECT_EQ(h, 1.0f);
  ASSERT_EQ(zuSceneModel_GetExpectedSizeAtPoint(model, 1, 1, &w, &h), 0);
  EXPECT_EQ(w, 1.0f);
}

TEST_F(SceneModelTest, MaskAverageAndSizeMap) {
  settings(1, 0, 0);
  ASSERT_EQ(setRects({kNineByFive}), 1);
  ZuImage* mask = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&mask, W, H, IPL_DEPTH_8U, 1), 1);
  cv::Mat m(H, W, CV_8U, mask->imageData, static_cast<size_t>(mask->widthStep));
  m.setTo(0);
  float w = 42, h = 42;
  EXPECT_EQ(zuSceneModel_GetAverageExpectedSize(model, mask, &w, &h), 0) << "empty mask";
  EXPECT_EQ(w, 42.0f) << "untouched";
  m(cv::Rect(3, 3, 4, 2)).setTo(255);
  ASSERT_EQ(zuSceneModel_GetAverageExpectedSize(model, mask, &w, &h), 1);
  EXPECT_FLOAT_EQ(w, 9.0f);
  EXPECT_FLOAT_EQ(h, 5.0f);
  ZuImage* small = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&small, W - 1, H, IPL_DEPTH_8U, 1), 1);
  EXPECT_EQ(zuSceneModel_GetAverageExpectedSize(model, small, &w, &h), -1);
  EXPECT_EQ(zuSceneModel_GetAverageExpectedSize(model, nullptr, &w, &h), -2);
  zuImageAlloc_Release(&small);
  zuImageAlloc_Release(&mask);
  // The size map holds the larger expected side at each pixel, and 0 without a model.
  cv::Mat map(H, W, CV_8U, model->sizeMap->imageData,
              static_cast<size_t>(model->sizeMap->widthStep));
  EXPECT_EQ(cv::countNonZero(map != 9), 0);
  ASSERT_EQ(zuSceneModel_Reset(model), 1);
  EXPECT_EQ(cv::countNonZero(map), 0);
}

TEST_F(SceneModelTest, ShapeMismatchAndMerging) {
  settings(1, 0, 0);
  ASSERT_EQ(setRects({kNineByFive}), 1);  // 9 x 5 everywhere
  // area term |wh - 45| / (wh + 45) / 2, aspect term from r = (w / h) / (9 / 5).
  auto mismatch = [](double w, double h) {
    const double a = std::fabs(w * h - 45) / (w * h + 45) / 2;
    const double r = (w / h) / 1.8;
    const double t = r > 1 ? (1 - 1 / r) / 2 : (1 - r) / 2;
    return (a + t) * (a + t);
  };
  float v = -1;
  const ZuRect fits = {0, 0, 9, 5}, wide = {0, 0, 18, 5};
  ASSERT_EQ(zuSceneModel_ShapeMismatch(model, &fits, &v), 1);
  EXPECT_FLOAT_EQ(v, 0.0f);
  ASSERT_EQ(zuSceneModel_ShapeMismatch(model, &wide, &v), 1);
  EXPECT_FLOAT_EQ(v, static_cast<float>(mismatch(18, 5)));
  EXPECT_EQ(zuSceneModel_ShapeMismatch(model, &wide, nullptr), 0);

  const ZuRect upper = {0, 0, 9, 3}, lower = {0, 3, 9, 2}, right = {9, 0, 9, 5};
  int flag = -1;
  ASSERT_EQ(zuSceneModel_MergeScore(model, &upper, &lower, &v), 1);
  EXPECT_FLOAT_EQ(v, static_cast<float>(0 - std::min(mismatch(9, 3), mismatch(9, 2))));
  ASSERT_EQ(zuSceneModel_CanMerge(model, &upper, &lower, &flag), 1);
  EXPECT_EQ(flag, 1) << "two halves of one expected object";
  ASSERT_EQ(zuSceneModel_CanMerge(model, &fits, &right, &flag), 1);
  EXPECT_EQ(flag, 0) << "two whole objects side by side";

  // Merge ratio: the union must fit k times the expected size.
  data->commonData->mergeScale = 0.0f;
  ASSERT_EQ(zuSceneModel_MergeRatio(model, &upper, &lower, &v), 1);
  EXPECT_EQ(v, -1.0f);
  data->commonData->mergeScale = 2.0f;
  ASSERT_EQ(zuSceneModel_MergeRatio(model, &upper, &lower, &v), 1);
  EXPECT_FLOAT_EQ(v, (9.0f / 9 + 3.0f / 5) / 2);
  const ZuRect far = {0, 9, 1, 1};  // union 9 x 10, filled (27 + 1) / 90, about 31 %
  ASSERT_EQ(zuSceneModel_MergeRatio(model, &upper, &far, &v), 1);
  EXPECT_FLOAT_EQ(v, (9.0f / 9 + 3.0f / 10) / 2);
  const ZuRect dot = {0, 0, 1, 1}, corner = {17, 9, 1, 1};  // union 18 x 10, filled 2 / 180
  ASSERT_EQ(zuSceneModel_MergeRatio(model, &dot, &corner, &v), 1);
  EXPECT_EQ(v, -1.0f);

  // Camera view 1 with its constant model has no merge score.
  settings(1, 1, 0);
  ASSERT_EQ(zuSceneModel_Fit(model), 1);
  v = 5;
  EXPECT_EQ(zuSceneModel_MergeScore(model, &upper, &lower, &v), 0);
  EXPECT_EQ(v, 0.0f);
}

TEST_F(SceneModelTest, RadialMergeScore) {
  settings(1, 1, 2);
  ASSERT_EQ(setRects({kSmallTop, kLargeLow}), 1);
  const ZuRect a = {2, 2, 3, 3}, b = {5, 2, 3, 3};
  float score = 0;
  ASSERT_EQ(zuSceneModel_MergeScore(model, &a, &b, &score), 1);
  // Integer terms 100 |w - ew| / (w + ew) at each box centre, from the grids as fitted.
  auto term = [](int w, int e) { return 100 * std::abs(w - e) / (w + e); };
  const auto u = centred(5, 3), ca = centred(3, 3), cb = centred(6, 3);  // union {2, 2, 6, 3}
  const int want = (term(6, u.first) - term(3, ca.first) - term(3, cb.first)) +
                   (term(3, u.second) - term(3, ca.second) - term(3, cb.second));
  EXPECT_FLOAT_EQ(score, static_cast<float>(want * 0.01));
}

TEST_F(SceneModelTest, Distances) {
  // Row model through kLargeLow (w 20, top row 2, bottom row 10) and kSmallTop (w 10, rows 0
  // and 4): the width changes linearly along the bottom rows and along the top rows.
  settings(1, 2, 0);
  ASSERT_EQ(setRects({kSmallTop, kLargeLow}), 1);
  const ZuRect a = {0, 6, 4, 4}, b = {10, 6, 4, 4};
  auto bottomWidth = [](double row) { return 20 + (row - 10) * (10 - 20) / (4 - 10.0); };
  auto topWidth = [](double row) { return 20 + (row - 2) * (10 - 20) / (0 - 2.0); };
  float d = -1;
  ASSERT_EQ(zuSceneModel_GetBoxDistance(model, &a, &b, &d), 1);
  EXPECT_FLOAT_EQ(d, static_cast<float>(std::max(10 / bottomWidth(10), 10 / topWidth(6))));

  // Camera view 0: the centre distance in pixels; camera view 1: in expected sizes (min side).
  settings(1, 0, 0);
  ASSERT_EQ(setRects({kNineByFive}), 1);
  const ZuRect c = {0, 0, 4, 4}, e = {6, 8, 4, 4};  // centres (2, 2) and (8, 10)
  ASSERT_EQ(zuSceneModel_GetBoxDistance(model, &c, &e, &d), 1);
  EXPECT_FLOAT_EQ(d, 10.0f);
  // Normalised distance at equal expected sizes (max side 9): 9 pixels apart is one size.
  const ZuRect n0 = {0, 0, 4, 4}, n1 = {9, 0, 4, 4};
  ASSERT_EQ(zuSceneModel_GetNormalizedDistance(model, &n0, &n1, &d), 1);
  EXPECT_FLOAT_EQ(d, 1.0f);
  ASSERT_EQ(zuSceneModel_GetNormalizedDistance(model, &n0, &n0, &d), 1);
  EXPECT_FLOAT_EQ(d, 0.0f);
  settings(1, 1, 0);
  ASSERT_EQ(zuSceneModel_Fit(model), 1);
  ASSERT_EQ(zuSceneModel_GetBoxDistance(model, &c, &e, &d), 1);
  EXPECT_FLOAT_EQ(d, 10.0f / 5.0f);
  ZuPoint g{7, 7};
  ASSERT_EQ(zuSceneModel_ImageToGround(&g, model, 3, 4, 0), 1);
  EXPECT_EQ(g.x, 0);
  EXPECT_EQ(g.y, 0);
}

// Growing scales: the normalised distance integrates 1 / s over a scale changing linearly.
TEST_F(SceneModelTest, NormalizedDistanceOverAGrowingScale) {
  settings(1, 1, 0);
  ASSERT_EQ(setRects({kNineByFive}), 1);
  // Paint the centred grids by hand: expected size 4 on the left half, 8 on the right half.
  cv::Mat gw = view16(model->gridWidth), gh = view16(model->gridHeight);
  gw.setTo(4), gh.setTo(4);
  gw(cv::Rect(10, 0, 10, H)).setTo(8), gh(cv::Rect(10, 0, 10, H)).setTo(8);
  const ZuRect a = {0, 2, 4, 4}, b = {14, 2, 4, 4};  // centres 2 and 16 apart 14
  float d = 0;
  ASSERT_EQ(zuSceneModel_GetNormalizedDistance(model, &a, &b, &d), 1);
  EXPECT_FLOAT_EQ(d, static_cast<float>(14 * std::log(8.0 / 4.0) / (8 - 4)));
}

// Zero expected sizes and reference rows at one height: 0, and the outputs stay as they were.
TEST_F(SceneModelTest, ZeroSizeAndSameRowGuards) {
  settings(1, 1, 0);
  ASSERT_EQ(setRects({kNineByFive}), 1);
  view16(model->gridWidth)(cv::Rect(0, 0, 10, H)).setTo(0);  // left half: no expected size
  const ZuRect left = {2, 2, 4, 4}, rightBox = {12, 2, 4, 4};
  float w = 42, h = 42, d = 42;
  EXPECT_EQ(zuSceneModel_GetExpectedSize(model, &left, &w, &h), 0);
  EXPECT_EQ(w, 42.0f);
  EXPECT_EQ(h, 42.0f);
  EXPECT_EQ(zuSceneModel_GetBoxDistance(model, &left, &rightBox, &d), 0);
  EXPECT_EQ(zuSceneModel_GetNormalizedDistance(model, &left, &rightBox, &d), 0);
  EXPECT_EQ(d, 42.0f);
  zuObject o;
  std::memset(&o, 0, sizeof(o));
  o.blob.box = left;
  o.entryBlob.box = rightBox;
  EXPECT_EQ(zuSceneModel_GetNormalizedSpeed(model, &o, &d), 1) << "no path: speed 0";
  EXPECT_EQ(d, 0.0f);
  o.pathCount = 1;
  d = 42;
  EXPECT_EQ(zuSceneModel_GetNormalizedSpeed(model, &o, &d), 0);
  EXPECT_EQ(d, 42.0f);

  // Two rectangles with the same bottom row: the width-scaled distance has no slope there.
  settings(1, 2, 0);
  const iRegion sameBottom = {100.0f, 0.0f, 40.0f, 20.0f};  // rows 2 .. 4, kSmallTop 0 .. 4
  ASSERT_EQ(setRects({kSmallTop, sameBottom}), 1);
  ASSERT_EQ(zuSceneModel_IsValid(model), 1);
  EXPECT_EQ(zuSceneModel_GetBoxDistance(model, &left, &rightBox, &d), 0);
  EXPECT_EQ(d, 42.0f);

  // Relative size: zero expected size leaves the ratios; no blob gives -1, -1.
  settings(1, 1, 2);
  ASSERT_EQ(setRects({kSmallTop, kLargeLow}), 1);
  view16(model->gridWidth).setTo(0);
  zuBlob blob{};
  blob.box = left;
  EXPECT_EQ(zuSceneModel_GetRelativeSize(model, &blob, nullptr, &w, &h), 0);
  EXPECT_EQ(w, 42.0f);
  EXPECT_EQ(zuSceneModel_GetRelativeSize(model, nullptr, nullptr, &w, &h), 0);
  EXPECT_EQ(w, -1.0f);
  EXPECT_EQ(h, -1.0f);
}

TEST_F(SceneModelTest, RelativeSizeAndSpeed) {
  settings(1, 0, 0);
  ASSERT_EQ(setRects({kNineByFive}), 1);
  zuBlob a{}, b{};
  a.box = {2, 2, 9, 5};
  a.centroidX = 6;
  a.pixelCount = 30;
  b.box = {11, 2, 9, 5};
  b.centroidX = 15;
  b.pixelCount = 10;
  float w = 0, h = 0;
  ASSERT_EQ(zuSceneModel_GetRelativeSize(model, &a, nullptr, &w, &h), 1);
  EXPECT_FLOAT_EQ(w, 1.0f);
  EXPECT_FLOAT_EQ(h, 1.0f);
  ASSERT_EQ(zuSceneModel_GetRelativeSize(model, &a, &b, &w, &h), 1);
  EXPECT_FLOAT_EQ(w, 18.0f / 9.0f) << "the union of both";
  EXPECT_FLOAT_EQ(h, 1.0f);
  settings(1, 1, 0);
  ASSERT_EQ(zuSceneModel_Fit(model), 1);
  EXPECT_EQ(zuSceneModel_GetRelativeSize(model, &a, nullptr, &w, &h), 0) << "constant view 1";
  EXPECT_EQ(w, -1.0f);

  // Speed: 9 pixels (one expected size) in the 2 s since the path entry: 0.5 sizes per second.
  settings(1, 0, 0);
  ASSERT_EQ(zuSceneModel_Fit(model), 1);
  zuEngineClock& clock = data->commonData->clock;
  zuEngineClock_Reset(&clock);
  zuEngineClock_Update(&clock, 1000, nullptr);
  for (uint32_t t = 2000; t <= 11000; t += 1000) zuEngineClock_Update(&clock, t, nullptr);
  uint32_t now = 0;
  zuEngineClock_GetNow(&clock, &now);
  zuObject o;
  std::memset(&o, 0, sizeof(o));
  o.blob.box = {9, 0, 4, 4};
  o.path[0] = {0, 0, 0, 0, 4, 4, 0, 0, now - 2000};
  o.path[1] = {0, 0, 5, 0, 4, 4, 0, 0, now - 500};  // too recent
  o.pathCount = 2;
  float speed = -1;
  ASSERT_EQ(zuSceneModel_GetNormalizedSpeed(model, &o, &speed), 1);
  EXPECT_FLOAT_EQ(speed, 0.5f);
  // No entry old enough: from the entry box over the object's age.
  o.path[0].time = now - 100;
  o.entryBlob.box = {0, 0, 4, 4};
  o.creationTime = now - 4000;
  ASSERT_EQ(zuSceneModel_GetNormalizedSpeed(model, &o, &speed), 1);
  EXPECT_FLOAT_EQ(speed, 0.25f);
}

TEST_F(SceneModelTest, QueryRefusals) {
  const ZuRect box = {0, 0, 4, 4};
  const ZuRect huge = {2147483647, 2147483647, 2147483647, 2147483647};
  const ZuRect negative = {-2147483647, -5, -100, -7};
  float w = 0, h = 0, v = 0;
  int flag = 0;
  zuObject o{};
  zuBlob blob{};
  EXPECT_EQ(zuSceneModel_GetExpectedSize(nullptr, &box, &w, &h), -2);
  EXPECT_EQ(zuSceneModel_GetExpectedSize(model, nullptr, &w, &h), -2);
  EXPECT_EQ(zuSceneModel_GetExpectedSize(model, &box, nullptr, &h), -2);
  EXPECT_EQ(zuSceneModel_GetExpectedSizeAtPoint(model, 0, 0, &w, nullptr), -2);
  EXPECT_EQ(zuSceneModel_GetGridValues(nullptr, 0, 0, &w, &h, nullptr, nullptr), -2);
  EXPECT_EQ(zuSceneModel_MergeScore(model, &box, nullptr, &v), -2);
  EXPECT_EQ(zuSceneModel_CanMerge(model, &box, &box, nullptr), -2);
  EXPECT_EQ(zuSceneModel_MergeRatio(nullptr, &box, &box, &v), -2);
  EXPECT_EQ(zuSceneModel_GetBoxDistance(model, &box, &box, nullptr), -2);
  EXPECT_EQ(zuSceneModel_GetNormalizedDistance(model, nullptr, &box, &v), -2);
  EXPECT_EQ(zuSceneModel_GetNormalizedSpeed(model, nullptr, &v), -2);
  EXPECT_EQ(zuSceneModel_GetRelativeSize(model, &blob, nullptr, nullptr, &h), -2);
  EXPECT_EQ(zuSceneModel_ImageToGround(nullptr, model, 0, 0, 0), -2);
  EXPECT_EQ(zuSceneModel_ShapeMismatch(nullptr, &box, &v), -2);
  // Not fitted (no references in mode 1): 0 from every query.
  settings(1, 2, 0);
  ASSERT_EQ(zuSceneModel_Fit(model), 1);
  ASSERT_EQ(zuSceneModel_IsValid(model), 0);
  EXPECT_EQ(zuSceneModel_GetExpectedSize(model, &box, &w, &h), 0);
  EXPECT_EQ(zuSceneModel_GetGridValues(model, 0, 0, &w, &h, nullptr, nullptr), 0);
  EXPECT_EQ(zuSceneModel_CanMerge(model, &box, &box, &flag), 0);
  EXPECT_EQ(zuSceneModel_MergeRatio(model, &box, &box, &v), 0);
  EXPECT_EQ(zuSceneModel_GetBoxDistance(model, &box, &box, &v), 0);
  EXPECT_EQ(zuSceneModel_GetNormalizedDistance(model, &box, &box, &v), 0);
  EXPECT_EQ(zuSceneModel_GetNormalizedSpeed(model, &o, &v), 0);
  EXPECT_EQ(zuSceneModel_GetRelativeSize(model, &blob, nullptr, &w, &h), 0);
  // Extreme boxes read clamped grid cells and stay finite.
  for (int view : {0, 2}) {
    settings(1, view, 0);
    ASSERT_EQ(setRects(view == 0 ? std::vector<iRegion>{kNineByFive}
                                 : std::vector<iRegion>{kSmallTop, kLargeLow}),
              1);
    for (const ZuRect* r : {&huge, &negative}) {
      ASSERT_EQ(zuSceneModel_GetExpectedSize(model, r, &w, &h), 1);
      EXPECT_TRUE(std::isfinite(w) && w > 0);
      ASSERT_EQ(zuSceneModel_ShapeMismatch(model, r, &v), 1);
      EXPECT_TRUE(std::isfinite(v));
      zuSceneModel_MergeScore(model, r, &box, &v);
      zuSceneModel_MergeRatio(model, r, &box, &v);
      if (zuSceneModel_GetBoxDistance(model, r, &box, &v) == 1) {
        EXPECT_FALSE(std::isnan(v));
      }
      if (zuSceneModel_GetNormalizedDistance(model, r, &box, &v) == 1) {
        EXPECT_FALSE(std::isnan(v));
      }
    }
  }
  blob.centroidX = std::numeric_limits<float>::quiet_NaN();
  blob.box = box;
  EXPECT_EQ(zuSceneModel_GetRelativeSize(model, &blob, nullptr, &w, &h), 1);
}

// Through the engine: under the default settings (preset mode, camera view 2, field of view 0)
// the scene settings are accepted.
TEST(SceneModelProperties, DefaultSettingsAreAccepted) {
  zuEngine* e = zuEngineManager_Init();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(e, 0, 320, 240, 2), 1);
  for (const auto& [id, value] : std::vector<std::pair<int, int32_t>>{
           {I_PROP_CAMERA_VIEW, 2}, {I_PROP_CAMERA_FIELD_OF_VIEW, 0},
           {I_PROP_3D_PERSPECTIVE_ENABLED, 2}, {1118, 255}}) {
    int32_t v = value;
    EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(e, id, &v), 1) << id;
  }
  const iRegion rects[2] = {kSmallTop, kLargeLow};
  EXPECT_EQ(zuEngineManager_ArrayProperty_Set(e, I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY, rects, 2),
            1);
  int32_t one = 1;
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(e, I_PROP_3D_PERSPECTIVE_ENABLED, &one), 1)
      << "the host's two rectangles fit the row model";
  EXPECT_EQ(zuEngineManager_Release(&e), 1);
}

// Hidden properties 1119 and 1120 and the rectangles through the engine: raw floats, non-finite
// values refused, all kept across a new video format.
TEST(SceneModelProperties, UserValuesAndRectanglesSurviveAFormatChange) {
  zuEngine* e = zuEngineManager_Init();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(e, 0, 320, 240, 2), 1);
  float a = 12.5f, b = 900.25f, bad = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(e, 1119, &a), 1);
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(e, 1120, &b), 1);
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(e, 1120, &bad), -1);
  bad = std::numeric_limits<float>::infinity();
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(e, 1119, &bad), -1);
  const iRegion rects[2] = {kSmallTop, kLargeLow};
  ASSERT_EQ(zuEngineManager_ArrayProperty_Set(e, I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY, rects, 2),
            1);
  const iRegion outside[1] = {{101.0f, 0.0f, 50.0f, 0.0f}};
  EXPECT_EQ(
      zuEngineManager_ArrayProperty_Set(e, I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY, outside, 1), -1);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(e, 0, 160, 120, 2), 1);
  float v = 0;
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(e, 1119, &v), 1);
  EXPECT_EQ(v, 12.5f);
  ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(e, 1120, &v), 1);
  EXPECT_EQ(v, 900.25f);
  int n = 0;
  ASSERT_EQ(zuEngineManager_ArrayProperty_GetSize(e, I_PROP_3D_PERSPECTIVE_MODEL_RECTS_ARRAY, &n), 1);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(zuEngineManager_Release(&e), 1);
}

}  // namespace
