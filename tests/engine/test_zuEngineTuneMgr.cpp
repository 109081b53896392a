// The tune manager: level, range and base sensitivity from the properties, the tuning step on
// every 3 x level processed frames, holding and switching off.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "frame_fixture.h"
#include "zuEngineTuneMgr.h"

namespace {

class Tune : public FrameEngine {
 protected:
  // The base SetUp has to run first because it provides the engine. The tune module is then read
  // from its slot after the video format has been set for channel 0.
  void SetUp() override {
    FrameEngine::SetUp();
    ASSERT_EQ(zuEngineManager_SetVideoFormat(engine, 0, 64, 48, 5), 1);
    tune = static_cast<zuEngineTuneMgr*>(engine->modules[ZU_SLOT_TUNE_MGR]);
  }
  int set(int id, float v) { return zuEngineTuneMgr_SetProperty(live()->tuneWords, tune, id, &v); }
  float get(int id) {
    // The value starts at -99, so a getter that returned 1 without writing would show up in the
    // caller's comparison.
    float v = -99.0f;
    EXPECT_EQ(zuEngineTuneMgr_GetProperty(live()->tuneWords, tune, id, &v), 1);
    return v;
  }
  zuEngineTuneMgr* tune = nullptr;
};

TEST_F(Tune, LevelsSetRangeAndBase) {
  const struct {
    float level;
    int range, base;
  } cases[] = {{1, 30, 65}, {2, 25, 70}, {3, 20, 75}, {4, 15, 80}, {5, 10, 85}};
  // The table follows range = 35 - 5 x level and base = 60 + 5 x level: level 4 gives 15 and 80.
  // Setting a level also leaves the offset at 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    ASSERT_EQ(set(602, c.level), 1);
    EXPECT_EQ(tune->range, c.range);
    EXPECT_EQ(tune->baseSensitivity, c.base);
    EXPECT_EQ(tune->offset, 0);
    EXPECT_FLOAT_EQ(get(602), c.level);
  }
  // A refused level must leave the state of the last good one, here level 5 with range 10. Level 0
  // is accepted and marks the range as -1.
  for (float bad : {5.5f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(set(602, bad), -1);
    EXPECT_EQ(tune->range, 10) << "unchanged";
  }
  EXPECT_EQ(set(603, 1.0f), -6);
  EXPECT_EQ(set(602, 0.0f), 1);
  EXPECT_EQ(tune->range, -1);
}

TEST_F(Tune, AnEmptySceneRaisesTheSensitivityStepByStep) {
  ASSERT_EQ(set(602, 3.0f), 1);  // range 20, base 75; a step every 9 frames
  std::vector<int> seen;
  for (int frame = 1; frame <= 99; ++frame) {
    ASSERT_EQ(zuEngineTuneMgr_Process(tune), 1);
    if (frame % 9 == 0) seen.push_back(live()->sensitivity);
  }
  // Each step lowers the offset by 2, and the sensitivity is base minus offset: 75 + 2 = 77 after
  // frame 9. The tenth step reaches -20, the end of the range, so the eleventh repeats 95.
  const std::vector<int> expected = {77, 79, 81, 83, 85, 87, 89, 91, 93, 95, 95};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(tune->offset, -20);
}

TEST_F(Tune, RejectedBlobsAndFragmentedObjectsLowerIt) {
  ASSERT_EQ(set(602, 1.0f), 1);  // range 30, base 65, a step every 3 frames
  zuObject o{};
  o.id = 1;
  o.blobCount = 6;
  zuObjectList_Add(objects(), &o);
  tune->rejectedBlobs = 30;  // + min(30 / 5, 5) = 5, then -1 for the fragmented object
  for (int i = 0; i < 3; ++i) zuEngineTuneMgr_Process(tune);
  EXPECT_EQ(tune->offset, 4);
  EXPECT_EQ(live()->sensitivity, 61);
  // Sixty frames are 20 more steps. At 4 a step the offset would pass 80, but it stops at 30,
  // which gives 65 - 30 = 35.
  for (int i = 0; i < 60; ++i) zuEngineTuneMgr_Process(tune);
  EXPECT_EQ(tune->offset, 30) << "clamped to the range";
  EXPECT_EQ(live()->sensitivity, 35);
}

TEST_F(Tune, HeldOrOffLeavesTheSensitivityAlone) {
  live()->sensitivity = 42;
  ASSERT_EQ(set(602, 2.0f), 1);
  ASSERT_EQ(set(600, 1.0f), 1);
  for (int i = 0; i < 30; ++i) zuEngineTuneMgr_Process(tune);
  EXPECT_EQ(live()->sensitivity, 42);
  EXPECT_EQ(tune->frameCount, 0);
  // The hold is released before 604 goes to 0, so the next loop depends on that switch alone.
  ASSERT_EQ(set(600, 0.0f), 1);
  ASSERT_EQ(set(604, 0.0f), 1);
  for (int i = 0; i < 30; ++i) zuEngineTuneMgr_Process(tune);
  EXPECT_EQ(live()->sensitivity, 42);
  EXPECT_FLOAT_EQ(get(604), 0.0f);
  ASSERT_EQ(set(604, 1.0f), 1);
  ASSERT_EQ(set(602, 0.0f), 1);
  for (int i = 0; i < 30; ++i) zuEngineTuneMgr_Process(tune);
  EXPECT_EQ(live()->sensitivity, 42) << "level 0 tunes nothing";
  EXPECT_EQ(zuEngineTuneMgr_Process(nullptr), -2);
}

TEST_F(Tune, TheFrameCountRestartsAtItsLimit) {
  ASSERT_EQ(set(602, 1.0f), 1);
  // One more increment would overflow a signed 32-bit integer, which is undefined, so the count
  // goes back to 0 and the call still succeeds.
  tune->frameCount = std::numeric_limits<int32_t>::max();
  EXPECT_EQ(zuEngineTuneMgr_Process(tune), 1);
  EXPECT_EQ(tune->frameCount, 0);
}

}  // namespace
