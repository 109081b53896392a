// The fall classifier: the three decision trees on feature vectors just either side of their
// thresholds, the contact table, the crowding gate, and the classification of fixture objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FallDetection/zuFallClassifier.h"
#include "ObjectDetection/zuSceneModel.h"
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

// ---- contact table and crowding gate ------------------------------------------------------------

class FallClassifierTest : public FallFixture {
 protected:
  std::unique_ptr<zuFallObjectState> state{new zuFallObjectState(kZuFallNewRecord)};

  void SetUp() override {
    FallFixture::SetUp();
    settings()->prop1101 = 2;
    ASSERT_EQ(setInt(1100, 1), 1);
    ASSERT_EQ(detector()->usable, 1);
    common()->clock.nowMs = 10000;
  }
  void clearObjects() { ASSERT_EQ(zuObjectList_RemoveAll(common()->objectList), 1); }
  void freshState() { *state = kZuFallNewRecord; }
  uint32_t now() { return common()->clock.nowMs; }
  void setNow(uint32_t t) { common()->clock.nowMs = t; }
  // Object 1 (index 0) and others with the given boxes and pixel counts (ids 2, 3, ...).
  void scene(ZuRect box, int pixels, const std::vector<std::pair<ZuRect, int>>& others) {
    clearObjects();
    addObject(1, box);
    for (size_t i = 0; i < others.size(); ++i) addObject(static_cast<int>(i) + 2, others[i].first);
    object(0)->blob.pixelCount = pixels;
    for (size_t i = 0; i < others.size(); ++i)
      object(static_cast<int>(i) + 1)->blob.pixelCount = others[i].second;
  }
  int uncrowded() { return zuFallDetector_IsUncrowded(detector(), object(0), state.get()); }
  void unfitSceneModel() {
    settings()->perspective3dEnabled = 0;
    ASSERT_EQ(zuSceneModel_Fit(inst.storage->ext->sceneModel), 1);
    ASSERT_EQ(zuCommonStorage_IsSceneModelReady(inst.data), 0);
  }
};

TEST_F(FallClassifierTest, ContactIsAnOverlapOfAFifthCountedShortOfOnePixel) {
  // Object box 50 x 100: a fifth of it is 1000 pixels.
  const ZuRect box{100, 100, 50, 100};
  struct Case {
    ZuRect other;
    bool contact;
    const char* why;
  } cases[] = {
      {{100, 100, 12, 100}, true, "(12 - 1) x (100 - 1) = 1089"},
      {{100, 100, 11, 100}, false, "1100 pixels, but (11 - 1) x (100 - 1) = 990"},
      {{138, 60, 50, 300}, true, "12 columns from the right, all rows"},
      {{139, 60, 50, 300}, false, "11 columns from the right"},
      {{150, 100, 50, 100}, false, "touching on the right"},
      {{-2147483600, -2147483600, 2000000000, 2000000000}, false, "far off, huge"},
      {{2147483000, 100, 2000000000, 100}, false, "right edge beyond 32 bits"},
      {{0, 0, 320, 240}, true, "covers the object"},
  };
  for (const Case& c : cases) {
    scene(box, 500, {{c.other, 500}});
    freshState();
    zuFallDetector_UpdateContacts(detector(), object(0), state.get());
    EXPECT_EQ(state->contactIds[0], c.contact ? 2 : 0) << c.why;
    EXPECT_EQ(state->contactTimes[0], c.contact ? now() : 0u) << c.why;
    EXPECT_EQ(state->contactIds[1], 0) << c.why;
  }
}

TEST_F(FallClassifierTest, ContactSlotIsTheOtherOnesOrAFreeOneOrTheLatest) {
  struct Case {
    int32_t ids[3];
    uint32_t times[3];
    int slot;
    const char* why;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 0}, 0, "first free slot"},
      {{5, 0, 6}, {9000, 0, 9500}, 1, "free slot in the middle"},
      {{5, 6, 2}, {9000, 9100, 9200}, 2, "the other's own slot"},
      {{5, 2, 0}, {9000, 9100, 0}, 1, "its own slot before a later free one"},
      {{5, 6, 7}, {9000, 9500, 9100}, 1, "the latest time"},
      {{5, 6, 7}, {9500, 9500, 9100}, 0, "tie of slots 0 and 1 goes to slot 0"},
      {{5, 6, 7}, {9000, 9500, 9500}, 1, "tie with slot 2 keeps the earlier slot"},
      {{5, 6, 7}, {9000, 9100, 9900}, 2, "slot 2 latest"},
  };
  for (const Case& c : cases) {
    scene({100, 100, 50, 100}, 500, {{{100, 100, 50, 100}, 500}});
    freshState();
    for (int k = 0; k < 3; ++k) {
      state->contactIds[k] = c.ids[k];
      state->contactTimes[k] = c.times[k];
    }
    zuFallDetector_UpdateContacts(detector(), object(0), state.get());
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(state->contactIds[k], k == c.slot ? 2 : c.ids[k]) << c.why << " slot " << k;
      EXPECT_EQ(state->contactTimes[k], k == c.slot ? now() : c.times[k]) << c.why;
    }
  }
}

TEST_F(FallClassifierTest, IsolationOfTheObject) {
  // Object box 40 x 100 (4000 pixels, a half 2000, a quarter 1000) with 1000 pixels.
  const ZuRect box{100, 100, 40, 100};
  auto small = [](int k) { return std::make_pair(ZuRect{100 + 8 * k, 100, 5, 5}, 10); };
  struct Case {
    std::vector<std::pair<ZuRect, int>> others;
    int expected;
    const char* why;
  } cases[] = {
      {{}, 1, "alone"},
      {{small(0), small(1), small(2), small(3)}, 1, "four small overlaps"},
      {{small(0), small(1), small(2), small(3), small(4)}, 0, "five overlaps"},
      {{{{100, 100, 40, 60}, 10}}, 1, "one overlap of a half: two points"},
      {{{{100, 100, 40, 60}, 10}, {{100, 140, 40, 30}, 10}}, 0, "a half and a quarter: three"},
      {{{{100, 140, 40, 30}, 10}, {{100, 100, 40, 30}, 10}}, 1, "two quarters: two points"},
      {{{{100, 100, 40, 30}, 20000}}, 1, "a quarter with 20 times the pixels"},
      {{{{100, 100, 40, 30}, 20001}}, 0, "a quarter with more than 20 times the pixels"},
      {{{{100, 100, 40, 20}, 1000000}}, 1, "huge but under a quarter: (40-1)(20-1) = 741"},
      {{{{140, 100, 40, 100}, 1000000}}, 1, "huge and touching"},
  };
  for (const Case& c : cases) {
    scene(box, 1000, c.others);
    freshState();
    EXPECT_EQ(uncrowded(), c.expected) << c.why;
    EXPECT_EQ(state->crowdTime, c.expected ? 0u : now()) << c.why;
  }
}

TEST_F(FallClassifierTest, SteadyHeightOverTheLastTenthOfASecond) {
  // Heights of the entries before the current one, newest first, stepMs apart; 0 ends the
  // entries (an empty entry follows).
  struct Case {
    uint32_t stepMs;
    std::vector<float> heights;
    int expected;
    const char* why;
  } cases[] = {
      {40, {0.25f, 0.25f, 0.95f, 5.0f}, 1, "range 0.7 over 40, 80, 120 ms; older not visited"},
      {40, {0.25f, 0.25f, 0.96f, 5.0f}, 0, "range 0.71"},
      {40, {0.96f, 0.25f, 0.25f}, 0, "the jump is the newest entry"},
      {60, {0.25f, 3.0f, 5.0f}, 1, "only two entries within 0.1 s"},
      {40, {0.25f, 3.0f}, 1, "an empty entry ends the walk"},
      {100, {0.25f, 0.25f, 0.25f}, 1, "one entry"},
  };
  for (const Case& c : cases) {
    scene({100, 60, 40, 100}, 1000, {});
    freshState();
    const int current = 10;
    state->ringIndex = current;
    for (size_t k = 0; k <= c.heights.size(); ++k) {
      const int i = (current - static_cast<int>(k) + kZuFallRingSize) % kZuFallRingSize;
      const uint32_t t = now() - static_cast<uint32_t>(k) * c.stepMs;
      state->msRing[i] = t;
      state->secondsRing[i] = static_cast<float>(t) / 1000.0f;
      state->heightRing[i] = k == 0 ? 9.0f : c.heights[k - 1];  // the current entry is not used
    }
    EXPECT_EQ(uncrowded(), c.expected) << c.why;
  }
  // Without a fitted scene model the height is not tested.
  unfitSceneModel();
  freshState();
  state->ringIndex = 10;
  for (int k = 0; k < 4; ++k) {
    state->msRing[10 - k] = now() - 40u * k;
    state->secondsRing[10 - k] = static_cast<float>(now() - 40u * k) / 1000.0f;
    state->heightRing[10 - k] = k == 3 ? 5.0f : 0.25f;
  }
  EXPECT_EQ(uncrowded(), 1);
}

TEST_F(FallClassifierTest, ThreeRecentContactsAndTheHold) {
  scene({100, 60, 40, 100}, 1000, {});
  struct Case {
    int32_t ids[3];
    uint32_t ages[3];
    int expected;
    const char* why;
  } cases[] = {
      {{2, 3, 4}, {100, 3000, 200}, 0, "three contacts within 3 s"},
      {{2, 3, 4}, {100, 3001, 200}, 1, "one contact older than 3 s"},
      {{2, 0, 4}, {100, 100, 200}, 1, "a free slot"},
  };
  for (const Case& c : cases) {
    freshState();
    for (int k = 0; k < 3; ++k) {
      state->contactIds[k] = c.ids[k];
      state->contactTimes[k] = now() - c.ages[k];
    }
    EXPECT_EQ(uncrowded(), c.expected) << c.why;
  }

  // Troubled at 10000 ms, then calm: blocked until more than 7500 ms have passed.
  freshState();
  for (int k = 0; k < 3; ++k) {
    state->contactIds[k] = k + 2;
    state->contactTimes[k] = now();
  }
  EXPECT_EQ(uncrowded(), 0);
  EXPECT_EQ(state->crowdTime, 10000u);
  for (int k = 0; k < 3; ++k) state->contactIds[k] = 0;
  for (uint32_t t : {10040u, 15000u, 17500u}) {
    setNow(t);
    EXPECT_EQ(uncrowded(), 0) << t;
  }
  setNow(17501);
  EXPECT_EQ(uncrowded(), 1);
  EXPECT_EQ(state->crowdTime, 10000u);
  // Across the wrap of the engine clock.
  freshState();
  state->crowdTime = 0xFFFFFF00u;
  setNow(7000);
  EXPECT_EQ(uncrowded(), 0) << "7256 ms after";
  setNow(7500);
  EXPECT_EQ(uncrowded(), 1) << "7756 ms after";
}

TEST_F(FallClassifierTest, GateAndContactsRefuseMissingInputs) {
  scene({100, 60, 40, 100}, 1000, {{{100, 60, 40, 100}, 1000}});
  EXPECT_EQ(zuFallDetector_IsUncrowded(nullptr, object(0), state.get()), 0);
  EXPECT_EQ(zuFallDetector_IsUncrowded(detector(), nullptr, state.get()), 0);
  EXPECT_EQ(zuFallDetector_IsUncrowded(detector(), object(0), nullptr), 0);
  zuFallDetector_UpdateContacts(nullptr, object(0), state.get());
  zuFallDetector_UpdateContacts(detector(), nullptr, state.get());
  zuFallDetector_UpdateContacts(detector(), object(0), nullptr);
  zuFallDetector* unbound = nullptr;
  ASSERT_EQ(zuFallDetector_Create(&unbound), 1);
  EXPECT_EQ(zuFallDetector_IsUncrowded(unbound, object(0), state.get()), 0);
  zuFallDetector_UpdateContacts(unbound, object(0), state.get());
  EXPECT_EQ(state->contactIds[0], 0);
  zuFallDetector_Release(&unbound);
  // A ring index out of range skips the height test.
  freshState();
  state->ringIndex = 1000;
  EXPECT_EQ(uncrowded(), 1) << "the other object covers it: two points, not three";
}

}  // namespace
