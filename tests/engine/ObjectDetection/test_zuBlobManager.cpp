#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ObjectDetection/zuBlobDetector_CT.h"
#include "engine/ObjectDetection/blob_fixture.h"
#include "zuEngine.h"
#include "zuengine/zuEngineManager.h"

namespace {

class BlobManager : public ::testing::Test {
 protected:
  void SetUp() override { inst.setUp(64, 48); }
  void TearDown() override { inst.tearDown(); }

  // Ten 3 x 3 blobs in a row at x = 2 + 6 i, y = 4, each labelled i + 1.
  void tenBlobs() {
    zuBlobArray_Clear(inst.common()->blobList);
    inst.labels().setTo(0);
    for (int i = 0; i < 10; ++i) {
      const ZuRect box{2 + 6 * i, 4, 3, 3};
      ASSERT_EQ(zuBlobArray_AppendBox(inst.common()->blobList, &box), 1);
      inst.labels()(cv::Rect(box.x, box.y, 3, 3)).setTo(i + 1);
    }
  }
  int validate() { return zuBlobManager_ValidateBlobsWith(inst.manager, inst.bgr); }
  BlobInstance inst;
};

TEST_F(BlobManager, CompactionRefillsFromTheEnd) {
  tenBlobs();
  // Blob 2 has nothing inside the frame, blob 5 no pixel of its label: both are refused.
  inst.blob(2).box.x = 500;
  inst.labels()(cv::Rect(2 + 6 * 2, 4, 3, 3)).setTo(0);
  inst.labels()(cv::Rect(2 + 6 * 5, 4, 3, 3)).setTo(0);
  inst.tune->rejectedBlobs = 77;
  ASSERT_EQ(validate(), 1);
  ASSERT_EQ(inst.count(), 8);
  EXPECT_EQ(inst.tune->rejectedBlobs, 2);
  // The last blob takes slot 2 and label 3, the one before it slot 5 and label 6.
  const int origin[8] = {0, 1, 9, 3, 4, 8, 6, 7};
  for (int j = 0; j < 8; ++j) {
    const zuBlob& b = inst.blob(j);
    EXPECT_EQ(b.box.x, 2 + 6 * origin[j]) << j;
    EXPECT_EQ(b.pixelCount, 9) << j;
    EXPECT_EQ(inst.labels().at<uint8_t>(5, 3 + 6 * origin[j]), j + 1) << j;
    EXPECT_FLOAT_EQ(b.centroidX, 3.0f + 6 * origin[j]) << j;
    EXPECT_FLOAT_EQ(b.centroidY, 5.0f) << j;
  }
  EXPECT_EQ(inst.labelValues().size(), 8u);
  inst.expectLabelsInBoxes();
}

TEST_F(BlobManager, EveryBlobRejectedAndEmptyArray) {
  tenBlobs();
  // Blob 0 has width 0 (its label pixels in the column beside it, inside the grown box);
  // the others have nothing inside the frame.
  inst.labels().setTo(0);
  inst.blob(0).box.width = 0;
  inst.labels()(cv::Rect(1, 4, 1, 3)).setTo(1);
  for (int i = 1; i < 10; ++i) inst.blob(i).box.y = -50;
  ASSERT_EQ(validate(), 1);
  EXPECT_EQ(inst.count(), 0);
  EXPECT_EQ(inst.tune->rejectedBlobs, 10);
  EXPECT_EQ(cv::countNonZero(inst.labels()), 0);
  // An empty array changes nothing and writes no count.
  inst.tune->rejectedBlobs = 77;
  EXPECT_EQ(validate(), 0);
  EXPECT_EQ(inst.tune->rejectedBlobs, 77);
  // No rejection still writes 0.
  tenBlobs();
  ASSERT_EQ(validate(), 1);
  EXPECT_EQ(inst.count(), 10);
  EXPECT_EQ(inst.tune->rejectedBlobs, 0);
}

// The validation manager's blob test decides: with a minimum area share above every blob's
// (3 x 3 of 64 x 48 is about 0.003 of the frame, nearer the edge less), only large blobs stay.
TEST_F(BlobManager, TheValidationManagersBlobTestRejectsSmallBlobs) {
  tenBlobs();
  const ZuRect big{20, 20, 20, 20};
  ASSERT_EQ(zuBlobArray_AppendBox(inst.common()->blobList, &big), 1);
  inst.labels()(cv::Rect(big.x, big.y, big.width, big.height)).setTo(11);
  inst.data->inputData->minSizeEpsilon = 0.05f;  // 400 / 3072 = 0.13 passes, 9 / 3072 does not
  ASSERT_EQ(validate(), 1);
  ASSERT_EQ(inst.count(), 1);
  EXPECT_EQ(inst.tune->rejectedBlobs, 10);
  EXPECT_EQ(inst.blob(0).box.width, 20);
  EXPECT_EQ(inst.blob(0).pixelCount, 400);
  // The kept blob now carries label 1; the rejected blobs' pixels are cleared.
  EXPECT_EQ(cv::countNonZero(inst.labels() == 1), 400);
  EXPECT_EQ(cv::countNonZero(inst.labels()), 400);
}

TEST_F(BlobManager, BoxesAreCutToTheFrame) {
  zuBlobArray_Clear(inst.common()->blobList);
  inst.labels().setTo(0);
  const struct {
    ZuRect box;
    cv::Rect pixels;
    ZuRect expected;
  } cases[] = {
      {{-5, -5, 10, 10}, {0, 0, 5, 5}, {0, 0, 5, 5}},
      {{60, 40, 20, 20}, {60, 40, 4, 8}, {60, 40, 4, 8}},
      {{20, 20, 0, 3}, {20, 20, 1, 3}, {20, 20, 0, 3}},  // width 0: refused
  };
  for (const auto& c : cases) {
    ASSERT_EQ(zuBlobArray_AppendBox(inst.common()->blobList, &c.box), 1);
    inst.labels()(c.pixels).setTo(inst.count());
  }
  ASSERT_EQ(validate(), 1);
  ASSERT_EQ(inst.count(), 2);
  for (int i = 0; i < 2; ++i) {
    const ZuRect& b = inst.blob(i).box;
    EXPECT_EQ(b.x, cases[i].expected.x);
    EXPECT_EQ(b.y, cases[i].expected.y);
    EXPECT_EQ(b.width, cases[i].expected.width);
    EXPECT_EQ(b.height, cases[i].expected.height);
    EXPECT_EQ(inst.blob(i).pixelCount, cases[i].pixels.area());
  }
  EXPECT_EQ(cv::countNonZero(inst.labels() == 3), 0);
  EXPECT_EQ(inst.tune->rejectedBlobs, 1);
}

TEST_F(BlobManager, MeasurementColourClusters) {
  zuBlobArray_Clear(inst.common()->blobList);
  const ZuRect box{10, 10, 4, 4};
  ASSERT_EQ(zuBlobArray_AppendBox(inst.common()->blobList, &box), 1);
  inst.labels()(cv::Rect(10, 10, 4, 4)).setTo(1);
  // 12 red pixels and 4 near-black ones.
  inst.color()(cv::Rect(10, 10, 4, 3)).setTo(cv::Scalar(10, 10, 200));   // BGR
  inst.color()(cv::Rect(10, 13, 4, 1)).setTo(cv::Scalar(5, 6, 7));
  ASSERT_EQ(validate(), 1);
  const zuBlob& b = inst.blob(0);
  EXPECT_EQ(b.pixelCount, 16);
  EXPECT_FLOAT_EQ(b.centroidX, 11.5f);
  EXPECT_FLOAT_EQ(b.centroidY, 11.5f);
  // (200, 10, 10) is 32707 from the grey centre and 40200 from black: the grey cluster, the
  // largest, gives the primary colour; the black one the secondary.
  EXPECT_EQ(b.color.primary.val[0], 200);
  EXPECT_EQ(b.color.primary.val[1], 10);
  EXPECT_EQ(b.color.primary.val[2], 10);
  EXPECT_EQ(b.color.secondary.val[0], 7);
  EXPECT_EQ(b.color.secondary.val[1], 6);
  EXPECT_EQ(b.color.secondary.val[2], 5);
}

TEST_F(BlobManager, DropEmptyBlobsKeepsOrder) {
  tenBlobs();
  inst.blob(1).box.width = 0;
  inst.blob(7).box.height = 0;
  ASSERT_EQ(zuBlobManager_DropEmptyBlobs(inst.manager), 1);
  ASSERT_EQ(inst.count(), 8);
  const int origin[8] = {0, 2, 3, 4, 5, 6, 8, 9};
  for (int j = 0; j < 8; ++j) {
    EXPECT_EQ(inst.blob(j).box.x, 2 + 6 * origin[j]);
    EXPECT_EQ(inst.labels().at<uint8_t>(5, 3 + 6 * origin[j]), j + 1);
  }
  EXPECT_EQ(inst.labels().at<uint8_t>(5, 3 + 6), 0);
  EXPECT_EQ(inst.labels().at<uint8_t>(5, 3 + 42), 0);
}

TEST_F(BlobManager, SwitchedOffEmptiesBlobs) {
  const struct {
    int enabled, type, mode;
    const char* why;
  } cases[] = {
      {0, 1, 1, "detection switched off"},
      {1, 0, 1, "no detector type"},
      {0, 1, 3, "switched off wins over validate-only"},
  };
  for (const auto& c : cases) {
    tenBlobs();
    inst.data->inputData->prop318 = c.enabled;
    inst.data->inputData->prop302 = c.type;
    inst.data->inputData->prop303 = c.mode;
    EXPECT_EQ(zuBlobManager_Process(inst.manager), 1) << c.why;
    EXPECT_EQ(inst.count(), 0) << c.why;
    EXPECT_EQ(cv::countNonZero(inst.labels()), 0) << c.why;
  }
}

TEST_F(BlobManager, HostileInput) {
  EXPECT_EQ(zuBlobManager_Create(nullptr), -2);
  EXPECT_EQ(zuBlobManager_Release(nullptr), -2);
  EXPECT_EQ(zuBlobManager_SetDefaults(nullptr), -2);
  EXPECT_EQ(zuBlobManager_SetVideoFormat(nullptr, inst.data), -2);
  EXPECT_EQ(zuBlobManager_SetVideoFormat(inst.manager, nullptr), -2);
  EXPECT_EQ(zuBlobManager_Clear(nullptr), -2);
  EXPECT_EQ(zuBlobManager_Process(nullptr), -2);
  EXPECT_EQ(zuBlobManager_ValidateBlobs(nullptr), -2);
  EXPECT_EQ(zuBlobManager_ValidateBlobsWith(inst.manager, nullptr), -2);
  EXPECT_EQ(zuBlobManager_DropEmptyBlobs(nullptr), -2);
  tenBlobs();
  // A colour frame below 2048 bytes is refused and nothing changes.
  ZuImage* tiny = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&tiny, 16, 8, IPL_DEPTH_8U, 3), 1);
  tiny->imageSize = 16 * 8 * 3;
  EXPECT_EQ(zuBlobManager_ValidateBlobsWith(inst.manager, tiny), -4);
  EXPECT_EQ(inst.count(), 10);
  zuImageAlloc_Release(&tiny);
  // A frame of another size is refused.
  ZuImage* other = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&other, 128, 48, IPL_DEPTH_8U, 3), 1);
  EXPECT_EQ(zuBlobManager_ValidateBlobsWith(inst.manager, other), -1);
  zuImageAlloc_Release(&other);
  zuBlob b{};
  EXPECT_EQ(zuBlobManager_MeasureBlob(nullptr, inst.bgr, &b, 1), -2);
  b.box = ZuRect{1000, 1000, 5, 5};
  EXPECT_EQ(zuBlobManager_MeasureBlob(inst.common()->blobLabels, inst.bgr, &b, 1), -3);
  const ZuRect edges[] = {{-2147483000, -2147483000, 2147483000, 2147483000},
                          {2147483600, 0, 2147483600, 10},
                          {0, 0, -5, 10}};
  for (const ZuRect& r : edges) {
    zuBlobManager_ReplaceLabelInBox(inst.common()->blobLabels, &r, 1, 0);
    b.box = r;
    EXPECT_EQ(zuBlobManager_MeasureBlob(inst.common()->blobLabels, inst.bgr, &b, 1), -3);
  }
  zuBlobManager_ReplaceLabelInBox(nullptr, &edges[0], 1, 0);
  EXPECT_EQ(cv::countNonZero(inst.labels() == 1), 9);
  const ZuRect all{-10, -10, 1000, 2147483000};
  zuBlobManager_ReplaceLabelInBox(inst.common()->blobLabels, &all, 1, 0);
  EXPECT_EQ(cv::countNonZero(inst.labels() == 1), 0);
  zuBlobManager* empty = nullptr;
  EXPECT_EQ(zuBlobManager_Release(&empty), 1);
}

TEST_F(BlobManager, StageThroughTheDetector) {
  // Contour extraction (mode 0 and any value not listed) then validation.
  for (int mode : {0, 9, -4}) {
    inst.data->inputData->prop303 = mode;
    inst.mask().setTo(0);
    inst.mask()(cv::Rect(5, 5, 10, 10)).setTo(255);
    inst.mask()(cv::Rect(30, 20, 6, 6)).setTo(255);
    ASSERT_EQ(zuBlobDetector_CT_Process(inst.manager->detector), 1) << mode;
    ASSERT_EQ(validate(), 1) << mode;
    ASSERT_EQ(inst.count(), 2) << mode;
    int pixels = 0;
    for (int i = 0; i < 2; ++i) pixels += inst.blob(i).pixelCount;
    EXPECT_EQ(pixels, 136) << mode;
    inst.expectLabelsInBoxes();
  }
}

TEST_F(BlobManager, MomentBoxesLeaveNoStaleLabels) {
  // A long thin arm sticks out of a moment box; after the pass no pixel may carry a label that
  // names no blob, or another blob, whatever the boxes cut off.
  inst.data->inputData->prop303 = 0;
  inst.data->inputData->prop301 = 1;
  inst.mask().setTo(0);
  inst.mask()(cv::Rect(2, 2, 3, 3)).setTo(255);     // tiny: its moment box has width 0
  inst.mask()(cv::Rect(20, 10, 10, 10)).setTo(255);
  inst.mask()(cv::Rect(30, 14, 30, 1)).setTo(255);  // the arm
  ASSERT_EQ(zuBlobDetector_CT_Process(inst.manager->detector), 1);
  ASSERT_EQ(inst.count(), 2);
  ASSERT_EQ(validate(), 1);
  const std::set<int> values = inst.labelValues();
  EXPECT_LE(inst.count(), 2);
  for (int v : values) EXPECT_LE(v, inst.count());
  for (int i = 0; i < inst.count(); ++i) {
    EXPECT_GE(inst.blob(i).box.width, 1);
    EXPECT_GE(inst.blob(i).box.height, 1);
  }
}

// Settings of the blob stage through the scalar property functions: stored truncated toward
// zero, read back as floats, values past the reported range kept.
TEST(BlobManagerProperties, ScalarCells) {
  zuEngine* engine = zuEngineManager_Init();
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 640, 480, 2), 1);
  const struct {
    int id;
    float set;
    float read;
  } cases[] = {
      {318, 0.9f, 0.0f}, {318, 1.0f, 1.0f}, {302, 4.7f, 4.0f},  {301, 1.0f, 1.0f},
      {303, 2.9f, 2.0f}, {303, 5.0f, 5.0f}, {303, -1.5f, -1.0f}, {304, 99.99f, 99.0f},
      {305, 150.0f, 150.0f}, {311, 7.5f, 7.0f}, {312, 20.0f, 20.0f}, {313, 3.0f, 3.0f},
      {314, 2.2f, 2.0f}, {317, 100.0f, 100.0f},
  };
  for (const auto& c : cases) {
    float v = c.set;
    EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, c.id, &v), 1) << c.id;
    float back = -777.0f;
    EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, c.id, &back), 1) << c.id;
    EXPECT_EQ(back, c.read) << c.id << " set " << c.set;
  }
  const float bad[] = {NAN, INFINITY, 3e9f};
  for (float b : bad) {
    float v = b;
    EXPECT_NE(zuEngineManager_ScalarProperty_SetValue(engine, 303, &v), 1);
  }
  float lo = 0, hi = 0;
  ASSERT_EQ(zuEngineManager_Property_GetValueMinMax(303, &lo, &hi), 1);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 3.0f);
  EXPECT_EQ(zuEngineManager_Release(&engine), 1);
}

}  // namespace
