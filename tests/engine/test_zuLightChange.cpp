// The light-change detector inside an engine instance: timelines of uniform frames 40 ms apart
// (the engine clock follows the frame timestamps), the events the host reads, the relearn of the
// block model, the opposite-event rule, the switch-off and its hostile property cells.
#include "zuLightChange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "FGExtractors/zuFGManager.h"
#include "FGExtractors/zuFGManager_BFG.h"
#include "frame_fixture.h"
#include "zuengine/zuEngineRecords.h"

namespace {

// What one processed frame showed.
struct FrameSeen {
  uint32_t engineMs;
  std::vector<int> events;  // the event codes the host read
  int changed;              // the detector's flag
  bool relearned;           // the block model had learned before the frame and not after it
};

class LightChange : public FrameEngine {
 protected:
  void SetUp() override {
    FrameEngine::SetUp();
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, W, H, 5), 1);
  }
  zuLightChange* module() const {
    return static_cast<zuLightChange*>(engine->modules[ZU_SLOT_LIGHT_CHANGE]);
  }
  zuFGManager_BFG* bfg() const {
    return static_cast<zuFGManager*>(engine->modules[ZU_SLOT_FG_MANAGER])->bfg;
  }
  int setF(int id, float v) { return zuEngineManager_ScalarProperty_SetValue(engine, id, &v); }
  int setI(int id, int32_t v) { return zuEngineManager_ScalarProperty_SetValue(engine, id, &v); }

  // One uniform frame of grey level v; the host's timestamps run 40 ms apart from 1000.
  FrameSeen frame(uint8_t v) {
    HostFrame f(0, W, H, v);
    return frame(f);
  }
  FrameSeen frame(HostFrame& f) {
    const bool learnedBefore = bfg()->learned != 0;
    EXPECT_EQ(process(f, 1000 + 40 * frames_), 1);
    FrameSeen seen{40u * frames_, {}, 0, false};
    ++frames_;
    int count = 0;
    zuEventOutput out[16];
    EXPECT_EQ(zuEngineManager_GetEvents(engine, out, 16, &count), 1);
    for (int i = 0; i < count; ++i) {
      seen.events.push_back(out[i].m_e_type);
      EXPECT_EQ(out[i].m_i_reserve1, -1);
      EXPECT_EQ(out[i].m_i_reserve2, -1);
      EXPECT_EQ(out[i].m_i_reserve3, -1);
    }
    EXPECT_EQ(zuLightChange_IsChanged(module(), &seen.changed), 1);
    seen.relearned = learnedBefore && bfg()->learned == 0;
    return seen;
  }
  std::vector<FrameSeen> run(uint8_t v, int n) {
    std::vector<FrameSeen> all;
    for (int i = 0; i < n; ++i) all.push_back(frame(v));
    return all;
  }
  // A frame whose left `percent` of the columns are 200 and the rest 20.
  static HostFrame split(int percent) {
    HostFrame f(0, W, H, 20);
    cv::Mat m = f.planes[0].mat(CV_8UC3);
    m.colRange(0, W * percent / 100).setTo(cv::Scalar::all(200));
    return f;
  }
  // Frames of level v until the block model has learned and at least 2 s of engine time passed
  // (no opposite event is then younger than 1500 ms).
  void settle(uint8_t v) {
    for (int i = 0; i < 300 && (!bfg()->learned || frames_ * 40 < 2000); ++i) frame(v);
    ASSERT_EQ(bfg()->learned, 1);
  }
  static int firstWith(const std::vector<FrameSeen>& seen, int code) {
    for (size_t i = 0; i < seen.size(); ++i)
      for (int e : seen[i].events)
        if (e == code) return static_cast<int>(i);
    return -1;
  }
  static int firstChanged(const std::vector<FrameSeen>& seen) {
    for (size_t i = 0; i < seen.size(); ++i)
      if (seen[i].changed) return static_cast<int>(i);
    return -1;
  }
  static constexpr int W = 64, H = 48;
  uint32_t frames_ = 0;
};

TEST_F(LightChange, LightsOffRaisesTheEventAndRelearnsInOneFrame) {
  settle(200);
  const std::vector<FrameSeen> dark = run(20, 20);
  const int at = firstWith(dark, 10);
  // A test step comes every fourth frame: the first dark one is among the first four.
  ASSERT_GE(at, 0);
  EXPECT_LT(at, 4);
  EXPECT_EQ(firstChanged(dark), at);
  EXPECT_TRUE(dark[at].relearned);
  for (int i = 0; i < at; ++i) EXPECT_FALSE(dark[i].relearned) << i;
  EXPECT_EQ(firstWith(dark, 11), -1);
}

TEST_F(LightChange, WithoutTheRequestNoEventButStillTheRelearn) {
  ASSERT_EQ(setI(131, 0), 1);
  settle(200);
  const std::vector<FrameSeen> dark = run(20, 40);
  EXPECT_EQ(firstWith(dark, 10), -1);
  const int at = firstChanged(dark);
  ASSERT_GE(at, 0);
  EXPECT_LT(at, 4);
  EXPECT_TRUE(dark[at].relearned);
}

TEST_F(LightChange, WithoutTheRelearnSettingTheBlockModelKeepsItsBackground) {
  ASSERT_EQ(setI(209, 0), 1);
  settle(200);
  const std::vector<FrameSeen> dark = run(20, 20);
  ASSERT_GE(firstWith(dark, 10), 0);
  for (const FrameSeen& f : dark) EXPECT_FALSE(f.relearned) << f.engineMs;
}

// A step from one uniform level to another, against the threshold T = (60 - S/2) * 0.4 on the
// halved difference 128 + (to - from) / 2 and the share R (every pixel changes: share 1).
struct StepCase {
  uint8_t from, to;
  float sensitivity;
  int32_t sensorType;
  int event;  // 0 none
  const char* why;
};

class LightChangeSteps : public LightChange, public ::testing::WithParamInterface<StepCase> {};

TEST_P(LightChangeSteps, EventOrNone) {
  const StepCase& c = GetParam();
  ASSERT_EQ(setF(210, c.sensitivity), 1);
  std::vector<FrameSeen> after;
  if (c.sensorType == 1) {
    // The grey frame of sensor type 1 is histogram-equalised, which hides a uniform step: the
    // share of bright columns moves its mean instead.
    ASSERT_EQ(setI(10024, 1), 1);
    HostFrame before = split(c.from), now = split(c.to);
    for (int i = 0; i < 300 && (!bfg()->learned || frames_ * 40 < 2000); ++i) frame(before);
    for (int i = 0; i < 24; ++i) after.push_back(frame(now));
  } else {
    settle(c.from);
    after = run(c.to, 24);
  }
  const int on = firstWith(after, 11), off = firstWith(after, 10);
  if (c.event == 0) {
    EXPECT_EQ(on, -1);
    EXPECT_EQ(off, -1);
    EXPECT_EQ(firstChanged(after), -1);
  } else {
    EXPECT_EQ(c.event == 11 ? off : on, -1);
    const int at = c.event == 11 ? on : off;
    ASSERT_GE(at, 0);
    EXPECT_LT(at, 4);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, LightChangeSteps,
    ::testing::Values(
        StepCase{100, 120, 60, 0, 0, "halved difference 10, within T = 12"},
        StepCase{100, 124, 60, 0, 0, "12: at T, not beyond"},
        StepCase{100, 126, 60, 0, 11, "13: beyond T"},
        StepCase{126, 100, 60, 0, 10, "-13: a darkening beyond T"},
        StepCase{100, 108, 100, 0, 0, "sensitivity 100: T = 4, 4 is not beyond"},
        StepCase{100, 112, 100, 0, 11, "6 beyond T = 4"},
        StepCase{100, 148, 1, 0, 0, "sensitivity 1: T = 24, 24 is not beyond"},
        StepCase{100, 150, 1, 0, 11, "25 beyond T = 24"},
        StepCase{100, 112, 1000, 0, 11, "a sensitivity above 100 works as 100"},
        StepCase{100, 148, -50, 0, 0, "a sensitivity below 1 works as 1"},
        StepCase{100, 150, -50, 0, 11, "... and so does its threshold"},
        StepCase{0, 255, 60, 0, 11, "black to saturated: the top bin counts as brighter"},
        StepCase{255, 0, 60, 0, 10, "saturated to black"},
        StepCase{10, 50, 60, 1, 10, "sensor type 1: the equalised mean falls (percent bright)"},
        StepCase{50, 10, 60, 1, 11, "... and rises"},
        StepCase{30, 30, 1, 1, 0, "... no step, no change"}));

TEST_F(LightChange, LightsOnIsHeldBackAfterLightsOff) {
  settle(200);
  const std::vector<FrameSeen> off = run(20, 20);  // 800 ms dark
  ASSERT_GE(firstWith(off, 10), 0);
  const std::vector<FrameSeen> back = run(200, 30);  // 1200 ms bright, all within 1500 ms
  EXPECT_GE(firstChanged(back), 0) << "the change itself is still seen";
  EXPECT_LT(firstChanged(back), 4);
  EXPECT_EQ(firstWith(back, 11), -1);
  // Two lights-off changes are not held apart: only the opposite event's time counts.
  // (The event manager still holds the ended state event, so the host does not read it again.)
  const std::vector<FrameSeen> offAgain = run(20, 4);
  EXPECT_EQ(module()->pending, 1);
  EXPECT_EQ(module()->pendingEvent.type, 10);
  run(20, 56);  // 2400 ms dark in all
  // The last lights-off event was raised within the first 700 ms of that dark spell.
  const std::vector<FrameSeen> on = run(200, 10);
  EXPECT_GE(firstWith(on, 11), 0);
  EXPECT_LT(firstWith(on, 11), 4);
}

TEST_F(LightChange, TheEventStaysPendingUntilTheReferenceIsDark) {
  settle(200);
  const std::vector<FrameSeen> dark = run(20, 40);
  const int at = firstChanged(dark);
  ASSERT_GE(at, 0);
  // The change is seen at every test step while the half-second-old reference is bright.
  int steps = 0;
  for (const FrameSeen& f : dark) steps += f.changed;
  EXPECT_GE(steps, 3);
  EXPECT_LE(steps, 6);
  EXPECT_EQ(module()->pending, 0) << "the reference is dark now";
}

TEST_F(LightChange, SwitchingOffDropsThePendingEvent) {
  settle(200);
  const std::vector<FrameSeen> dark = run(20, 4);
  ASSERT_GE(firstWith(dark, 10), 0);
  ASSERT_EQ(module()->pending, 1);
  ASSERT_EQ(setI(212, 0), 1);
  const std::vector<FrameSeen> later = run(20, 10);
  EXPECT_EQ(module()->pending, 0);
  for (const FrameSeen& f : later) EXPECT_EQ(f.changed, 0);
  // On again: the detector tests again and sees no change against its dark history.
  ASSERT_EQ(setI(212, 1), 1);
  const std::vector<FrameSeen> on = run(20, 10);
  EXPECT_EQ(firstChanged(on), -1);
}

TEST_F(LightChange, TooSmallForAQuarterImageNoTestAndNoCrash) {
  ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 3, 40, 5), 1);
  for (int i = 0; i < 40; ++i) {
    HostFrame f(0, 3, 40, i < 20 ? 200 : 20);
    EXPECT_EQ(process(f, 1000 + 40 * i), 1);
  }
  EXPECT_EQ(module()->historyCount, 0);
  EXPECT_EQ(module()->changed, 0);
}

TEST(LightChangeModule, HostileArguments) {
  EXPECT_EQ(zuLightChange_Create(nullptr), -2);
  EXPECT_EQ(zuLightChange_Release(nullptr), -2);
  EXPECT_EQ(zuLightChange_SetDefaults(nullptr), -2);
  EXPECT_EQ(zuLightChange_Clear(nullptr), -2);
  EXPECT_EQ(zuLightChange_Process(nullptr), -2);
  EXPECT_EQ(zuLightChange_SetVideoFormat(nullptr, nullptr), -2);
  int changed = 7;
  EXPECT_EQ(zuLightChange_IsChanged(nullptr, &changed), -2);
  zuLightChange* m = nullptr;
  ASSERT_EQ(zuLightChange_Create(&m), 1);
  EXPECT_EQ(zuLightChange_SetVideoFormat(m, nullptr), -2);
  EXPECT_EQ(zuLightChange_Process(m), -2) << "not bound";
  EXPECT_EQ(zuLightChange_IsChanged(m, nullptr), 0);
  EXPECT_EQ(zuLightChange_IsChanged(m, &changed), 1);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(zuLightChange_Release(&m), 1);
  EXPECT_EQ(m, nullptr);
}

TEST_F(LightChange, HostilePropertyCells) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    int id;
    bool isFloat;
    float f;
    int32_t i;
    int result;
    float readBack;  // the value read back afterwards (as float or int)
    const char* why;
  };
  const Case cases[] = {
      {210, true, 42.9f, 0, 1, 42.0f, "truncated toward zero"},
      {210, true, nan, 0, -1, 42.0f, "NaN refused, value kept"},
      {210, true, inf, 0, -1, 42.0f, "infinity refused"},
      {210, true, 3e9f, 0, -1, 42.0f, "beyond int32 refused"},
      {210, true, -2.5f, 0, 1, -2.0f, "negative stored; used as 1"},
      {212, false, 0, 0, 1, 0, "off"},
      {212, false, 0, 1, 1, 1, "on"},
      {131, false, 0, -7, 1, -7, "any int stored; non-zero asks for the event"},
      {132, false, 0, 0, 1, 0, "lights-on event not asked for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int r = c.isFloat ? setF(c.id, c.f) : setI(c.id, c.i);
    EXPECT_EQ(r, c.result);
    if (c.isFloat) {
      float v = nan;
      ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, c.id, &v), 1);
      EXPECT_EQ(v, c.readBack);
    } else {
      int32_t v = 12345;
      ASSERT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, c.id, &v), 1);
      EXPECT_EQ(v, static_cast<int32_t>(c.readBack));
    }
  }
  EXPECT_EQ(zuEngineManager_ScalarProperty_SetValue(engine, 210, nullptr), -1);
  EXPECT_EQ(zuEngineManager_ScalarProperty_GetValue(engine, 212, nullptr), -2);
  float cell = 1.0f;
  EXPECT_EQ(zuLightChange_SetProperty(nullptr, 210, &cell, nullptr), -2);
  EXPECT_EQ(zuLightChange_GetProperty(nullptr, 210, &cell, 0), -2);
  EXPECT_EQ(zuLightChange_SetProperty(live(), 128, &cell, nullptr), -6);
  EXPECT_EQ(zuLightChange_SetProperty(live(), 210, nullptr, nullptr), -2);
  // Frames run with the hostile stored values: no crash, every histogram bin in range.
  settle(100);
  run(250, 8);
}

}  // namespace
