// The optical-flow tracker (type 6) on synthetic scenes: textured rectangles move over a flat
// background, the test draws the foreground mask itself. A moving rectangle keeps its feature
// points, its flow box follows it and its direction is the rectangle's speed in pixels per ms;
// two rectangles crossing in one blob are split by their points' votes and keep their ids. On
// hand-made frames: the blob assignment through the motion-shifted footprint, the search of an
// unmeasured object through its flow velocities, the detachment of a far blob, the merge of parts
// by expected size and of hidden objects sharing a flow box. The entry points refuse null and
// hostile input.
#include "Trackers/zuTrackerOF.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ObjectDetection/zuObject.h"
#include "ObjectDetection/zuSceneModel.h"
#include "Trackers/zuTrackerManager_Cycle.h"
#include "tracker_fixture.h"
#include "zuCommonStorage.h"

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
  cv::Mat objectLabels() const {
    ZuImage* p = common()->objectLabels;
    return cv::Mat(p->height, p->width, CV_16UC1, p->imageData, static_cast<size_t>(p->widthStep));
  }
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

// A confirmed object not measured in this frame searches the box spanned by its previous box
// moved by its slowest point velocity and by 1.2 x its fastest one (40 ms since it was seen):
// here {102, 100, 20, 40} and {112, 100, 20, 40} with velocities 0.05 and 0.25 pixels per ms to
// the right, so the search box is {102, 100, 30, 40}. A free blob goes to it when 16 x its
// intersection with the search box exceeds the blob's area or the previous box's (800).
TEST_F(FlowFrame, UnmeasuredObjectTakesFreeBlobsInsideItsFlowSearchBox) {
  const cv::Rect was(100, 100, 20, 40);
  const uint32_t confirmedUnmeasured = kZuObjectConfirmed | kZuObjectNotMeasured;
  const struct {
    std::vector<cv::Rect> blobs;
    float slow, fast;
    uint32_t flags;
    std::vector<int> taken;
    const char* why;
  } cases[] = {
      {{{125, 100, 20, 40}}, 0.05f, 0.25f, confirmedUnmeasured, {0}, "ahead, in reach of the fast box"},
      {{{133, 100, 20, 40}}, 0.05f, 0.25f, confirmedUnmeasured, {}, "beyond the fast box"},
      {{{70, 100, 20, 40}}, 0.05f, 0.25f, confirmedUnmeasured, {}, "behind"},
      {{{70, 100, 20, 40}}, -0.05f, -0.25f, confirmedUnmeasured, {0}, "moving left: behind is ahead"},
      {{{131, 60, 60, 120}}, 0.05f, 0.25f, confirmedUnmeasured, {}, "a large blob, 40 pixels in"},
      {{{130, 60, 60, 120}}, 0.05f, 0.25f, confirmedUnmeasured, {0},
       "a large blob, 80 pixels in: 16 x 80 > 800"},
      {{{104, 100, 10, 40}, {120, 100, 10, 40}}, 0.05f, 0.25f, confirmedUnmeasured, {0, 1},
       "one object takes several blobs"},
      {{{125, 100, 20, 40}}, 0.05f, 0.25f, kZuObjectConfirmed, {}, "measured already"},
      {{{125, 100, 20, 40}}, 0.05f, 0.25f, kZuObjectNew | kZuObjectNotMeasured, {}, "not confirmed"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    drawBlobs(k.blobs);
    if (HasFatalFailure()) return;
    zuObject* o = addObject(was, {0.0f, 0.0f});
    ASSERT_NE(o, nullptr);
    o->flags = k.flags;
    o->flowState[0] = k.slow, o->flowState[1] = 0.0f;
    o->flowState[2] = k.fast, o->flowState[3] = 0.0f;
    ASSERT_EQ(zuTrackerOF_MatchNearestByFlow(tracker()), 1);
    ASSERT_EQ(o->blobCount, static_cast<int>(k.taken.size()));
    for (size_t i = 0; i < k.taken.size(); ++i) {
      EXPECT_EQ(o->blobIndices[i], k.taken[i]);
      EXPECT_EQ(blobState(k.taken[i]), 1);
    }
    for (int b = 0; b < static_cast<int>(k.blobs.size()); ++b)
      if (std::find(k.taken.begin(), k.taken.end(), b) == k.taken.end()) EXPECT_EQ(blobState(b), 0);
  }
}

// An object holding two blobs while it grows: the blob with most of its feature points is its
// main blob; a smaller blob far from the others is detached, at most once per 260 ms, and starts
// no object in this frame unless another object holds it too.
TEST_F(FlowFrame, GrowingObjectLetsGoOfAFarSmallBlob) {
  const cv::Rect main(60, 100, 24, 50), far(200, 104, 16, 40), near(88, 104, 16, 40);
  const struct {
    cv::Rect other;
    bool growing;
    uint32_t sinceLink;  // ms since the last detachment
    bool sharedWithAnother;
    bool detached;
    const char* why;
  } cases[] = {
      {far, true, 1000, false, true, "far, growing: detached"},
      {far, true, 260, false, false, "a detachment 260 ms ago"},
      {far, true, 280, false, true, "a detachment 280 ms ago"},
      {far, false, 1000, false, false, "not growing"},
      {near, true, 1000, false, false, "near the main blob"},
      {far, true, 1000, true, true, "held by another object too"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    drawBlobs({main, k.other});
    if (HasFatalFailure()) return;
    // The blobs' indices in the frame's blob array.
    int bm = -1, bo = -1;
    for (int b = 0; b < 2; ++b) {
      const ZuRect& r = reinterpret_cast<zuBlob*>(common()->blobList->data)[b].box;
      (r.x == main.x ? bm : bo) = b;
    }
    ASSERT_GE(bm, 0);
    ASSERT_GE(bo, 0);
    ASSERT_NE(addObject(main, {0.0f, 0.0f}), nullptr);
    if (k.sharedWithAnother) ASSERT_NE(addObject(k.other, {0.0f, 0.0f}), nullptr);
    zuObject* o = nullptr;
    zuObjectList_GetAt(common()->objectList, 0, &o);
    ASSERT_NE(o, nullptr);
    for (int b : {bm, bo}) {
      const ZuRect box = reinterpret_cast<zuBlob*>(common()->blobList->data)[b].box;
      ASSERT_EQ(zuObject_UpdateFromBlob(o, &box, b, engine->allData, nullptr), 1);
      ASSERT_EQ(zuObject_AddBlob(engine->allData, o, b), 1);
      ASSERT_EQ(zuDynArray_SetInt(tracker()->blobStates, b, 1), 1);
    }
    if (k.sharedWithAnother) {
      zuObject* other = nullptr;
      zuObjectList_GetAt(common()->objectList, 1, &other);
      ASSERT_EQ(zuObject_AddBlob(engine->allData, other, bo), 1);
    }
    // Feature points spread over the main blob.
    for (int s = 0; s < 6; ++s) {
      o->features[s].strength = 3;
      o->features[s].x = static_cast<float>(main.x + 2 + 4 * s);
      o->features[s].y = static_cast<float>(main.y + 5 + 7 * s);
    }
    // The path: 20 then 60 pixels wide within the last second (or 60 twice).
    o->prevBlob.box = o->blob.box;
    o->pathCount = 2;
    o->path[0].boxWidth = k.growing ? 20 : 60;
    o->path[1].boxWidth = 60;
    o->path[0].boxHeight = o->path[1].boxHeight = 50;
    o->path[0].time = now - 600;
    o->path[1].time = now - 200;
    o->kalman.filter = nullptr;
    o->linkTime = now - k.sinceLink;
    const int pixelsBefore = o->pixelCount;
    ASSERT_EQ(zuTrackerOF_DetachStrayBlobs(tracker()), 1);
    zuObjectList_GetAt(common()->objectList, 0, &o);
    EXPECT_EQ(o->blobCount, k.detached ? 1 : 2);
    EXPECT_EQ(o->blobIndices[0], bm);
    if (k.detached) {
      EXPECT_EQ(o->linkTime, now);
      EXPECT_EQ(o->pixelCount, main.area());
      EXPECT_EQ(blobState(bo), k.sharedWithAnother ? 1 : 2);
    } else {
      EXPECT_EQ(o->pixelCount, pixelsBefore);
      EXPECT_EQ(blobState(bo), 1);
    }
  }
}

// Two objects never confirmed, the top and the bottom part of a person of the scene model's
// size: their union fits the expected size better than either alone, so the first is painted
// into the second and finished. Two whole people side by side are left alone.
TEST_F(FlowFrame, UnconfirmedPartsOfOnePersonAreMergedByExpectedSize) {
  step({});
  zuSceneModel* model = nullptr;
  zuCommonStorage_GetSceneModelFor(engine->allData, 4, &model);
  if (model == nullptr) GTEST_SKIP() << "no scene model";
  // A box the model expects at its place: 15 x 42 at (150, 70) (checked below).
  const cv::Rect person(150, 70, 15, 42);
  {
    const ZuRect r{person.x, person.y, person.width, person.height};
    float ew = 0, eh = 0;
    ASSERT_EQ(zuSceneModel_GetExpectedSize(model, &r, &ew, &eh), 1);
    ASSERT_NEAR(ew, person.width, 2.0f);
    ASSERT_NEAR(eh, person.height, 2.0f);
  }
  const cv::Rect top(person.x, person.y, person.width, 19);
  const cv::Rect bottom(person.x, person.y + 23, person.width, 19);
  const cv::Rect other = person + cv::Point(person.width + 4, 0);
  const struct {
    std::vector<cv::Rect> parts;
    bool merged;
    const char* why;
  } cases[] = {
      {{top, bottom}, true, "two halves of one person"},
      {{person, other}, false, "two whole people"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    drawBlobs(k.parts);
    if (HasFatalFailure()) return;
    std::vector<int> ids;
    for (int b = 0; b < 2; ++b) {
      zuObject* o = addObject(cv::Rect(0, 0, 1, 1), {0.0f, 0.0f});
      ASSERT_NE(o, nullptr);
      const ZuRect box = reinterpret_cast<zuBlob*>(common()->blobList->data)[b].box;
      ASSERT_EQ(zuObject_UpdateFromBlob(o, &box, b, engine->allData, nullptr), 1);
      ASSERT_EQ(zuObject_AddBlob(engine->allData, o, b), 1);
      ids.push_back(o->id);
    }
    const int total = k.parts[0].area() + k.parts[1].area();
    ASSERT_EQ(zuTrackerManager_MergeSplitObjects(tracker()), 1);
    zuObject* a = nullptr;
    zuObject* b = nullptr;
    zuObjectList_GetAt(common()->objectList, 0, &a);
    zuObjectList_GetAt(common()->objectList, 1, &b);
    if (k.merged) {
      EXPECT_EQ(a->flags, kZuObjectFinished) << "the first is absorbed";
      EXPECT_NE(b->flags, kZuObjectFinished);
      EXPECT_EQ(b->pixelCount, total);
      EXPECT_EQ(b->blobCount, 2);
      EXPECT_EQ(cv::countNonZero(objectLabels() == ids[1] + 1), total);
      EXPECT_EQ(cv::countNonZero(objectLabels() == ids[0] + 1), 0);
    } else {
      EXPECT_NE(a->flags, kZuObjectFinished);
      EXPECT_NE(b->flags, kZuObjectFinished);
      EXPECT_EQ(b->pixelCount, k.parts[1].area());
    }
  }
}

// Two hidden objects whose flow boxes coincide (their intersection at least 0.75 of the smaller):
// the one that kept at least half of its strong points clear absorbs the one that lost them.
TEST_F(FlowFrame, HiddenObjectThatLostItsPointsMergesIntoTheOneSharingItsFlowBox) {
  const struct {
    int shift;  // of the second flow box, columns
    int clearA, clearB;  // seeded-clear counts of 10 strong points
    bool merged;
    const char* why;
  } cases[] = {
      {0, 8, 2, true, "same flow box, B lost its points"},
      {10, 8, 2, true, "intersection 0.75"},
      {12, 8, 2, false, "intersection 0.7"},
      {0, 8, 6, false, "B kept its points"},
      {0, 4, 2, false, "A lost its points too"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    drawBlobs({});
    if (HasFatalFailure()) return;
    zuObject* objects[2];
    for (int i = 0; i < 2; ++i) {
      objects[i] = addObject(cv::Rect(100 + 60 * i, 100, 20, 40), {0.0f, 0.0f});
      ASSERT_NE(objects[i], nullptr);
    }
    zuObjectList_GetAt(common()->objectList, 0, &objects[0]);
    const int clear[2] = {k.clearA, k.clearB};
    for (int i = 0; i < 2; ++i) {
      zuObject* o = objects[i];
      o->occluded = 1;
      int* f = o->featureState;
      f[kZuFeatStrong] = 10;
      f[kZuFeatSeededClear] = clear[i];
      const int fb[4] = {100 + (i == 1 ? k.shift : 0), 100, 40, 40};
      for (int j = 0; j < 4; ++j) {
        f[kZuFeatFlowBox + j] = fb[j];
        f[kZuFeatStrongBounds + j] = fb[j];  // the strong points still span the box
        f[kZuFeatClearBounds + j] = fb[j];
      }
    }
    const int idB = objects[1]->id;
    ASSERT_EQ(zuTrackerOF_MatchByFlow(tracker()), 1);
    const std::vector<zuObject*> r = records();
    if (k.merged) {
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0]->isGroup, 1);
      int found = 0;
      zuObject_ContainsId(r[0], idB, &found);
      EXPECT_EQ(found, 1);
    } else {
      EXPECT_EQ(r.size(), 2u);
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
}

}  // namespace
