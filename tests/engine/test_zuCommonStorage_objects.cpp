// The per-frame storage's images of the tracked objects (footprint, half object mask, object
// history), the object states in the region mask and the moving-object boxes of the texture
// difference mask, with objects put into the object list by hand.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <limits>
#include <vector>

#include "ObjectDetection/zuObject.h"
#include "storage_fixture.h"

namespace {

zuObject makeObject(int id, ZuRect box, uint32_t flags = kZuObjectConfirmed) {
  zuObject o;
  std::memset(&o, 0, sizeof(o));
  o.id = id;
  o.flags = flags;
  o.blob.box = box;
  o.linkedId = -1;
  o.occlusionCount = 1;  // merged: no doubled shift unless a case asks for it
  return o;
}

class ObjectImages : public ::testing::Test {
 protected:
  StorageInstance inst;
  int W = 160, H = 120;

  void start(int w, int h) {
    W = w;
    H = h;
    inst.setUp(1, W, H, W, H, 1.0f);
    zuCommonData* c = inst.data->commonData;
    ASSERT_EQ(zuImageAlloc_Create(&c->work8U1, W, H, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&c->objectLabels, W, H, IPL_DEPTH_16U, 1), 1);
    ASSERT_EQ(zuObjectList_Create(&c->objectList), 1);
  }
  void TearDown() override { inst.tearDown(); }
  zuCommonData* common() { return inst.data->commonData; }
  zuCommonStorageExt* ext() { return inst.storage->ext; }
  cv::Mat labels() { return view(common()->objectLabels); }
  // Puts the object into the list and its label over its whole box (clipped).
  void add(const zuObject& o) {
    ASSERT_EQ(zuObjectList_Add(common()->objectList, &o), 1);
    const cv::Rect r = cv::Rect(o.blob.box.x, o.blob.box.y, o.blob.box.width, o.blob.box.height) & cv::Rect(0, 0, W, H);
    labels()(r).setTo(o.id + 1);
  }
  void clearObjects() {
    ASSERT_EQ(zuObjectList_RemoveAll(common()->objectList), 1);
    labels().setTo(0);
  }
  void clock(uint32_t prev, uint32_t now) {
    common()->clock.prevNowMs = prev;
    common()->clock.nowMs = now;
  }
  cv::Mat footprint() {
    ext()->objectFootprintValid = 0;  // what the foreground manager's learn step does
    ZuImage* img = nullptr;
    EXPECT_EQ(zuCommonStorage_GetObjectFootprintImage(inst.data, &img), 1);
    return img ? view(img) : cv::Mat();
  }
  cv::Mat halfMask() {
    ext()->halfObjectMaskValid = 0;  // frame start
    ZuImage* img = nullptr;
    EXPECT_EQ(zuCommonStorage_GetHalfObjectMask(inst.data, &img), 1);
    return img ? view(img) : cv::Mat();
  }
  cv::Mat history(uint32_t now) {
    common()->clock.nowMs = now;
    EXPECT_EQ(zuCommonStorage_UpdateObjectHistory(inst.data), 1);
    ZuImage* img = nullptr;
    EXPECT_EQ(zuCommonStorage_GetObjectHistoryImage(inst.data, &img), 1);
    return img ? view(img) : cv::Mat();
  }
};

TEST_F(ObjectImages, FootprintAgesWhileCoveredAndRestartsAfterAGap) {
  start(160, 120);
  clock(960, 1000);
  const zuObject o = makeObject(1, {20, 30, 6, 4});
  add(o);
  const cv::Rect box(20, 30, 6, 4);
  cv::Mat f = footprint();
  f.at<uint8_t>(100, 100) = 2;  // a lone old pixel: ages to 1 and stays there
  f.at<uint8_t>(100, 101) = 1;
  // Covered in frames 1 and 2, not in 3, again in 4.
  const struct {
    bool covered;
    int inside;
  } frames[] = {{true, 254}, {false, 0x40 | 61}, {true, 191}, {true, 0xC0 | 62}};
  EXPECT_EQ(cv::countNonZero(f(box) != 191), 0) << "newly covered: age 63 and bit 7";
  EXPECT_EQ(cv::countNonZero(f), 6 * 4 + 2);
  for (const auto& fr : frames) {
    if (!fr.covered) clearObjects();
    if (fr.covered && cv::countNonZero(labels()) == 0) add(o);
    f = footprint();
    EXPECT_EQ(cv::countNonZero(f(box) != fr.inside), 0) << fr.inside;
  }
  EXPECT_EQ(f.at<uint8_t>(100, 100), 1);
  EXPECT_EQ(f.at<uint8_t>(100, 101), 1);
  // Once per frame: a second request does not age again.
  ZuImage* img = nullptr;
  ASSERT_EQ(zuCommonStorage_GetObjectFootprintImage(inst.data, &img), 1);
  EXPECT_EQ(view(img).at<uint8_t>(31, 21), 0xC0 | 62);
}

TEST_F(ObjectImages, FootprintMarksThePixelAheadByTheVelocity) {
  start(160, 120);
  const struct {
    float vx, vy;
    int occlusion;
    uint32_t created, merged;  // engine times; now is 10000, the frame step 40 ms
    uint32_t flags;
    int sx, sy;  // expected shift; INT_MIN: not marked at all
  } cases[] = {
      {0.1f, 0.0f, 1, 0, 0, kZuObjectConfirmed, 4, 0},
      {0.1f, 0.0f, 0, 0, 0, kZuObjectConfirmed, 8, 0},           // free object: doubled
      {0.1f, 0.0f, 0, 9501, 0, kZuObjectConfirmed, 4, 0},        // created 499 ms ago
      {0.1f, 0.0f, 0, 0, 9501, kZuObjectConfirmed, 4, 0},        // merged 499 ms ago
      {-0.05f, 0.1f, 1, 0, 0, kZuObjectConfirmed, -2, 4},
      {0.0f, 0.0f, 1, 0, 0, kZuObjectConfirmed | kZuObjectNestedMember, INT32_MIN, 0},
      {0.0f, 0.0f, 1, 0, 0, 0, INT32_MIN, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vx << " " << c.vy << " " << c.occlusion << " "
                                    << c.created << " " << c.merged);
    clearObjects();
    footprint().setTo(0);
    zuObject o = makeObject(3, {50, 60, 3, 2}, c.flags);
    o.velocityX = c.vx;
    o.velocityY = c.vy;
    o.occlusionCount = c.occlusion;
    o.creationTime = c.created;
    o.lastMergedMs = c.merged;
    add(o);
    clock(9960, 10000);
    const cv::Mat f = footprint();
    cv::Mat want(H, W, CV_8U, cv::Scalar(0));
    if (c.sx != INT32_MIN) {
      want(cv::Rect(50, 60, 3, 2)).setTo(191);
      want(cv::Rect(50 + c.sx, 60 + c.sy, 3, 2)).setTo(191);
    }
    EXPECT_EQ(maxDiff(f, want), 0);
  }
  // A shift past the frame lands on the border.
  clearObjects();
  footprint().setTo(0);
  zuObject fast = makeObject(4, {150, 10, 2, 1});
  fast.velocityX = 10.0f;
  fast.velocityY = -std::numeric_limits<float>::infinity();  // not finite: no shift that way
  add(fast);
  const cv::Mat f = footprint();
  EXPECT_EQ(f.at<uint8_t>(10, 159), 191);
  EXPECT_EQ(cv::countNonZero(f), 3);
}

TEST_F(ObjectImages, HalfMaskSamplesEveryOtherPixelAndDecays) {
  start(160, 120);
  add(makeObject(1, {10, 20, 4, 3}));
  add(makeObject(2, {60, 60, 4, 4}, kZuObjectConfirmed | kZuObjectNestedMember));  // not taken
  cv::Mat m = halfMask();
  ASSERT_EQ(m.cols, 80);
  ASSERT_EQ(m.rows, 60);
  // Grown box columns 9..14 and rows 19..23 sampled from (9, 19): labelled are (11, 21) and
  // (13, 21), halved (5, 10) and (6, 10).
  cv::Mat want(60, 80, CV_8U, cv::Scalar(0));
  want.at<uint8_t>(10, 5) = want.at<uint8_t>(10, 6) = 255;
  EXPECT_EQ(maxDiff(m, want), 0);
  clearObjects();
  for (int frame = 1; frame <= 3; ++frame) m = halfMask();
  want.setTo(0);
  want.at<uint8_t>(10, 5) = want.at<uint8_t>(10, 6) = 252;
  EXPECT_EQ(maxDiff(m, want), 0);
}

TEST_F(ObjectImages, HalfMaskClipsToTheHalfImageOfAnOddFrame) {
  start(161, 121);
  add(makeObject(1, {159, 119, 2, 2}));  // sampled pixel (160, 120) halves to (80, 60)
  add(makeObject(2, {-3, -3, 5, 5}));    // a box starting outside the frame
  const cv::Mat m = halfMask();
  ASSERT_EQ(m.cols, 80);
  ASSERT_EQ(m.rows, 60);
  EXPECT_EQ(m.at<uint8_t>(59, 79), 255);
  EXPECT_EQ(m.at<uint8_t>(0, 0), 255);
  EXPECT_EQ(cv::countNonZero(m), 2);
}

TEST_F(ObjectImages, HistoryLosesOneLevelPer11Ms) {
  start(160, 120);
  zuObject o = makeObject(1, {30, 30, 10, 10}, 0);  // any flags
  o.lastSeenTime = 1000;
  o.lastLostMs = 0;
  add(o);
  cv::Mat h = history(1000);  // first update: the decay clock starts
  EXPECT_EQ(cv::countNonZero(h == 255), 100);
  EXPECT_EQ(cv::countNonZero(h), 100);
  // The object is lost from now on.
  clearObjects();
  o.lastLostMs = 1001;
  add(o);
  const struct {
    uint32_t now;
    int value;
  } steps[] = {{1010, 255}, {1012, 254}, {1022, 253}, {2100, 155}, {3794, 1}, {3805, 0}};
  for (const auto& s : steps) {
    h = history(s.now);
    EXPECT_EQ(h.at<uint8_t>(35, 35), s.value) << s.now;
  }
  // Seen after lost across the wrap of the engine clock.
  clearObjects();
  o.lastLostMs = 0xFFFFFFF0u;
  o.lastSeenTime = 4;
  add(o);
  h = history(3810);
  EXPECT_EQ(h.at<uint8_t>(35, 35), 255);
  EXPECT_EQ(h.at<uint8_t>(29, 29), 0) << "only the object's own pixels";
}

TEST_F(ObjectImages, FrameEndUpdatesTheHistory) {
  start(160, 120);
  zuObject o = makeObject(1, {0, 0, 5, 5});
  o.lastSeenTime = 1;
  add(o);
  common()->clock.nowMs = 500;
  inst.startFrame();
  ASSERT_EQ(zuCommonStorage_FrameEnd(inst.data), 1);
  ZuImage* img = nullptr;
  ASSERT_EQ(zuCommonStorage_GetObjectHistoryImage(inst.data, &img), 1);
  EXPECT_EQ(cv::countNonZero(view(img) == 255), 25);
  EXPECT_EQ(zuCommonStorage_UpdateObjectHistory(nullptr), -2);
  EXPECT_EQ(zuCommonStorage_GetObjectHistoryImage(inst.data, nullptr), -2);
}

TEST_F(ObjectImages, RegionMaskCarriesTheObjectStates) {
  start(160, 120);
  inst.data->inputData->objDoubtMsec = 150;
  inst.data->inputData->prop206 = 0;
  const cv::Mat flat(H, W, CV_8U, cv::Scalar(0));
  // Two quiet frames give the motion history its first update.
  for (uint32_t t : {1000u, 1010u}) {
    common()->clock.nowMs = t;
    flat.copyTo(inst.planes[0]);
    inst.startFrame();
    ASSERT_EQ(zuCommonStorage_FrameEnd(inst.data), 1);
  }
  common()->clock.nowMs = 1030;
  inst.startFrame();
  // Young: never confirmed and two frames old. Still and moving: confirmed after creation; the
  // moving one's path crosses more than a quarter of its box within the duration.
  zuObject young = makeObject(1, {10, 10, 8, 8});
  young.creationTime = 1000;
  young.confirmTime = 1000;
  zuObject still = makeObject(2, {100, 80, 6, 6});
  still.confirmTime = 1;
  still.prevBlob = still.blob;
  zuObject moving = makeObject(3, {60, 20, 10, 10});
  moving.confirmTime = 1;
  moving.pathCount = 2;
  moving.path[0].x = 60;
  moving.path[0].time = 1025;
  moving.path[1].x = 70;
  moving.path[1].time = 1028;
  add(young);
  add(still);
  add(moving);
  for (int duration : {100, 10}) {
    for (int flag : {0, 1}) {
      SCOPED_TRACE(duration * 10 + flag);
      ext()->regionMaskValid = 0;
      ZuImage* region = nullptr;
      ASSERT_EQ(zuCommonStorage_GetMotionRegionMask(inst.data, &region, duration, flag), 1);
      cv::Mat want(H, W, CV_8U, cv::Scalar(0));  // no motion cells in a quiet scene
      want(cv::Rect(9, 9, 10, 10)).setTo(9);     // the young box grown by one pixel
      want(cv::Rect(100, 80, 6, 6)).setTo(4);
      want(cv::Rect(60, 20, 10, 10)).setTo(2);
      EXPECT_EQ(maxDiff(view(region), want), 0);
    }
  }
  ASSERT_EQ(zuCommonStorage_FrameEnd(inst.data), 1);
}

TEST_F(ObjectImages, MovingObjectBoxes) {
  start(160, 120);
  ZuImage* mask = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&mask, W, H, IPL_DEPTH_8U, 1), 1);
  const struct {
    uint32_t flags;
    int pathCount, endX, endY;
    ZuRect box;
    cv::Rect drawn;  // empty: nothing
  } cases[] = {
      // Grown by max(160 / 10, 30) / 10 = 3 and max(120 / 10, 20) / 10 = 2, corners included.
      {kZuObjectConfirmed, 5, 51, 0, {40, 50, 30, 20}, cv::Rect(37, 48, 37, 25)},
      {kZuObjectConfirmed | kZuObjectNestedMember, 2, 37, 37, {40, 50, 30, 20},
       cv::Rect(37, 48, 37, 25)},
      {kZuObjectConfirmed, 5, 50, 0, {40, 50, 30, 20}, cv::Rect()},  // 50 is not more than 50
      {kZuObjectConfirmed, 5, 35, 35, {40, 50, 30, 20}, cv::Rect()},  // trunc(49.5)
      {0, 5, 100, 0, {40, 50, 30, 20}, cv::Rect()},                   // not confirmed
      {kZuObjectConfirmed, 1, 100, 0, {40, 50, 30, 20}, cv::Rect()},  // one path point
      // Small box: the cell size gives the margin (16 / 10 = 1, 12 / 10 = 1); clipped.
      {kZuObjectConfirmed, 30, 0, 80, {150, 110, 8, 8}, cv::Rect(149, 109, 11, 11)},
      {kZuObjectConfirmed, 99, 0, 80, {-20, -20, 10, 10}, cv::Rect()},  // ends left of the frame
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pathCount << " " << c.endX << " " << c.endY);
    clearObjects();
    zuObject o = makeObject(1, c.box, c.flags);
    o.pathCount = c.pathCount;
    o.path[0].x = o.path[0].y = 0;
    const int last = std::min(c.pathCount, static_cast<int>(kZuObjectPathLength)) - 1;
    if (last > 0) o.path[last].x = c.endX, o.path[last].y = c.endY;
    ASSERT_EQ(zuObjectList_Add(common()->objectList, &o), 1);
    view(mask).setTo(0);
    ASSERT_EQ(zuCommonStorage_DrawMovingObjectBoxes(inst.data, mask, 10), 1);
    cv::Mat want(H, W, CV_8U, cv::Scalar(0));
    if (!c.drawn.empty()) want(c.drawn).setTo(255);
    EXPECT_EQ(maxDiff(view(mask), want), 0);
  }
  EXPECT_EQ(zuCommonStorage_DrawMovingObjectBoxes(inst.data, mask, 0), -1);
  EXPECT_EQ(zuCommonStorage_DrawMovingObjectBoxes(inst.data, nullptr, 10), -2);
  zuImageAlloc_Release(&mask);

  // In the texture difference mask the box is changed texture: smoothing and the mask threshold
  // keep it but its four corners.
  inst.data->inputData->prop206 = 0;
  inst.startFrame();
  zuCommonStorage* s = inst.storage;
  for (ZuImage** g : {&s->gradX8, &s->gradY8, &s->bgGradX8, &s->bgGradY8}) {
    if (*g) zuImageAlloc_Release(g);
    ASSERT_EQ(zuImageAlloc_Create(g, W, H, IPL_DEPTH_8S, 1), 1);
  }
  s->gradX8Valid = s->gradY8Valid = s->bgGradX8Valid = s->bgGradY8Valid = 1;
  clearObjects();
  zuObject o = makeObject(1, {40, 50, 30, 20});
  o.pathCount = 2;
  o.path[1].x = 60, o.path[1].y = 0;
  ASSERT_EQ(zuObjectList_Add(common()->objectList, &o), 1);
  ZuImage* diff = nullptr;
  ASSERT_EQ(zuCommonStorage_GetTextureDifferenceMask(inst.data, &diff), 1);
  EXPECT_EQ(cv::countNonZero(view(diff)), 37 * 25 - 4);
  EXPECT_EQ(cv::countNonZero(view(diff)(cv::Rect(37, 48, 37, 25))), 37 * 25 - 4);
  // A cell size above 100 has no cells.
  s->ext->differenceMaskValid = 0;
  inst.data->inputData->blockWords[1] = 101;
  EXPECT_EQ(zuCommonStorage_GetTextureDifferenceMask(inst.data, &diff), -1);
}

}  // namespace
