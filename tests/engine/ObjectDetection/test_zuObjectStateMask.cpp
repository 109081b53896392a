// The object state mask: the codes painted for hand-built objects over a region mask, the cell
// still-time map over frames with the ghost and change-mask overrides and the stationary-object
// image; the left/removed verdict on synthetic edge images and the left/removed marks over frames.
#include "ObjectDetection/zuObjectStateMask.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "../storage_fixture.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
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
    data->inputData->blockWords[1] = 10;  // motion cell size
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
  // A motion cell size below 1 is refused while cell times are kept, accepted in mode 0.
  data->inputData->blockWords[1] = 0;
  data->inputData->bgLearnStationaryObjs = 1;
  EXPECT_EQ(zuObject_BuildStateMask(data, 100.0f, 0.0f, 0, map), -1);
  EXPECT_EQ(cv::countNonZero(mask() != 7), 0);
  data->inputData->bgLearnStationaryObjs = 0;
  EXPECT_EQ(zuObject_BuildStateMask(data, 100.0f, 0.0f, 0, map), 1);
  data->inputData->blockWords[1] = 10;
  mask().setTo(7);
  // Without an object list nothing is painted.
  zuObjectList_Release(&data->commonData->objectList);
  ASSERT_EQ(zuObject_BuildStateMask(data, 0.0f, 0.0f, 0, map), 1);
  EXPECT_EQ(cv::countNonZero(mask() != 7), 0);
}

// An instance with the per-frame storage at 100 x 100 (10 x 10 motion cells of 10 pixels): an
// object standing still since 10 s ago, frames driven by hand and the change-recency counters
// written after each frame start (0: not changed for 655 s).
class CellTimeTest : public ::testing::Test {
 protected:
  static constexpr int W = 100, H = 100;
  StorageInstance inst;
  ZuImage* map = nullptr;
  void SetUp() override {
    inst.setUp(1, W, H, W, H, 1.0f);
    zuCommonData* c = inst.data->commonData;
    ASSERT_EQ(zuImageAlloc_Create(&c->work8U1, W, H, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&c->objectLabels, W, H, IPL_DEPTH_16U, 1), 1);
    ASSERT_EQ(zuObjectList_Create(&c->objectList), 1);
    ASSERT_EQ(zuImageAlloc_Create(&map, W, H, IPL_DEPTH_8U, 1), 1);
    view(c->objectLabels).setTo(0);
    zuInputData* s = inst.data->inputData;
    s->objDoubtMsec = 150;
    s->blockWords[1] = 10;
    s->bgLearnStationaryObjs = 1;
    s->prop226 = 0;
    s->bgGhostObjSuppressionEnabled = 0;
    s->bgGhostObjSuppressionTime = 5000;
    for (uint32_t t : {20000u, 20010u}) {  // the motion history's first update
      begin(t);
      end();
    }
    ASSERT_NE(inst.storage->changeRecency, nullptr);
  }
  void TearDown() override {
    zuImageAlloc_Release(&map);
    inst.tearDown();
  }
  void begin(uint32_t now) {
    inst.data->commonData->clock.nowMs = now;
    inst.startFrame();
    if (inst.storage->changeRecency) view(inst.storage->changeRecency).setTo(0);
    view(map).setTo(0);
  }
  void end() { ASSERT_EQ(zuCommonStorage_FrameEnd(inst.data), 1); }
  // Still since creation at 10000, confirmed, its size changed just now (so its own stationary
  // state is undecided for any duration); its box labelled.
  void addStill(int id, ZuRect box) {
    zuObject o = makeObject(id, box);
    o.creationTime = 10000;
    o.confirmTime = 10500;
    o.ageFrames = 100;
    o.sizeChangeTime = inst.data->commonData->clock.nowMs;
    o.blob.centroidX = box.x + box.width / 2.0f;
    o.blob.centroidY = box.y + box.height / 2.0f;
    o.entryBlob = o.blob;
    o.prevPixelCount = box.width * box.height;
    ASSERT_EQ(zuObjectList_Add(inst.data->commonData->objectList, &o), 1);
    view(inst.data->commonData->objectLabels)(cv::Rect(box.x, box.y, box.width, box.height))
        .setTo(id + 1);
  }
  zuObject* object(int i) {
    zuObject* o = nullptr;
    EXPECT_EQ(zuObjectList_GetAt(inst.data->commonData->objectList, i, &o), 1);
    return o;
  }
  // {accumulated ms, stamp} of cell (row, col).
  std::pair<uint32_t, uint32_t> cell(int row, int col) {
    const ZuImage* cells = inst.data->commonData->cellTimes.cells;
    const uint32_t* v = reinterpret_cast<const uint32_t*>(cells->imageData + row * cells->widthStep) +
                        3 * col;
    return {v[0], v[1]};
  }
  int code(int x, int y) { return view(map).at<uint8_t>(y, x); }
  int build(float duration) { return zuObject_BuildStateMask(inst.data, duration, 0.0f, 0, map); }
};

TEST_F(CellTimeTest, StillCellsAccumulateTimeOverFrames) {
  begin(20100);
  addStill(0, {20, 20, 20, 20});  // window 19..41: cells 2 and 3 in both directions
  // Cell (3, 3): its top-left pixel changed 0 ms ago, so it does not count.
  view(inst.storage->changeRecency).at<uint16_t>(30, 30) = 65535;
  ASSERT_EQ(build(10250.0f), 1);
  const zuMotionCellTimes& t = inst.data->commonData->cellTimes;
  ASSERT_NE(t.cells, nullptr);
  EXPECT_EQ(t.cells->width, 10);
  EXPECT_FLOAT_EQ(t.cellWidth, 10.0f);
  // A first count starts at the stationary duration (100 ms after creation at 10000).
  EXPECT_EQ(cell(2, 2), std::make_pair(10100u, 20100u));
  EXPECT_EQ(cell(2, 3), std::make_pair(10100u, 20100u));
  EXPECT_EQ(cell(3, 3), std::make_pair(0u, 0u));
  EXPECT_EQ(cell(4, 4), std::make_pair(0u, 0u));
  EXPECT_EQ(code(25, 25), 1);  // S = 10100 below the limit: the object's own (undecided) state
  end();

  begin(20300);
  view(inst.storage->changeRecency).at<uint16_t>(30, 30) = 65535;
  object(0)->sizeChangeTime = 20300;
  ASSERT_EQ(build(10250.0f), 1);
  EXPECT_EQ(cell(2, 2), std::make_pair(10300u, 20300u));  // grown by the 200 ms since the last build
  EXPECT_EQ(code(25, 25), 4);                             // S = 10300 reaches the limit
  end();

  // A second still object: both objects' cells grow by the same step in one build.
  begin(20400);
  addStill(1, {60, 60, 10, 10});  // window 59..71: cell (6, 6) only
  ASSERT_EQ(build(50000.0f), 1);
  EXPECT_EQ(cell(6, 6), std::make_pair(10400u, 20400u));
  end();
  begin(20500);
  ASSERT_EQ(build(50000.0f), 1);
  EXPECT_EQ(cell(2, 2).first, 10500u);
  EXPECT_EQ(cell(6, 6).first, 10500u);
  EXPECT_EQ(cell(3, 3).first, 10500u);  // first counted at 20400, at the duration then
  end();

  // Objects gone: the cells keep their times for 20 s, then restart.
  ASSERT_EQ(zuObjectList_RemoveAll(inst.data->commonData->objectList), 1);
  begin(40500);
  ASSERT_EQ(build(50000.0f), 1);
  EXPECT_EQ(cell(2, 2).first, 10500u);
  end();
  begin(40501);
  ASSERT_EQ(build(50000.0f), 1);
  EXPECT_EQ(cell(2, 2), std::make_pair(0u, 0u));
  EXPECT_EQ(cell(6, 6), std::make_pair(0u, 0u));
  end();

  // A new motion cell size makes a new, empty map.
  begin(40600);
  inst.data->inputData->blockWords[1] = 20;
  addStill(0, {20, 20, 20, 20});
  ASSERT_EQ(build(50000.0f), 1);
  EXPECT_EQ(t.cells->width, 5);
  EXPECT_FLOAT_EQ(t.cellHeight, 20.0f);
  EXPECT_EQ(cell(1, 1), std::make_pair(30600u, 40600u));  // window 19..41: cell 1 only
  EXPECT_EQ(cell(2, 2), std::make_pair(0u, 0u));
  end();
}

TEST_F(CellTimeTest, ModeZeroAndShortStillnessKeepNoCellTimes) {
  begin(20100);
  addStill(0, {20, 20, 20, 20});
  inst.data->inputData->bgLearnStationaryObjs = 0;
  ASSERT_EQ(build(100.0f), 1);
  EXPECT_EQ(inst.data->commonData->cellTimes.cells, nullptr);
  inst.data->inputData->bgLearnStationaryObjs = 1;
  object(0)->creationTime = 20100 - 2999;  // still for less than 3 s: no cell counts
  ASSERT_EQ(build(100.0f), 1);
  EXPECT_EQ(cell(2, 2), std::make_pair(0u, 0u));
  end();
}

TEST_F(CellTimeTest, GhostAndChangeMaskOverridesAndTheStationaryObjectImage) {
  const struct {
    const char* name;
    bool ghost, nearEntry, motionInBox;
    int changed;  // object pixels on the change mask (the box holds 400)
    int code;
    bool stationaryImage;
  } cases[] = {
      {"no override: undecided", false, true, false, 0, 1, false},
      {"ghost near its entry without motion: still", true, true, false, 0, 4, false},
      {"ghost check with motion in the box", true, true, true, 0, 1, false},
      {"ghost check away from the entry point", true, false, false, 0, 1, false},
      {"41 changed pixels: moving, marked stationary", false, true, false, 41, 2, true},
      {"40 changed pixels: not more than a tenth", false, true, false, 40, 1, false},
      {"the change mask wins over the ghost check", true, true, false, 41, 2, true},
  };
  uint32_t now = 21000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(zuObjectList_RemoveAll(inst.data->commonData->objectList), 1);
    begin(now);
    addStill(0, {20, 20, 20, 20});
    if (!c.nearEntry) object(0)->entryBlob.centroidX += 20.0f;  // 400 > 2 x (800 / 16)
    inst.data->inputData->bgGhostObjSuppressionEnabled = c.ghost ? 1 : 0;
    inst.data->inputData->prop226 = c.changed > 0 ? 1 : 0;
    // Motion inside the box that misses the cells' top-left pixels.
    if (c.motionInBox) view(inst.storage->changeRecency)(cv::Rect(22, 22, 6, 6)).setTo(65535);
    ASSERT_NE(inst.storage->changeMask, nullptr);
    cv::Mat change = view(inst.storage->changeMask);
    change.setTo(0);
    for (int k = 0; k < c.changed; ++k) change.at<uint8_t>(20 + k / 20, 20 + k % 20) = 255;
    change(cv::Rect(60, 60, 20, 20)).setTo(255);  // outside the object: never counted
    // S = 11000 and more: above the suppression time, below the limit.
    ASSERT_EQ(build(60000.0f), 1);
    EXPECT_EQ(code(30, 30), c.code);
    ZuImage* still = nullptr;
    ASSERT_EQ(zuCommonStorage_GetStationaryObjectImage(inst.data, &still), 1);
    EXPECT_EQ(cv::countNonZero(view(still)), c.stationaryImage ? 400 : 0);
    end();
    now += 100;
  }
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

namespace {

// Left/removed marks over frames: a 64 x 48 instance whose frame luminance and background carry,
// when asked, a square of 200 on 100 under a still confirmed object.
class LeftMarksTest : public ::testing::Test {
 protected:
  static constexpr int W = 64, H = 48;
  const ZuRect box{20, 16, 10, 10};
  StorageInstance inst;
  ZuImage* background = nullptr;
  void SetUp() override {
    inst.setUp(1, W, H, W, H, 1.0f);
    zuCommonData* c = inst.data->commonData;
    inst.data->inputData->prop219 = 0;
    inst.data->inputData->sensitivity = 80;
    ASSERT_EQ(zuImageAlloc_Create(&c->work8U1, W, H, IPL_DEPTH_8U, 1), 1);
    ASSERT_EQ(zuImageAlloc_Create(&c->objectLabels, W, H, IPL_DEPTH_16U, 1), 1);
    ASSERT_EQ(zuObjectList_Create(&c->objectList), 1);
    ASSERT_EQ(zuImageAlloc_Create(&background, W, H, IPL_DEPTH_8U, 3), 1);
    view(c->objectLabels).setTo(0);
    zuObject o = makeObject(0, box);
    o.flags = kZuObjectConfirmed;
    o.blob.centroidX = o.prevBlob.centroidX = 25.0f;
    o.blob.centroidY = o.prevBlob.centroidY = 21.0f;
    ASSERT_EQ(zuObjectList_Add(c->objectList, &o), 1);
    view(c->objectLabels)(cv::Rect(box.x, box.y, box.width, box.height)).setTo(1);
  }
  void TearDown() override {
    inst.storage->background = nullptr;  // ours, not the foreground manager's
    inst.tearDown();
    zuImageAlloc_Release(&background);
  }
  static cv::Mat luma(bool square) {
    cv::Mat m(H, W, CV_8U, cv::Scalar(100));
    if (square) m(cv::Rect(20, 16, 10, 10)).setTo(200);
    return m;
  }
  // One frame at now: the luminance, the background and the marks.
  void frame(uint32_t now, bool frameSquare, bool backgroundSquare) {
    inst.data->commonData->clock.nowMs = now;
    luma(frameSquare).copyTo(inst.planes[0]);
    inst.startFrame();
    cv::Mat planes[3] = {luma(backgroundSquare), cv::Mat(H, W, CV_8U, cv::Scalar(128)),
                         cv::Mat(H, W, CV_8U, cv::Scalar(128))};
    cv::merge(planes, 3, view(background));
    inst.storage->background = background;
    inst.storage->backgroundValid = 1;
    inst.storage->bgGrayValid = 0;
    inst.storage->smoothedBgGrayValid = 0;
    ASSERT_EQ(zuObjectList_UpdateLeftMarks(inst.data), 1);
    ASSERT_EQ(zuCommonStorage_FrameEnd(inst.data), 1);
  }
  zuObject* object() {
    zuObject* o = nullptr;
    EXPECT_EQ(zuObjectList_GetAt(inst.data->commonData->objectList, 0, &o), 1);
    return o;
  }
  cv::Mat marks() {
    ZuImage* m = nullptr;
    EXPECT_EQ(zuCommonStorage_GetScratchMask(inst.data, &m), 1);
    return view(m);
  }
};

TEST_F(LeftMarksTest, AStillObjectGetsItsVerdictAfterThreeSeconds) {
  const struct {
    const char* name;
    bool frameSquare, backgroundSquare;
    int verdict;
  } cases[] = {
      {"left: the frame has the edges", true, false, 1},
      {"removed: the background has them", false, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    for (uint32_t t = 10000; t < 13000; t += 100) {
      frame(t, c.frameSquare, c.backgroundSquare);
      ASSERT_EQ(object()->leftState, 0);
      EXPECT_EQ(object()->leftCandidate, c.verdict);
    }
    EXPECT_EQ(object()->stillSinceTime, 10000u);
    EXPECT_EQ(object()->leftTestTime, 12800u);  // every 200 ms from the first frame
    EXPECT_EQ(cv::countNonZero(marks()), 0);
    frame(13000, c.frameSquare, c.backgroundSquare);
    EXPECT_EQ(object()->leftState, c.verdict);
    cv::Mat want(H, W, CV_8U, cv::Scalar(0));
    want(cv::Rect(box.x, box.y, box.width, box.height)).setTo(c.verdict);
    EXPECT_EQ(cv::norm(marks(), want, cv::NORM_INF), 0);
    // Moving afterwards keeps the verdict and its marks; only the candidate and still time go.
    object()->blob.centroidX += 5.0f;
    frame(13100, c.frameSquare, c.backgroundSquare);
    EXPECT_EQ(object()->leftState, c.verdict);
    EXPECT_EQ(object()->leftCandidate, 0);
    EXPECT_EQ(object()->stillSinceTime, 13100u);
    EXPECT_EQ(cv::norm(marks(), want, cv::NORM_INF), 0);
  }
}

TEST_F(LeftMarksTest, AlternatingEdgeTestsNeverDecide) {
  // The square swaps between frame and background every 200 ms, so every edge test contradicts
  // the one before and restarts the 3 s window.
  for (uint32_t t = 10000; t < 20000; t += 100) {
    const bool inFrame = (t / 200) % 2 == 0;
    frame(t, inFrame, !inFrame);
    ASSERT_EQ(object()->leftState, 0) << t;
  }
  EXPECT_GE(object()->stillSinceTime, 19600u);
  EXPECT_EQ(cv::countNonZero(marks()), 0);
}

TEST_F(LeftMarksTest, UnconfirmedObjectsAndHostileArguments) {
  object()->flags = 0x1;
  object()->leftState = 2;  // kept from before; not painted while unconfirmed
  frame(10000, true, false);
  EXPECT_EQ(object()->stillSinceTime, 0u);
  EXPECT_EQ(object()->leftCandidate, 0);
  EXPECT_EQ(cv::countNonZero(marks()), 0);
  EXPECT_EQ(zuObjectList_UpdateLeftMarks(nullptr), -2);
  int result = 0;
  EXPECT_EQ(zuObject_TestLeftOrRemoved(nullptr, 0, 0, 4, 4, &result, nullptr), -2);
  EXPECT_EQ(zuObject_TestLeftOrRemoved(inst.data, 0, 0, 4, 4, nullptr, nullptr), -2);
  ZuImage* small = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&small, W - 1, H, IPL_DEPTH_8U, 1), 1);
  EXPECT_EQ(zuObject_TestLeftOrRemoved(inst.data, 0, 0, 4, 4, &result, small), -1);
  zuImageAlloc_Release(&small);
  // Boxes of any size and place, even ones the arithmetic could overflow on.
  for (const ZuRect r : {ZuRect{-100, -100, 5, 5}, ZuRect{2147483647, 2147483647, 2147483647, 1},
                         ZuRect{-2147483647 - 1, 0, -5, 2147483647}, ZuRect{0, 0, 0, 0}}) {
    result = 0;
    EXPECT_EQ(zuObject_TestLeftOrRemoved(inst.data, r.x, r.y, r.width, r.height, &result, nullptr),
              1);
    EXPECT_EQ(result, 2);
  }
}

TEST_F(LeftMarksTest, TheWorkImageReceivesTheRegionInsideTheGrownBox) {
  frame(10000, true, false);
  ZuImage* work = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&work, W, H, IPL_DEPTH_8U, 1), 1);
  view(work).setTo(77);
  int result = 0;
  ASSERT_EQ(zuObject_TestLeftOrRemoved(inst.data, box.x, box.y, box.width, box.height, &result,
                                       work),
            1);
  EXPECT_EQ(result, 1);
  const cv::Rect grown(15, 11, 20, 20);
  cv::Mat outside = view(work).clone();
  outside(grown).setTo(77);
  EXPECT_EQ(cv::countNonZero(outside != 77), 0);
  // The square 20..29 x 16..25 dilated by one pixel.
  EXPECT_EQ(cv::countNonZero(view(work)(grown) == 255), 12 * 12);
  EXPECT_EQ(cv::countNonZero(view(work)(grown)), 12 * 12);
  zuImageAlloc_Release(&work);
}

}  // namespace
