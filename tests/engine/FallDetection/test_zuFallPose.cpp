// The posture state machine of the feature fall method: credibility (isolation, changed texture,
// the bottom band and its latch), the band area test, the history stamps, pose timelines driven
// by chosen classes per frame, recovery, the reference geometry and the long-still recheck.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include <opencv2/core.hpp>

#include "CommonClasses/zuIdList.h"
#include "FallDetection/zuFallClassifier.h"
#include "FallDetection/zuFallPose.h"
#include "ObjectDetection/zuValidateMgr.h"
#include "fall_fixture.h"

namespace {

class FallPoseTest : public FallFixture {
 protected:
  zuFallObjectState state = kZuFallNewRecord;
  zuValidateMgr* validator = nullptr;

  void SetUp() override {
    FallFixture::SetUp();
    ASSERT_EQ(zuValidateMgr_Create(&validator), 1);
    ASSERT_EQ(zuValidateMgr_SetVideoFormat(validator, inst.data), 1);
    common()->validateMgr = validator;
    settings()->prop1101 = 2;
    ASSERT_EQ(setInt(1100, 1), 1);
    ASSERT_EQ(detector()->usable, 1);
    // Gradients set directly into the storage: the texture changes where gx differs.
    settings()->prop206 = 0;
    inst.startFrame();
    zuCommonStorage* s = inst.storage;
    for (ZuImage** g : {&s->gradX8, &s->gradY8, &s->bgGradX8, &s->bgGradY8}) {
      if (*g) zuImageAlloc_Release(g);
      ASSERT_EQ(zuImageAlloc_Create(g, W, H, IPL_DEPTH_8S, 1), 1);
      view(*g).setTo(0);
    }
    s->gradX8Valid = s->gradY8Valid = s->bgGradX8Valid = s->bgGradY8Valid = 1;
  }
  void TearDown() override {
    common()->validateMgr = nullptr;
    zuValidateMgr_Release(&validator);
    FallFixture::TearDown();
  }
  // The texture changes over rect (whole 32 x 24 cells of the 10 x 10 grid) and nowhere else.
  void textureChange(cv::Rect rect) {
    view(inst.storage->gradX8).setTo(0);
    view(inst.storage->gradX8)(rect & cv::Rect(0, 0, W, H)).setTo(50);
    inst.storage->ext->textureGridValid = 0;
  }
  int credible(int index) { return zuFallDetector_IsCredible(detector(), object(index), &state); }
  int band(int index) { return zuFallDetector_BandAreaChange(detector(), object(index), &state); }
};

TEST_F(FallPoseTest, IsolationAndTexture) {
  const ZuRect box{64, 48, 64, 96};  // whole cells: columns 2..3, rows 2..5
  textureChange(cv::Rect(64, 48, 64, 96));
  struct Case {
    std::vector<ZuRect> others;
    int expected;
    const char* why;
  } cases[] = {
      {{}, 1, "alone on changed texture"},
      {{{200, 48, 40, 90}}, 1, "another object apart"},
      {{{120, 48, 40, 90}}, 1, "one touching, little overlap"},
      {{{120, 48, 40, 90}, {20, 48, 46, 90}}, 0, "two touching"},
      {{{120, 48, 40, 90}, {200, 48, 40, 90}}, 1, "one touching, one apart"},
      // (overlap width - 1) (overlap height - 1) against 0.75 x 64 x 96 = 4608.
      {{{64, 48, 49, 97}}, 1, "48 x 95 = 4560: below"},
      {{{64, 48, 50, 97}}, 0, "49 x 95 = 4655: reaches"},
      {{{128, 48, 40, 96}}, 1, "edge to edge: no overlap"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(zuObjectList_RemoveAll(common()->objectList), 1);
    const int me = addObject(1, box);
    int id = 2;
    for (const ZuRect& o : c.others) addObject(id++, o);
    state = kZuFallNewRecord;
    EXPECT_EQ(credible(me), c.expected);
  }

  // Box x 64..127, y 48..127: 5120 pixels, 30 % = 1536; a cell is 32 x 24 = 768 pixels.
  ASSERT_EQ(zuObjectList_RemoveAll(common()->objectList), 1);
  const int me = addObject(1, ZuRect{64, 48, 64, 80});
  struct Row {
    cv::Rect changed;
    int expected;
    const char* why;
  } rows[] = {
      {cv::Rect(64, 48, 32, 48), 0, "two whole cells: 1536 pixels, not more than 30 %"},
      {cv::Rect(64, 48, 32, 72), 1, "three whole cells: 2304 pixels"},
      {cv::Rect(64, 120, 64, 24), 0, "two cells of which 8 rows lie in the box: 512 pixels"},
      {cv::Rect(0, 0, 0, 0), 0, "no change"},
      {cv::Rect(192, 144, 64, 48), 0, "change elsewhere"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.why);
    textureChange(r.changed);
    state = kZuFallNewRecord;
    EXPECT_EQ(credible(me), r.expected);
  }
}

TEST_F(FallPoseTest, BottomBandLatch) {
  textureChange(cv::Rect(0, 0, W, H));
  // b = 100 (240 - (y + h)) / 240; the box keeps x 100 and width 40.
  const int me = addObject(1, ZuRect{100, 20, 40, 100});
  struct Frame {
    int y, h;
    int change, latchAfter, credible;
    const char* why;
  } frames[] = {
      {20, 100, 100000, 1, 1, "b = 50: above the band"},
      {100, 110, 100000, 1, 1, "b = 12: just above, area 4400 noted"},
      {100, 100, 100000, 1, 1, "b = 16: no longer just above, the largest area stays"},
      {126, 104, 100 - 440000 / 4160, 1, 1, "b = 4: in the band, a little smaller"},
      {130, 110, 0, 1, 1, "b = 0: the same area"},
      {120, 120, 100 * 4800 / 4400 - 100, 1, 1, "larger: a positive change"},
      {185, 55, -100, 1, 1, "exactly half: -100, not below"},
      {186, 54, 100 - 440000 / 2160, 0, 0, "less than half: the latch drops"},
      {130, 110, 0, 0, 0, "the full area again, still in the band: the latch holds"},
      {100, 110, 100000, 1, 1, "out of the band: the latch is set again"},
      {230, 20, 100 - 440000 / 800, 0, 0, "reaching below the frame: b < 0 is in the band"},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.why);
    object(me)->blob.box = ZuRect{100, f.y, 40, f.h};
    EXPECT_EQ(band(me), f.change);
    EXPECT_EQ(credible(me), f.credible);
    EXPECT_EQ(state.bottomLatch, f.latchAfter);
  }
  EXPECT_EQ(state.maxBandArea, 4400);

  // Nothing measured before the object was seen just above the band, nor for an empty box.
  zuFallObjectState fresh = kZuFallNewRecord;
  object(me)->blob.box = ZuRect{100, 200, 40, 40};
  EXPECT_EQ(zuFallDetector_BandAreaChange(detector(), object(me), &fresh), 100000);
  EXPECT_EQ(zuFallDetector_IsCredible(detector(), object(me), &fresh), 1) << "latch starts at 1";
  object(me)->blob.box = ZuRect{100, 200, 0, 40};
  EXPECT_EQ(band(me), 100000);
  EXPECT_EQ(credible(me), 0) << "an empty box has no changed texture";
}

TEST_F(FallPoseTest, CredibilityHostileInput) {
  textureChange(cv::Rect(0, 0, W, H));
  const int me = addObject(1, ZuRect{100, 20, 40, 100});
  EXPECT_EQ(zuFallDetector_IsCredible(nullptr, object(me), &state), 0);
  EXPECT_EQ(zuFallDetector_IsCredible(detector(), nullptr, &state), 0);
  EXPECT_EQ(zuFallDetector_IsCredible(detector(), object(me), nullptr), 0);
  EXPECT_EQ(zuFallDetector_BandAreaChange(nullptr, object(me), &state), 100000);
  EXPECT_EQ(zuFallDetector_BandAreaChange(detector(), nullptr, &state), 100000);
  EXPECT_EQ(zuFallDetector_BandAreaChange(detector(), object(me), nullptr), 100000);
  const ZuRect boxes[] = {{INT_MAX, INT_MAX, INT_MAX, INT_MAX},
                          {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                          {-50, 200, 100000, 100000},
                          {10, 10, -5, -5},
                          {0, 239, 320, 1}};
  for (const ZuRect& b : boxes) {
    SCOPED_TRACE(b.x);
    object(me)->blob.box = b;
    state.maxBandArea = INT_MAX;
    const int v = band(me);
    EXPECT_TRUE(v == 100000 || (v > INT_MIN && v <= 100)) << v;
    const int c = credible(me);
    EXPECT_TRUE(c == 0 || c == 1);
  }
  // A texture grid that cannot be built: not credible.
  object(me)->blob.box = ZuRect{100, 20, 40, 100};
  ASSERT_EQ(credible(me), 1);
  settings()->prop206 = 7;  // an unsupported gradient source
  inst.storage->ext->textureGridValid = 0;
  EXPECT_EQ(credible(me), 0);
}

TEST(FallPoseHistory, StampsAndWraps) {
  zuFallObjectState s = kZuFallNewRecord;
  zuFallDetector_StampHistory(&s, 1234);
  EXPECT_EQ(s.ringIndex, 1);
  EXPECT_EQ(s.shortRingIndex, 1);
  EXPECT_EQ(s.msRing[1], 1234u);
  EXPECT_FLOAT_EQ(s.secondsRing[1], 1.234f);
  s.ringIndex = 299;
  s.shortRingIndex = 59;
  zuFallDetector_StampHistory(&s, 4000000000u);
  EXPECT_EQ(s.ringIndex, 0);
  EXPECT_EQ(s.shortRingIndex, 0);
  EXPECT_EQ(s.msRing[0], 4000000000u);
  EXPECT_FLOAT_EQ(s.secondsRing[0], 4000000.0f);
  // Indices a corrupted record may hold restart at 0.
  s.ringIndex = -7;
  s.shortRingIndex = 1000;
  zuFallDetector_StampHistory(&s, 5);
  EXPECT_EQ(s.ringIndex, 0);
  EXPECT_EQ(s.shortRingIndex, 0);
  zuFallDetector_StampHistory(nullptr, 5);
}

// Pose timelines: frames of chosen classes on one credible fixture object.
class FallPoseTimeline : public FallPoseTest {
 protected:
  int me = -1;
  const ZuRect upright{140, 60, 40, 100};  // 100 h / w = 250
  const ZuRect lying{110, 150, 100, 40};

  void SetUp() override {
    FallPoseTest::SetUp();
    textureChange(cv::Rect(0, 0, W, H));
    me = addObject(1, upright);
  }
  zuObject* obj() { return object(me); }

  struct Phase {
    int frames;
    int c;
    bool still;
    ZuRect box;
  };
  struct Frame {
    uint32_t now;
    int pose;
  };
  // One frame: the clock advances by stepMs, the object stands still (stationary 3 s) or has
  // just moved, and the class c is applied.
  void frame(uint32_t stepMs, int c, bool still, const ZuRect& box) {
    tick(stepMs);
    obj()->blob.box = box;
    obj()->creationTime = common()->clock.nowMs - (still ? 3000 : 0);
    zuFallDetector_ApplyClass(detector(), obj(), &state, c);
  }
  std::vector<Frame> run(std::initializer_list<Phase> phases, uint32_t stepMs) {
    std::vector<Frame> out;
    for (const Phase& p : phases)
      for (int i = 0; i < p.frames; ++i) {
        frame(stepMs, p.c, p.still, p.box);
        out.push_back({common()->clock.nowMs, obj()->pose});
      }
    return out;
  }
  // Engine time of the first frame with the pose (0 when none).
  static uint32_t firstAt(const std::vector<Frame>& frames, int pose, uint32_t from = 0) {
    for (const Frame& f : frames)
      if (f.now >= from && f.pose == pose) return f.now;
    return 0;
  }
};

TEST_F(FallPoseTimeline, FallThenFallenAfterTheMinimumDurationAtAnyFrameRate) {
  for (uint32_t step : {100u, 40u}) {
    SCOPED_TRACE(step);
    state = kZuFallNewRecord;
    obj()->pose = obj()->poseAux = 0;
    const uint32_t t0 = common()->clock.nowMs;
    const int perSecond = 1000 / static_cast<int>(step);
    const std::vector<Frame> frames = run({{perSecond, 0, false, upright},
                                           {perSecond, 1, false, lying},
                                           {8 * perSecond, 1, true, lying}},
                                          step);
    // Upright once it moved for more than 0.3 s (its first moving frame only starts the phase).
    const uint32_t up = firstAt(frames, 1);
    EXPECT_GT(up - t0, step + 300);
    EXPECT_LE(up - t0, step + 300 + step);
    // Fall after more than 0.5 s of fall-like frames.
    const uint32_t fall = firstAt(frames, 2);
    const uint32_t firstFallLike = t0 + (perSecond + 1) * step;
    ASSERT_NE(fall, 0u);
    EXPECT_GT(fall - firstFallLike + step, 500u);
    EXPECT_LE(fall - firstFallLike, 500u);
    EXPECT_EQ(obj()->poseAux, 1);
    EXPECT_EQ(state.fallTime, fall);
    // Fallen at the first frame more than 5 s after the fall, not before.
    const uint32_t fallen = firstAt(frames, 3);
    ASSERT_NE(fallen, 0u);
    EXPECT_GT(fallen - fall, 5000u);
    EXPECT_LE(fallen - fall, 5000u + step);
    for (const Frame& f : frames) {
      if (f.now > fall && f.now < fallen) {
        EXPECT_EQ(f.pose, 2) << f.now;
      }
    }
    EXPECT_EQ(frames.back().pose, 3);
  }
}

TEST_F(FallPoseTimeline, RecoveryByMovementReturnsToThePoseBefore) {
  const ZuRect away{250, 60, 40, 100};
  std::vector<Frame> frames = run({{10, 0, false, upright},
                                   {10, 1, false, lying},
                                   {60, 1, true, lying}},
                                  100);
  ASSERT_EQ(obj()->pose, 3);
  // Lying on at the place of the fall while moving a little: no recovery.
  frames = run({{20, 0, false, ZuRect{115, 150, 100, 40}}}, 100);
  EXPECT_EQ(obj()->pose, 3);
  // Up and away: the centre moved far from the reference; back to upright after more than
  // 0.3 s of the moving phase.
  const uint32_t t0 = common()->clock.nowMs;
  state.movingSince = 0;
  for (int i = 0; i < 10 && obj()->pose == 3; ++i) frame(100, 0, false, away);
  ASSERT_EQ(obj()->pose, 1);
  EXPECT_GT(common()->clock.nowMs - t0, 100u + 300u);
  EXPECT_EQ(state.notFallLikeSecs, 0.0f) << "cleared by the recovery";

  // Recovery is not looked for while still, even far away.
  state = kZuFallNewRecord;
  obj()->pose = 2;
  obj()->poseAux = 1;
  state.fallTime = common()->clock.nowMs;
  state.refCentreX = 0;
  state.refCentreY = 0;
  frames = run({{5, 0, true, away}}, 100);
  EXPECT_EQ(obj()->pose, 2);
}

TEST_F(FallPoseTimeline, RunningEndsAfterHalfASecondBelowItsSpeed) {
  settings()->fallDetectorRunningEnabled = 1;
  state.features[22] = 1.0f;
  // 30 ms frames: no count of them makes 0.2 s or 0.5 s exactly.
  std::vector<Frame> frames = run({{15, 0, false, upright}, {10, 3, false, upright}}, 30);
  const uint32_t t0 = frames[14].now;
  const uint32_t run5 = firstAt(frames, 5);
  ASSERT_NE(run5, 0u);
  EXPECT_EQ(run5 - t0, 210u) << "more than 0.2 s of running";
  EXPECT_EQ(obj()->poseAux, 1);
  // Too fast: the running pose stays however long the other classes last.
  state.features[22] = 1.5f;
  frames = run({{40, 0, false, upright}}, 30);
  EXPECT_EQ(obj()->pose, 5);
  // Slow enough: ends after more than 0.5 s of non-running frames (counted from the first).
  state.runningPoseSecs = 0.0f;
  state.features[22] = 1.4f;
  const uint32_t t1 = common()->clock.nowMs;
  frames = run({{10, 0, false, upright}, {10, 2, false, upright}}, 30);
  EXPECT_EQ(firstAt(frames, 1), t1 + 510) << "class 2 (switched off) counts as non-running";
  EXPECT_EQ(state.runningPoseSecs, 0.0f);

  // Off: class 3 counts as nothing. At the frame border a run does not start.
  struct Case {
    int enabled;
    ZuRect box;
    int expected;
    const char* why;
  } cases[] = {
      {0, upright, 1, "running detection off"},
      {1, ZuRect{0, 60, 40, 100}, 1, "at the left border"},
      {1, upright, 5, "inside the frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    settings()->fallDetectorRunningEnabled = c.enabled;
    state = kZuFallNewRecord;
    obj()->pose = 1;
    run({{20, 3, false, c.box}}, 40);
    EXPECT_EQ(obj()->pose, c.expected);
    EXPECT_EQ(state.runningSecs > 0.0f, c.expected == 5);
  }
}

TEST_F(FallPoseTimeline, FirstFrameOfAPhaseChangesNoPose) {
  for (bool still : {false, true}) {
    SCOPED_TRACE(still);
    state = kZuFallNewRecord;
    state.fallLikeSecs = 2.0f;  // ready to fall
    obj()->pose = 1;
    frame(100, 1, still, lying);
    EXPECT_EQ(obj()->pose, 1) << "the phase starts";
    EXPECT_EQ(still ? state.stillSince : state.movingSince, common()->clock.nowMs);
    EXPECT_FLOAT_EQ(state.fallLikeSecs, 2.1f) << "the timers run in the first frame";
    frame(100, 1, still, lying);
    EXPECT_EQ(obj()->pose, 2);
  }
  // A change of phase starts the other one: still, then moving.
  state = kZuFallNewRecord;
  obj()->pose = 1;
  frame(100, 0, true, upright);
  frame(100, 0, true, upright);
  ASSERT_NE(state.stillSince, 0u);
  state.fallLikeSecs = 2.0f;
  frame(100, 1, false, lying);
  EXPECT_EQ(obj()->pose, 1);
  EXPECT_EQ(state.stillSince, 0u);
  EXPECT_EQ(state.movingSince, common()->clock.nowMs);
}

TEST_F(FallPoseTimeline, AbnormalCountsOnlyWhenEnabledInViewTwoWithFieldZero) {
  struct Case {
    int enabled, view, field;
    int expected;
  } cases[] = {{1, 2, 0, 4}, {0, 2, 0, 1}, {1, 1, 0, 1}, {1, 2, 1, 1}, {1, 3, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enabled << c.view << c.field);
    settings()->fallDetectorAbnormalEnabled = c.enabled;
    settings()->cameraView = c.view;
    settings()->cameraFieldOfView = c.field;
    state = kZuFallNewRecord;
    state.edgeBalance = 0.3f;
    obj()->pose = obj()->poseAux = 1;
    run({{10, 2, false, upright}}, 100);
    EXPECT_EQ(obj()->pose, c.expected);
    EXPECT_EQ(state.abnormalSecs > 0.0f, c.expected == 4);
    EXPECT_EQ(state.edgeBalanceAtAbnormal, c.expected == 4 ? 0.3f : 0.0f);
  }
  // The abnormal pose ends with moving, a second after the last abnormal frame, and an edge
  // balance changed by more than 0.7.
  ASSERT_EQ(obj()->pose, 1);
  settings()->fallDetectorAbnormalEnabled = 1;
  settings()->cameraView = 2;
  settings()->cameraFieldOfView = 0;
  state = kZuFallNewRecord;
  state.edgeBalance = 0.3f;
  run({{10, 2, false, upright}}, 100);
  ASSERT_EQ(obj()->pose, 4);
  run({{20, 0, false, upright}}, 100);
  EXPECT_EQ(obj()->pose, 4) << "the edge balance has not changed";
  state.edgeBalance = 1.1f;
  const uint32_t t0 = common()->clock.nowMs;
  const std::vector<Frame> frames = run({{20, 0, false, upright}}, 100);
  EXPECT_EQ(obj()->pose, 1);
  EXPECT_EQ(firstAt(frames, 1), t0 + 100) << "a second without abnormal frames had passed";
  EXPECT_EQ(state.notAbnormalSecs, 0.0f);
}

TEST_F(FallPoseTimeline, ReferenceSetByAFallFromAnObservedPose) {
  const int32_t kUnset = -777;
  struct Case {
    int pose;
    bool set;
  } cases[] = {{0, false}, {1, true}, {4, true}, {5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pose);
    state = kZuFallNewRecord;
    state.refCentreX = state.refCentreY = kUnset;
    state.fallLikeSecs = 2.0f;
    state.edgeBalance = 0.25f;
    obj()->pose = c.pose;
    obj()->poseAux = 1;
    // A wide box: a pose of 0 does not become upright first.
    frame(100, 0, false, lying);  // starts the moving phase; the fall-like time falls to 1.9 s
    frame(100, 1, false, lying);
    ASSERT_EQ(obj()->pose, 2);
    EXPECT_EQ(obj()->poseAux, c.pose < 4 ? c.pose : 1) << "poses 4 and 5 keep the one before";
    EXPECT_EQ(state.fallTime, common()->clock.nowMs);
    if (c.set) {
      EXPECT_EQ(state.refCentreX, 160);
      EXPECT_EQ(state.refCentreY, 170);
      EXPECT_FLOAT_EQ(state.refDiagSq, 100.0f * 100 + 40 * 40);
      EXPECT_FLOAT_EQ(state.refAspect, 2.5f);
      EXPECT_EQ(state.edgeBalanceRef, 0.25f);
    } else {
      EXPECT_EQ(state.refCentreX, kUnset);
      EXPECT_EQ(state.refCentreY, kUnset);
    }
  }
  // A pose of 0 seen upright in the same frame still counts as never seen upright.
  state = kZuFallNewRecord;
  state.refCentreX = kUnset;
  obj()->pose = 0;
  frame(100, 0, false, upright);
  frame(100, 0, false, upright);
  frame(100, 0, false, upright);
  frame(100, 0, false, upright);
  ASSERT_EQ(obj()->pose, 0) << "moving for 0.3 s: not more";
  state.fallLikeSecs = 2.0f;
  frame(100, 1, false, upright);
  EXPECT_EQ(obj()->pose, 2);
  EXPECT_EQ(obj()->poseAux, 1);
  EXPECT_EQ(state.refCentreX, kUnset);
}

TEST_F(FallPoseTest, ReferenceGeometryAndRecovery) {
  const int me = addObject(1, ZuRect{101, 51, 33, 21});
  zuObject* o = object(me);
  state.edgeBalance = 0.5f;
  zuFallDetector_SetReference(o, &state, 1);
  EXPECT_EQ(state.refCentreX, 117);  // trunc(101 + 16.5)
  EXPECT_EQ(state.refCentreY, 61);   // trunc(51 + 10.5)
  EXPECT_FLOAT_EQ(state.refDiagSq, 33.0f * 33 + 21 * 21);
  EXPECT_FLOAT_EQ(state.refAspect, 33.0f / 21);
  o->blob.box = ZuRect{201, 11, 21, 33};
  state.edgeBalance = 1.5f;
  zuFallDetector_SetReference(o, &state, 0);
  EXPECT_EQ(state.refCentreX, static_cast<int>(0.7 * 211.5 + 0.3 * 117));
  EXPECT_EQ(state.refCentreY, static_cast<int>(0.7 * 27.5 + 0.3 * 61));
  EXPECT_FLOAT_EQ(state.refDiagSq, 0.7f * 1530 + 0.3f * 1530);
  EXPECT_FLOAT_EQ(state.refAspect, 21.0f / 33);
  EXPECT_FLOAT_EQ(state.edgeBalanceRef, 0.1f * 1.5f + 0.9f * 0.5f);

  // Recovery: the reference of a lying box 100 x 40 centred at (160, 170).
  struct Case {
    ZuRect box;
    float moving, after, edgeBalance;
    int expected;
    const char* why;
  } cases[] = {
      {{110, 150, 100, 40}, 1.0f, 2.0f, 0.0f, 0, "lying where it fell"},
      {{110, 150, 100, 40}, 0.3f, 2.0f, 0.0f, 0, "not moving for more than 0.3 s"},
      {{140, 90, 40, 100}, 1.0f, 2.0f, 0.0f, 1, "up: narrower, edges more vertical"},
      {{140, 90, 40, 100}, 1.0f, 1.0f, 0.0f, 0, "up, but fall-like within the last second"},
      {{140, 90, 40, 100}, 1.0f, 2.0f, 0.35f, 0, "up, edges not vertical enough"},
      {{110, 150, 100, 42}, 1.0f, 2.0f, 0.0f, 0, "edges vertical, box still wide: 2.5 - 2.38"},
      {{300, 150, 100, 40}, 0.5f, 0.0f, 1.0f, 1, "moved away"},
      // 2 (dx^2 + dy^2) against 2 (100^2 + 40^2) = 23200: dx 107 gives 22898, 108 23328.
      {{217, 150, 100, 40}, 0.5f, 0.0f, 1.0f, 0, "107 pixels: not far enough"},
      {{218, 150, 100, 40}, 0.5f, 0.0f, 1.0f, 1, "108 pixels"},
      {{110, 150, 100, 0}, 1.0f, 2.0f, 0.0f, 0, "an empty box near the place"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    o->blob.box = ZuRect{110, 150, 100, 40};
    state.edgeBalance = 1.0f;
    zuFallDetector_SetReference(o, &state, 1);
    o->blob.box = c.box;
    state.edgeBalance = c.edgeBalance;
    EXPECT_EQ(zuFallDetector_HasRecovered(o, &state, c.moving, c.after), c.expected);
  }
  EXPECT_EQ(zuFallDetector_HasRecovered(nullptr, &state, 1.0f, 1.0f), 0);
  EXPECT_EQ(zuFallDetector_HasRecovered(o, nullptr, 1.0f, 1.0f), 0);
  // Hostile boxes leave finite references.
  o->blob.box = ZuRect{INT_MAX, INT_MIN, INT_MAX, 0};
  zuFallDetector_SetReference(o, &state, 1);
  zuFallDetector_SetReference(o, &state, 0);
  EXPECT_EQ(state.refAspect, 0.0f);
  EXPECT_EQ(state.refCentreX, INT32_MAX);
  zuFallDetector_SetReference(nullptr, &state, 1);
  zuFallDetector_SetReference(o, nullptr, 1);
}

TEST_F(FallPoseTimeline, LongStillRecheckAgainstTheRecentFallMemory) {
  ASSERT_EQ(zuFallDetector_UpdateFallCellMap(detector(), 0), 1);
  cv::Mat cells = view(detector()->fallCellMap);
  // The object's box covers cells columns 4..5, rows 2..6.
  struct Case {
    int value;
    int expected;
    const char* why;
  } cases[] = {
      {220, 2, "58 x 35 = 2030 ms: a recent fall"},
      {204, 2, "58 x 51 = 2958 ms"},
      {203, 1, "58 x 52 = 3016 ms: too old"},
      {255, 1, "255: the fall of this very frame does not count"},
      {0, 1, "no fall there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    cells.setTo(cv::Scalar(0, 0, 0));
    cells.at<cv::Vec3b>(4, 5)[0] = static_cast<uint8_t>(c.value);
    cells.at<cv::Vec3b>(4, 7) = cv::Vec3b(250, 250, 250);  // outside the box: ignored
    state = kZuFallNewRecord;
    obj()->pose = 1;
    obj()->poseAux = 0;
    const uint32_t t0 = common()->clock.nowMs;
    const std::vector<Frame> frames = run({{50, 0, true, upright}}, 100);
    const uint32_t fall = firstAt(frames, 2);
    if (c.expected == 2) {
      // The still phase starts at the first frame; the recheck needs more than 3500 ms of it.
      EXPECT_EQ(fall, t0 + 100 + 3600);
      EXPECT_EQ(obj()->poseAux, 0) << "kept";
      EXPECT_EQ(state.refCentreX, 160) << "reference set";
    } else {
      EXPECT_EQ(fall, 0u);
    }
  }
  // Not credible (the texture did not change): no fall.
  cells.at<cv::Vec3b>(4, 5)[0] = 220;
  textureChange(cv::Rect(0, 0, 0, 0));
  state = kZuFallNewRecord;
  obj()->pose = 1;
  run({{50, 0, true, upright}}, 100);
  EXPECT_EQ(obj()->pose, 1);
  zuFallDetector_RecheckLongStill(nullptr, obj(), &state);
  zuFallDetector_RecheckLongStill(detector(), nullptr, &state);
  zuFallDetector_RecheckLongStill(detector(), obj(), nullptr);
}

// A fall found by the recheck ends the frame's transitions: a fall-like class in the same frame
// does not take the new fall as the pose to return to.
TEST_F(FallPoseTimeline, RecheckKeepsThePoseBefore) {
  ASSERT_EQ(zuFallDetector_UpdateFallCellMap(detector(), 0), 1);
  view(detector()->fallCellMap).at<cv::Vec3b>(4, 5)[0] = 220;
  obj()->pose = 1;
  obj()->poseAux = 0;
  run({{36, 0, true, upright}}, 100);  // the still phase starts at the first: 3500 ms, not more
  ASSERT_EQ(obj()->pose, 1);
  state.fallLikeSecs = 1.0f;
  frame(100, 1, true, upright);
  EXPECT_EQ(obj()->pose, 2);
  EXPECT_EQ(obj()->poseAux, 0);
  EXPECT_EQ(state.fallTime, common()->clock.nowMs);
}

TEST_F(FallPoseTimeline, HostileClassesAndArguments) {
  obj()->pose = 1;
  for (int c : {-1, 4, 1000, INT_MIN}) {
    SCOPED_TRACE(c);
    run({{10, c, false, upright}}, 100);
    EXPECT_EQ(obj()->pose, 1);
    EXPECT_EQ(state.fallLikeSecs, 0.0f);
  }
  for (int pose : {6, -3}) {
    obj()->pose = pose;
    run({{5, 1, false, lying}}, 100);
    EXPECT_EQ(obj()->pose, pose) << "an unknown pose stays";
  }
  zuFallDetector_ApplyClass(nullptr, obj(), &state, 1);
  zuFallDetector_ApplyClass(detector(), nullptr, &state, 1);
  zuFallDetector_ApplyClass(detector(), obj(), nullptr, 1);
  // Without a validation manager no object is at the border.
  common()->validateMgr = nullptr;
  obj()->pose = 1;
  settings()->fallDetectorRunningEnabled = 1;
  state = kZuFallNewRecord;
  run({{10, 3, false, ZuRect{0, 60, 40, 100}}}, 100);
  EXPECT_EQ(obj()->pose, 5);
}

// The whole judgement through the fall manager (method 2, enabled, the fitted default scene
// model): a person walks, collapses from the top and lies wide and low above the frame bottom.
// Every frame the test writes what the camera would give: the object's box, path and label
// pixels, the frame's gradients (a fixed noisy texture on the person, a flat background) and the
// change-recency counters (the pixels whose coverage by the person changed in this frame are
// fresh, the others age by the frame step). The collapse leaves downward motion above the lying
// person, who lies still: the first fall tree fires on remembered motion above the head, more
// than 2 s of stillness and a very low box, so the events are fall and then fallen.
class FallScriptedScene : public FallPoseTest {
 protected:
  static constexpr uint32_t kStepMs = 40;
  static constexpr int kId = 7;
  cv::Mat history;   // 16-bit change recency
  cv::Mat coverage;  // 8-bit: the person's pixels in the last frame
  cv::Mat texture;   // 8-bit signed gradients of the person
  int me = -1;
  uint32_t lastPathTime = 0;
  bool cameraSeesMotion = true;

  void SetUp() override {
    FallPoseTest::SetUp();
    ASSERT_EQ(zuImageAlloc_Create(&common()->work8U1, W, H, IPL_DEPTH_8U, 1), 1);
    // The storage makes its motion images at the first request; they are overwritten per frame.
    ZuImage* counters = nullptr;
    ASSERT_EQ(zuCommonStorage_GetMotionHistoryImage(inst.data, &counters), 1);
    ASSERT_NE(inst.storage->recentMotionMask, nullptr);
    ASSERT_EQ(zuCommonStorage_IsSceneModelReady(inst.data), 1) << "the default model is fitted";
    history = cv::Mat(H, W, CV_16U, cv::Scalar(0));
    coverage = cv::Mat(H, W, CV_8U, cv::Scalar(0));
    texture = cv::Mat(H, W, CV_8S);
    cv::RNG rng(27);
    rng.fill(texture, cv::RNG::UNIFORM, -100, 101);
    me = addObject(kId, ZuRect{0, 0, 1, 1});
    object(me)->creationTime = 0;
  }
  // One frame with the person's box; returns the fall events raised in it.
  std::vector<int> frame(const ZuRect& box) {
    clearEvents();
    inst.startFrame();
    tick(kStepMs);
    const uint32_t now = common()->clock.nowMs;
    const cv::Rect r(box.x, box.y, box.width, box.height);
    // The person's texture on the frame gradients; the background has none.
    zuCommonStorage* s = inst.storage;
    view(s->gradX8).setTo(0);
    view(s->gradY8).setTo(0);
    view(s->bgGradX8).setTo(0);
    view(s->bgGradY8).setTo(0);
    texture(r).copyTo(view(s->gradX8)(r));
    cv::Mat flipped;
    cv::flip(texture(r), flipped, 1);
    flipped.copyTo(view(s->gradY8)(r));
    s->gradX8Valid = s->gradY8Valid = s->bgGradX8Valid = s->bgGradY8Valid = 1;
    // Change recency: one unit per 10 ms older, fresh where the coverage changed.
    cv::Mat now8(H, W, CV_8U, cv::Scalar(0));
    now8(r).setTo(255);
    cv::subtract(history, cv::Scalar(kStepMs / 10), history);
    cv::Mat changed;
    cv::compare(now8, coverage, changed, cv::CMP_NE);
    if (cameraSeesMotion) history.setTo(65535, changed);
    now8.copyTo(coverage);
    history.copyTo(view(s->changeRecency));
    s->motionUpdated = 1;
    // Labels and the object record.
    view(common()->objectLabels).setTo(0);
    view(common()->objectLabels)(r).setTo(kId + 1);
    zuObject* o = object(me);
    o->blob.box = box;
    o->measuredBlob.box = box;
    o->blob.centroidX = box.x + box.width / 2.0f;
    o->blob.centroidY = box.y + box.height / 2.0f;
    o->blob.pixelCount = box.width * box.height;
    o->pixelCount = o->blob.pixelCount;
    o->lastSeenTime = now;
    if (o->pathCount == 0 || now - lastPathTime >= 500) {
      if (o->pathCount == kZuObjectPathLength) {
        std::copy(o->path + 1, o->path + kZuObjectPathLength, o->path);
        --o->pathCount;
      }
      o->path[o->pathCount++] = fallPathEntry(o, box, now);
      lastPathTime = now;
    }
    EXPECT_EQ(zuFallManager_Process(fall), 1);
    return eventTypes(kId);
  }
  static ZuRect mix(const ZuRect& a, const ZuRect& b, int i, int n) {
    auto at = [&](int u, int v) { return u + (v - u) * i / n; };
    const int x0 = at(a.x, b.x), y0 = at(a.y, b.y);
    const int x1 = at(a.x + a.width, b.x + b.width), y1 = at(a.y + a.height, b.y + b.height);
    return ZuRect{x0, y0, x1 - x0, y1 - y0};
  }
  zuFallObjectState* record() {
    void* r = nullptr;
    return zuIdList_Find(detector()->objectStates, kId, &r) == 1
               ? static_cast<zuFallObjectState*>(r)
               : nullptr;
  }
};

// The scripted timeline: the fall events of the object in frame order with their engine times.
struct Timeline {
  std::vector<int> seen;
  std::vector<uint32_t> times;
  uint32_t lyingFrom = 0;
  int uprightPose = -1;
};

class FallScriptedTimeline : public FallScriptedScene {
 protected:
  Timeline script(int lyingFrames) {
    settings()->prop1101 = 2;
    EXPECT_EQ(setInt(1100, 1), 1);
    Timeline t;
    auto run = [&](const ZuRect& box) {
      for (int type : frame(box)) {
        t.seen.push_back(type);
        t.times.push_back(common()->clock.nowMs);
      }
    };
    // 2 s of walking upright, one pixel every other frame.
    for (int i = 0; i < 50; ++i) run(ZuRect{120 + i / 2, 80, 40, 100});
    t.uprightPose = object(me)->pose;
    // The collapse: the top comes down for 0.8 s, then the box widens at the floor for 0.4 s.
    const ZuRect standing{145, 80, 40, 100}, low{145, 150, 40, 30}, lying{100, 150, 130, 40};
    for (int i = 1; i <= 20; ++i) run(mix(standing, low, i, 20));
    for (int i = 1; i <= 10; ++i) run(mix(low, lying, i, 10));
    t.lyingFrom = common()->clock.nowMs;
    for (int i = 0; i < lyingFrames; ++i) run(lying);
    return t;
  }
};

TEST_F(FallScriptedTimeline, TallBoxBecomesWideAndLowRaisesFallThenFallen) {
  const Timeline t = script(250);  // 10 s lying
  EXPECT_EQ(t.uprightPose, 1) << "seen upright while walking";
  const zuFallObjectState* rec = record();
  ASSERT_NE(rec, nullptr);
  ASSERT_FALSE(t.seen.empty()) << "F0 " << rec->features[0] << " F1 " << rec->features[1]
                               << " F10 " << rec->features[10] << " F11 " << rec->features[11];
  EXPECT_EQ(t.seen.front(), 0) << "the fall first";
  EXPECT_EQ(t.seen.back(), 1) << "then fallen, to the end";
  const auto firstFallen = std::find(t.seen.begin(), t.seen.end(), 1);
  ASSERT_NE(firstFallen, t.seen.end());
  EXPECT_TRUE(std::all_of(t.seen.begin(), firstFallen, [](int type) { return type == 0; }));
  EXPECT_TRUE(std::all_of(firstFallen, t.seen.end(), [](int type) { return type == 1; }));
  const uint32_t fallAt = t.times.front();
  const uint32_t fallenAt = t.times[static_cast<size_t>(firstFallen - t.seen.begin())];
  // Still for 2 s (counted from when the box stopped moving, within the widening), then
  // fall-like for more than 0.5 s.
  EXPECT_GT(fallAt - t.lyingFrom, 2000u + 500u - 400u);
  EXPECT_LT(fallAt - t.lyingFrom, 4000u);
  EXPECT_GT(fallenAt - fallAt, 5000u);
  EXPECT_LE(fallenAt - fallAt, 5000u + kStepMs);
  EXPECT_EQ(object(me)->poseAux, 1);
  // What the tree saw in the last frame.
  EXPECT_GT(rec->features[0], 10.0f) << "remembered motion above the head";
  EXPECT_GT(rec->features[1], 2000.0f) << "still for more than 2 s";
  EXPECT_LT(rec->features[11], 32.76836f) << "a very low box";
  EXPECT_LT(rec->features[10], 2.056783f) << "no strong horizontal edges";
  int out = -1;
  ASSERT_EQ(zuFallDetector_TreeFall(rec->features, &out), 1);
  EXPECT_EQ(out, 1);
}

// The same boxes without the camera seeing the collapse: nothing came down above the lying
// person, so lying low and still alone is no fall.
TEST_F(FallScriptedTimeline, WithoutMotionAboveTheHeadNoFall) {
  cameraSeesMotion = false;
  const Timeline t = script(250);
  EXPECT_EQ(t.uprightPose, 1);
  EXPECT_TRUE(t.seen.empty());
  const zuFallObjectState* rec = record();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->features[0], 0.0f);
  EXPECT_EQ(object(me)->pose, 1);
}

}  // namespace
