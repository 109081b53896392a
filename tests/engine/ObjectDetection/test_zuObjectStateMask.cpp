// The object state mask: the codes painted for hand-built objects over a region mask; the
// left/removed verdict on synthetic edge images.
#include "ObjectDetection/zuObjectStateMask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "zuAllData.h"
#include "zuImageAlloc.h"

namespace {

zuObject makeObject(int id, ZuRect box) {
  zuObject o;
  std::memset(&o, 0, sizeof(o));
  o.id = id;
  o.blob.box = box;
  o.prevBlob.box = box;
  o.linkedId = -1;
  return o;
}

class StateMaskTest : public ::testing::Test {
 protected:
  static constexpr int W = 40, H = 30;
  static constexpr uint32_t kNow = 100000;
  void SetUp() override {
    ASSERT_EQ(zuAllData_Create(&data), 1);
    zuCommonData* c = data->commonData;
    c->internalWidth = W;
    c->internalHeight = H;
    c->clock.nowMs = kNow;
    data->inputData->objDoubtMsec = 150;
    ASSERT_EQ(zuImageAlloc_Create(&c->objectLabels, W, H, IPL_DEPTH_16U, 1), 1);
    ASSERT_EQ(zuObjectList_Create(&c->objectList), 1);
    ASSERT_EQ(zuImageAlloc_Create(&map, W, H, IPL_DEPTH_8U, 1), 1);
    labels().setTo(0);
    mask().setTo(0);
  }
  void TearDown() override {
    zuImageAlloc_Release(&map);
    zuAllData_Release(&data);
  }
  cv::Mat labels() {
    const ZuImage* l = data->commonData->objectLabels;
    return cv::Mat(l->height, l->width, CV_16U, l->imageData, static_cast<size_t>(l->widthStep));
  }
  cv::Mat mask() { return cv::Mat(H, W, CV_8U, map->imageData, static_cast<size_t>(map->widthStep)); }
  // Adds the object and labels its whole box.
  void add(const zuObject& o) {
    ASSERT_EQ(zuObjectList_Add(data->commonData->objectList, &o), 1);
    labels()(cv::Rect(o.blob.box.x, o.blob.box.y, o.blob.box.width, o.blob.box.height))
        .setTo(o.id + 1);
  }
  // An object old enough to be decided: confirmed after its creation.
  static zuObject oldObject(int id, ZuRect box) {
    zuObject o = makeObject(id, box);
    o.creationTime = 1000;
    o.confirmTime = 1500;
    o.ageFrames = 50;
    o.sizeChangeTime = 1000;
    return o;
  }
  zuAllData* data = nullptr;
  ZuImage* map = nullptr;
};

TEST_F(StateMaskTest, EachCodeIsPaintedOnTheObjectPixels) {
  const ZuRect box{10, 8, 6, 5};
  const struct {
    const char* name;
    int mode;
    float duration;
    bool moved, sizeChanged, validated;
    int code;  // -1: nothing painted
  } cases[] = {
      {"still over the last frame", 1, 0.0f, false, false, false, 4},
      {"moved since the last frame", 1, 0.0f, true, false, false, 2},
      {"mode 0 still", 0, 0.0f, false, false, false, 4},
      {"undecided", 1, 1000.0f, false, true, false, 1},
      {"undecided and validated", 1, 1000.0f, false, true, true, 9},
      {"cell mode, moving, no cell image", 2, 0.0f, true, false, false, 5},
      {"cell mode, still keeps 4", 2, 0.0f, false, false, false, 4},
      {"mode above 2, moving: not painted", 3, 0.0f, true, false, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    data->inputData->bgLearnStationaryObjs = c.mode;
    zuObject o = oldObject(2, box);
    if (c.moved) o.prevBlob.box.x = box.x + 10;
    if (c.sizeChanged) o.sizeChangeTime = kNow - 10;
    o.validationPassed = c.validated ? 1 : 0;
    add(o);
    labels().at<uint16_t>(9, 12) = 0;  // a hole in the object
    mask()(cv::Rect(0, 0, W, 2)).setTo(1);  // motion cells
    ASSERT_EQ(zuObject_BuildStateMask(data, c.duration, 600000.0f, 1, map), 1);
    cv::Mat want(H, W, CV_8U, cv::Scalar(0));
    want(cv::Rect(0, 0, W, 2)).setTo(1);
    if (c.code >= 0) want(cv::Rect(box.x, box.y, box.width, box.height)).setTo(c.code);
    want.at<uint8_t>(9, 12) = 0;
    EXPECT_EQ(cv::norm(mask(), want, cv::NORM_INF), 0);
  }
}

TEST_F(StateMaskTest, YoungObjectsMarkTheirWindowAndPathBoxesWhereTheMaskIsZero) {
  zuObject young = makeObject(1, {20, 10, 4, 3});
  young.creationTime = kNow - 50;
  young.confirmTime = young.creationTime;
  young.ageFrames = 5;
  young.pathCount = 2;
  young.path[0].boxX = 2;
  young.path[0].boxY = 20;
  young.path[0].boxWidth = 3;
  young.path[0].boxHeight = 2;
  young.path[1].boxX = 30;
  young.path[1].boxY = 25;
  young.path[1].boxWidth = 20;  // reaches past the frame
  young.path[1].boxHeight = 20;
  add(young);
  // Old by age but with only two frames, never confirmed: still young.
  zuObject fewFrames = makeObject(4, {5, 3, 2, 2});
  fewFrames.creationTime = 1000;
  fewFrames.confirmTime = 1000;
  fewFrames.ageFrames = 2;
  add(fewFrames);
  mask()(cv::Rect(19, 9, 2, 1)).setTo(1);  // kept: not 0
  ASSERT_EQ(zuObject_BuildStateMask(data, 0.0f, 0.0f, 0, map), 1);
  cv::Mat want(H, W, CV_8U, cv::Scalar(0));
  want(cv::Rect(19, 9, 6, 5)).setTo(9);  // the box grown by one pixel
  want(cv::Rect(2, 20, 3, 2)).setTo(9);
  want(cv::Rect(30, 25, 10, 5)).setTo(9);
  want(cv::Rect(4, 2, 4, 4)).setTo(9);
  want(cv::Rect(19, 9, 2, 1)).setTo(1);
  EXPECT_EQ(cv::norm(mask(), want, cv::NORM_INF), 0);
}

TEST_F(StateMaskTest, BoxesPartlyOutsideTheFrameAreClipped) {
  zuObject o = oldObject(1, {35, 25, 100, 100});
  ASSERT_EQ(zuObjectList_Add(data->commonData->objectList, &o), 1);
  labels()(cv::Rect(35, 25, 5, 5)).setTo(2);
  zuObject before = oldObject(5, {-50, -50, 10, 10});
  ASSERT_EQ(zuObjectList_Add(data->commonData->objectList, &before), 1);
  ASSERT_EQ(zuObject_BuildStateMask(data, 0.0f, 0.0f, 0, map), 1);
  EXPECT_EQ(cv::countNonZero(mask() == 4), 25);
  EXPECT_EQ(cv::countNonZero(mask()), 25);
}

TEST_F(StateMaskTest, RefusalsLeaveTheMaskAsItIs) {
  add(oldObject(1, {2, 2, 5, 5}));
  mask().setTo(7);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(zuObject_BuildStateMask(data, -1.0f, 0.0f, 0, map), -1);
  EXPECT_EQ(zuObject_BuildStateMask(data, nan, 0.0f, 0, map), -1);
  EXPECT_EQ(zuObject_BuildStateMask(data, 100.0f, inf, 0, map), -1);
  EXPECT_EQ(zuObject_BuildStateMask(data, 100.0f, -5.0f, 0, map), -1);
  EXPECT_EQ(zuObject_BuildStateMask(nullptr, 100.0f, 0.0f, 0, map), -2);
  EXPECT_EQ(zuObject_BuildStateMask(data, 100.0f, 0.0f, 0, nullptr), -2);
  ZuImage* small = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&small, W - 1, H, IPL_DEPTH_8U, 1), 1);
  EXPECT_EQ(zuObject_BuildStateMask(data, 100.0f, 0.0f, 0, small), -1);
  zuImageAlloc_Release(&small);
  EXPECT_EQ(cv::countNonZero(mask() != 7), 0);
  // Without an object list nothing is painted.
  zuObjectList_Release(&data->commonData->objectList);
  ASSERT_EQ(zuObject_BuildStateMask(data, 0.0f, 0.0f, 0, map), 1);
  EXPECT_EQ(cv::countNonZero(mask() != 7), 0);
}

// A flat image of 100 with, when asked, a square of 200 at (12, 10) of side 8.
cv::Mat scene(bool square) {
  cv::Mat m(30, 40, CV_8U, cv::Scalar(100));
  if (square) m(cv::Rect(12, 10, 8, 8)).setTo(200);
  return m;
}

ZuImage* imageOf(const cv::Mat& m) {
  ZuImage* img = nullptr;
  EXPECT_EQ(zuImageAlloc_Create(&img, m.cols, m.rows, IPL_DEPTH_8U, 1), 1);
  m.copyTo(cv::Mat(m.rows, m.cols, CV_8U, img->imageData, static_cast<size_t>(img->widthStep)));
  return img;
}

TEST(EdgeVerdict, LeftWhenTheFrameHasTheEdgesRemovedWhenTheBackgroundHas) {
  const struct {
    const char* name;
    bool frameSquare, backgroundSquare, foreground;
    int sensitivity, result;
  } cases[] = {
      {"object left in front of the background", true, false, false, 80, 1},
      {"object removed from the background", false, true, false, 80, 2},
      {"no change: no contour", true, true, false, 80, 2},
      {"sensitivity 0: threshold 100 misses a difference of 100", true, false, false, 0, 2},
      {"sensitivity 150: threshold 0", true, false, false, 150, 1},
      {"the foreground mask supplies the region", true, false, true, 0, 1},
      {"foreground over an unchanged square: equal energies", true, true, true, 80, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat frame = scene(c.frameSquare), background = scene(c.backgroundSquare);
    cv::Mat fg(30, 40, CV_8U, cv::Scalar(0));
    if (c.foreground) fg(cv::Rect(12, 10, 8, 8)).setTo(255);
    // Gradients by OpenCV's Sobel, scaled to 8 bits.
    cv::Mat g[4];
    const cv::Mat* src[4] = {&frame, &frame, &background, &background};
    for (int k = 0; k < 4; ++k) {
      cv::Mat d;
      cv::Sobel(*src[k], d, CV_16S, k % 2 == 0 ? 1 : 0, k % 2 == 0 ? 0 : 1);
      cv::convertScaleAbs(d, g[k], 0.25);
    }
    ZuImage* imgs[7] = {imageOf(frame), imageOf(background), imageOf(fg), imageOf(g[0]),
                        imageOf(g[1]), imageOf(g[2]), imageOf(g[3])};
    int result = 0;
    ASSERT_EQ(zuObject_EdgeVerdict(imgs[0], imgs[1], c.foreground ? imgs[2] : nullptr, imgs[3],
                                   imgs[4], imgs[5], imgs[6], ZuRect{12, 10, 8, 8}, c.sensitivity,
                                   &result),
              1);
    EXPECT_EQ(result, c.result);
    // A box far outside the frame leaves nothing to test: removed.
    ASSERT_EQ(zuObject_EdgeVerdict(imgs[0], imgs[1], nullptr, imgs[3], imgs[4], imgs[5], imgs[6],
                                   ZuRect{500, 500, 8, 8}, c.sensitivity, &result),
              1);
    EXPECT_EQ(result, 2);
    for (ZuImage*& img : imgs) zuImageAlloc_Release(&img);
  }
}

TEST(EdgeVerdict, RefusesMissingAndMismatchedImages) {
  const cv::Mat a = scene(true);
  ZuImage* img = imageOf(a);
  ZuImage* small = imageOf(a(cv::Rect(0, 0, 39, 30)));
  ZuImage* wide = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&wide, 40, 30, IPL_DEPTH_16U, 1), 1);
  int result = 0;
  const ZuRect box{12, 10, 8, 8};
  EXPECT_EQ(zuObject_EdgeVerdict(nullptr, img, nullptr, img, img, img, img, box, 80, &result), -2);
  EXPECT_EQ(zuObject_EdgeVerdict(img, img, nullptr, img, img, img, nullptr, box, 80, &result), -2);
  EXPECT_EQ(zuObject_EdgeVerdict(img, img, nullptr, img, img, img, img, box, 80, nullptr), -2);
  EXPECT_EQ(zuObject_EdgeVerdict(img, small, nullptr, img, img, img, img, box, 80, &result), -1);
  EXPECT_EQ(zuObject_EdgeVerdict(img, img, small, img, img, img, img, box, 80, &result), -1);
  EXPECT_EQ(zuObject_EdgeVerdict(img, img, nullptr, wide, img, img, img, box, 80, &result), -1);
  zuImageAlloc_Release(&img);
  zuImageAlloc_Release(&small);
  zuImageAlloc_Release(&wide);
}

}  // namespace
