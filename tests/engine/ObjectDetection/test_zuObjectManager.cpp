// The object manager stage: life cycle and defaults, the stage's switches (merging off,
// suppressed, detector types that fill no blob array), the size limits, and the merge step on a
// real frame's blob array and label image: near parts joined with every pixel kept, small blobs
// erased, far blobs renumbered.
#include "ObjectDetection/zuObjectManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CommonClasses/zuDynArray.h"
#include "ObjectDetection/zuBlob.h"
#include "ObjectDetection/zuValidateMgr.h"
#include "zuAllData.h"

namespace {

int32_t floatBits(float v) {
  int32_t bits;
  std::memcpy(&bits, &v, sizeof(bits));
  return bits;
}

class ObjectManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(zuAllData_Create(&data), 1);
    s = data->inputData;
    ASSERT_EQ(zuAllData_SetDefaults(s), 1);
    ASSERT_EQ(zuObjectManager_SetDefaults(s), 1);
    ASSERT_EQ(zuValidateMgr_SetDefaults(s), 1);
    s->pixelFormat = 1;
    s->videoScaleFactor = 5;
    s->width = 160;
    s->height = 120;
    ASSERT_EQ(zuAllData_SetVideoFormat(data), 1);
    c = data->commonData;
    ASSERT_EQ(c->internalWidth, 160);
    ASSERT_EQ(c->internalHeight, 120);
    ASSERT_EQ(zuObjectManager_Create(&module), 1);
    ASSERT_EQ(zuObjectManager_SetVideoFormat(module, data), 1);
    s->prop302 = 1;
  }
  void TearDown() override {
    EXPECT_EQ(zuObjectManager_Release(&module), 1);
    EXPECT_EQ(module, nullptr);
    zuAllData_Release(&data);
  }

  cv::Mat labels() const {
    ZuImage* img = c->blobLabels;
    return cv::Mat(img->height, img->width, CV_8UC1, img->imageData,
                   static_cast<size_t>(img->widthStep));
  }
  // A blob as the blob detector leaves it: its pixels carry the next label, its box is
  // {first column, first row, width, height} and its count the painted pixels.
  void addBlob(int x, int y, int w, int h) {
    int n = 0;
    zuDynArray_GetCount(c->blobList, &n);
    labels()(cv::Rect(x, y, w, h)).setTo(n + 1);
    zuBlob blob = blobWithBox(ZuRect{x, y, w, h});
    blob.pixelCount = w * h;
    ASSERT_EQ(zuDynArray_Append(c->blobList, &blob), 1);
  }
  std::vector<zuBlob> blobs() const {
    int n = 0;
    zuDynArray_GetCount(c->blobList, &n);
    std::vector<zuBlob> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) zuDynArray_CopyOut(c->blobList, i, &out[i]);
    return out;
  }
  void enableMerge() { s->prop456 = floatBits(1.0f); }

  zuAllData* data = nullptr;
  zuInputData* s = nullptr;
  zuCommonData* c = nullptr;
  zuObjectManager* module = nullptr;
};

TEST_F(ObjectManagerTest, DefaultsAndBinding) {
  EXPECT_EQ(s->prop456, 0);
  EXPECT_EQ(s->prop402, 0);
  EXPECT_EQ(s->prop476, 0);
  EXPECT_EQ(s->prop478, 1);
  ASSERT_NE(module->merge, nullptr);
  EXPECT_EQ(module->merge->allData, data);
  EXPECT_EQ(module->merge->settings, s);
  EXPECT_EQ(zuObjectManager_Clear(module), 1);
}

TEST_F(ObjectManagerTest, NullAndUnboundArguments) {
  EXPECT_EQ(zuObjectManager_Create(nullptr), -2);
  EXPECT_EQ(zuObjectManager_Release(nullptr), -2);
  zuObjectManager* empty = nullptr;
  EXPECT_EQ(zuObjectManager_Release(&empty), 1);
  EXPECT_EQ(zuObjectManager_SetDefaults(nullptr), -2);
  EXPECT_EQ(zuObjectManager_SetVideoFormat(nullptr, data), -2);
  EXPECT_EQ(zuObjectManager_SetVideoFormat(module, nullptr), -2);
  EXPECT_EQ(zuObjectManager_Clear(nullptr), -2);
  EXPECT_EQ(zuObjectManager_Process(nullptr), -2);
  EXPECT_EQ(zuObjectManager_MergeBlobs(nullptr), -2);
  zuObjectManager* unbound = nullptr;
  ASSERT_EQ(zuObjectManager_Create(&unbound), 1);
  EXPECT_EQ(zuObjectManager_Process(unbound), -2);
  EXPECT_EQ(zuObjectManager_MergeBlobs(unbound->merge), -2);
  EXPECT_EQ(zuObjectManager_Release(&unbound), 1);
}

TEST_F(ObjectManagerTest, MissingOrMalformedFrameDataIsRefused) {
  enableMerge();
  addBlob(10, 10, 8, 8);
  ZuImage* saved = c->blobLabels;
  c->blobLabels = nullptr;
  EXPECT_EQ(zuObjectManager_Process(module), -2);
  c->blobLabels = saved;
  ZuImage* wrong = cvCreateImage(cvSize(160, 120), IPL_DEPTH_16U, 1);
  c->blobLabels = wrong;
  EXPECT_EQ(zuObjectManager_Process(module), -1);
  c->blobLabels = saved;
  cvReleaseImage(&wrong);
  EXPECT_EQ(blobs().size(), 1u) << "a refused step changes no blob";
}

// Switches under which the blobs and their labels stay exactly as they were.
TEST_F(ObjectManagerTest, BlobsUnchangedUnlessTheMergeRuns) {
  const struct {
    const char* name;
    float enabled, suppressed;
    int detectorType;
    int result;
  } cases[] = {
      {"merging off", 0.0f, 0.0f, 1, 1},
      {"suppressed", 1.0f, 1.0f, 1, 0},
      {"no detector", 1.0f, 0.0f, 0, 1},
      {"detector type 3", 1.0f, 0.0f, 3, 1},
      {"detector type 4", 1.0f, 0.0f, 4, 1},
  };
  addBlob(20, 20, 10, 10);
  addBlob(34, 20, 20, 30);
  addBlob(100, 10, 3, 3);
  const cv::Mat before = labels().clone();
  const std::vector<zuBlob> blobsBefore = blobs();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    s->prop456 = floatBits(k.enabled);
    s->prop402 = floatBits(k.suppressed);
    s->prop302 = k.detectorType;
    EXPECT_EQ(zuObjectManager_Process(module), k.result);
    EXPECT_EQ(cv::norm(labels(), before, cv::NORM_INF), 0.0);
    const std::vector<zuBlob> after = blobs();
    ASSERT_EQ(after.size(), blobsBefore.size());
    for (size_t i = 0; i < after.size(); ++i)
      EXPECT_EQ(std::memcmp(&after[i], &blobsBefore[i], sizeof(zuBlob)), 0) << i;
  }
}

TEST_F(ObjectManagerTest, SizeLimitsFollowTheValidationSettings) {
  enableMerge();
  s->prop402 = floatBits(1.0f);  // the limits are computed even while the merge is suppressed
  s->objOtherWidthMin = 12.5f;
  s->objOtherHeightMin = 20.0f;
  s->objOtherWidthMax = 50.0f;
  s->objOtherHeightMax = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(zuObjectManager_Process(module), 0);
  EXPECT_EQ(s->mergeSizeLimits[0], 20);  // 160 x 12.5 / 100
  EXPECT_EQ(s->mergeSizeLimits[1], 24);  // 120 x 20 / 100
  EXPECT_EQ(s->mergeSizeLimits[2], 80);
  EXPECT_EQ(s->mergeSizeLimits[3], 0) << "a non-finite percentage gives no limit";
  s->objOtherWidthMax = std::numeric_limits<float>::infinity();
  s->objOtherHeightMax = 1e30f;
  EXPECT_EQ(zuObjectManager_Process(module), 0);
  EXPECT_EQ(s->mergeSizeLimits[2], 0);
}

// Two near parts in one place of the frame (a small one beside a larger one, 4 pixels apart)
// become one blob whose box spans both and whose label every pixel of either part carries; a far
// blob is renumbered, a tiny one erased.
TEST_F(ObjectManagerTest, NearBlobsMergeIntoOneBlobKeepingEveryPixel) {
  enableMerge();
  addBlob(20, 20, 10, 10);   // label 1, small
  addBlob(34, 20, 20, 30);   // label 2, 4 columns to its right
  addBlob(120, 80, 20, 20);  // label 3, far
  addBlob(100, 10, 3, 3);    // label 4, narrower than a third of the minimum width
  const cv::Mat before = labels().clone();
  ASSERT_EQ(zuObjectManager_Process(module), 1);

  const std::vector<zuBlob> after = blobs();
  ASSERT_EQ(after.size(), 2u);
  const cv::Mat now = labels();
  // Every pixel of the two parts carries 1, the far blob's carry 2, nothing else is set.
  cv::Mat parts = (before == 1) | (before == 2);
  EXPECT_EQ(cv::countNonZero(parts & (now != 1)), 0) << "no pixel of either part lost";
  EXPECT_EQ(cv::countNonZero((before == 3) & (now != 2)), 0);
  EXPECT_EQ(cv::countNonZero(now == 1), cv::countNonZero(parts));
  EXPECT_EQ(cv::countNonZero(now == 2), 400);
  EXPECT_EQ(cv::countNonZero(now > 2), 0);
  EXPECT_EQ(cv::countNonZero((before == 4) & (now != 0)), 0) << "the removed blob is erased";

  // Boxes from the pixels: first column and row, the columns and rows spanned.
  for (int k = 1; k <= 2; ++k) {
    SCOPED_TRACE(k);
    std::vector<cv::Point> points;
    cv::findNonZero(now == k, points);
    const cv::Rect r = cv::boundingRect(points);
    const zuBlob& b = after[static_cast<size_t>(k - 1)];
    EXPECT_EQ(b.box.x, r.x);
    EXPECT_EQ(b.box.y, r.y);
    EXPECT_EQ(b.box.width, r.width);
    EXPECT_EQ(b.box.height, r.height);
    EXPECT_EQ(b.pixelCount, static_cast<int>(points.size()));
    EXPECT_EQ(b.centroidX, 0.0f);
    EXPECT_EQ(b.trackLink, 0);
  }
  EXPECT_EQ(after[0].box.x, 20);
  EXPECT_EQ(after[0].box.width, 54 - 20) << "spans from the small part to the larger one";
  EXPECT_EQ(after[0].box.height, 50 - 20);
  EXPECT_EQ(after[0].pixelCount, 100 + 600);
}

// A rebuilt box spans every column and row its pixels cover, as the blob detector's boxes do: a
// blob one column wide (or one row high) keeps a width (height) of 1.
TEST_F(ObjectManagerTest, RebuiltBoxesSpanTheirColumnsAndRows) {
  enableMerge();
  s->objOtherWidthMin = 1.0f;  // nothing is too small to stay: 160 x 1 % / 3 = 0 columns
  s->objOtherHeightMin = 1.0f;
  const struct {
    cv::Rect r;
    const char* why;
  } cases[] = {
      {{10, 10, 1, 20}, "one column"},
      {{60, 10, 20, 1}, "one row"},
      {{110, 60, 1, 1}, "one pixel"},
      {{30, 70, 13, 9}, "a block"},
  };
  for (const auto& k : cases) addBlob(k.r.x, k.r.y, k.r.width, k.r.height);
  ASSERT_EQ(zuObjectManager_Process(module), 1);
  const std::vector<zuBlob> after = blobs();
  ASSERT_EQ(after.size(), std::size(cases)) << "the blobs lie apart: none merges";
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(cases[i].why);
    const cv::Rect& r = cases[i].r;
    EXPECT_EQ(cv::countNonZero(labels() == static_cast<int>(i + 1)), r.area());
    EXPECT_EQ((std::vector<int>{after[i].box.x, after[i].box.y, after[i].box.width,
                                after[i].box.height}),
              (std::vector<int>{r.x, r.y, r.width, r.height}));
    EXPECT_EQ(after[i].pixelCount, r.area());
  }
}

// Three parts joined in turn: both dropped labels reach the one keeper.
TEST_F(ObjectManagerTest, SeveralPartsJoinOneKeeper) {
  enableMerge();
  addBlob(60, 40, 30, 30);  // label 1
  addBlob(94, 40, 8, 8);    // label 2, small, right of 1
  addBlob(50, 40, 6, 6);    // label 3, small, left of 1
  const cv::Mat before = labels().clone();
  ASSERT_EQ(zuObjectManager_Process(module), 1);
  const std::vector<zuBlob> after = blobs();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(cv::countNonZero((before != 0) & (labels() != 1)), 0);
  EXPECT_EQ(after[0].pixelCount, 900 + 64 + 36);
  EXPECT_EQ(after[0].box.x, 50);
  EXPECT_EQ(after[0].box.width, 102 - 50);
}

// A stale label beyond the frame's blobs cannot pose as a new index.
TEST_F(ObjectManagerTest, StaleLabelsAreErased) {
  enableMerge();
  addBlob(20, 20, 20, 20);
  labels()(cv::Rect(100, 60, 5, 5)).setTo(7);
  ASSERT_EQ(zuObjectManager_Process(module), 1);
  EXPECT_EQ(cv::countNonZero(labels() == 1), 400);
  EXPECT_EQ(cv::countNonZero(labels() > 1), 0);
}

TEST_F(ObjectManagerTest, EmptyBlobArray) {
  enableMerge();
  EXPECT_EQ(zuObjectManager_Process(module), 1);
  EXPECT_TRUE(blobs().empty());
}

}  // namespace
