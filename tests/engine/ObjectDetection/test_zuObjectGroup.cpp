// Object groups: merging objects and groups into a group, pruning old, distant and surplus
// members, removing members with the hand-over of the group's id, and the similarity and
// entry-overlap scores the tracker re-identifies members by.
#include "ObjectDetection/zuObjectGroup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>

#include "zuAllData.h"
#include "zuEngineClock.h"
#include "zuImageAlloc.h"

namespace {

zuObject makeObject(int id, ZuRect box) {
  zuObject o;
  std::memset(&o, 0, sizeof(o));
  o.id = id;
  o.blob.box = box;
  o.measuredBlob.box = box;
  o.blob.centroidX = static_cast<float>(box.x) + box.width / 2.0f;
  o.blob.centroidY = static_cast<float>(box.y) + box.height / 2.0f;
  o.linkedId = -1;
  return o;
}

class ObjectGroupTest : public ::testing::Test {
 protected:
  static constexpr int W = 64, H = 48;
  void SetUp() override {
    ASSERT_EQ(zuAllData_Create(&data), 1);
    zuCommonData* c = data->commonData;
    c->internalWidth = W;
    c->internalHeight = H;
    ASSERT_EQ(zuImageAlloc_Create(&c->objectLabels, W, H, IPL_DEPTH_16U, 1), 1);
    setNow(20000);
  }
  void TearDown() override { EXPECT_EQ(zuAllData_Release(&data), 1); }
  void setNow(uint32_t ms) {
    zuEngineClock_Update(&data->commonData->clock, ms, nullptr);
    zuEngineClock_GetNow(&data->commonData->clock, &now);
  }
  cv::Mat labels() {
    const ZuImage* l = data->commonData->objectLabels;
    return cv::Mat(l->height, l->width, CV_16U, l->imageData, static_cast<size_t>(l->widthStep));
  }
  // A measured object whose pixels (its whole box) carry id + 1, painted from blob index id.
  zuObject painted(int id, ZuRect box) {
    labels()(cv::Rect(box.x, box.y, box.width, box.height)).setTo(id + 1);
    zuObject o = makeObject(id, box);
    o.pixelCount = box.width * box.height;
    o.blobIndices[0] = id;
    o.blobCount = 1;
    return o;
  }
  static std::vector<int> memberIds(const zuObject& g) {
    std::vector<int> ids;
    int n = 0;
    zuObjectList_GetCount(g.members, &n);
    for (int i = 0; i < n; ++i) {
      zuObject* m = nullptr;
      zuObjectList_GetAt(g.members, i, &m);
      ids.push_back(m->id);
    }
    return ids;
  }
  static zuObject* member(const zuObject& g, int i) {
    zuObject* m = nullptr;
    EXPECT_EQ(zuObjectList_GetAt(g.members, i, &m), 1);
    return m;
  }
  // A group of the given member count: the group's own copy first, then ids 100, 101, ...
  void makeGroup(zuObject* g, int members, uint32_t joined) {
    ASSERT_EQ(zuObjectList_Create(&g->members), 1);
    g->isGroup = 1;
    for (int i = 0; i < members; ++i) {
      zuObject m = makeObject(i == 0 ? g->id : 100 + i, g->blob.box);
      m.flags = kZuObjectNew;
      m.groupJoinTime = joined;
      ASSERT_EQ(zuObjectList_Add(g->members, &m), 1);
    }
  }
  int liveMembers(const zuObject& g) {
    int n = 0, live = 0;
    zuObjectList_GetCount(g.members, &n);
    for (int i = 0; i < n; ++i) live += member(g, i)->flags != kZuObjectFinished;
    return live;
  }

  zuAllData* data = nullptr;
  uint32_t now = 0;
};

TEST_F(ObjectGroupTest, MergingTwoObjectsFormsAGroup) {
  zuObject g = painted(3, {4, 4, 10, 10});
  zuObject m = painted(7, {20, 4, 8, 8});
  g.flags = kZuObjectConfirmed;
  m.flags = kZuObjectConfirmed | kZuObjectNotMeasured;
  g.colorSig[0] = 50;
  g.kalman.filter = new cv::KalmanFilter(6, 4, 6);
  ASSERT_EQ(zuObject_MergeInto(data, &g, &m), 1);
  EXPECT_EQ(g.isGroup, 1);
  EXPECT_EQ(g.groupJoinTime, now);
  EXPECT_EQ(g.kalman.filter, nullptr) << "the group's filter is released";
  EXPECT_EQ(memberIds(g), (std::vector<int>{3, 7}));
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const zuObject* mm = member(g, i);
    EXPECT_EQ(mm->flags, kZuObjectNew);
    EXPECT_EQ(mm->kalman.filter, nullptr);
    EXPECT_EQ(mm->members, nullptr);
    EXPECT_EQ(mm->isGroup, 0);
    EXPECT_EQ(mm->groupJoinTime, now);
  }
  EXPECT_EQ(member(g, 0)->prevFlags, kZuObjectConfirmed);
  EXPECT_EQ(member(g, 1)->prevFlags, kZuObjectConfirmed | kZuObjectNotMeasured);
  // Both objects' pixels carry the group's label.
  EXPECT_EQ(cv::countNonZero(labels() == 4), 100 + 64);
  EXPECT_EQ(cv::countNonZero(labels() == 8), 0);
  EXPECT_LE(g.blob.box.x, 4);
  EXPECT_GE(g.blob.box.x + g.blob.box.width, 28) << "the box grows over the member";
  EXPECT_EQ(g.pixelCount, 100 + 64);
  ASSERT_EQ(g.blobCount, 2);
  EXPECT_EQ(g.blobIndices[1], 7) << "the member's blobs join the group";
  EXPECT_EQ(m.id, 7) << "the merged object itself stays for the tracker to remove";
  zuObject_ReleaseOwned(&g);
}

TEST_F(ObjectGroupTest, MergingHandsTheMembersFeaturePointsToFreeGroupSlots) {
  zuObject g = painted(3, {4, 4, 10, 10});
  zuObject m = painted(7, {20, 4, 8, 8});
  // Group slots 0, 2 live; slots 1, 3.. free. Member slots 1, 4 and 5 live.
  for (int s : {0, 2}) g.features[s].strength = 5, g.features[s].x = 100.0f + s;
  for (int s : {1, 4, 5}) m.features[s].strength = s, m.features[s].x = 200.0f + s;
  g.features[1].strength = -1;  // a slot with a lowered strength is free too
  for (int w = 0; w < 17; ++w) m.featureState[w] = 9;
  ASSERT_EQ(zuObject_MergeInto(data, &g, &m), 1);
  const struct {
    int slot, strength;
    float x;
  } expect[] = {{0, 5, 102.0f - 2}, {1, 1, 201.0f}, {2, 5, 102.0f}, {3, 4, 204.0f},
                {4, 5, 205.0f},     {5, 0, 0.0f}};
  for (const auto& e : expect) {
    SCOPED_TRACE(e.slot);
    EXPECT_EQ(g.features[e.slot].strength, e.strength);
    if (e.strength > 0) EXPECT_FLOAT_EQ(g.features[e.slot].x, e.x);
  }
  for (const zuFeatureSlot& f : m.features) EXPECT_EQ(f.strength, 0);
  const int zeroed[] = {0, 3, 4, 5, 6};
  for (int w : zeroed) EXPECT_EQ(m.featureState[w], 0) << w;
  EXPECT_EQ(m.featureState[1], 9) << "the other feature-state words stay";
  zuObject_ReleaseOwned(&g);
}

TEST_F(ObjectGroupTest, MergingAGroupCopiesItsLiveMembers) {
  zuObject g = painted(1, {2, 2, 6, 6});
  zuObject inner = painted(5, {30, 2, 6, 6});
  makeGroup(&inner, 3, now);  // members 5, 101, 102
  member(inner, 1)->flags = kZuObjectFinished;
  ASSERT_EQ(zuObject_MergeInto(data, &g, &inner), 1);
  EXPECT_EQ(memberIds(g), (std::vector<int>{1, 5, 102})) << "the dropped member stays behind";
  zuObject_ReleaseOwned(&g);
  zuObject_ReleaseOwned(&inner);
}

TEST_F(ObjectGroupTest, MergeRefusals) {
  zuObject g = painted(1, {2, 2, 6, 6});
  EXPECT_EQ(zuObject_MergeInto(data, &g, &g), -1);
  EXPECT_EQ(zuObject_MergeInto(data, nullptr, &g), -2);
  EXPECT_EQ(zuObject_MergeInto(nullptr, &g, &g), -2);
  EXPECT_EQ(zuObject_PruneMembers(data, nullptr), -2);
  EXPECT_EQ(zuObject_RemoveMember(data, &g, nullptr), -2);
  EXPECT_EQ(zuObject_PruneMembers(data, &g), 1) << "a plain object has nothing to prune";
  EXPECT_EQ(g.isGroup, 0);
}

TEST_F(ObjectGroupTest, PruningDropsOldDistantAndSurplusMembers) {
  const struct {
    const char* name;
    int members;
    uint32_t age;     // ms since every member joined
    float shiftX;     // added to member 2's centroid
    int expectLive;
  } cases[] = {
      {"19 live members trimmed to 16", 19, 1000, 0.0f, 16},
      {"16 members kept", 16, 1000, 0.0f, 16},
      {"all older than 10 s but the group's own copy", 5, 10001, 0.0f, 1},
      {"exactly 10 s is not too old", 5, 10000, 0.0f, 5},
      {"a member farther than twice the box width", 5, 1000, 21.0f, 4},
      {"twice the box width is near enough", 5, 1000, 20.0f, 5},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    zuObject g = makeObject(9, {10, 10, 10, 10});
    makeGroup(&g, k.members, now - k.age);
    member(g, 2)->blob.centroidX += k.shiftX;
    ASSERT_EQ(zuObject_PruneMembers(data, &g), 1);
    EXPECT_EQ(liveMembers(g), k.expectLive);
    EXPECT_NE(member(g, 0)->flags, kZuObjectFinished) << "the group's own member stays";
    zuObject_ReleaseOwned(&g);
  }
}

// Surplus members go oldest first; among equally old ones the later member.
TEST_F(ObjectGroupTest, PruningTakesTheOldestSurplusMembers) {
  zuObject g = makeObject(9, {10, 10, 10, 10});
  makeGroup(&g, 18, now - 100);
  member(g, 5)->groupJoinTime = now - 3000;
  ASSERT_EQ(zuObject_PruneMembers(data, &g), 1);
  EXPECT_EQ(member(g, 5)->flags, kZuObjectFinished);
  EXPECT_EQ(member(g, 17)->flags, kZuObjectFinished);
  EXPECT_EQ(liveMembers(g), 16);
  // A member already dropped counts against the surplus.
  zuObject h = makeObject(9, {10, 10, 10, 10});
  makeGroup(&h, 17, now - 100);
  member(h, 3)->flags = kZuObjectFinished;
  ASSERT_EQ(zuObject_PruneMembers(data, &h), 1);
  EXPECT_EQ(liveMembers(h), 16);
  zuObject_ReleaseOwned(&g);
  zuObject_ReleaseOwned(&h);
}

TEST_F(ObjectGroupTest, RemovingTheGroupsOwnIdHandsItOver) {
  zuObject g = painted(3, {4, 4, 10, 10});
  zuObject m = painted(7, {20, 4, 8, 8});
  ASSERT_EQ(zuObject_MergeInto(data, &g, &m), 1);
  const zuObject leaving = makeObject(3, {0, 0, 1, 1});
  ASSERT_EQ(zuObject_RemoveMember(data, &g, &leaving), 1);
  EXPECT_EQ(g.id, 7);
  EXPECT_EQ(g.prevFlags, kZuObjectNew) << "the group counts as new";
  EXPECT_EQ(g.isGroup, 0);
  EXPECT_EQ(g.members, nullptr) << "a group left with one member is dissolved";
  EXPECT_EQ(cv::countNonZero(labels() == 8), 100 + 64) << "pixels carry the new id";
}

// With three members the one most like the group (by colour and size) takes the id over.
TEST_F(ObjectGroupTest, TheMostSimilarMemberTakesTheIdOver) {
  zuObject g = makeObject(3, {10, 10, 12, 12});
  makeGroup(&g, 3, now);  // 3, 101, 102
  g.colorSig[4] = 80;
  member(g, 2)->colorSig[4] = 80;  // 102 looks like the group; 101 does not
  member(g, 1)->colorSig[9] = 80;
  const zuObject leaving = makeObject(3, {0, 0, 1, 1});
  ASSERT_EQ(zuObject_RemoveMember(data, &g, &leaving), 1);
  EXPECT_EQ(g.id, 102);
  EXPECT_EQ(memberIds(g), (std::vector<int>{102, 101}));
  EXPECT_EQ(g.isGroup, 1);
  // Removing another member's id leaves the group's id alone.
  const zuObject other = makeObject(101, {0, 0, 1, 1});
  ASSERT_EQ(zuObject_RemoveMember(data, &g, &other), 1);
  EXPECT_EQ(g.id, 102);
  EXPECT_EQ(g.isGroup, 0);
}

TEST_F(ObjectGroupTest, SimilarityTerms) {
  zuObject a = makeObject(1, {10, 10, 20, 40});
  zuObject b = makeObject(2, {10, 10, 20, 40});
  a.colorSig[3] = 60;
  b.colorSig[3] = 60;
  EXPECT_FLOAT_EQ(zuObject_GetSimilarity(data, &a, &b, kZuSimilarityColor), 1.0f);
  b.colorSig[3] = 0;  // d² = 3600: 1 / sqrt(100)
  EXPECT_FLOAT_EQ(zuObject_GetSimilarity(data, &a, &b, kZuSimilarityColor), 0.1f);
  EXPECT_EQ(zuObject_GetSimilarity(data, &a, &b, 0), 0.0f);
  EXPECT_EQ(zuObject_GetSimilarity(data, nullptr, &b, 0x111), 0.0f);

  // Position: a's last clear box moved along its direction since the occlusion began.
  a.lastClearBlob.box = ZuRect{0, 10, 20, 40};
  a.smoothDirection[0] = 0.01f;  // 10 px after 1000 ms
  a.occlusionStartTime = now - 1000;
  EXPECT_FLOAT_EQ(zuObject_GetSimilarity(data, &a, &b, kZuSimilarityPosition), 1.0f);
  b.blob.box.x = 13;  // every corner 3 px off
  EXPECT_FLOAT_EQ(zuObject_GetSimilarity(data, &a, &b, kZuSimilarityPosition), 1.0f / 13.0f);

  // Size: the best path entry within 5 s before joining.
  a.groupJoinTime = now;
  a.pathCount = 3;
  a.path[0] = zuPathEntry{0, 0, 0, 0, 20, 40, 0, 0, now - 6000};  // too early
  a.path[1] = zuPathEntry{0, 0, 0, 0, 60, 40, 0, 0, now - 4000};  // 1 - (40/80) / 2
  a.path[2] = zuPathEntry{0, 0, 0, 0, 20, 40, 0, 0, now + 10};    // after joining
  EXPECT_FLOAT_EQ(zuObject_GetSimilarity(data, &a, &b, kZuSimilaritySize), 0.75f);
  a.pathCount = 0;
  EXPECT_EQ(zuObject_GetSimilarity(data, &a, &b, kZuSimilaritySize), 0.0f);
  // The mean of colour (0.1) and size (0).
  EXPECT_FLOAT_EQ(zuObject_GetSimilarity(data, &a, &b, kZuSimilarityColor | kZuSimilaritySize),
                  0.05f);
}

TEST_F(ObjectGroupTest, EntryOverlap) {
  zuObject a = makeObject(1, {10, 10, 20, 20});
  zuObject b = makeObject(2, {0, 0, 1, 1});
  b.entryBlob.box = ZuRect{10, 10, 20, 20};
  EXPECT_FLOAT_EQ(zuObject_GetEntryOverlap(data, &a, &b, 1000.0f), 0.5f);
  // Half the width overlapping, same size: 200 / 800.
  b.entryBlob.box = ZuRect{20, 10, 20, 20};
  EXPECT_FLOAT_EQ(zuObject_GetEntryOverlap(data, &a, &b, 1000.0f), 0.25f);
  // A path replaces the measured box; entries beyond the first one older than the window are
  // not looked at.
  a.pathCount = 3;
  a.path[0] = zuPathEntry{0, 0, 20, 10, 20, 20, 0, 0, now - 3000};  // reached only by a wider window
  a.path[1] = zuPathEntry{0, 0, 40, 40, 10, 10, 0, 0, now - 2000};  // first one too old
  a.path[2] = zuPathEntry{0, 0, 0, 0, 5, 5, 0, 0, now - 10};
  EXPECT_FLOAT_EQ(zuObject_GetEntryOverlap(data, &a, &b, 1000.0f), 0.0f);
  EXPECT_FLOAT_EQ(zuObject_GetEntryOverlap(data, &a, &b, 5000.0f), 0.5f);
  b.entryBlob.box = ZuRect{0, 0, 0, 0};
  EXPECT_EQ(zuObject_GetEntryOverlap(data, &a, &b, 5000.0f), 0.0f) << "empty boxes score 0";
  EXPECT_EQ(zuObject_GetEntryOverlap(data, nullptr, &b, 5000.0f), 0.0f);
}

}  // namespace
