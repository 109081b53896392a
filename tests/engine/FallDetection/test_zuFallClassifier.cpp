// The fall classifier: the three decision trees on feature vectors just either side of their
// thresholds, the contact table, the crowding gate, and the classification of fixture objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "FallDetection/zuFallClassifier.h"
#include "fall_fixture.h"

namespace {

// ---- decision trees ------------------------------------------------------------------------

using Tree = int (*)(const float*, int*);

// One feature entry: a float value, or whole ms stored as int32 in the float's slot.
struct Entry {
  int index;
  float value;
  int32_t ms;
  bool isMs;
};
Entry fv(int index, float value) { return {index, value, 0, false}; }
Entry ms(int index, int32_t value) { return {index, 0.0f, value, true}; }
float above(float x) { return std::nextafter(x, std::numeric_limits<float>::infinity()); }
float below(float x) { return std::nextafter(x, -std::numeric_limits<float>::infinity()); }

void put(std::vector<float>* f, const Entry& e) {
  if (e.isMs)
    std::memcpy(&(*f)[e.index], &e.ms, sizeof e.ms);
  else
    (*f)[e.index] = e.value;
}

std::vector<float> vectorOf(std::initializer_list<Entry> entries) {
  std::vector<float> f(kZuFallFeatureCount, 0.0f);
  for (const Entry& e : entries) put(&f, e);
  return f;
}

// Base vectors; each fires (or, where named so, does not fire) one rule group of a tree.
// Fall tree.
const std::vector<float> kStillLowAfterEpisode = vectorOf(
    {fv(0, 30), fv(1, 4000), fv(10, 1.0f), fv(11, 60), fv(16, 3), ms(17, 1000)});
const std::vector<float> kStillSquareAfterStrongEpisode = vectorOf(
    {fv(0, 30), fv(1, 4000), fv(10, 1.0f), fv(11, 100), fv(16, 11), ms(17, 1000)});
const std::vector<float> kMotionSplitFlat = vectorOf(
    {fv(0, 20), fv(1, 4000), fv(10, 1.0f), fv(11, 35), ms(14, 500), fv(15, 100)});
const std::vector<float> kMotionSplitTallLongStill = vectorOf(
    {fv(0, 60), fv(1, 9967.5f), fv(10, 1.0f), fv(11, 120), ms(14, 500), fv(15, 100)});
const std::vector<float> kMotionSplitTallWindow = vectorOf(
    {fv(0, 40), fv(1, 4000), fv(10, 0.4f), fv(11, 138), ms(14, 500), fv(15, 100)});
const std::vector<float> kMovingEpisode = vectorOf(
    {fv(0, 40), fv(1, 1000), fv(10, 3.0f), fv(11, 50), fv(16, 6), ms(17, 100)});
const std::vector<float> kMovingEpisodeNarrow = vectorOf(
    {fv(0, 40), fv(1, 1000), fv(10, 2.0f), fv(11, 45), fv(16, 6), ms(17, 100)});
const std::vector<float> kStillEdgeHeavy = vectorOf(
    {fv(0, 20), fv(1, 7000), fv(10, 3.0f), fv(11, 50), fv(16, 6), ms(17, 1000)});
const std::vector<float> kLyingHeadHeight = vectorOf(
    {fv(0, 8), fv(1, 5000), fv(5, 50), fv(11, 60), fv(16, 5), ms(17, 10000)});
const std::vector<float> kRisingStep = vectorOf(
    {fv(0, 20), fv(1, 2500), fv(10, 1.0f), fv(11, 70), fv(16, 4.5f), ms(17, 1000), fv(18, 60),
     ms(19, 1000), fv(21, 10)});
const std::vector<float> kRisingStepStrong = vectorOf(
    {fv(0, 20), fv(1, 2500), fv(10, 1.0f), fv(11, 50), fv(16, 4.5f), ms(17, 1000), fv(18, 75),
     ms(19, 1000), fv(21, 10)});
// Scene tree.
const std::vector<float> kSceneSquare = vectorOf(
    {fv(0, 40), fv(1, 2500), fv(10, 0.25f), fv(11, 85), fv(16, 7), ms(17, 1000), fv(18, 10),
     ms(19, 1000), fv(20, 50)});
const std::vector<float> kSceneTall = vectorOf(
    {fv(0, 40), fv(1, 2500), fv(10, 0.25f), fv(11, 100), fv(16, 7), ms(17, 1000), fv(18, 10),
     ms(19, 1000), fv(20, 50)});
const std::vector<float> kSceneStillLow = vectorOf(
    {fv(0, 45), fv(1, 5000), fv(10, 1.0f), fv(11, 70), fv(16, 8), ms(17, 1000), fv(20, 50),
     fv(21, 10)});
const std::vector<float> kSceneStillLowWeakEpisode = vectorOf(
    {fv(0, 45), fv(1, 5000), fv(10, 1.0f), fv(11, 70), fv(16, 7), ms(17, 1000), fv(20, 50),
     fv(21, 10)});
const std::vector<float> kSceneStillTallRecent = vectorOf(
    {fv(0, 45), fv(1, 5000), fv(10, 1.0f), fv(11, 100), fv(16, 9), ms(17, 729), fv(20, 50),
     fv(21, 10)});
const std::vector<float> kSceneStillTallLate = vectorOf(  // does not fire
    {fv(0, 45), fv(1, 5000), fv(10, 1.0f), fv(11, 100), fv(16, 9), ms(17, 1000), fv(20, 50),
     fv(21, 10)});
// Abnormal tree.
const std::vector<float> kPeriodicInPlace = vectorOf(
    {fv(0, 40), fv(2, 0.005f), fv(4, 5), fv(5, 50), fv(10, 0), fv(11, 100), fv(12, 5),
     fv(20, 100), fv(21, 10)});
const std::vector<float> kPeriodicDepth = vectorOf(
    {fv(0, 20), fv(2, 0.02f), fv(5, 50), fv(10, 0), fv(11, 90), fv(12, 5), fv(20, 100),
     fv(21, 10)});
const std::vector<float> kPeriodicDepthTall = vectorOf(
    {fv(0, 20), fv(2, 0.022f), fv(5, 50), fv(10, 0), fv(11, 150), fv(12, 5), fv(20, 100),
     fv(21, 10)});
const std::vector<float> kPeriodicHeightDrop = vectorOf(
    {fv(0, 2), fv(2, 0.01f), fv(3, 0.2f), fv(5, 50), fv(10, 0), fv(11, 60), fv(12, 5),
     fv(20, 100), fv(21, 10)});
const std::vector<float> kDropAfterEpisode = vectorOf(
    {fv(0, 20), fv(2, 0), fv(3, 0.5f), fv(5, 80), fv(10, 0), fv(11, 100), fv(16, 5),
     ms(17, 100), fv(20, 50), fv(21, 10)});
const std::vector<float> kDropAfterEpisodeSmall = vectorOf(
    {fv(0, 20), fv(2, 0), fv(3, 0.5f), fv(5, 50), fv(10, 0), fv(11, 100), fv(16, 5),
     ms(17, 100), fv(20, 50), fv(21, 10)});
const std::vector<float> kShallowDrop = vectorOf(
    {fv(0, 30), fv(1, 2000), fv(2, 0), fv(3, 0.2f), fv(5, 50), fv(10, 0), fv(11, 100), fv(16, 5),
     ms(17, 100), fv(20, 50), fv(21, 10)});

struct TreeCase {
  const char* tree;
  const std::vector<float>* base;
  const char* baseName;
  int changed;  // -1: the base as it is
  Entry change;
  int expected;
};

Tree treeNamed(const std::string& name) {
  if (name == "fall") return zuFallDetector_TreeFall;
  if (name == "scene") return zuFallDetector_TreeFallScene;
  return zuFallDetector_TreeAbnormal;
}

#define BASE(tree, b, expected) {tree, &b, #b, -1, fv(0, 0), expected}
#define CHANGE(tree, b, entry, expected) {tree, &b, #b, 0, entry, expected}

const TreeCase kTreeCases[] = {
    // Fall tree, still and low after an edge-period episode.
    BASE("fall", kStillLowAfterEpisode, 1),
    CHANGE("fall", kStillLowAfterEpisode, ms(17, 5999), 1),
    CHANGE("fall", kStillLowAfterEpisode, ms(17, 6000), 0),
    CHANGE("fall", kStillLowAfterEpisode, ms(17, -1), 1),  // bits of a NaN, read as an integer
    CHANGE("fall", kStillLowAfterEpisode, fv(1, 3000.0f), 0),
    CHANGE("fall", kStillLowAfterEpisode, fv(1, above(3000.0f)), 1),
    CHANGE("fall", kStillLowAfterEpisode, fv(0, below(24.5f)), 0),
    CHANGE("fall", kStillLowAfterEpisode, fv(0, 24.5f), 1),
    CHANGE("fall", kStillLowAfterEpisode, fv(11, 72.71519f), 0),
    CHANGE("fall", kStillLowAfterEpisode, fv(11, below(72.71519f)), 1),
    CHANGE("fall", kStillLowAfterEpisode, fv(1, 9469.36f), 0),
    CHANGE("fall", kStillLowAfterEpisode, fv(1, below(9469.36f)), 1),
    CHANGE("fall", kStillLowAfterEpisode, fv(16, 1.0f), 0),
    CHANGE("fall", kStillLowAfterEpisode, fv(16, above(1.0f)), 1),
    BASE("fall", kStillSquareAfterStrongEpisode, 1),
    CHANGE("fall", kStillSquareAfterStrongEpisode, fv(11, 111.943f), 0),
    CHANGE("fall", kStillSquareAfterStrongEpisode, fv(11, below(111.943f)), 1),
    CHANGE("fall", kStillSquareAfterStrongEpisode, fv(16, below(10.56326f)), 0),
    CHANGE("fall", kStillSquareAfterStrongEpisode, fv(16, 10.56326f), 1),
    // Fall tree, lower-half motion peak.
    BASE("fall", kMotionSplitFlat, 1),
    CHANGE("fall", kMotionSplitFlat, fv(11, 36.40862f), 0),
    CHANGE("fall", kMotionSplitFlat, fv(11, below(36.40862f)), 1),
    CHANGE("fall", kMotionSplitFlat, ms(14, 10000), 0),
    CHANGE("fall", kMotionSplitFlat, ms(14, 9999), 1),
    CHANGE("fall", kMotionSplitFlat, fv(15, 1.0f), 0),
    CHANGE("fall", kMotionSplitFlat, fv(15, above(1.0f)), 1),
    CHANGE("fall", kMotionSplitFlat, fv(10, -2.0f), 0),
    CHANGE("fall", kMotionSplitFlat, fv(10, above(-2.0f)), 1),
    BASE("fall", kMotionSplitTallLongStill, 1),
    CHANGE("fall", kMotionSplitTallLongStill, fv(1, below(9967.5f)), 0),
    CHANGE("fall", kMotionSplitTallLongStill, fv(0, below(52.5f)), 0),
    CHANGE("fall", kMotionSplitTallLongStill, fv(11, 250.0f), 0),
    CHANGE("fall", kMotionSplitTallLongStill, fv(11, below(250.0f)), 1),
    BASE("fall", kMotionSplitTallWindow, 1),
    CHANGE("fall", kMotionSplitTallWindow, fv(11, 139.4159f), 0),
    CHANGE("fall", kMotionSplitTallWindow, fv(11, below(139.4159f)), 1),
    CHANGE("fall", kMotionSplitTallWindow, fv(11, below(137.5346f)), 0),
    CHANGE("fall", kMotionSplitTallWindow, fv(10, 0.473588f), 0),
    CHANGE("fall", kMotionSplitTallWindow, fv(10, 0.3527f), 1),
    CHANGE("fall", kMotionSplitTallWindow, fv(10, below(0.3527f)), 0),
    // Fall tree, an episode while moving.
    BASE("fall", kMovingEpisode, 1),
    CHANGE("fall", kMovingEpisode, fv(10, below(2.470185f)), 0),
    CHANGE("fall", kMovingEpisode, fv(10, 2.470185f), 1),
    CHANGE("fall", kMovingEpisode, ms(17, 1500), 0),
    CHANGE("fall", kMovingEpisode, ms(17, 1499), 1),
    CHANGE("fall", kMovingEpisode, fv(1, 3000.0f), 0),
    CHANGE("fall", kMovingEpisode, fv(1, below(3000.0f)), 1),
    CHANGE("fall", kMovingEpisode, fv(0, 30.0f), 0),
    CHANGE("fall", kMovingEpisode, fv(0, above(30.0f)), 1),
    BASE("fall", kMovingEpisodeNarrow, 1),
    CHANGE("fall", kMovingEpisodeNarrow, fv(11, 46.28901f), 0),
    CHANGE("fall", kMovingEpisodeNarrow, fv(11, below(46.28901f)), 1),
    CHANGE("fall", kMovingEpisodeNarrow, fv(10, below(1.040956f)), 0),
    // Fall tree, still with horizontal edges.
    BASE("fall", kStillEdgeHeavy, 1),
    CHANGE("fall", kStillEdgeHeavy, fv(16, 7.02812f), 0),
    CHANGE("fall", kStillEdgeHeavy, fv(16, below(7.02812f)), 1),
    CHANGE("fall", kStillEdgeHeavy, fv(10, below(2.470898f)), 0),
    CHANGE("fall", kStillEdgeHeavy, fv(11, 90.0f), 0),
    CHANGE("fall", kStillEdgeHeavy, fv(11, below(90.0f)), 1),
    // Fall tree, the head height of a person lying.
    BASE("fall", kLyingHeadHeight, 1),
    CHANGE("fall", kLyingHeadHeight, ms(17, 15000), 0),
    CHANGE("fall", kLyingHeadHeight, ms(17, 14999), 1),
    CHANGE("fall", kLyingHeadHeight, fv(5, 25.0f), 0),
    CHANGE("fall", kLyingHeadHeight, fv(5, above(25.0f)), 1),
    CHANGE("fall", kLyingHeadHeight, fv(1, 20000.0f), 0),
    CHANGE("fall", kLyingHeadHeight, fv(1, below(20000.0f)), 1),
    CHANGE("fall", kLyingHeadHeight, fv(16, 8.309318f), 0),
    CHANGE("fall", kLyingHeadHeight, fv(16, below(8.309318f)), 1),
    CHANGE("fall", kLyingHeadHeight, fv(0, below(7.5f)), 0),
    // Fall tree, a rising step.
    BASE("fall", kRisingStep, 1),
    CHANGE("fall", kRisingStep, fv(18, 72.20097f), 0),
    CHANGE("fall", kRisingStep, fv(18, below(72.20097f)), 1),
    CHANGE("fall", kRisingStep, ms(19, 3001), 0),
    CHANGE("fall", kRisingStep, ms(19, 3000), 1),
    CHANGE("fall", kRisingStep, fv(21, below(1.0f)), 0),
    CHANGE("fall", kRisingStep, fv(18, below(57.26733f)), 0),
    BASE("fall", kRisingStepStrong, 1),
    CHANGE("fall", kRisingStepStrong, fv(11, 58.48596f), 0),
    CHANGE("fall", kRisingStepStrong, fv(11, below(58.48596f)), 1),

    // Scene tree, a person-sized square box after a rising step.
    BASE("scene", kSceneSquare, 1),
    CHANGE("scene", kSceneSquare, fv(0, below(38.5f)), 0),
    CHANGE("scene", kSceneSquare, fv(11, below(80.0f)), 0),
    CHANGE("scene", kSceneSquare, fv(11, 80.0f), 1),
    CHANGE("scene", kSceneSquare, ms(17, 2001), 0),
    CHANGE("scene", kSceneSquare, ms(17, 2000), 1),
    CHANGE("scene", kSceneSquare, fv(10, 0.5f), 0),
    CHANGE("scene", kSceneSquare, fv(10, below(0.5f)), 1),
    CHANGE("scene", kSceneSquare, fv(10, 0.0f), 0),
    CHANGE("scene", kSceneSquare, ms(19, 5001), 0),
    CHANGE("scene", kSceneSquare, fv(20, below(30.0f)), 0),
    BASE("scene", kSceneTall, 1),
    CHANGE("scene", kSceneTall, fv(18, 69.33633f), 0),
    CHANGE("scene", kSceneTall, fv(18, below(69.33633f)), 1),
    // Scene tree, still after an episode.
    BASE("scene", kSceneStillLow, 1),
    CHANGE("scene", kSceneStillLow, fv(0, below(40.5f)), 0),
    CHANGE("scene", kSceneStillLow, fv(0, 40.5f), 1),
    CHANGE("scene", kSceneStillLow, fv(21, 1.0f), 0),
    CHANGE("scene", kSceneStillLow, fv(21, above(1.0f)), 1),
    CHANGE("scene", kSceneStillLow, ms(17, 3001), 0),
    CHANGE("scene", kSceneStillLow, ms(17, 3000), 1),
    BASE("scene", kSceneStillLowWeakEpisode, 1),
    CHANGE("scene", kSceneStillLowWeakEpisode, fv(11, 73.74897f), 0),
    CHANGE("scene", kSceneStillLowWeakEpisode, fv(11, below(73.74897f)), 1),
    BASE("scene", kSceneStillTallRecent, 1),
    CHANGE("scene", kSceneStillTallRecent, ms(17, 730), 0),
    BASE("scene", kSceneStillTallLate, 0),
    CHANGE("scene", kSceneStillTallLate, fv(0, 46.0f), 1),
    CHANGE("scene", kSceneStillTallLate, fv(16, 10.55397f), 1),
    CHANGE("scene", kSceneStillTallLate, fv(16, below(10.55397f)), 0),

    // Abnormal tree, periodic edges while in place.
    BASE("abnormal", kPeriodicInPlace, 2),
    CHANGE("abnormal", kPeriodicInPlace, fv(10, below(-0.636695f)), 0),
    CHANGE("abnormal", kPeriodicInPlace, fv(10, -0.636695f), 2),
    CHANGE("abnormal", kPeriodicInPlace, fv(4, below(4.0f)), 0),
    CHANGE("abnormal", kPeriodicInPlace, fv(2, 0.05f), 0),
    CHANGE("abnormal", kPeriodicInPlace, fv(20, 200.0f), 0),
    CHANGE("abnormal", kPeriodicInPlace, fv(20, 50.0f), 0),
    CHANGE("abnormal", kPeriodicInPlace, fv(20, above(50.0f)), 2),
    CHANGE("abnormal", kPeriodicInPlace, fv(20, -1.0f), 0),  // no scene model
    CHANGE("abnormal", kPeriodicInPlace, fv(12, below(4.0f)), 0),
    CHANGE("abnormal", kPeriodicInPlace, fv(21, below(1.0f)), 0),
    CHANGE("abnormal", kPeriodicInPlace, fv(5, 25.0f), 0),
    BASE("abnormal", kPeriodicDepth, 2),
    CHANGE("abnormal", kPeriodicDepth, fv(11, 91.20773f), 0),
    CHANGE("abnormal", kPeriodicDepth, fv(11, below(91.20773f)), 2),
    CHANGE("abnormal", kPeriodicDepth, fv(20, 132.0f), 0),
    CHANGE("abnormal", kPeriodicDepth, fv(20, below(132.0f)), 2),
    CHANGE("abnormal", kPeriodicDepth, fv(0, below(10.0f)), 0),
    CHANGE("abnormal", kPeriodicDepth, fv(2, below(0.012272f)), 0),
    BASE("abnormal", kPeriodicDepthTall, 2),
    CHANGE("abnormal", kPeriodicDepthTall, fv(2, 0.023266f), 0),
    CHANGE("abnormal", kPeriodicDepthTall, fv(2, below(0.023266f)), 2),
    CHANGE("abnormal", kPeriodicDepthTall, fv(10, below(-0.298489f)), 0),
    BASE("abnormal", kPeriodicHeightDrop, 2),
    CHANGE("abnormal", kPeriodicHeightDrop, fv(11, 71.95657f), 0),
    CHANGE("abnormal", kPeriodicHeightDrop, fv(11, below(71.95657f)), 2),
    CHANGE("abnormal", kPeriodicHeightDrop, fv(3, below(0.1f)), 0),
    // Abnormal tree, a height drop after an episode.
    BASE("abnormal", kDropAfterEpisode, 2),
    CHANGE("abnormal", kDropAfterEpisode, ms(17, 501), 0),
    CHANGE("abnormal", kDropAfterEpisode, ms(17, 500), 2),
    CHANGE("abnormal", kDropAfterEpisode, fv(11, below(80.0f)), 0),
    CHANGE("abnormal", kDropAfterEpisode, fv(11, 220.0f), 2),
    CHANGE("abnormal", kDropAfterEpisode, fv(11, above(220.0f)), 0),
    BASE("abnormal", kDropAfterEpisodeSmall, 2),
    CHANGE("abnormal", kDropAfterEpisodeSmall, fv(20, 69.5f), 0),
    CHANGE("abnormal", kDropAfterEpisodeSmall, fv(20, below(69.5f)), 2),
    BASE("abnormal", kShallowDrop, 2),
    CHANGE("abnormal", kShallowDrop, fv(3, below(0.15f)), 0),
    CHANGE("abnormal", kShallowDrop, fv(3, 0.15f), 2),
    CHANGE("abnormal", kShallowDrop, fv(0, below(26.5f)), 0),
    CHANGE("abnormal", kShallowDrop, fv(0, 26.5f), 2),
    CHANGE("abnormal", kShallowDrop, fv(10, above(2.0f)), 0),
    CHANGE("abnormal", kShallowDrop, fv(10, 2.0f), 2),
};

#undef BASE
#undef CHANGE

TEST(FallTrees, VerdictsEitherSideOfThresholds) {
  for (const TreeCase& c : kTreeCases) {
    std::vector<float> f = *c.base;
    if (c.changed == 0) put(&f, c.change);
    int out = -1;
    ASSERT_EQ(treeNamed(c.tree)(f.data(), &out), 1) << c.baseName;
    const std::string what = std::string(c.tree) + " " + c.baseName +
                             (c.changed == 0 ? " F" + std::to_string(c.change.index) + " = " +
                                                   (c.change.isMs ? std::to_string(c.change.ms)
                                                                  : std::to_string(c.change.value))
                                             : std::string());
    EXPECT_EQ(out, c.expected) << what;
  }
}

TEST(FallTrees, TheZeroVectorFiresNoTree) {
  const std::vector<float> f(kZuFallFeatureCount, 0.0f);
  for (Tree t : {zuFallDetector_TreeFall, zuFallDetector_TreeFallScene,
                 zuFallDetector_TreeAbnormal}) {
    int out = -1;
    ASSERT_EQ(t(f.data(), &out), 1);
    EXPECT_EQ(out, 0);
  }
}

TEST(FallTrees, HostileVectors) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const std::vector<float>* base;
    Tree tree;
    Entry change;
    int result;
    const char* why;
  };
  const Case cases[] = {
      {&kStillLowAfterEpisode, zuFallDetector_TreeFall, fv(11, nan), -1, "NaN aspect"},
      {&kStillLowAfterEpisode, zuFallDetector_TreeFall, fv(1, inf), -1, "infinite still time"},
      {&kStillLowAfterEpisode, zuFallDetector_TreeFall, fv(22, -inf), -1, "infinite speed"},
      {&kSceneSquare, zuFallDetector_TreeFallScene, fv(18, nan), -1, "NaN step peak"},
      {&kPeriodicInPlace, zuFallDetector_TreeAbnormal, fv(2, nan), -1, "NaN depth range"},
      {&kPeriodicInPlace, zuFallDetector_TreeAbnormal, fv(7, nan), 1, "unused head entry"},
      {&kSceneSquare, zuFallDetector_TreeFallScene, ms(19, -1), 1, "int slot, NaN bits"},
  };
  for (const Case& c : cases) {
    std::vector<float> f = *c.base;
    put(&f, c.change);
    int out = -1;
    EXPECT_EQ(c.tree(f.data(), &out), c.result) << c.why;
    if (c.result != 1) {
      EXPECT_EQ(out, 0) << c.why;
    }
  }
  int out = 7;
  const std::vector<float> f(kZuFallFeatureCount, 0.0f);
  for (Tree t : {zuFallDetector_TreeFall, zuFallDetector_TreeFallScene,
                 zuFallDetector_TreeAbnormal}) {
    EXPECT_EQ(t(nullptr, &out), -2);
    EXPECT_EQ(t(f.data(), nullptr), -2);
  }
}

}  // namespace
