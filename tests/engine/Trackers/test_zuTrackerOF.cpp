// The optical-flow tracker (type 6) on synthetic scenes: textured rectangles move over a flat
// background, the test draws the foreground mask itself. A moving rectangle keeps its feature
// points, its flow box follows it and its direction is the rectangle's speed in pixels per ms;
// two rectangles crossing in one blob are split by their points' votes and keep their ids. The
// entry points refuse null and hostile input.
#include "Trackers/zuTrackerOF.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ObjectDetection/zuObject.h"
#include "tracker_fixture.h"

namespace {

struct Mover {
  cv::Point start;
  cv::Size size;
  cv::Point2f step;  // pixels per frame
  int seed;          // texture pattern
};

class FlowScene : public TrackerScene {
 protected:
  void SetUp() override {
    TrackerScene::SetUp();
    live()->trackerType = kZuTrackerTypeOpticalFlow;
  }
  cv::Rect boxAt(const Mover& m, int f) const {
    return cv::Rect(m.start.x + static_cast<int>(std::lround(m.step.x * f)),
                    m.start.y + static_cast<int>(std::lround(m.step.y * f)), m.size.width,
                    m.size.height);
  }
  // One frame: every mover's box in the mask, and in the colour frame a texture that travels
  // with the box (a checker of 4-pixel cells with a per-mover grey ramp, so corners exist).
  void stepTextured(const std::vector<Mover>& movers, int f) {
    cv::Mat mask(kH, kW, CV_8UC1, common()->fgMask->imageData,
                 static_cast<size_t>(common()->fgMask->widthStep));
    mask.setTo(0);
    cv::Mat colour = frame->planes[0].mat(CV_8UC3);
    colour.setTo(cv::Scalar::all(60));
    for (const Mover& m : movers) {
      const cv::Rect b = boxAt(m, f) & cv::Rect(0, 0, kW, kH);
      mask(b).setTo(255);
      const cv::Rect full = boxAt(m, f);
      for (int y = b.y; y < b.y + b.height; ++y)
        for (int x = b.x; x < b.x + b.width; ++x) {
          const int u = x - full.x, v = y - full.y;
          const int cell = ((u / 4) + (v / 4) + m.seed) & 1;
          const uint8_t g = static_cast<uint8_t>(cell ? 200 - 3 * ((u * 7 + v * 13 + m.seed * 5) % 20)
                                                      : 20 + 2 * ((u + v) % 10));
          colour.at<cv::Vec3b>(y, x) = cv::Vec3b(g, g, static_cast<uint8_t>(g / 2 + m.seed * 40));
        }
    }
    t += 40;
    ASSERT_EQ(process(*frame, t), 1);
  }
  zuObject* recordById(int id) const {
    for (zuObject* o : records())
      if (o->id == id) return o;
    return nullptr;
  }
  zuObject* recordAt(cv::Point p) const {
    zuObject* best = nullptr;
    for (zuObject* o : records()) {
      const ZuRect& b = o->blob.box;
      if ((o->flags & kZuObjectNestedMember) == 0 && p.x >= b.x && p.x < b.x + b.width &&
          p.y >= b.y && p.y < b.y + b.height)
        best = o;
    }
    return best;
  }
  static int liveSlots(const zuObject* o) {
    int n = 0;
    for (const zuFeatureSlot& s : o->features) n += s.strength > 0;
    return n;
  }
};

TEST_F(FlowScene, MovingTexturedRectangleKeepsItsPointsFlowBoxAndDirection) {
  const Mover m{{40, 90}, {40, 50}, {2.0f, 1.0f}, 0};
  int id = -1;
  for (int f = 0; f < 40; ++f) {
    stepTextured({m}, f);
    if (HasFatalFailure()) return;
    if (f < 8) continue;
    const cv::Rect b = boxAt(m, f);
    zuObject* o = recordAt({b.x + b.width / 2, b.y + b.height / 2});
    ASSERT_NE(o, nullptr) << "frame " << f;
    if (id < 0) id = o->id;
    SCOPED_TRACE(testing::Message() << "frame " << f);
    EXPECT_EQ(o->id, id) << "one object follows the rectangle";
    const int active = o->featureState[kZuFeatActive];
    EXPECT_EQ(active, liveSlots(o));
    EXPECT_GE(active, 10);
    // Every live point lies on the rectangle (within the flow tolerance of a pixel).
    for (const zuFeatureSlot& s : o->features) {
      if (s.strength <= 0) continue;
      EXPECT_GE(s.x, b.x - 1.5f);
      EXPECT_LE(s.x, b.x + b.width + 1.5f);
      EXPECT_GE(s.y, b.y - 1.5f);
      EXPECT_LE(s.y, b.y + b.height + 1.5f);
    }
    if (f < 15) continue;
    // The flow box is where the rectangle is now, within a few pixels.
    const int* fb = &o->featureState[kZuFeatFlowBox];
    EXPECT_NEAR(fb[0], b.x, 4);
    EXPECT_NEAR(fb[1], b.y, 4);
    EXPECT_NEAR(fb[0] + fb[2], b.x + b.width, 5);
    EXPECT_NEAR(fb[1] + fb[3], b.y + b.height, 5);
    EXPECT_GT(o->featureState[kZuFeatStrong], 5);
    // 2 and 1 pixels per 40 ms frame.
    EXPECT_NEAR(o->direction[0], 2.0f / 40.0f, 0.012f);
    EXPECT_NEAR(o->direction[1], 1.0f / 40.0f, 0.012f);
    EXPECT_NEAR(o->smoothDirection[0], 2.0f / 40.0f, 0.012f);
    EXPECT_NEAR(o->featureState[kZuFeatMeanFlow], 2, 1);
  }
}

TEST_F(FlowScene, CrossingRectanglesSplitByFeatureVotesKeepTheirIds) {
  // A moves right, B moves left; their rows overlap by ten, so while they pass each other they
  // form one blob (about a dozen frames) with most of each texture in view.
  const Mover a{{30, 60}, {36, 60}, {3.0f, 0.0f}, 0};
  const Mover b{{254, 110}, {36, 60}, {-3.0f, 0.0f}, 1};
  int idA = -1, idB = -1, sharedFrames = 0, splitFrames = 0;
  for (int f = 0; f < 64; ++f) {
    stepTextured({a, b}, f);
    if (HasFatalFailure()) return;
    const cv::Rect ra = boxAt(a, f), rb = boxAt(b, f);
    const bool touching = (ra & rb).area() > 0 || std::abs(ra.x + ra.width - rb.x) <= 1;
    if (f == 12) {
      zuObject* oa = recordAt({ra.x + 4, ra.y + 4});
      zuObject* ob = recordAt({rb.x + rb.width - 4, rb.y + rb.height - 4});
      ASSERT_NE(oa, nullptr);
      ASSERT_NE(ob, nullptr);
      ASSERT_NE(oa->id, ob->id);
      idA = oa->id, idB = ob->id;
    }
    if (idA < 0) continue;
    if (touching) {
      ++sharedFrames;
      zuObject* oa = recordById(idA);
      zuObject* ob = recordById(idB);
      ASSERT_NE(oa, nullptr) << "frame " << f;
      ASSERT_NE(ob, nullptr) << "frame " << f;
      // Both took a share of the one blob: each one's box lies on its own side.
      if (oa->pixelCount > 0 && ob->pixelCount > 0 && oa->isGroup == 0 && ob->isGroup == 0) {
        ++splitFrames;
        const float ca = oa->blob.box.x + oa->blob.box.width / 2.0f;
        const float cb = ob->blob.box.x + ob->blob.box.width / 2.0f;
        EXPECT_NEAR(ca, ra.x + ra.width / 2.0f, 8.0f) << "frame " << f;
        EXPECT_NEAR(cb, rb.x + rb.width / 2.0f, 8.0f) << "frame " << f;
      }
    }
  }
  EXPECT_GE(sharedFrames, 8);
  EXPECT_GE(splitFrames, sharedFrames - 2) << "the shared blob is split nearly every frame";
  // After the crossing A is on the right and B on the left, with their ids.
  const cv::Rect ra = boxAt(a, 63), rb = boxAt(b, 63);
  zuObject* oa = recordAt({ra.x + ra.width / 2, ra.y + ra.height / 2});
  zuObject* ob = recordAt({rb.x + rb.width / 2, rb.y + rb.height / 2});
  ASSERT_NE(oa, nullptr);
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(oa->id, idA);
  EXPECT_EQ(ob->id, idB);
}

TEST_F(FlowScene, EntryPointsRefuseNullAndHostileInput) {
  zuTrackerManager* m = tracker();
  float pts[4] = {1, 2, 3, 4}, out[4] = {};
  uint8_t st[2] = {};
  float err[2] = {};
  ZuImage* gray = common()->prevGrayFrame;
  ZuImage* labels = common()->objectLabels;
  EXPECT_EQ(zuTrackerOF_TrackFeatures(nullptr), -2);
  EXPECT_EQ(zuTrackerOF_MatchByFlow(nullptr), -2);
  EXPECT_EQ(zuTrackerOF_MatchNearestByFlow(nullptr), -2);
  EXPECT_EQ(zuTrackerOF_CalcFlow(m, nullptr, gray, pts, out, 2, 12, st, err), -2);
  EXPECT_EQ(zuTrackerOF_CalcFlow(m, gray, labels, pts, out, 2, 12, st, err), -1);
  EXPECT_EQ(zuTrackerOF_CalcFlow(m, gray, gray, pts, out, -1, 12, st, err), -1);
  EXPECT_EQ(zuTrackerOF_CalcFlow(m, gray, gray, pts, out, 2, 0, st, err), -1);
  EXPECT_EQ(zuTrackerOF_CalcFlow(m, gray, gray, pts, out, 0, 12, st, err), 1);
  int count = 4;
  struct Box {
    int x, y, w, h;
  } bad[] = {{-1, 0, 10, 10}, {0, 0, 0, 10}, {0, 0, 10, -5}, {300, 0, 40, 10},
             {0, 2147483647, 10, 10}, {2147483600, 0, 100, 10}};
  for (const Box& b : bad) {
    count = 2;
    EXPECT_EQ(zuTrackerOF_FindFeatures(m, gray, b.x, b.y, b.w, b.h, nullptr, pts, &count), -1);
    EXPECT_EQ(count, 0);
  }
  count = 2;
  EXPECT_EQ(zuTrackerOF_FindFeatures(m, labels, 0, 0, 10, 10, nullptr, pts, &count), -1);
  EXPECT_EQ(zuTrackerOF_FindFeatures(m, gray, 0, 0, 10, 10, labels, pts, &count), -1);
  EXPECT_EQ(zuTrackerOF_FindFeatures(m, gray, 0, 0, 10, 10, nullptr, nullptr, &count), -2);
  zuBlob blob{};
  const int32_t cand[2] = {-1, -1};
  EXPECT_EQ(zuTrackerOF_SplitBlobByFeatures(nullptr, &blob, 0, cand, 2), -2);
  EXPECT_EQ(zuTrackerOF_SplitBlobByFeatures(m, nullptr, 0, cand, 2), -2);
  EXPECT_EQ(zuTrackerOF_SplitBlobByFeatures(m, &blob, 0, nullptr, 2), -2);
  EXPECT_EQ(zuTrackerOF_SplitBlobByFeatures(m, &blob, 0, cand, 2), 1);  // no live candidate
}

// A frame with one blob (columns 100..159, rows 100..129), then two hand-made candidates whose
// points all lie in the blob's left half: 5-pixel cells; candidate 1's points in cell columns 0
// and 1, candidate 2's in 4 and 5. Seeding gives columns 0..2 to 1 and 3..6 to 2, growth the rest
// to 2: candidate 1 gets pixel columns 100..114, candidate 2 115..159.
TEST_F(FlowScene, SplitHandsTheCellsAroundEachCandidatesPointsToItAndGrowsTheRest) {
  step({{cv::Rect(100, 100, 60, 30), cv::Scalar(200, 100, 50)}});
  if (HasFatalFailure()) return;
  ASSERT_EQ(common()->blobList->count, 1);
  const zuBlob blob = reinterpret_cast<zuBlob*>(common()->blobList->data)[0];
  ASSERT_EQ(blob.box.x, 100);
  ASSERT_EQ(blob.box.width, 60);
  zuObjectList* list = common()->objectList;
  ASSERT_EQ(zuObjectList_RemoveAll(list), 1);
  int32_t cand[3] = {-1, -1, -1};
  const float columns[2][2] = {{102.0f, 108.0f}, {124.0f, 128.0f}};
  for (int c = 0; c < 2; ++c) {
    int index = -1;
    ASSERT_EQ(zuObjectList_AddNew(list, nullptr, &index, nullptr), 1);
    zuObject* o = nullptr;
    ASSERT_EQ(zuObjectList_GetAt(list, index, &o), 1);
    ASSERT_EQ(zuObject_Init(o, o->id, engine->allData, nullptr), 1);
    o->lastSeenTime = t;  // no shift
    for (int k = 0; k < 10; ++k) {
      o->features[k].strength = 3;
      o->features[k].x = columns[c][k % 2];
      o->features[k].y = 100.0f + 3.0f * k;
    }
    cand[c == 0 ? 0 : 2] = index;  // the middle entry is a dropped candidate
  }
  ASSERT_EQ(zuTrackerOF_SplitBlobByFeatures(tracker(), &blob, 0, cand, 3), 1);
  const ZuImage* re = tracker()->reassignLabels;
  auto at = [&](int x, int y) {
    return reinterpret_cast<const uint16_t*>(re->imageData + y * re->widthStep)[x];
  };
  for (int y = 100; y < 130; ++y) {
    for (int x = 100; x < 115; ++x) ASSERT_EQ(at(x, y), 1) << x << "," << y;
    for (int x = 115; x < 160; ++x) ASSERT_EQ(at(x, y), 3) << x << "," << y;
  }
  EXPECT_EQ(at(99, 110), 0);
  EXPECT_EQ(at(160, 110), 0);
  zuObject* a = nullptr;
  zuObject* b = nullptr;
  ASSERT_EQ(zuObjectList_GetAt(list, cand[0], &a), 1);
  ASSERT_EQ(zuObjectList_GetAt(list, cand[2], &b), 1);
  // Each box is its share grown by one pixel (the painting window).
  EXPECT_EQ(a->blob.box.x, 99);
  EXPECT_LE(a->blob.box.x + a->blob.box.width, 116);
  EXPECT_EQ(b->blob.box.x, 114);
  EXPECT_EQ(a->blobCount, 1);
  EXPECT_EQ(b->blobCount, 1);
  EXPECT_EQ(reinterpret_cast<zuBlob*>(common()->blobList->data)[0].matched, 1);
  EXPECT_GT(a->pixelCount, 0);
  EXPECT_GT(b->pixelCount, a->pixelCount);
  // A candidate with ten blobs already is not painted and gives its occlusion count back.
  b->blobCount = 10;
  b->occluded = 1;
  const int before = b->pixelCount;
  ASSERT_EQ(zuTrackerOF_SplitBlobByFeatures(tracker(), &blob, 0, cand, 3), 1);
  EXPECT_EQ(b->occluded, 0);
  EXPECT_EQ(b->pixelCount, before);
}

// --- blob assignment on hand-made frames -------------------------------------------------------

// A frame whose blobs the test drew (the pipeline ran over it) and whose object list the test
// then replaces: objects with hand-set previous footprints, boxes, times and motion.
class FlowFrame : public FlowScene {
 protected:
  void drawBlobs(const std::vector<cv::Rect>& rects) {
    std::vector<SceneRect> scene;
    for (const cv::Rect& r : rects) scene.push_back({r, cv::Scalar(90, 160, 200)});
    step(scene);
    ASSERT_EQ(common()->blobList->count, static_cast<int>(rects.size()));
    ASSERT_EQ(zuObjectList_RemoveAll(common()->objectList), 1);
    previousLabels().setTo(0);
    ASSERT_EQ(zuDynArray_SetCount(tracker()->blobStates, common()->blobList->count), 1);
    for (int b = 0; b < common()->blobList->count; ++b)
      ASSERT_EQ(zuDynArray_SetInt(tracker()->blobStates, b, 0), 1);
    zuEngineClock_GetNow(&common()->clock, &now);
  }
  // An object last seen one frame ago with the footprint `was` in the previous label image,
  // moving by `velocity` pixels per ms.
  zuObject* addObject(const cv::Rect& was, cv::Point2f velocity) {
    int index = -1;
    if (zuObjectList_AddNew(common()->objectList, nullptr, &index, nullptr) != 1) return nullptr;
    zuObject* o = nullptr;
    zuObjectList_GetAt(common()->objectList, index, &o);
    zuObject_Init(o, o->id, engine->allData, nullptr);
    o->prevBlob.box = ZuRect{was.x, was.y, was.width, was.height};
    o->prevPixelCount = was.area();
    o->lastSeenTime = now - 40;
    o->smoothDirection[0] = velocity.x;
    o->smoothDirection[1] = velocity.y;
    previousLabels()(was).setTo(o->id + 1);
    return o;
  }
  cv::Mat previousLabels() const {
    ZuImage* p = common()->objectLabels2;
    return cv::Mat(p->height, p->width, CV_16UC1, p->imageData, static_cast<size_t>(p->widthStep));
  }
  int blobState(int b) const { return reinterpret_cast<const int32_t*>(tracker()->blobStates->data)[b]; }
  uint32_t now = 0;
};

// The blob is counted against the object's previous footprint shifted back by the motion the
// object made since it was last seen (14 pixels in 40 ms here): a blob where the object went
// overlaps it fully; a blob as far on the other side overlaps only 2 of its 30 columns (less than
// a fifth of its pixels) and is not taken.
TEST_F(FlowFrame, BlobOverlapIsCountedAgainstTheFootprintShiftedBackByTheMotion) {
  const cv::Rect was(100, 100, 30, 40);
  const struct {
    float vx;
    int blobDx;
    bool taken;
    const char* why;
  } cases[] = {
      {0.35f, 14, true, "moving right, blob where it went"},
      {0.35f, -14, false, "moving right, blob on the other side"},
      {-0.35f, -14, true, "moving left, blob where it went"},
      {-0.35f, 14, false, "moving left, blob on the other side"},
      {0.0f, 0, true, "standing, blob in place"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    drawBlobs({was + cv::Point(k.blobDx, 0)});
    if (HasFatalFailure()) return;
    zuObject* o = addObject(was, {k.vx, 0.0f});
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(zuTrackerOF_MatchByFlow(tracker()), 1);
    EXPECT_EQ(blobState(0), k.taken ? 1 : 0);
    EXPECT_EQ(o->blobCount, k.taken ? 1 : 0);
    EXPECT_EQ(o->occluded, 0) << "a single candidate gives its occlusion count back";
    if (k.taken) {
      EXPECT_EQ(o->blobIndices[0], 0);
      EXPECT_EQ(o->pixelCount, was.area());
      EXPECT_EQ(o->blob.box.x, was.x + k.blobDx - 1) << "painted from the blob";
    }
  }
}

TEST_F(FlowScene, OverheadThinningDropsUnvalidatedCandidates) {
  step({});
  if (HasFatalFailure()) return;
  zuObjectList* list = common()->objectList;
  ASSERT_EQ(zuObjectList_RemoveAll(list), 1);
  int32_t cand[3];
  for (int c = 0; c < 3; ++c) {
    int index = -1;
    ASSERT_EQ(zuObjectList_AddNew(list, nullptr, &index, nullptr), 1);
    zuObject* o = nullptr;
    ASSERT_EQ(zuObjectList_GetAt(list, index, &o), 1);
    o->validationPassed = c == 1 ? 0 : 1;
    o->blob.box = ZuRect{10 + 40 * c, 10, 20, 20};  // apart: no point intrudes
    cand[c] = index;
  }
  ASSERT_EQ(zuTrackerOF_AdjustOverheadCandidates(tracker(), cand, 3), 1);
  EXPECT_EQ(cand[0], 0);
  EXPECT_EQ(cand[1], -1);
  EXPECT_EQ(cand[2], 2);
  EXPECT_EQ(zuTrackerOF_AdjustOverheadCandidates(nullptr, cand, 3), -2);
  EXPECT_EQ(zuTrackerOF_AdjustOverheadCandidates(tracker(), nullptr, 3), -2);
  EXPECT_EQ(zuTrackerOF_DetachStrayBlobs(nullptr), -2);
  EXPECT_EQ(zuTrackerManager_MergeSplitObjects(nullptr), -2);
  EXPECT_EQ(zuTrackerOF_DetachStrayBlobs(tracker()), 1);
  EXPECT_EQ(zuTrackerManager_MergeSplitObjects(tracker()), 1);
}

}  // namespace
