// The classifier proper on an engine instance whose object list the tests fill: the sampling
// gate, the time credit and the object cursor over frame sequences, the CNN vote update, the
// frame-difference patch and verdict, the decision with event 33, the area-change reset, the
// border flags, and a CNN path that fails for a frame.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "classifier_fixture.h"
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "CommonClasses/zuIdList.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"

namespace {

using zutest::ClassifierEngine;

constexpr int kOther = 0x40000000;
const int kDecisionOrder[5] = {2, 4, 16, 32, kOther};

// Votes in decision order (2, 4, 16, 32, 0x40000000) into and out of a record.
void setVotes(zuObjClassRecord* r, const float v[5]) {
  for (int k = 0; k < 5; ++k) r->votes[zuObjectClassifierHOG_VoteSlot(kDecisionOrder[k])] = v[k];
}
float vote(const zuObjClassRecord* r, int classValue) {
  return r->votes[zuObjectClassifierHOG_VoteSlot(classValue)];
}

// Without models: the pool has no workers, so CNN submissions push nothing and the visits are
// bounded by the credit alone.
class Classifier : public ClassifierEngine {
 protected:
  void SetUp() override {
    start(false);
    live()->objClassEnabled = 1;
  }
  void init() { ASSERT_EQ(zuObjectClassifierHOG_Init(hog(), engine->allData), -6); }
  int process() { return zuObjectClassifierHOG_Process(hog()); }
};

TEST_F(Classifier, TheSamplingPeriodPicksEveryPthFrameFromTheFirst) {
  const struct {
    int period;
    std::vector<int> sampled;  // of frames 1 .. 8 after initialisation
  } cases[] = {
      {1, {1, 2, 3, 4, 5, 6, 7, 8}},
      {0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {-5, {1, 2, 3, 4, 5, 6, 7, 8}},
      {3, {1, 4, 7}},
      {2, {1, 3, 5, 7}},
      {1000, {1}},
  };
  const int i = addObject({100, 100, 20, 40});
  for (const auto& k : cases) {
    SCOPED_TRACE(k.period);
    live()->objClassSamplingPeriod = k.period;
    init();
    std::vector<int> seen;
    for (int frame = 1; frame <= 8; ++frame) {
      tick(40);
      object(i)->classConfidences[0] = -1.0f;
      EXPECT_EQ(process(), 1);
      if (object(i)->classConfidences[0] != -1.0f) seen.push_back(frame);
    }
    EXPECT_EQ(seen, k.sampled);
  }
}

// The cursor tells how many objects were visited: each visit costs 1000 / objects per second.
TEST_F(Classifier, TheCreditPaysOneObjectCostPerVisitAndTheCursorGoesRound) {
  for (int k = 0; k < 5; ++k) addObject({10 + 40 * k, 100, 20, 40});
  init();  // profile 0: 8 objects per second, 125 ms an object
  const struct {
    uint32_t elapsedMs;
    int cursor;
    const char* why;
  } frames[] = {
      {0, 1, "the first credit is one object's cost"},
      {0, 1, "no time passed: the credit left is 0"},
      {124, 1, "124 ms buy no visit"},
      {1, 2, "one more millisecond buys the visit"},
      {250, 4, "250 ms buy two"},
      {375, 2, "three more, round the end of the list"},
      {5000, 2, "a full pass at most: all five, back where it started"},
  };
  for (const auto& f : frames) {
    SCOPED_TRACE(f.why);
    tick(f.elapsedMs);
    EXPECT_EQ(process(), 1);
    EXPECT_EQ(hog()->cursor, f.cursor);
  }
}

// The credit is a 64-bit count capped at one pass over the objects (at least a second): a long
// empty scene neither overflows it nor lets the next frame visit more than the cap pays for.
TEST_F(Classifier, TheCreditOfALongEmptySceneIsCappedAndDoesNotOverflow) {
  init();
  for (int frame = 0; frame < 4; ++frame) {
    tick(0x7FFFFFF0u);
    EXPECT_EQ(process(), 1);
    EXPECT_GE(hog()->creditMs, 0);
    EXPECT_LE(hog()->creditMs, 1000);
  }
  for (int k = 0; k < 20; ++k) addObject({4 + 15 * k, 100, 10, 30});
  tick(0);
  EXPECT_EQ(process(), 1);
  EXPECT_EQ(hog()->cursor, 8) << "1000 ms of credit pay for 8 visits of 125 ms";
  EXPECT_EQ(hog()->creditMs, 0);
  // With objects the cap is a full pass: 20 x 125 ms.
  tick(100000);
  EXPECT_EQ(process(), 1);
  EXPECT_EQ(hog()->cursor, 8) << "a full pass of 20 objects";
  EXPECT_EQ(hog()->creditMs, 0);
}

TEST_F(Classifier, TheCursorFollowsAShrinkingListAndRestartsOnAnEmptyOne) {
  for (int k = 0; k < 4; ++k) addObject({10 + 40 * k, 100, 20, 40});
  init();
  tick(0);
  ASSERT_EQ(process(), 1);
  tick(250);
  ASSERT_EQ(process(), 1);
  ASSERT_EQ(hog()->cursor, 3);
  ASSERT_EQ(zuObjectList_RemoveAt(common()->objectList, 0), 1);
  ASSERT_EQ(zuObjectList_RemoveAt(common()->objectList, 0), 1);  // two left: 3 mod 2 = 1
  tick(125);
  ASSERT_EQ(process(), 1);
  EXPECT_EQ(hog()->cursor, 0) << "visited index 1, then round to 0";
  ASSERT_EQ(zuObjectList_RemoveAll(common()->objectList), 1);
  tick(125);
  ASSERT_EQ(process(), 1);
  EXPECT_EQ(hog()->cursor, 0);
}

TEST_F(Classifier, BorderFlagsMarkTheEdgesWithinTwoPixels) {
  const int W = common()->internalWidth, H = common()->internalHeight;
  const struct {
    ZuRect box;
    int flags;
  } cases[] = {
      {{2, 2, 50, 50}, 0},          {{1, 50, 10, 10}, 1},         {{50, 1, 10, 10}, 8},
      {{W - 12, 50, 10, 10}, 2},    {{W - 13, 50, 10, 10}, 0},    {{50, H - 12, 10, 10}, 4},
      {{50, H - 13, 10, 10}, 0},    {{0, 0, W, H}, 15},           {{-5, -5, 4, 4}, 9},
  };
  init();
  zuObject o{};
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.box.x << "," << k.box.y);
    o.blob.box = k.box;
    int flags = -1;
    ASSERT_EQ(zuObjectClassifierHOG_GetBorderFlags(hog(), &o, &flags), 1);
    EXPECT_EQ(flags, k.flags);
  }
}

// The update by one network verdict, against the formula written out here.
TEST_F(Classifier, ACnnVerdictMovesTheVotesByItsSoftenedLikelihoods) {
  const int i = addObject({100, 100, 20, 40});
  init();
  zuObjClassRecord* r = record(i);
  const double e = std::exp(1.0);
  struct Case {
    const char* why;
    int profile, cameraView, border, cls, w, h;
    float score;
    float scores[5];  // pool order 2, 0x40000000, 16, 32, 4
    float before[5];  // decision order
    bool moves;
  };
  const Case cases[] = {
      {"full window, margin 1", 0, 2, 0, 2, 32, 32, 0.95f, {0.95f, -0.05f, -0.05f, -0.05f, -0.05f},
       {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, true},
      {"half the window's area", 0, 2, 0, 2, 32, 16, 0.95f, {0.95f, -0.05f, 0, 0, 0},
       {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, true},
      {"a tiny region", 1, 2, 0, kOther, 4, 4, 1.0f, {0, 1.0f, 0, 0, 0},
       {0.3f, 0.1f, 0.2f, 0.2f, 0.2f}, true},
      {"margin 0: almost nothing", 0, 2, 0, 4, 32, 32, 0.5f, {0.5f, 0.2f, 0.1f, 0.1f, 0.5f},
       {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}, true},
      {"a border object, profile 0, class 32: a 0.72, b 0.8", 0, 2, 1, 32, 64, 64, 0.9f,
       {-0.1f, -0.1f, -0.1f, 0.9f, -0.1f}, {0.1f, 0.1f, 0.1f, 0.6f, 0.1f}, true},
      {"class 16 in camera view 1 moves nothing", 0, 1, 0, 16, 32, 32, 0.95f,
       {0, 0, 0.95f, 0, 0}, {0.4f, 0.4f, 0.4f, 0.4f, 0.4f}, false},
      {"a failed classification (class 1) moves nothing", 0, 2, 0, 1, 32, 32, 0.0f,
       {0, 0, 0, 0, 0}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, false},
      {"a score that is no number moves nothing", 0, 2, 0, 2, 32, 32,
       std::numeric_limits<float>::quiet_NaN(), {0, 0, 0, 0, 0}, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f},
       false},
  };
  (void)e;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    hog()->config = &kZuClassifierNetConfigs[k.profile];
    live()->cameraView = k.cameraView;
    r->borderFlags = k.border;
    setVotes(r, k.before);
    const int region[2] = {k.w, k.h};
    ASSERT_EQ(zuObjectClassifierHOG_ApplyCnnResult(hog(), r, k.cls, region, k.score, k.scores), 1);
    // The reference: decision-order index of the class, its (a, b), W, G, the scalings, the sum.
    double v[5];
    for (int j = 0; j < 5; ++j) v[j] = k.before[j];
    if (k.moves) {
      int c = 0;
      while (kDecisionOrder[c] != k.cls) ++c;
      const float* pairs = kZuClassifierNetConfigs[k.profile].pairs;
      double a = pairs[2 * c], b = pairs[2 * c + 1];
      if (k.border) {
        b = std::min(2 * b, 0.99999);
        a *= 0.8;
      }
      const double win = kZuClassifierNetConfigs[k.profile].window;
      const double area = double(k.w) * k.h;
      const double W = area >= win * win ? 1.0 : 1.0186573 * (1 - std::exp(-4 * area / (win * win)));
      const int poolOf[5] = {0, 4, 2, 3, 1};  // decision index -> pool index
      auto G = [](double d) { return std::exp(-std::pow(std::fabs(d) - 1, 2) / 0.025); };
      double m = -1e9;
      for (int j = 0; j < 5; ++j)
        if (j != c) m = std::max(m, double(k.scores[poolOf[j]]));
      const double vc = v[c];
      auto clamp = [](double x) { return std::min(1.0, std::max(0.00001, x)); };
      v[c] = clamp(vc / (1 + W * (b / a - 1) * (1 - vc) * G(k.score - m)));
      for (int j = 0; j < 5; ++j)
        if (j != c)
          v[j] = clamp(v[j] / (1 + W * (a / b - 1) * vc * G(k.score - k.scores[poolOf[j]])));
    }
    const double sum = v[0] + v[1] + v[2] + v[3] + v[4];
    for (int j = 0; j < 5; ++j) EXPECT_NEAR(vote(r, kDecisionOrder[j]), v[j] / sum, 1e-5) << j;
  }
  // Hand-computed: full window and margin 1 from 0.2 each, class 2 (a 0.9, b 0.01):
  // 0.2 / (1 - 0.98889 x 0.8) = 0.95745, the others 0.2 / (1 + 89 x 0.2) = 0.010638; sum 1.0000.
  hog()->config = &kZuClassifierNetConfigs[0];
  live()->cameraView = 2;
  r->borderFlags = 0;
  const float even[5] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
  setVotes(r, even);
  const int full[2] = {40, 40};
  const float s[5] = {0.95f, -0.05f, -0.05f, -0.05f, -0.05f};
  ASSERT_EQ(zuObjectClassifierHOG_ApplyCnnResult(hog(), r, 2, full, 0.95f, s), 1);
  EXPECT_NEAR(vote(r, 2), 0.95745 / 0.99998, 2e-4);
  EXPECT_NEAR(vote(r, kOther), 0.010638 / 0.99998, 2e-5);
}

TEST_F(Classifier, ResultsOfObjectsThatLeftAreDropped) {
  const int i = addObject({100, 100, 20, 40});
  const int gone = 4321;
  init();
  pool()->results.init(kZuCnnResultCapacity);
  zuCnnResult forGone{gone, 2, 32, 32, 0.95f, {0.95f, -0.05f, -0.05f, -0.05f, -0.05f}};
  zuCnnResult forKept = forGone;
  forKept.objectId = object(i)->id;
  ASSERT_TRUE(pool()->results.tryPush(forGone));
  ASSERT_TRUE(pool()->results.tryPush(forKept));
  ASSERT_EQ(zuObjectClassifierHOG_CollectResults(hog()), 1);
  EXPECT_GT(vote(record(i), 2), 0.9f);
  zuObjClassRecord* none = nullptr;
  ASSERT_EQ(zuIdList_Find(hog()->records, gone, reinterpret_cast<void**>(&none)), 1);
  EXPECT_EQ(none, nullptr) << "no record was made for the object that left";
}

// The decision: mask, confidence, dominance ratio, the release rule (1424), event 33.
TEST_F(Classifier, TheDecisionNeedsTheMaskTheConfidenceAndADominantVote) {
  const int i = addObject({100, 100, 20, 40});
  init();
  struct Case {
    const char* why;
    float votes[5];  // decision order
    int mask, before, release;
    int after;
    bool event;
    bool timer;  // reset timer running afterwards
  };
  const Case cases[] = {
      {"decided", {0.95f, 0.0125f, 0.0125f, 0.0125f, 0.0125f}, 2, 1, 0, 2, true, false},
      {"not in the mask", {0.95f, 0.0125f, 0.0125f, 0.0125f, 0.0125f}, 4, 1, 0, 1, false, false},
      {"mask 0", {0.95f, 0.0125f, 0.0125f, 0.0125f, 0.0125f}, 0, 1, 0, 1, false, false},
      {"0.9 is not above 0.9", {0.9f, 0.025f, 0.025f, 0.025f, 0.025f}, 2, 1, 0, 1, false, false},
      {"0.76 x 1.2 = 0.912 is not below 0.91", {0.91f, 0.76f, 0, 0, 0}, 6, 1, 0, 1, false, false},
      {"0.75 x 1.2 = 0.9 is below 0.91", {0.91f, 0.75f, 0, 0, 0}, 6, 1, 0, 2, true, false},
      {"the other class", {0.01f, 0.0f, 0.0f, 0.0f, 0.97f}, kOther, 1, 0, kOther, true, false},
      {"released: 0.005 below 0.01, others below 0.501", {0.005f, 0.5f, 0.2f, 0.2f, 0.1f}, 2, 2,
       1, 1, false, true},
      {"kept: another vote at 0.502", {0.005f, 0.502f, 0.2f, 0.2f, 0.1f}, 2, 2, 1, 2, false,
       false},
      {"kept: the release switch is off", {0.005f, 0.5f, 0.2f, 0.2f, 0.1f}, 2, 2, 0, 2, false,
       false},
      {"kept: 0.01 is not below 0.01", {0.01f, 0.5f, 0.2f, 0.2f, 0.1f}, 2, 2, 1, 2, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    zuObject* o = object(i);
    zuObjClassRecord* r = record(i);
    setVotes(r, k.votes);
    r->resetTimerRunning = 0;
    live()->objClassMask = k.mask;
    live()->prop1424 = k.release;
    o->objClass = k.before;
    const size_t events = classEvents().size();
    ASSERT_EQ(zuObjectClassifierHOG_DecideAll(hog()), 1);
    EXPECT_EQ(o->objClass, k.after);
    for (int j = 0; j < 5; ++j) EXPECT_EQ(o->classConfidences[j], k.votes[j]) << j;
    const auto now = classEvents();
    ASSERT_EQ(now.size(), events + (k.event ? 1u : 0u));
    if (k.event) {
      EXPECT_EQ(now.back().first, o->id);
      EXPECT_EQ(now.back().second, k.after);
    }
    EXPECT_EQ(r->resetTimerRunning, k.timer ? 1 : 0);
    common()->eventList->count = 0;
  }
}

// The release switch through the property interface: set to 1, a collapsed vote releases the
// class.
TEST_F(Classifier, TheReleaseSwitchSetThroughThePropertyReleasesACollapsedClass) {
  const int i = addObject({100, 100, 20, 40});
  init();
  ASSERT_EQ(setFloat(1424, 1.0f), 1);
  live()->objClassEnabled = 1;
  live()->objClassMask = 2;
  object(i)->objClass = 2;
  const float collapsed[5] = {0.004f, 0.3f, 0.3f, 0.3f, 0.096f};
  setVotes(record(i), collapsed);
  ASSERT_EQ(zuObjectClassifierHOG_DecideAll(hog()), 1);
  EXPECT_EQ(object(i)->objClass, 1);
}

TEST_F(Classifier, ADecisionThroughTheFrameStepRaisesEventThirtyThreeWithTheClass) {
  const int a = addObject({100, 100, 20, 40});
  const int b = addObject({200, 100, 20, 40});
  live()->objClassMask = 2 | 4;
  init();
  tick(40);
  const float person[5] = {0.96f, 0.01f, 0.01f, 0.01f, 0.01f};
  const float vehicle[5] = {0.01f, 0.96f, 0.01f, 0.01f, 0.01f};
  setVotes(record(a), person);
  setVotes(record(b), vehicle);
  ASSERT_EQ(process(), 1);
  EXPECT_EQ(object(a)->objClass, 2);
  EXPECT_EQ(object(b)->objClass, 4);
  const auto events = classEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], std::make_pair(object(a)->id, 2));
  EXPECT_EQ(events[1], std::make_pair(object(b)->id, 4));
}

// A CNN path that fails (here: workers whose network is missing, loaded on first use) skips the
// CNN evidence of that frame only: results already classified are applied and the decisions run.
TEST_F(Classifier, AFailingCnnSubmissionSkipsOnlyTheCnnEvidenceOfTheFrame) {
  const int a = addObject({100, 100, 20, 40});
  const int b = addObject({200, 100, 20, 40});
  live()->objClassMask = 2;
  init();
  const eObjectClass classes[5] = {2, kOther, 16, 32, 4};
  ASSERT_EQ(zuClassifierCNNThreadPool_Init(pool(), 1, 50, 1, engine->allData, "missing.wdat",
                                           "win32_l4_k8_e1_50", classes, 5),
            1);
  int pushed = -1;
  ASSERT_EQ(zuClassifierCNNThreadPool_Submit(pool(), 0, object(a), &pushed, 0), -6);
  const float person[5] = {0.96f, 0.01f, 0.01f, 0.01f, 0.01f};
  setVotes(record(a), person);
  tick(1000);  // both objects are due
  zuCnnResult earlier{object(b)->id, 2, 32, 32, 0.95f, {0.95f, -0.05f, -0.05f, -0.05f, -0.05f}};
  ASSERT_TRUE(pool()->results.tryPush(earlier));
  EXPECT_EQ(process(), 1);
  EXPECT_EQ(object(a)->objClass, 2) << "the decision ran";
  EXPECT_GT(vote(record(b), 2), 0.9f) << "the earlier result was applied";
  EXPECT_EQ(classEvents().size(), 2u) << "both objects were decided";
}

TEST_F(Classifier, AnAreaChangeResetsTheVotesAndTheGraceTimeReleasesTheClass) {
  const struct {
    int reference, area, changed;
  } bands[] = {
      {1000, 1700, 0}, {1000, 1701, 1}, {1000, 300, 0}, {1000, 299, 1},
      {2, 3, 0},       {2, 4, 1},       {2, 1, 0},      {2, 0, 1},
      {0, 5000, 0},    {-3, 0, 0},      {3, 5, 0},      {3, 6, 1},
  };
  for (const auto& k : bands) {
    SCOPED_TRACE(::testing::Message() << k.reference << " " << k.area);
    zuObjClassRecord r{};
    r.referenceArea = k.reference;
    int changed = -1;
    ASSERT_EQ(zuObjectClassifierHOG_TestAreaChange(&r, k.area, &changed), 1);
    EXPECT_EQ(changed, k.changed);
    EXPECT_EQ(r.referenceArea, k.changed ? 0 : k.reference);
  }

  const int i = addObject({100, 100, 20, 40}, 1000);
  live()->prop1416 = 1;
  live()->objClassMask = 2;
  init();
  const float person[5] = {0.96f, 0.01f, 0.01f, 0.01f, 0.01f};
  setVotes(record(i), person);
  tick(40);
  ASSERT_EQ(process(), 1);
  ASSERT_EQ(object(i)->objClass, 2);
  EXPECT_EQ(record(i)->referenceArea, 1000) << "the decision keeps the area";
  object(i)->pixelCount = 1800;
  tick(40);
  ASSERT_EQ(zuObjectClassifierHOG_UpdateRecords(hog()), 1);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(vote(record(i), kDecisionOrder[j]), 0.2f);
  EXPECT_EQ(record(i)->resetTimerRunning, 1);
  const uint32_t started = record(i)->resetMs;
  tick(2000);  // 2000 ms is not more than 1417 = 2 s
  ASSERT_EQ(zuObjectClassifierHOG_UpdateRecords(hog()), 1);
  EXPECT_EQ(object(i)->objClass, 2);
  EXPECT_EQ(record(i)->resetMs, started);
  tick(1);
  ASSERT_EQ(zuObjectClassifierHOG_UpdateRecords(hog()), 1);
  EXPECT_EQ(object(i)->objClass, 1);
  EXPECT_EQ(record(i)->resetTimerRunning, 0);
}

// The frame-difference network's verdict: m = 0.6 inside the frame, 1.0 at its border.
TEST_F(Classifier, AConfidentFrameDifferenceVerdictRaisesTheClassItNames) {
  const int i = addObject({100, 100, 20, 40});
  init();
  zuObjClassRecord* r = record(i);
  struct Case {
    int cls;
    float score;
    int border;
    float after[5];  // decision order, from 0.2 each
  };
  // A confident verdict raises the class it names. Inside: the class by 0.51 / 0.25, the other
  // three by 0.49 / 0.75, 0x40000000 by 0.46 / 0.96. At the border: 0x40000000 by 0.9 / 0.04
  // (capped at 1), each of the four by 0.15 / 0.75.
  const Case cases[] = {
      {2, 0.9f, 0, {0.2f * 0.51f / 0.25f, 0.2f * 0.49f / 0.75f, 0.2f * 0.49f / 0.75f,
                    0.2f * 0.49f / 0.75f, 0.2f * 0.46f / 0.96f}},
      {2, 0.89f, 0, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}},
      {4, 0.94f, 0, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}},
      {32, 0.95f, 0, {0.2f * 0.49f / 0.75f, 0.2f * 0.49f / 0.75f, 0.2f * 0.49f / 0.75f,
                      0.2f * 0.51f / 0.25f, 0.2f * 0.46f / 0.96f}},
      {kOther, 0.9f, 1, {0.2f * 0.15f / 0.75f, 0.2f * 0.15f / 0.75f, 0.2f * 0.15f / 0.75f,
                         0.2f * 0.15f / 0.75f, 1.0f}},
      {1, 1.0f, 0, {0.2f, 0.2f, 0.2f, 0.2f, 0.2f}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.cls << " " << k.score);
    const float even[5] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
    setVotes(r, even);
    r->borderFlags = k.border;
    ASSERT_EQ(zuObjectClassifierHOG_ApplyDiffVerdict(hog(), r, k.cls, k.score), 1);
    for (int j = 0; j < 5; ++j) EXPECT_NEAR(vote(r, kDecisionOrder[j]), k.after[j], 1e-5) << j;
  }
}

TEST_F(Classifier, VotesStayInsideTheirBoundsAfterScaling) {
  const int i = addObject({100, 100, 20, 40});
  init();
  zuObjClassRecord* r = record(i);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float f : {1e30f, 0.0f, -5.0f, nan, 1e-30f}) {
    EXPECT_EQ(zuObjectClassifierHOG_ScaleVote(hog(), r, 2, f), 1);
    EXPECT_GE(vote(r, 2), 0.00001f);
    EXPECT_LE(vote(r, 2), 1.0f);
  }
  EXPECT_EQ(zuObjectClassifierHOG_ScaleVote(hog(), r, 8, 2.0f), -1);
}

}  // namespace

namespace {

// The frame-difference patch: the absolute difference of the newest history frame and the newest
// one at least 100 ms old over the box, scaled (bicubic) into the largest centred rectangle of
// the patch with the box's aspect; it counts when its mean exceeds 2.
class DiffPatch : public Classifier {
 protected:
  void insert(uint32_t ms, const cv::Mat& gray) {
    IplImage header = cvIplImage(gray);
    ASSERT_EQ(zuCommonStorage_HistoryInsert(
                  static_cast<zuCommonStorage*>(engine->modules[ZU_SLOT_COMMON_STORAGE]), ms,
                  &header, nullptr),
              1);
  }
  cv::Mat frame(uint8_t value) const {
    return cv::Mat(common()->internalHeight, common()->internalWidth, CV_8UC1, cv::Scalar(value));
  }
  // The patch of box on a 32 x 32 image and whether it counts.
  cv::Mat patch(ZuRect box, int* counts) {
    cv::Mat out(32, 32, CV_8UC1, cv::Scalar(7));
    IplImage header = cvIplImage(out);
    EXPECT_EQ(zuObjectClassifierHOG_PrepareDiffPatch(hog(), &box, &header, counts), 1);
    return out;
  }
};

TEST_F(DiffPatch, TheBoxDifferenceFillsTheCentredRectangleOfItsAspect) {
  init();
  cv::Mat older = frame(50), newest = frame(50);
  const cv::Rect box(10, 10, 20, 40);
  newest(cv::Rect(10, 10, 10, 40)).setTo(150);  // the box's left half changed by 100
  newest(cv::Rect(0, 0, 5, 5)).setTo(250);      // outside the box: no part of the patch
  insert(1000, older);
  insert(1150, frame(90));  // only 50 ms before the newest: not the one compared with
  insert(1200, newest);
  common()->clock.nowMs = 1200;
  int counts = -1;
  const cv::Mat got = patch({box.x, box.y, box.width, box.height}, &counts);
  // The reference: the tall box (aspect 1/2) fills the patch's height, 16 wide, from column 8.
  cv::Mat diff, want(32, 32, CV_8UC1, cv::Scalar(0));
  cv::absdiff(newest(box), older(box), diff);
  cv::resize(diff, want(cv::Rect(8, 0, 16, 32)), cv::Size(16, 32), 0, 0, cv::INTER_CUBIC);
  EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0.0);
  EXPECT_EQ(counts, 1) << "a mean of about 25";

  // A wide box fills the width, centred in height.
  const cv::Rect wide(40, 20, 40, 10);
  newest(wide).setTo(53);
  insert(1400, newest);
  common()->clock.nowMs = 1400;
  const cv::Mat got2 = patch({wide.x, wide.y, wide.width, wide.height}, &counts);
  EXPECT_EQ(cv::countNonZero(got2(cv::Rect(0, 0, 32, 12))), 0);
  EXPECT_EQ(cv::countNonZero(got2(cv::Rect(0, 20, 32, 12))), 0);
  EXPECT_EQ(cv::countNonZero(got2(cv::Rect(0, 12, 32, 8))), 32 * 8);
  EXPECT_EQ(counts, 0) << "a change of 3 over a quarter of the patch: a mean below 2";
}

TEST_F(DiffPatch, WithoutTwoHistoryFramesOrOutsideTheFrameThereIsNoPatch) {
  init();
  int counts = -1;
  cv::Mat got = patch({10, 10, 20, 40}, &counts);
  EXPECT_EQ(counts, 0);
  EXPECT_EQ(cv::countNonZero(got), 0) << "the patch is cleared first";
  insert(1000, frame(0));
  insert(1200, frame(200));
  common()->clock.nowMs = 1200;
  for (ZuRect box : {ZuRect{-50, -50, 20, 20}, ZuRect{5000, 10, 20, 20}, ZuRect{10, 10, 0, 30},
                     ZuRect{10, 10, -4, 30}}) {
    got = patch(box, &counts);
    EXPECT_EQ(counts, 0);
    EXPECT_EQ(cv::countNonZero(got), 0);
  }
  ZuRect clipped{-10, -10, 30, 30};  // partly outside: the part inside counts
  got = patch(clipped, &counts);
  EXPECT_EQ(counts, 1);
  // A patch of another type is refused.
  cv::Mat colour(32, 32, CV_8UC3);
  IplImage header = cvIplImage(colour);
  EXPECT_EQ(zuObjectClassifierHOG_PrepareDiffPatch(hog(), &clipped, &header, &counts), -1);
}

}  // namespace
