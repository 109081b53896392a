// The correspondence tracker's overlap cache and overlap counts, and its passes on drawn scenes:
// the unique match and its factor, the shared-blob pass (its candidate threshold, the shape drop
// and the contested pixels of the seeding), the leftover pass and the stray-blob pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "Trackers/zuCorrespondenceTracker.h"
#include "Trackers/zuTrackerManager_Cycle.h"
#include "tracker_fixture.h"
#include "zuImageAlloc.h"

namespace {

zuObject objectWithRow(int row) {
  zuObject o{};
  o.corrRow = row;
  return o;
}

TEST(CorrespondenceTable, StoresUpToTwoShiftsPerCellAndOverwritesTheFirst) {
  zuCorrespondenceTable t{};
  ASSERT_EQ(zuCorrespondenceTable_Init(&t), 1);
  EXPECT_EQ(t.rows, 10);
  EXPECT_EQ(t.cols, 10);
  zuObject o = objectWithRow(-1);
  zuBlob b{};
  b.trackLink = -1;
  int v = -1;
  EXPECT_EQ(zuCorrespondenceTable_Lookup(&t, &o, &b, 0, 0, &v), 0);
  ASSERT_EQ(zuCorrespondenceTable_Store(&t, &o, &b, 0, 0, 17), 1);
  EXPECT_EQ(o.corrRow, 0);
  EXPECT_EQ(b.trackLink, 0);
  ASSERT_EQ(zuCorrespondenceTable_Lookup(&t, &o, &b, 0, 0, &v), 1);
  EXPECT_EQ(v, 17);
  // The same shift updates; a second shift is appended; a third overwrites entry 0.
  ASSERT_EQ(zuCorrespondenceTable_Store(&t, &o, &b, 0, 0, 18), 1);
  ASSERT_EQ(zuCorrespondenceTable_Store(&t, &o, &b, -3, 2, 5), 1);
  ASSERT_EQ(zuCorrespondenceTable_Lookup(&t, &o, &b, 0, 0, &v), 1);
  EXPECT_EQ(v, 18);
  ASSERT_EQ(zuCorrespondenceTable_Store(&t, &o, &b, 4, 4, 9), 1);
  EXPECT_EQ(zuCorrespondenceTable_Lookup(&t, &o, &b, 0, 0, &v), 0);
  ASSERT_EQ(zuCorrespondenceTable_Lookup(&t, &o, &b, -3, 2, &v), 1);
  EXPECT_EQ(v, 5);
  ASSERT_EQ(zuCorrespondenceTable_Lookup(&t, &o, &b, 4, 4, &v), 1);
  EXPECT_EQ(v, 9);
  ASSERT_EQ(zuCorrespondenceTable_FreeCells(&t), 1);
}

TEST(CorrespondenceTable, GrowsByOneRowOrColumnAndKeepsItsCells) {
  zuCorrespondenceTable t{};
  ASSERT_EQ(zuCorrespondenceTable_Init(&t), 1);
  std::vector<zuObject> objects(12, objectWithRow(-1));
  std::vector<zuBlob> blobs(11);
  for (zuBlob& b : blobs) b.trackLink = -1;
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 11; ++j)
      ASSERT_EQ(zuCorrespondenceTable_Store(&t, &objects[i], &blobs[j], i, j, 100 * i + j), 1);
  EXPECT_EQ(t.rows, 12);
  EXPECT_EQ(t.cols, 11);
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 11; ++j) {
      int v = -1;
      ASSERT_EQ(zuCorrespondenceTable_Lookup(&t, &objects[i], &blobs[j], i, j, &v), 1);
      EXPECT_EQ(v, 100 * i + j);
    }
  // No growth asked: nothing changes.
  ASSERT_EQ(zuCorrespondenceTable_Grow(&t, 0, 0), 1);
  ASSERT_EQ(zuCorrespondenceTable_Grow(&t, -3, -2), 1);
  EXPECT_EQ(t.rows, 12);
  EXPECT_EQ(t.cols, 11);
  // A reset forgets the cells and the rows and columns given out.
  ASSERT_EQ(zuCorrespondenceTable_Reset(&t, nullptr, nullptr), 1);
  EXPECT_EQ(t.usedRows, 0);
  int v = -1;
  EXPECT_EQ(zuCorrespondenceTable_Lookup(&t, &objects[0], &blobs[0], 0, 0, &v), 0);
  EXPECT_EQ(zuCorrespondenceTable_Grow(&t, 1 << 20, 1 << 20), -1);
  ASSERT_EQ(zuCorrespondenceTable_FreeCells(&t), 1);
  // Null arguments.
  EXPECT_EQ(zuCorrespondenceTable_Init(nullptr), -2);
  EXPECT_EQ(zuCorrespondenceTable_Grow(nullptr, 1, 1), -2);
  EXPECT_EQ(zuCorrespondenceTable_Reset(nullptr, nullptr, nullptr), -2);
  EXPECT_EQ(zuCorrespondenceTable_Store(nullptr, &objects[0], &blobs[0], 0, 0, 1), -2);
  EXPECT_EQ(zuCorrespondenceTable_Lookup(nullptr, &objects[0], &blobs[0], 0, 0, &v), 0);
  EXPECT_EQ(zuCorrespondenceTable_FreeCells(nullptr), -2);
}

TEST(CorrespondenceOverlap, CountsLabelledPixelsUnderTheShiftedFootprint) {
  ZuImage* prev = nullptr;
  ZuImage* labels = nullptr;
  ASSERT_EQ(zuImageAlloc_Create(&prev, 40, 30, IPL_DEPTH_16U, 1), 1);
  ASSERT_EQ(zuImageAlloc_Create(&labels, 40, 30, IPL_DEPTH_8U, 1), 1);
  const cv::Mat p(30, 40, CV_16UC1, prev->imageData, static_cast<size_t>(prev->widthStep));
  const cv::Mat l(30, 40, CV_8UC1, labels->imageData, static_cast<size_t>(labels->widthStep));
  p(cv::Rect(5, 5, 10, 8)).setTo(3);   // object id 2 in the previous frame
  l(cv::Rect(8, 6, 10, 8)).setTo(1);   // blob 0 now, moved by (3, 1)
  l(cv::Rect(30, 20, 5, 5)).setTo(2);  // blob 1 far away
  zuBlob blob{};
  blob.box = ZuRect{8, 6, 10, 8};
  struct Case {
    int dx, dy;
    const char* why;
  };
  const Case cases[] = {{0, 0, "in place"}, {-3, -1, "back along the motion"}, {-20, 0, "far"},
                        {50, 50, "outside the frame"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    int expected = 0;
    for (int r = 6; r <= std::min(6 + 8, 29); ++r)
      for (int x = 8; x <= std::min(8 + 10, 39); ++x) {
        const int px = x + c.dx, py = r + c.dy;
        if (px < 0 || py < 0 || px >= 40 || py >= 30) continue;
        expected += l.at<uint8_t>(r, x) == 1 && p.at<uint16_t>(py, px) == 3;
      }
    EXPECT_EQ(zuTrackerManager_CountOverlap(nullptr, nullptr, prev, 3, &blob, labels, 1, c.dx, c.dy),
              expected);
  }
  EXPECT_EQ(zuTrackerManager_CountOverlap(nullptr, nullptr, prev, 3, &blob, labels, 1, -3, -1), 80);
  EXPECT_EQ(zuTrackerManager_CountOverlap(nullptr, nullptr, nullptr, 3, &blob, labels, 1, 0, 0), -1);
  EXPECT_EQ(zuTrackerManager_CountOverlap(nullptr, nullptr, labels, 3, &blob, prev, 1, 0, 0), -1);
  // A box reaching past the frame is clipped.
  blob.box = ZuRect{-100, -100, 1000, 1000};
  EXPECT_EQ(zuTrackerManager_CountOverlap(nullptr, nullptr, prev, 3, &blob, labels, 1, -3, -1), 80);
  zuImageAlloc_Release(&prev);
  zuImageAlloc_Release(&labels);
}

TEST(TrackerMeasures, OverlapAreaAndRatio) {
  struct Case {
    ZuRect a, b;
    float area, ratio;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {0, 0, 10, 10}, 100.0f, 1.0f},
      {{0, 0, 10, 10}, {20, 0, 10, 10}, 0.0f, 0.0f},
      {{0, 0, 10, 10}, {10, 0, 10, 10}, 0.0f, 0.0f},                 // touching
      {{0, 0, 10, 10}, {5, 5, 10, 10}, 25.0f, 25.0f / 225.0f},     // union box 15 x 15
      {{0, 0, 0, 0}, {0, 0, 0, 0}, 0.0f, 0.0f},                     // empty
  };
  for (const Case& c : cases) {
    float area = -1.0f;
    ASSERT_EQ(zuTrackerManager_OverlapArea(&c.a, &c.b, &area), 1);
    EXPECT_FLOAT_EQ(area, c.area);
    EXPECT_FLOAT_EQ(zuTrackerManager_OverlapRatio(c.a, c.b), c.ratio);
  }
  float area = 0.0f;
  EXPECT_EQ(zuTrackerManager_OverlapArea(nullptr, &cases[0].b, &area), -2);
  EXPECT_EQ(zuTrackerManager_OverlapArea(&cases[0].a, &cases[0].b, nullptr), -2);
}

TEST(TrackerMeasures, PathShiftAndSpreadOverTheWindow) {
  zuObject o{};
  // Points 250 ms apart ending at t = 10000: (0,0) (3,4) (6,8) (6,8) (0,0).
  const int xs[] = {0, 3, 6, 6, 0}, ys[] = {0, 4, 8, 8, 0};
  for (int k = 0; k < 5; ++k) {
    o.path[k].x = xs[k];
    o.path[k].y = ys[k];
    o.path[k].time = 9000 + 250 * k;
  }
  o.pathCount = 5;
  // Net displacement along the path: back to the start, 0; spread: (0,0) to (6,8) = 10.
  EXPECT_FLOAT_EQ(zuTrackerManager_PathShift(nullptr, &o, 10000, 10.0f), 0.0f);
  EXPECT_FLOAT_EQ(zuTrackerManager_PathSpread(nullptr, &o, 10000, 10.0f, nullptr), 10.0f);
  // A window of 1 s keeps the entries less than 1 s old (whole seconds): all but the first.
  EXPECT_FLOAT_EQ(zuTrackerManager_PathSpread(nullptr, &o, 10000, 1.0f, nullptr), 10.0f);
  o.pathCount = 3;
  EXPECT_FLOAT_EQ(zuTrackerManager_PathShift(nullptr, &o, 9500, 10.0f), 10.0f);
  o.pathCount = 1;
  EXPECT_FLOAT_EQ(zuTrackerManager_PathShift(nullptr, &o, 9500, 10.0f), 0.0f);
  EXPECT_FLOAT_EQ(zuTrackerManager_PathSpread(nullptr, &o, 9500, 10.0f, nullptr), 0.0f);
  EXPECT_FLOAT_EQ(zuTrackerManager_PathShift(nullptr, nullptr, 0, 1.0f), 0.0f);
}

class TrackerCycle : public TrackerScene {};

TEST_F(TrackerCycle, GrowthTestOverTheLastTwoSeconds) {
  zuObject o{};
  uint32_t now = 0;
  zuEngineClock_GetNow(&common()->clock, &now);
  o.prevBlob.box = ZuRect{0, 0, 20, 40};
  // Widths 10, 12, 14 over the last second: sW = 4; 20 < 10 x 4.
  for (int k = 0; k < 3; ++k) {
    o.path[k].boxWidth = 10 + 2 * k;
    o.path[k].boxHeight = 40;
    o.path[k].time = now - 1000 + 500 * k;
  }
  o.pathCount = 3;
  int growing = -1;
  ASSERT_EQ(zuTrackerManager_IsGrowing(tracker(), &o, &growing), 1);
  EXPECT_EQ(growing, 1);
  for (int k = 0; k < 3; ++k) o.path[k].boxWidth = 20;
  ASSERT_EQ(zuTrackerManager_IsGrowing(tracker(), &o, &growing), 1);
  EXPECT_EQ(growing, 0);
  o.pathCount = 0;
  ASSERT_EQ(zuTrackerManager_IsGrowing(tracker(), &o, &growing), 1);
  EXPECT_EQ(growing, 0);
  EXPECT_EQ(zuTrackerManager_IsGrowing(tracker(), nullptr, &growing), -2);
}

TEST_F(TrackerCycle, PredictedShiftRoundsHalvesAwayFromZero) {
  step({});
  step({});
  uint32_t now = 0, prev = 0;
  zuEngineClock_GetNow(&common()->clock, &now);
  zuEngineClock_GetPrevious(&common()->clock, &prev);
  ASSERT_EQ(now - prev, 40u);
  struct Case {
    float vx, vy;
    int dx, dy;
  };
  const Case cases[] = {{0.0125f, -0.0125f, 1, -1}, {0.1f, -0.1f, 4, -4}, {0.01f, 0.0f, 0, 0},
                        {NAN, INFINITY, 0, 0}};
  for (const Case& c : cases) {
    zuObject o{};
    o.direction[0] = c.vx;
    o.direction[1] = c.vy;
    int dx = 9, dy = 9;
    ASSERT_EQ(zuTrackerManager_PredictShift(tracker(), &o, &dx, &dy), 1);
    EXPECT_EQ(dx, c.dx);
    EXPECT_EQ(dy, c.dy);
  }
}

TEST_F(TrackerCycle, SliverOverAnObjectStartsNoNewObject) {
  // An object of 20 x 40 pixels is followed by a blob that keeps most of it, then by a sliver.
  for (int i = 0; i < 6; ++i) step({{cv::Rect(100 + i, 80, 20, 40), cv::Scalar(0, 0, 200)}});
  ASSERT_EQ(records().size(), 1u);
  const int id = records()[0]->id;
  // A sliver of 2 x 40 pixels over its footprint: 80 pixels, 5 x 80 < 800.
  step({{cv::Rect(106, 80, 2, 40), cv::Scalar(0, 0, 200)}});
  bool sliverStarted = false;
  for (zuObject* o : records())
    if (o->id != id) sliverStarted = true;
  zuObject* kept = nullptr;
  zuObjectList_FindById(common()->objectList, id, &kept);
  ASSERT_NE(kept, nullptr);
  // The sliver went to the object through a later pass or stayed with it; it never started a new
  // object next to the one it overlaps.
  EXPECT_FALSE(sliverStarted);
}

TEST_F(TrackerCycle, NewObjectWaitsTheDoubtTimeBeforeConfirmation) {
  // 150 ms by default; frames are 40 ms apart: not confirmed at 120 ms, confirmed at 160 ms.
  std::vector<uint32_t> ages;
  for (int i = 0; i < 8; ++i) {
    step({{cv::Rect(150, 100, 20, 40), cv::Scalar(0, 200, 0)}});
    if (records().empty()) continue;
    const zuObject* o = records()[0];
    uint32_t now = 0;
    zuEngineClock_GetNow(&common()->clock, &now);
    const uint32_t age = now - o->creationTime;
    EXPECT_EQ((o->flags & kZuObjectConfirmed) != 0, age > 150u) << "age " << age;
    // The confidence ramps over 250 ms from the confirmation.
    if ((o->flags & kZuObjectConfirmed) != 0) {
      EXPECT_NEAR(o->confidence, std::min(1.0f, (now - o->creationTime) / 250.0f), 1e-4f);
    }
  }
}

// --- the passes on drawn scenes ---------------------------------------------------------------

class PassScene : public TrackerScene {
 protected:
  zuObject* byId(int id) const {
    for (zuObject* o : records())
      if (o->id == id) return o;
    return nullptr;
  }
  static bool measured(const zuObject* o) { return (o->flags & kZuObjectNotMeasured) == 0; }
  cv::Mat labels() const {
    ZuImage* p = common()->objectLabels;
    return cv::Mat(p->height, p->width, CV_16UC1, p->imageData, static_cast<size_t>(p->widthStep));
  }
  int pixelsOf(int id) const { return cv::countNonZero(labels() == id + 1); }
  // Two still, confirmed objects of 40 x 50 pixels; their ids in left-to-right order.
  void twoStill(const cv::Rect& a, const cv::Rect& b, int* idA, int* idB) {
    for (int i = 0; i < 8; ++i) step({{a, cv::Scalar(40, 40, 220)}, {b, cv::Scalar(220, 60, 40)}});
    ASSERT_EQ(records().size(), 2u);
    for (zuObject* o : records()) ASSERT_NE(o->flags & kZuObjectConfirmed, 0u);
    const bool firstA = records()[0]->blob.box.x < records()[1]->blob.box.x;
    *idA = records()[firstA ? 0 : 1]->id;
    *idB = records()[firstA ? 1 : 0]->id;
  }
};

// A blob on one object's footprint alone goes to it in the unique pass when five times its overlap
// exceeds the object's last pixel count (2000 here): a sliver of 9 of the 40 columns (450 pixels)
// does, one of 7 columns (350) does not. Two objects each with such a sliver: with 9 columns both
// are measured; with 7 only the one the nearest-match pass picks (one per frame), and the other
// sliver starts no object.
TEST_F(PassScene, UniqueMatchNeedsAFifthOfTheObjectsPixels) {
  const cv::Rect a(60, 80, 40, 50), b(200, 80, 40, 50);
  for (int columns : {9, 7}) {
    SCOPED_TRACE(testing::Message() << columns << " columns");
    ASSERT_EQ(zuObjectList_RemoveAll(common()->objectList), 1);
    step({});
    int idA = -1, idB = -1;
    ASSERT_NO_FATAL_FAILURE(twoStill(a, b, &idA, &idB));
    ASSERT_EQ(byId(idA)->lastPixelCount, 2000);
    ASSERT_EQ(byId(idB)->lastPixelCount, 2000);
    step({{cv::Rect(a.x + 15, a.y, columns, a.height), cv::Scalar(40, 40, 220)},
          {cv::Rect(b.x + 15, b.y, columns, b.height), cv::Scalar(220, 60, 40)}});
    ASSERT_EQ(records().size(), 2u) << "no sliver starts an object";
    const int taken = measured(byId(idA)) + measured(byId(idB));
    EXPECT_EQ(taken, 5 * columns * 50 > 2000 ? 2 : 1);
  }
}

// A blob over two confirmed objects: every object it covers by more than half of that object's
// previous pixels is a candidate and gets a share. B (right, 2000 pixels) covered over 22 of its
// 40 columns (1100 pixels) shares the blob with A; over 18 columns (900 pixels, neither half of B
// nor half of the blob, and B not the object the blob covers most) A takes the whole blob.
TEST_F(PassScene, SharedBlobCandidatesCoverMoreThanHalfOfTheirPixels) {
  const cv::Rect a(100, 80, 40, 50), b(150, 80, 40, 50);
  for (int columns : {22, 18}) {
    SCOPED_TRACE(testing::Message() << columns << " columns of B");
    ASSERT_EQ(zuObjectList_RemoveAll(common()->objectList), 1);
    step({});
    int idA = -1, idB = -1;
    ASSERT_NO_FATAL_FAILURE(twoStill(a, b, &idA, &idB));
    ASSERT_EQ(byId(idB)->prevPixelCount, 2000);
    step({{cv::Rect(a.x, a.y, b.x + columns - a.x, a.height), cv::Scalar(40, 40, 220)}});
    ASSERT_EQ(common()->blobList->count, 1);
    const bool shared = columns * 50 > 1000;
    EXPECT_TRUE(measured(byId(idA)));
    EXPECT_EQ(measured(byId(idB)), shared);
    EXPECT_EQ(pixelsOf(idB) > 0, shared);
    EXPECT_EQ(reinterpret_cast<zuBlob*>(common()->blobList->data)[0].matched, shared ? 1 : 0);
  }
}

// A young object (not confirmed, so neither the shared-blob nor the nearest-match pass serves it)
// of 40 x 50 pixels loses its blob; the frame shows another blob instead. One on its footprint
// that the unique pass does not take starts no object, unless its box covers more than a quarter
// of the object's previous box: then the object takes it. A blob off the footprint starts one.
TEST_F(PassScene, LeftoverBlobOnAFootprintStartsNoObject) {
  const cv::Rect a(100, 80, 40, 50);
  const cv::Scalar colour(40, 40, 220);
  const struct {
    std::vector<cv::Rect> blob;  // parts of one blob
    bool taken;
    size_t objects;
    const char* why;
  } cases[] = {
      {{{115, 100, 9, 9}}, false, 1, "small, on the footprint: kept from starting an object"},
      {{{105, 85, 2, 40}, {107, 123, 26, 2}, {133, 85, 2, 40}}, true, 1,
       "a sparse outline over most of the object's box: taken"},
      {{{200, 100, 9, 9}}, false, 2, "off the footprint: a new object"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    ASSERT_EQ(zuObjectList_RemoveAll(common()->objectList), 1);
    step({});
    step({{a, colour}});
    ASSERT_EQ(records().size(), 1u);
    const int id = records()[0]->id;
    std::vector<SceneRect> scene;
    for (const cv::Rect& r : k.blob) scene.push_back({r, colour});
    step(scene);
    ASSERT_EQ(common()->blobList->count, 1);
    EXPECT_EQ(measured(byId(id)), k.taken);
    EXPECT_EQ(records().size(), k.objects);
  }
}

// The shared-blob pass drops a candidate (other than the object the blob covers most) whose
// previous box is not between half and twice as wide and high as its last box while it was alone
// in one blob: it gets no share. B (blue) stands half behind A (red); its last single-blob box is
// set to widths and heights around those bounds before the frame. The scene model is off, so only
// the shape decides.
TEST_F(PassScene, SharedBlobDropsACandidateWhoseShapeChangedTwofold) {
  live()->prop1118 = 0;
  const cv::Rect a(100, 80, 40, 70), b(130, 85, 36, 60);
  const cv::Scalar red(40, 40, 220), blue(220, 60, 40);
  struct Shape {
    double w, h;  // the single-blob box as a multiple of the previous box
  };
  const Shape shapes[] = {{1.0, 1.0}, {0.5, 1.0}, {0.5, 1.0 / 0.9}, {2.0, 1.0}, {1.95, 1.0},
                          {1.0, 0.5}, {1.0, 0.55}, {1.0, 2.0}, {1.0, 1.9}};
  for (const Shape& k : shapes) {
    SCOPED_TRACE(testing::Message() << "single-blob box " << k.w << " x " << k.h);
    ASSERT_EQ(zuObjectList_RemoveAll(common()->objectList), 1);
    step({});
    for (int i = 0; i < 8; ++i) step({{b + cv::Point(30, 0), blue}, {a, red}});
    for (int i = 0; i < 10; ++i) step({{b + cv::Point(std::max(30 - 5 * i, 0), 0), blue}, {a, red}});
    ASSERT_EQ(records().size(), 2u);
    zuObject* B = records()[1];
    ASSERT_GT(B->occluded, 0) << "B shares A's blob";
    ASSERT_TRUE(measured(B));
    const int id = B->id;
    const ZuRect box = B->blob.box;
    const int w = std::max(1, static_cast<int>(std::lround(box.width * k.w)));
    const int h = std::max(1, static_cast<int>(std::lround(box.height * k.h)));
    B->lastSingleBlob.box = ZuRect{box.x, box.y, w, h};
    const double rw = static_cast<double>(box.width) / w, rh = static_cast<double>(box.height) / h;
    const bool kept = rw > 0.5 && rw < 2.0 && rh > 0.5 && rh < 2.0;
    step({{b, blue}, {a, red}});
    B = byId(id);
    ASSERT_NE(B, nullptr);
    EXPECT_EQ(measured(B), kept) << "ratios " << rw << " x " << rh;
    EXPECT_EQ(pixelsOf(id) > 0, kept);
  }
}

// Two objects of one colour walk into each other, 3 pixels a frame each; in the first frame they
// overlap, their footprints shifted by their motion both claim the 4 overlapping columns Z. B came
// first in the list: A, the later candidate, takes Z from B only when A is confirmed and B is not;
// otherwise Z is contested and the growth from the neighbours shares it out (B, scanned first,
// keeps most of it here). Confirmation bits are set by hand for that one frame.
TEST_F(PassScene, ContestedPixelsGoToAConfirmedCandidateOnlyFromAnUnconfirmedOne) {
  const cv::Scalar colour(60, 160, 200);
  const struct {
    bool bConfirmed, aConfirmed;
  } cases[] = {{false, true}, {true, true}, {true, false}, {false, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << "B " << (k.bConfirmed ? "confirmed" : "not confirmed")
                                    << ", A " << (k.aConfirmed ? "confirmed" : "not confirmed"));
    ASSERT_EQ(zuObjectList_RemoveAll(common()->objectList), 1);
    step({});
    auto bAt = [](int f) { return cv::Rect(100 + 3 * f, 90, 20, 50); };
    auto aAt = [](int f) { return cv::Rect(218 - 3 * f, 90, 20, 50); };
    step({{bAt(0), colour}});  // B first
    int f = 1;
    for (; aAt(f).x - (bAt(f).x + 20) >= 1; ++f) step({{bAt(f), colour}, {aAt(f), colour}});
    ASSERT_EQ(records().size(), 2u);
    zuObject* B = records()[0];
    zuObject* A = records()[1];
    ASSERT_LT(B->blob.box.x, A->blob.box.x);
    const int idA = A->id, idB = B->id;
    if (!k.bConfirmed) B->flags = (B->flags & ~kZuObjectConfirmed) | kZuObjectNew;
    if (!k.aConfirmed) A->flags = (A->flags & ~kZuObjectConfirmed) | kZuObjectNew;
    const cv::Rect Z = bAt(f) & aAt(f);
    ASSERT_EQ(Z.width, 4);
    step({{bAt(f), colour}, {aAt(f), colour}});
    ASSERT_EQ(common()->blobList->count, 1);
    const int aInZ = cv::countNonZero(labels()(Z) == idA + 1);
    const int bInZ = cv::countNonZero(labels()(Z) == idB + 1);
    if (k.aConfirmed && !k.bConfirmed) {
      EXPECT_EQ(aInZ, Z.area());
      EXPECT_EQ(pixelsOf(idA), aAt(f).area()) << "A has its whole rectangle";
    } else {
      EXPECT_LT(aInZ, Z.area());
      EXPECT_GT(bInZ, 0);
    }
  }
}

// A (24 x 55) and B (20 x 50) stand side by side as one blob and become one object; then B walks
// off at 6 pixels a frame. The object keeps both blobs (each overlaps its footprint) until its
// path shows it growing; then the stray pass detaches B's blob, the smaller one far from the rest
// whose parts fit the scene model's person better than the whole, and B starts its own object in
// that frame.
TEST_F(PassScene, StrayPassDetachesAPartThatWalksOff) {
  const cv::Scalar colour(60, 160, 200);
  const cv::Rect a(100, 90, 24, 55);
  auto bAt = [&](int f) { return cv::Rect(a.x + a.width + 6 * std::max(f - 2, 0), 92, 20, 50); };
  step({});
  int detachedAt = -1;
  for (int f = 0; f < 14; ++f) {
    step({{a, colour}, {bAt(f), colour}});
    const std::vector<zuObject*> r = records();
    ASSERT_FALSE(r.empty());
    if (detachedAt < 0 && r.size() == 1) {
      EXPECT_EQ(r[0]->blobCount, common()->blobList->count) << "frame " << f;
      continue;
    }
    if (detachedAt < 0) {
      detachedAt = f;
      ASSERT_EQ(r.size(), 2u);
      // The pair's object holds A's blob only, the new one B's.
      EXPECT_EQ(r[0]->blobCount, 1);
      EXPECT_LE(r[0]->blob.box.x + r[0]->blob.box.width, a.x + a.width + 1);
      EXPECT_EQ(r[1]->blob.box.x, bAt(f).x - 1);
      EXPECT_EQ(r[1]->creationTime, r[1]->lastSeenTime) << "started in this frame";
    }
  }
  EXPECT_GE(detachedAt, 3);
  EXPECT_LE(detachedAt, 10);
  EXPECT_EQ(records().size(), 2u);
}

}  // namespace
