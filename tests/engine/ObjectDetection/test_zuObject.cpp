// The object record's services: nested ids, the mass centroid over the object label image, the
// motion state and the state mask painted over a region mask.
#include "ObjectDetection/zuObject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <opencv2/core.hpp>
#include <vector>

#include "zuAllData.h"
#include "zuImageAlloc.h"

namespace {

zuObject makeObject(int id, ZuRect box) {
  zuObject o;
  std::memset(&o, 0, sizeof(o));
  o.id = id;
  o.blob.box = box;
  o.linkedId = -1;
  return o;
}

// An instance data block of W x H with an object label image and an empty object list.
class ObjectTest : public ::testing::Test {
 protected:
  static constexpr int W = 40, H = 30;
  void SetUp() override {
    ASSERT_EQ(zuAllData_Create(&data), 1);
    zuCommonData* c = data->commonData;
    c->internalWidth = W;
    c->internalHeight = H;
    ASSERT_EQ(zuImageAlloc_Create(&c->objectLabels, W, H, IPL_DEPTH_16U, 1), 1);
    ASSERT_EQ(zuObjectList_Create(&c->objectList), 1);
  }
  void TearDown() override { EXPECT_EQ(zuAllData_Release(&data), 1); }
  cv::Mat labels() {
    const ZuImage* l = data->commonData->objectLabels;
    return cv::Mat(l->height, l->width, CV_16U, l->imageData, static_cast<size_t>(l->widthStep));
  }
  void add(const zuObject& o) { ASSERT_EQ(zuObjectList_Add(data->commonData->objectList, &o), 1); }
  zuAllData* data = nullptr;
};

TEST_F(ObjectTest, ContainsIdLooksIntoNestedObjects) {
  zuObject group = makeObject(7, {0, 0, 4, 4});
  ASSERT_EQ(zuObjectList_Create(&group.members), 1);
  for (int id : {11, 12}) {
    const zuObject member = makeObject(id, {0, 0, 2, 2});
    ASSERT_EQ(zuObjectList_Add(group.members, &member), 1);
  }
  const zuObject single = makeObject(3, {0, 0, 2, 2});
  const struct {
    const zuObject* object;
    int id, found;
  } cases[] = {{&group, 7, 1}, {&group, 12, 1}, {&group, 3, 0}, {&single, 3, 1}, {&single, 11, 0}};
  for (const auto& c : cases) {
    int found = -1;
    ASSERT_EQ(zuObject_ContainsId(c.object, c.id, &found), 1);
    EXPECT_EQ(found, c.found) << "id " << c.id;
  }
  int found = 0;
  EXPECT_EQ(zuObject_ContainsId(nullptr, 1, &found), -2);
  EXPECT_EQ(zuObject_ContainsId(&single, 1, nullptr), -2);
  zuObjectList_Release(&group.members);
}

TEST_F(ObjectTest, MassCentroidOfTheLabelledPixelsInsideTheBox) {
  cv::Mat l = labels();
  l(cv::Rect(5, 6, 7, 3)).setTo(5);    // object 4
  l.at<uint16_t>(20, 30) = 5;          // outside its box: not counted
  l(cv::Rect(6, 7, 2, 1)).setTo(9);    // another object inside the box
  const zuObject o = makeObject(4, {4, 4, 12, 8});
  // Reference: the integer mean of the coordinates of the label pixels inside the box.
  std::vector<cv::Point> points;
  cv::findNonZero(l(cv::Rect(4, 4, 12, 8)) == 5, points);
  ASSERT_FALSE(points.empty());
  int64_t sx = 0, sy = 0;
  for (const cv::Point& p : points) {
    sx += p.x + 4;
    sy += p.y + 4;
  }
  ZuPoint c{-1, -1};
  ASSERT_EQ(zuObject_GetMassCentroid(&o, data, &c), 1);
  EXPECT_EQ(c.x, sx / static_cast<int64_t>(points.size()));
  EXPECT_EQ(c.y, sy / static_cast<int64_t>(points.size()));
  // No pixel of its own: (0, 0).
  const zuObject empty = makeObject(20, {0, 0, 10, 10});
  ASSERT_EQ(zuObject_GetMassCentroid(&empty, data, &c), 1);
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.y, 0);
  EXPECT_EQ(zuObject_GetMassCentroid(&o, nullptr, &c), -2);
}

TEST(ObjectState, YoungStationaryAndMoving) {
  const struct {
    uint32_t creation, now;
    float vx, vy, duration;
    int flag, state;
  } cases[] = {
      {1000, 1099, 0.5f, 0.0f, 100.0f, 0, kZuObjectStateYoung},
      {1000, 1099, 0.0f, 0.0f, 100.0f, 1, kZuObjectStateYoungFlagged},
      {1000, 1100, 0.0f, 0.0f, 100.0f, 0, kZuObjectStateStationary},
      {1000, 1100, 0.0f, -0.01f, 100.0f, 1, kZuObjectStateMoving},
      {1000, 5000, 0.2f, 0.0f, 0.0f, 0, kZuObjectStateMoving},
      {0xFFFFFFF0u, 20, 0.2f, 0.0f, 100.0f, 0, kZuObjectStateYoung},  // 36 ms across the wrap
  };
  for (const auto& c : cases) {
    zuObject o = makeObject(1, {0, 0, 1, 1});
    o.creationTime = c.creation;
    o.velocityX = c.vx;
    o.velocityY = c.vy;
    EXPECT_EQ(zuObject_GetMotionState(&o, c.now, c.duration, 600000.0f, c.flag), c.state)
        << c.creation << " " << c.now;
  }
}

TEST_F(ObjectTest, StateMaskPaintsTheLabelledPixelsOfEveryObject) {
  cv::Mat l = labels();
  data->commonData->clock.nowMs = 10000;
  zuObject young = makeObject(1, {2, 2, 6, 5});
  young.creationTime = 9950;
  zuObject still = makeObject(2, {20, 3, 5, 5});
  still.creationTime = 1000;
  zuObject moving = makeObject(3, {10, 15, 8, 8});
  moving.creationTime = 1000;
  moving.velocityX = 0.05f;
  for (const zuObject* o : {&young, &still, &moving}) {
    add(*o);
    l(cv::Rect(o->blob.box.x, o->blob.box.y, o->blob.box.width, o->blob.box.height)).setTo(o->id + 1);
  }
  l.at<uint16_t>(0, 0) = 3;     // object 2's label outside its box stays unpainted
  l.at<uint16_t>(16, 11) = 0;   // a hole in object 3
  ZuImage* map = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&map, W, H, IPL_DEPTH_8U, 1), 1);
  cv::Mat m(H, W, CV_8U, map->imageData, static_cast<size_t>(map->widthStep));
  for (int flag : {0, 1}) {
    SCOPED_TRACE(flag);
    m.setTo(0);
    m(cv::Rect(0, 0, W, 2)).setTo(1);  // motion cells
    ASSERT_EQ(zuObject_BuildStateMask(data, 100.0f, 600000.0f, flag, map), 1);
    cv::Mat want(H, W, CV_8U, cv::Scalar(0));
    want(cv::Rect(0, 0, W, 2)).setTo(1);
    want(cv::Rect(2, 2, 6, 5)).setTo(flag ? 9 : 1);
    want(cv::Rect(20, 3, 5, 5)).setTo(4);
    want(cv::Rect(10, 15, 8, 8)).setTo(2);
    want.at<uint8_t>(16, 11) = 0;
    EXPECT_EQ(cv::norm(m, want, cv::NORM_INF), 0);
  }
  // Refusals leave the map as it is.
  const cv::Mat before = m.clone();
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
  EXPECT_EQ(cv::norm(m, before, cv::NORM_INF), 0);
  // Without an object list nothing is painted.
  zuObjectList_Release(&data->commonData->objectList);
  m.setTo(1);
  ASSERT_EQ(zuObject_BuildStateMask(data, 100.0f, 0.0f, 0, map), 1);
  EXPECT_EQ(cv::countNonZero(m != 1), 0);
  zuImageAlloc_Release(&map);
}

TEST_F(ObjectTest, BoxesPartlyOutsideTheFrameAreClipped) {
  cv::Mat l = labels();
  l(cv::Rect(35, 25, 5, 5)).setTo(2);
  zuObject o = makeObject(1, {35, 25, 100, 100});
  o.creationTime = 0;
  data->commonData->clock.nowMs = 1000;
  add(o);
  zuObject before = makeObject(5, {-50, -50, 10, 10});
  add(before);
  ZuImage* map = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&map, W, H, IPL_DEPTH_8U, 1), 1);
  ASSERT_EQ(zuObject_BuildStateMask(data, 0.0f, 0.0f, 0, map), 1);
  cv::Mat m(H, W, CV_8U, map->imageData, static_cast<size_t>(map->widthStep));
  EXPECT_EQ(cv::countNonZero(m == 4), 25);
  EXPECT_EQ(cv::countNonZero(m), 25);
  zuImageAlloc_Release(&map);
}

}  // namespace
