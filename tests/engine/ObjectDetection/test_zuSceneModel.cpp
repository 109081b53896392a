// The scene model: which fit each perspective mode, camera view and field of view run, the row,
// radial and constant grids on small frames worked out by hand, the rectangle array property and
// the scene settings through the engine's property functions.
#include "ObjectDetection/zuSceneModel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <opencv2/core.hpp>
#include <vector>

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
  for (int i = 0; i < 11; ++i) eleven[i] = {50.0f, 0.0f, 10.0f + 8.0f * i, 0.0f};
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

}  // namespace
