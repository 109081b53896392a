/*
 * Checks two ways of turning a foreground mask into a list of blob boxes and an 8-bit label image
 * in which blob i carries the value i + 1. Tests draw rectangles or single pixels into the
 * fixture's mask, run contours() or labelled(), and compare the list with the label image. The two
 * methods differ in their lowest foreground value (66 against 65), in their blob limit (254
 * against 255) and in that labelling joins regions lying close together. The last test needs no
 * instance and checks the ellipse and gap arithmetic on a label image of its own.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "engine/ObjectDetection/blob_fixture.h"
#include "ObjectDetection/zuBlobDetector_CT.h"
#include "ObjectDetection/zuRegionLabeler.h"

namespace {

class BlobDetector : public ::testing::Test {
 protected:
  void SetUp() override { inst.setUp(160, 120); }
  void TearDown() override { inst.tearDown(); }
  // This method works on the images and the list alone, whereas labelled() also needs a detector
  // bound to an instance, which it takes from the blob manager.
  int contours(int momentBoxes = 0) {
    zuCommonData* c = inst.common();
    return zuBlobDetector_CT_ExtractBlobs(c->fgMask, c->blobLabels, c->blobList, momentBoxes);
  }
  int labelled() {
    zuCommonData* c = inst.common();
    return zuBlobDetector_CT_ExtractLabelledBlobs(inst.manager->detector, c->fgMask,
                                                  c->blobLabels, c->blobList);
  }
  BlobInstance inst;
};

TEST_F(BlobDetector, ContourMethodLimitsAndSpecks) {
  cv::Mat m = inst.mask();
  // 300 disjoint 3 x 3 squares: only the first 254 found become blobs, labelled 1 .. 254.
  for (int k = 0; k < 300; ++k) m(cv::Rect((k % 30) * 5, (k / 30) * 5, 3, 3)).setTo(255);
  ASSERT_EQ(contours(), 1);
  EXPECT_EQ(inst.count(), kZuContourBlobMax);
  // A size of 254 with smallest value 1 and largest 254 proves that the labels run without a gap.
  std::set<int> values = inst.labelValues();
  EXPECT_EQ(values.size(), 254u);
  EXPECT_EQ(*values.begin(), 1);
  EXPECT_EQ(*values.rbegin(), 254);
  for (int i = 0; i < inst.count(); ++i) {
    EXPECT_EQ(inst.blob(i).box.width, 3);
    EXPECT_EQ(inst.blob(i).box.height, 3);
    EXPECT_EQ(inst.labels().at<uint8_t>(inst.blob(i).box.y + 1, inst.blob(i).box.x + 1), i + 1);
  }
  inst.expectLabelsInBoxes();

  // 300 one-pixel specks and one large square: only the square is a blob.
  m.setTo(0);
  // The specks lie in rows 70 to 106, clear of the square, which ends at row 39. With it they make
  // 301 contours, enough for the specks to be dropped.
  for (int k = 0; k < 300; ++k) m.at<uint8_t>((k / 30) * 4 + 70, (k % 30) * 5 + 2) = 255;
  m(cv::Rect(10, 10, 40, 30)).setTo(255);
  ASSERT_EQ(contours(), 1);
  ASSERT_EQ(inst.count(), 1);
  EXPECT_EQ(inst.blob(0).box.x, 10);
  EXPECT_EQ(inst.blob(0).box.y, 10);
  EXPECT_EQ(inst.blob(0).box.width, 40);
  EXPECT_EQ(inst.blob(0).box.height, 30);
  EXPECT_EQ(inst.labelValues(), std::set<int>{1});
  // The exact count also shows that the dropped specks leave no label behind.
  EXPECT_EQ(cv::countNonZero(inst.labels()), 40 * 30);

  // At most 255 contours: specks are kept.
  m.setTo(0);
  for (int k = 0; k < 20; ++k) m.at<uint8_t>(5, k * 4 + 1) = 255;
  ASSERT_EQ(contours(), 1);
  EXPECT_EQ(inst.count(), 20);
  EXPECT_EQ(inst.blob(0).box.width, 1);
}

TEST_F(BlobDetector, ContourMethodFillsHolesAndIgnoresShadow) {
  cv::Mat m = inst.mask();
  // The values 65 and 66 sit on either side of the limit, so a shift by one in the comparison
  // fails a case.
  const struct {
    int value;
    int blobs;
    const char* why;
  } cases[] = {
      {64, 0, "shadow never forms blobs"},
      {65, 0, "the contour method needs a value above 65"},
      {66, 1, "above 65 is foreground"},
      {255, 1, "foreground"},
  };
  for (const auto& c : cases) {
    m.setTo(0);
    m(cv::Rect(20, 20, 30, 30)).setTo(c.value);
    m(cv::Rect(30, 30, 10, 10)).setTo(0);  // a hole
    ASSERT_EQ(contours(), 1) << c.why;
    EXPECT_EQ(inst.count(), c.blobs) << c.why;
    if (c.blobs == 1) {
      // The hole carries the ring's label.
      EXPECT_EQ(cv::countNonZero(inst.labels() == 1), 30 * 30) << c.why;
      EXPECT_EQ(inst.labels().at<uint8_t>(35, 35), 1) << c.why;
    } else {
      EXPECT_EQ(cv::countNonZero(inst.labels()), 0) << c.why;
    }
  }
}

TEST_F(BlobDetector, ContourMomentBoxes) {
  cv::Mat m = inst.mask();
  m(cv::Rect(40, 20, 20, 10)).setTo(255);
  ASSERT_EQ(contours(1), 1);
  ASSERT_EQ(inst.count(), 1);
  // Columns 0..19 from the corner: mean 9.5 -> 9; sqrt(mean of c^2 - 81) = sqrt(123.5 - 81) -> 6.
  // Rows 0..9: mean 4.5 -> 4; sqrt(28.5 - 16) -> 3.
  const ZuRect& b = inst.blob(0).box;
  // The box reaches twice the deviation to each side of the mean: columns 37 to 60, width 4 x 6 =
  // 24, wider than the 20 drawn. The mean is cut to 9 before squaring; with 9.5 the deviation
  // would be 5.77, cut to 5, and the box would differ.
  EXPECT_EQ(b.x, 40 + 9 - 12);
  EXPECT_EQ(b.y, 20 + 4 - 6);
  EXPECT_EQ(b.width, 24);
  EXPECT_EQ(b.height, 12);
}

// The codes are kept apart: -2 for a null argument or an unbound detector, -1 for images of
// different sizes, and 0 when Process has no instance to work on.
TEST_F(BlobDetector, HostileInput) {
  zuCommonData* c = inst.common();
  EXPECT_EQ(zuBlobDetector_CT_ExtractBlobs(nullptr, c->blobLabels, c->blobList, 0), -2);
  EXPECT_EQ(zuBlobDetector_CT_ExtractBlobs(c->fgMask, nullptr, c->blobList, 0), -2);
  EXPECT_EQ(zuBlobDetector_CT_ExtractBlobs(c->fgMask, c->blobLabels, nullptr, 0), -2);
  ZuImage* small = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&small, 80, 60, IPL_DEPTH_8U, 1), 1);
  EXPECT_EQ(zuBlobDetector_CT_ExtractBlobs(small, c->blobLabels, c->blobList, 0), -1);
  EXPECT_EQ(zuBlobDetector_CT_ExtractLabelledBlobs(inst.manager->detector, small, c->blobLabels,
                                                   c->blobList),
            -1);
  zuImageAlloc_Release(&small);
  EXPECT_EQ(zuBlobDetector_CT_ExtractLabelledBlobs(nullptr, c->fgMask, c->blobLabels,
                                                   c->blobList),
            -2);
  EXPECT_EQ(zuBlobDetector_CT_Process(nullptr), -2);
  zuBlobDetector_CT* unbound = nullptr;
  ASSERT_EQ(zuBlobDetector_CT_Create(&unbound), 1);
  EXPECT_EQ(zuBlobDetector_CT_Process(unbound), 0);
  EXPECT_EQ(zuBlobDetector_CT_ExtractLabelledBlobs(unbound, c->fgMask, c->blobLabels,
                                                   c->blobList),
            -2);
  EXPECT_EQ(zuBlobDetector_CT_Release(&unbound), 1);
  EXPECT_EQ(unbound, nullptr);
  // A pointer that is already null is released with 1, but a null address gives -2.
  EXPECT_EQ(zuBlobDetector_CT_Release(&unbound), 1);
  EXPECT_EQ(zuBlobDetector_CT_Release(nullptr), -2);
}

TEST_F(BlobDetector, LabelledMethodMergesCloseRegions) {
  cv::Mat m = inst.mask();
  // Regions far apart stay apart; a small region touching-close to a large one merges
  // (thr = min(step x diagonal, 2 step) x |area difference| / area sum).
  const struct {
    // In the speck case the areas are 1200 and 4, so the factor is 1196 / 1204, about 0.99, and
    // nearly the whole distance limit remains.
    cv::Rect a, b;
    int blobs;
    const char* why;
  } cases[] = {
      {{10, 10, 20, 40}, {100, 10, 20, 40}, 2, "far apart"},
      {{10, 10, 30, 40}, {41, 20, 2, 2}, 1, "a speck one pixel beside a large region"},
      {{10, 10, 10, 10}, {22, 10, 10, 10}, 2, "equal areas: thr 2, box gap 2 is too far"},
  };
  for (const auto& c : cases) {
    m.setTo(0);
    m(c.a).setTo(255);
    m(c.b).setTo(255);
    ASSERT_EQ(labelled(), 1) << c.why;
    ASSERT_EQ(inst.count(), c.blobs) << c.why;
    EXPECT_EQ(inst.labelValues().size(), static_cast<size_t>(c.blobs)) << c.why;
    inst.expectLabelsInBoxes();
    if (c.blobs == 1) {
      // The union of the two rectangles covers columns 10 to 42 and rows 10 to 49. The merged blob
      // must have this box, and the speck's pixels must take the large region's label.
      const cv::Rect u = c.a | c.b;
      const ZuRect& b = inst.blob(0).box;
      EXPECT_EQ(cv::Rect(b.x, b.y, b.width, b.height), u) << c.why;
      EXPECT_EQ(inst.labels().at<uint8_t>(c.b.y, c.b.x), 1) << c.why;
    }
  }
}

TEST_F(BlobDetector, LabelledMethodEmptyRingAndLimit) {
  cv::Mat m = inst.mask();
  // Nothing has been drawn yet: an empty mask is a success with no blobs, not an error.
  ASSERT_EQ(labelled(), 1);
  EXPECT_EQ(inst.count(), 0);
  EXPECT_EQ(cv::countNonZero(inst.labels()), 0);

  m(cv::Rect(20, 20, 30, 30)).setTo(65);  // 65 is foreground when labelling
  m(cv::Rect(30, 30, 10, 10)).setTo(0);
  ASSERT_EQ(labelled(), 1);
  ASSERT_EQ(inst.count(), 1);
  // 900 is the full 30 x 30 square, so the 100 pixels of the hole are labelled here too.
  EXPECT_EQ(cv::countNonZero(inst.labels() == 1), 900);

  // 400 isolated pixels on a grid (equal areas never merge at this spacing): 255 blobs.
  m.setTo(0);
  for (int k = 0; k < 400; ++k) m.at<uint8_t>((k / 40) * 6 + 2, (k % 40) * 4 + 1) = 255;
  ASSERT_EQ(labelled(), 1);
  EXPECT_EQ(inst.count(), kZuBlobMaxLabels);
  EXPECT_EQ(inst.labelValues().size(), 255u);
  // Each blob is a single pixel, so 255 labelled pixels mean the other 145 were cleared.
  EXPECT_EQ(cv::countNonZero(inst.labels()), 255);
  inst.expectLabelsInBoxes();
}

TEST(RegionEllipse, AxesAndGap) {
  ZuImage* labels = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&labels, 64, 32, IPL_DEPTH_16U, 1), 1);
  cv::Mat l(32, 64, CV_16UC1, labels->imageData, static_cast<size_t>(labels->widthStep));
  // The row covers columns 4 to 24, which puts the centre at 4 + 10 = 14.
  l(cv::Rect(4, 10, 21, 1)).setTo(3);  // one row: minor axis 0, end radius 0
  zuRegion g{};
  g.x = 4;
  g.y = 10;
  g.width = 21;
  g.height = 1;
  zuRegionEllipse e{};
  zuRegionEllipse_Build(labels, &g, 3, &e);
  EXPECT_EQ(e.centerX, 14);
  EXPECT_EQ(e.centerY, 10);
  EXPECT_EQ(e.minorAxis, 0);
  // Variance of 0..20 is 110/3: twice the deviation is 12.1 -> 12.
  EXPECT_EQ(e.majorAxis, 12);
  EXPECT_NEAR(e.angle, 0.0f, 1e-6);
  EXPECT_EQ(e.circles[0].radius, 0);
  // The end circles sit one major axis away from the centre on either side.
  EXPECT_EQ(e.circles[0].x, 14 + 12);
  EXPECT_EQ(e.circles[1].x, 14 - 12);
  zuRegionEllipse f = e;
  EXPECT_EQ(zuRegionEllipse_Gap(&e, &f), 0);
  // Only the circles of the copy are changed from here on, and the gap follows them although the
  // centre stays. It is the distance less both radii: 5 - 0 - 2 = 3, and 5 - 0 - 9 is cut off at
  // 0.
  for (auto& c : f.circles) c.y += 5;
  EXPECT_EQ(zuRegionEllipse_Gap(&e, &f), 5);
  for (auto& c : f.circles) c.radius = 2;
  EXPECT_EQ(zuRegionEllipse_Gap(&e, &f), 3);
  for (auto& c : f.circles) c.radius = 9;
  EXPECT_EQ(zuRegionEllipse_Gap(&e, &f), 0);
  zuImageAlloc_Release(&labels);
}

}  // namespace
