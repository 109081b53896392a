// The frame cycle both tracker types share, on drawn scenes and hand-made object lists: the merge
// target of a lost or hidden object, the re-identification of a group member, the presence fade of
// an unseen object and its floor, the wait of a rejected object before it is confirmed again, and
// the merge of an object's fragments by the scene model's expected size.
#include "Trackers/zuTrackerManager_Cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "ObjectDetection/zuObjectGroup.h"
#include "ObjectDetection/zuSceneModel.h"
#include "tracker_fixture.h"
#include "zuCommonStorage.h"

namespace {

class CycleScene : public TrackerScene {
 protected:
  // A record appended by hand to the (emptied) object list, with its previous box.
  zuObject* add(const ZuRect& prev, int occluded = 0) {
    int index = -1;
    if (zuObjectList_AddNew(common()->objectList, nullptr, &index, nullptr) != 1) return nullptr;
    zuObject* o = nullptr;
    zuObjectList_GetAt(common()->objectList, index, &o);
    zuObject_Init(o, o->id, engine->allData, nullptr);
    o->prevBlob.box = prev;
    o->occluded = occluded;
    return o;
  }
  cv::Mat labels() const {
    ZuImage* p = common()->objectLabels;
    return cv::Mat(p->height, p->width, CV_16UC1, p->imageData, static_cast<size_t>(p->widthStep));
  }
  cv::Mat previousLabels() const {
    ZuImage* p = common()->objectLabels2;
    return cv::Mat(p->height, p->width, CV_16UC1, p->imageData, static_cast<size_t>(p->widthStep));
  }
  uint32_t now() const {
    uint32_t v = 0;
    zuEngineClock_GetNow(&common()->clock, &v);
    return v;
  }
  zuObject* only() const {
    const std::vector<zuObject*> r = records();
    return r.size() == 1 ? r[0] : nullptr;
  }
};

// --- merge target --------------------------------------------------------------------------------

// Object 0 has the previous box P = {100, 100, 30, 30} (900 pixels; a third is 297). A clear
// object merges into the first other object whose previous box covers at least 0.33 of P; a
// hidden one into the hidden object whose previous box covers most of P.
TEST_F(CycleScene, MergeTargetCoversAThirdOfTheBoxOrIsTheHiddenObjectCoveringMost) {
  step({});
  const ZuRect P{100, 100, 30, 30};
  struct Other {
    ZuRect prev;
    int occluded;
  };
  const struct {
    int occluded;
    std::vector<Other> others;
    int target;  // index in the list, -1 none
    const char* why;
  } cases[] = {
      {0, {{{120, 100, 30, 30}, 0}}, 1, "10 of 30 columns: 300 >= 297"},
      {0, {{{121, 100, 30, 30}, 0}}, -1, "9 of 30 columns: 270 < 297"},
      {0, {{{100, 121, 30, 30}, 0}}, -1, "9 of 30 rows"},
      {0, {{{121, 100, 30, 30}, 0}, {{120, 100, 30, 30}, 0}, {{105, 100, 30, 30}, 0}}, 2,
       "the first that covers a third, not the one covering most"},
      {0, {{{200, 100, 30, 30}, 0}}, -1, "apart"},
      {1, {{{105, 100, 30, 30}, 0}, {{125, 100, 30, 30}, 1}, {{115, 100, 30, 30}, 1}}, 3,
       "hidden: the hidden object covering most, however little"},
      {1, {{{105, 100, 30, 30}, 0}}, -1, "hidden: no other hidden object"},
      {1, {{{125, 100, 30, 30}, 1}}, 1, "hidden: 150 pixels are enough"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    ASSERT_EQ(zuObjectList_RemoveAll(common()->objectList), 1);
    ASSERT_NE(add(P, k.occluded), nullptr);
    for (const Other& o : k.others) ASSERT_NE(add(o.prev, o.occluded), nullptr);
    int target = -7;
    ASSERT_EQ(zuTrackerManager_FindMergeTarget(tracker(), 0, 0, &target), 1);
    EXPECT_EQ(target, k.target);
  }
}

// Pixel mode: the other object with the most labelled pixels of the previous frame inside P wins
// when they are at least a third of the object's own previous pixel count.
TEST_F(CycleScene, MergeTargetByPixelsNeedsAThirdOfTheObjectsPixels) {
  step({});
  const ZuRect P{100, 100, 30, 30};
  const struct {
    int columns1, columns2;  // label pixels of objects 1 and 2 inside P: columns of 10 rows
    int target;
    const char* why;
  } cases[] = {
      {30, 0, 1, "300 >= trunc(0.33 x 900) = 297"},
      {29, 0, -1, "290 < 297"},
      {30, 31, 2, "the most pixels"},
      {30, 30, 1, "a tie keeps the first"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    ASSERT_EQ(zuObjectList_RemoveAll(common()->objectList), 1);
    previousLabels().setTo(0);
    zuObject* o = add(P);
    ASSERT_NE(o, nullptr);
    o->prevPixelCount = 900;
    const int columns[2] = {k.columns1, k.columns2};
    for (int j = 0; j < 2; ++j) {
      zuObject* other = add(ZuRect{90, 90, 50, 50});
      ASSERT_NE(other, nullptr);
      // Object 1 in rows 100..109, object 2 in rows 110..119.
      previousLabels()(cv::Rect(100, 100 + 10 * j, columns[j], 10)).setTo(other->id + 1);
    }
    int target = -7;
    ASSERT_EQ(zuTrackerManager_FindMergeTarget(tracker(), 0, 1, &target), 1);
    EXPECT_EQ(target, k.target);
  }
}

// --- group member re-identification ----------------------------------------------------------------

// Group G (at {100, 100, 20, 40}) with two members: its own copy and M, who joined it from where
// the newly confirmed object O now is ({160, 100, 20, 40}). O is M when M's position gain (how
// much closer M's last clear box lies to O than to G) is the unique largest and positive, or,
// when the largest position gain is unique but not positive, M's colour gain is the unique
// largest and positive. Ties, a group O did not come out of, or a single member give no result.
TEST_F(CycleScene, NewObjectIsTheGroupMemberThatUniquelyGainsMost) {
  step({});
  const ZuRect gBox{100, 100, 20, 40}, oBox{160, 100, 20, 40}, between{130, 100, 20, 40};
  auto sig = [](uint8_t bin) {
    std::vector<uint8_t> v(kZuObjectColorSigSize, 0);
    v[bin] = 100;
    return v;
  };
  const std::vector<uint8_t> red = sig(3), blue = sig(20), green = sig(11);  // O red, G blue
  const struct {
    ZuRect copyClear, memberClear;  // last clear boxes of G's copy and of M
    std::vector<uint8_t> copyColour, memberColour;
    ZuRect entry;  // where O came in
    bool singleMember;
    bool isM;
    const char* why;
  } cases[] = {
      {gBox, oBox, red, red, oBox, false, true, "M was last seen where O is"},
      {oBox, oBox, red, red, oBox, false, false, "both were last seen where O is: a tie"},
      {gBox, between, blue, red, oBox, false, true,
       "M's position gain is 0 but the largest: M has O's colour"},
      {gBox, between, blue, blue, oBox, false, false, "then a colour tie"},
      {gBox, between, green, blue, oBox, false, false, "then no positive colour gain"},
      {gBox, oBox, red, red, {260, 180, 20, 40}, false, false, "O came in far from the group"},
      {gBox, oBox, red, red, oBox, true, false, "a single member"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    ASSERT_EQ(zuObjectList_RemoveAll(common()->objectList), 1);
    zuObject* g = add(gBox);
    zuObject* m = add(oBox);
    ASSERT_NE(m, nullptr);
    g->blob.box = g->measuredBlob.box = gBox;
    m->blob.box = m->measuredBlob.box = oBox;
    ASSERT_EQ(zuObject_MergeInto(engine->allData, g, m), 1);
    const int idM = m->id;
    ASSERT_EQ(zuObjectList_RemoveById(common()->objectList, idM), 1);
    g = records()[0];
    g->blob.box = g->measuredBlob.box = gBox;
    std::copy(blue.begin(), blue.end(), g->colorSig);
    zuObject* copy = nullptr;
    zuObject* member = nullptr;
    ASSERT_EQ(zuObjectList_GetAt(g->members, 0, &copy), 1);
    ASSERT_EQ(zuObjectList_GetAt(g->members, 1, &member), 1);
    ASSERT_EQ(member->id, idM);
    copy->lastClearBlob.box = k.copyClear;
    member->lastClearBlob.box = k.memberClear;
    std::copy(k.copyColour.begin(), k.copyColour.end(), copy->colorSig);
    std::copy(k.memberColour.begin(), k.memberColour.end(), member->colorSig);
    if (k.singleMember) ASSERT_EQ(zuObjectList_RemoveAt(g->members, 0), 1);
    zuObject* o = add(oBox);
    ASSERT_NE(o, nullptr);
    o->blob.box = o->measuredBlob.box = oBox;
    o->entryBlob.box = k.entry;
    std::copy(red.begin(), red.end(), o->colorSig);
    int group = -7, which = -7;
    ASSERT_EQ(zuTrackerManager_FindGroupMember(tracker(), o, &group, &which), 1);
    if (k.isM) {
      EXPECT_EQ(group, 0);
      EXPECT_EQ(which, 1);
    } else {
      EXPECT_EQ(group, -1);
      EXPECT_EQ(which, -1);
    }
  }
}

// --- presence fade ---------------------------------------------------------------------------------

// An object seen for L ms and then no more fades over T = min(L, F) ms, F the fade setting, but
// never faster than over 0.3 x F: its presence is 1 - unseen / T, and it is lost when that
// reaches 0.
TEST_F(CycleScene, UnseenObjectFadesOverItsObservedTimeBoundedByTheFadeSetting) {
  const struct {
    float fadeMax;
    int seenFrames;  // frames with the object: observed for 40 x (seenFrames - 1) ms
    double T;
    const char* why;
  } cases[] = {
      {2500.0f, 6, 750.0, "seen 200 ms: the floor 0.3 x 2500"},
      {2500.0f, 31, 1200.0, "seen 1200 ms"},
      {1000.0f, 6, 300.0, "seen 200 ms: the floor 0.3 x 1000"},
      {1000.0f, 31, 1000.0, "seen 1200 ms: at most the fade setting"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 506, &k.fadeMax), 1);
    for (int i = 0; i < k.seenFrames; ++i)
      step({{cv::Rect(140 + i, 80, 24, 60), cv::Scalar(200, 60, 60)}});
    zuObject* o = only();
    ASSERT_NE(o, nullptr);
    const int id = o->id;
    const uint32_t seen = o->lastSeenTime;
    ASSERT_EQ(seen - o->creationTime, 40u * static_cast<uint32_t>(k.seenFrames - 1));
    for (int f = 1; f <= 40; ++f) {
      step({});
      const uint32_t unseen = now() - seen;
      const double expected = 1.0 - unseen / k.T;
      o = only();
      ASSERT_NE(o, nullptr) << "unseen " << unseen;
      ASSERT_EQ(o->id, id);
      if (expected > 0.0) {
        EXPECT_NE(o->flags, kZuObjectFinished) << "unseen " << unseen;
        EXPECT_NEAR(o->presence, expected, 1e-4) << "unseen " << unseen;
      } else {
        EXPECT_EQ(o->flags, kZuObjectFinished) << "lost once unseen for T: " << unseen;
        EXPECT_EQ(o->presence, 0.0f);
        break;
      }
    }
    for (int f = 0; f < 3; ++f) step({});
    EXPECT_TRUE(records().empty());
  }
}

// --- rejection and the wait before the next confirmation -----------------------------------------

// With validation on, an object whose blob turns too narrow for the size test keeps its
// confirmation over its last ramp (R ms), then is rejected; once its blob is wide again it waits
// as long as its negative ramp (R ms since the last rejection) before it is confirmed again.
TEST_F(CycleScene, RejectedObjectWaitsItsRampBeforeItIsConfirmedAgain) {
  live()->prop403 = 1;  // validation on: only the size test (at least 10 % of the frame) decides
  live()->prop465 = 0;
  live()->prop479 = 0;
  const cv::Rect wide(140, 80, 40, 70), narrow(155, 80, 10, 70);  // 12.5 % and 3 % wide
  for (float R : {250.0f, 120.0f, 90.0f}) {
    SCOPED_TRACE(testing::Message() << "ramp " << R);
    ASSERT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 513, &R), 1);
    ASSERT_EQ(zuObjectList_RemoveAll(common()->objectList), 1);
    for (int i = 0; i < 3; ++i) step({});
    for (int i = 0; i < 12; ++i) step({{wide, cv::Scalar(60, 200, 60)}});
    zuObject* o = only();
    ASSERT_NE(o, nullptr);
    ASSERT_NE(o->flags & kZuObjectConfirmed, 0u);
    const int id = o->id;
    // Narrow: still confirmed while the failure lasts at most R ms, rejected after.
    const uint32_t lastConfirmed = o->confirmTime;
    uint32_t rejectedAt = 0;
    for (int i = 0; i < 12; ++i) {
      step({{narrow, cv::Scalar(60, 200, 60)}});
      o = only();
      ASSERT_NE(o, nullptr);
      ASSERT_EQ(o->id, id);
      const bool confirmedNow = (o->flags & kZuObjectConfirmed) != 0;
      if (rejectedAt == 0) {
        EXPECT_EQ(confirmedNow, now() - lastConfirmed <= static_cast<uint32_t>(R))
            << "failing for " << now() - lastConfirmed;
        if (!confirmedNow) rejectedAt = now();
      } else {
        EXPECT_FALSE(confirmedNow);
      }
    }
    ASSERT_NE(rejectedAt, 0u);
    EXPECT_EQ(eventCounts[ZU_EVENT_TRACK_EXITED], 1);
    EXPECT_LT(o->confirmMs, 0.0f);
    const uint32_t lastRejection = now();
    // Wide again: confirmed at the first frame more than R ms after the last rejection.
    int confirmedAfter = -1;
    for (int i = 1; i <= 12 && confirmedAfter < 0; ++i) {
      step({{wide, cv::Scalar(60, 200, 60)}});
      o = only();
      ASSERT_NE(o, nullptr);
      if ((o->flags & kZuObjectConfirmed) != 0) confirmedAfter = static_cast<int>(now() - lastRejection);
    }
    EXPECT_EQ(confirmedAfter, 40 * (static_cast<int>(R) / 40 + 1));
    EXPECT_EQ(eventCounts[ZU_EVENT_TRACK_ENTERED], 2);
    eventCounts.clear();
  }
}

// --- fragments -------------------------------------------------------------------------------------

// A person of the scene model's expected size at the place, drawn as a top and a bottom part (two
// blobs): the object of the top part takes the bottom one, as a group member
// when both are confirmed, by painting it when the bottom part is not confirmed yet. Two whole
// people side by side stay two objects.
class FragmentScene : public CycleScene {
 protected:
  // The box at column x whose size is what the model expects for it (top row y).
  cv::Rect person(int x, int y) const {
    zuSceneModel* model = nullptr;
    zuCommonStorage_GetSceneModelFor(engine->allData, 4, &model);
    if (model == nullptr) return cv::Rect();
    int bestH = 0;
    float bestW = 0.0f, bestErr = 1e9f;
    for (int h = 20; h < 120; ++h) {
      const ZuRect r{x, y, 20, h};
      float ew = 0, eh = 0;
      if (zuSceneModel_GetExpectedSize(model, &r, &ew, &eh) != 1) continue;
      if (std::fabs(eh - h) < bestErr) bestErr = std::fabs(eh - h), bestH = h, bestW = ew;
    }
    return cv::Rect(x, y, static_cast<int>(std::lround(bestW)), bestH);
  }
  // The top and bottom parts of a person's box with a gap of 4 rows between them (4 rows keep
  // the blob stage from joining them).
  std::vector<SceneRect> halves(const cv::Rect& p, bool top, bool bottom) const {
    const int gap = 4, h1 = (p.height - gap) / 2;
    std::vector<SceneRect> r;
    if (top) r.push_back({cv::Rect(p.x, p.y, p.width, h1), cv::Scalar(50, 50, 200)});
    if (bottom)
      r.push_back({cv::Rect(p.x, p.y + h1 + gap, p.width, p.height - h1 - gap),
                   cv::Scalar(50, 50, 200)});
    return r;
  }
};

TEST_F(FragmentScene, FragmentsOfOnePersonBecomeOneObject) {
  step({});
  const cv::Rect p = person(150, 70);
  if (p.area() == 0) GTEST_SKIP() << "no scene model";
  ASSERT_GE(p.height, 30);
  // Both parts from the first frame: both are confirmed in the same frame and form a group.
  for (int i = 0; i < 8; ++i) {
    step(halves(p, true, true));
    ASSERT_EQ(common()->blobList->count, 2);
  }
  zuObject* o = only();
  ASSERT_NE(o, nullptr) << "one object for the two parts";
  EXPECT_EQ(o->isGroup, 1);
  int members = 0;
  zuObjectList_GetCount(o->members, &members);
  EXPECT_EQ(members, 2);
  EXPECT_LE(o->blob.box.y, p.y);
  EXPECT_GE(o->blob.box.y + o->blob.box.height, p.y + p.height);
  ASSERT_EQ(objects.size(), 1u);
}

TEST_F(FragmentScene, AFragmentNotYetConfirmedIsPaintedIntoTheConfirmedOne) {
  step({});
  const cv::Rect p = person(150, 70);
  if (p.area() == 0) GTEST_SKIP() << "no scene model";
  // The top part alone until its object is confirmed, then the bottom part appears.
  for (int i = 0; i < 5; ++i) step(halves(p, true, false));
  zuObject* top = only();
  ASSERT_NE(top, nullptr);
  ASSERT_NE(top->flags & kZuObjectConfirmed, 0u);
  const int id = top->id;
  step(halves(p, true, true));
  ASSERT_EQ(common()->blobList->count, 2);
  // The bottom part's new object is finished at once and its pixels are the top object's.
  ASSERT_EQ(records().size(), 2u);
  zuObject* bottom = records()[1];
  top = records()[0];
  ASSERT_EQ(top->id, id);
  EXPECT_EQ(bottom->flags, kZuObjectFinished);
  EXPECT_EQ(top->isGroup, 0);
  EXPECT_EQ(top->pixelCount, cv::countNonZero(labels() == id + 1));
  int painted = 0;
  for (const SceneRect& r : halves(p, true, true)) painted += r.box.area();
  EXPECT_EQ(top->pixelCount, painted);
  EXPECT_LE(top->blob.box.y, p.y);
  EXPECT_GE(top->blob.box.y + top->blob.box.height, p.y + p.height);
  std::set<int> ids;
  for (int i = 0; i < 8; ++i) {
    step(halves(p, true, true));
    ASSERT_EQ(common()->blobList->count, 2);
    for (const zuObjectOutput& out : objects) ids.insert(out.m_i_ID);
  }
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(ids.size(), 1u) << "the host only ever sees one object";
}

TEST_F(FragmentScene, TwoWholePeopleSideBySideStayTwoObjects) {
  step({});
  const cv::Rect p = person(150, 70);
  if (p.area() == 0) GTEST_SKIP() << "no scene model";
  const cv::Rect q = p + cv::Point(p.width + 4, 0);
  for (int i = 0; i < 10; ++i)
    step({{p, cv::Scalar(50, 50, 200)}, {q, cv::Scalar(200, 50, 50)}});
  EXPECT_EQ(records().size(), 2u);
  EXPECT_EQ(objects.size(), 2u);
}

}  // namespace
