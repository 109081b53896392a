// The fall classifier: the three decision trees on feature vectors just either side of their
// thresholds, the contact table, the crowding gate, and the classification of fixture objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "FallDetection/zuFallClassifier.h"
#include "FallDetection/zuFallHistoryFeatures.h"
#include "ObjectDetection/zuSceneModel.h"
#include "fall_fixture.h"

namespace {

// ---- decision trees ------------------------------------------------------------------------

using Tree = int (*)(const float*, int*);

// One feature entry: a float value, or whole ms stored as int32 in the float's slot.
struct Entry {
  int index;
  // Used when isMs is false; fv leaves ms at 0 and ms() leaves this at 0, so one of the two fields
  // carries the entry.
  float value;
  int32_t ms;
  bool isMs;
};
// Entry for a slot that a tree compares as a float, such as fv(11, 60).
Entry fv(int index, float value) { return {index, value, 0, false}; }
// Entry for a slot that a tree reads as an integer, such as ms(17, 1000). Passing such a slot
// through fv would store the bits of 1000.0f, which read back as a very large integer, so the two
// makers must not be swapped.
Entry ms(int index, int32_t value) { return {index, 0.0f, value, true}; }
// The next representable float upwards. One such step is the smallest change that can tell > from
// >=, so a case at the threshold and a case at above(threshold) pin down which comparison the tree
// uses.
float above(float x) { return std::nextafter(x, std::numeric_limits<float>::infinity()); }
float below(float x) { return std::nextafter(x, -std::numeric_limits<float>::infinity()); }

// Writes one entry into its slot, overwriting what the base vector had there. Whole milliseconds
// go in as int32 bits, since the trees read those slots as integers; the index is not range
// checked.
void put(std::vector<float>* f, const Entry& e) {
  if (e.isMs)
    zuFallFeature_SetMs(f->data(), e.index, e.ms);
  else
    (*f)[e.index] = e.value;
}

// Builds a full-length vector from the named entries and leaves the remaining slots at zero, which
// reads as 0.0f in a float slot and as 0 ms in an integer slot. A later entry for the same index
// replaces the earlier one.
std::vector<float> vectorOf(std::initializer_list<Entry> entries) {
  std::vector<float> f(kZuFallFeatureCount, 0.0f);
  for (const Entry& e : entries) put(&f, e);
  return f;
}

// Base vectors; each fires (or, where named so, does not fire) one rule group of a tree.
// Fall tree.
const std::vector<float> kStillLowAfterEpisode = vectorOf(
    {fv(0, 30), fv(1, 4000), fv(10, 1.0f), fv(11, 60), fv(16, 3), ms(17, 1000)});
// With F11 at 100 this is over the 72.71519 limit of the vector above, so it fires through the
// higher limit of 111.943, which asks for F16 of at least 10.56326; 11 satisfies it.
const std::vector<float> kStillSquareAfterStrongEpisode = vectorOf(
    {fv(0, 30), fv(1, 4000), fv(10, 1.0f), fv(11, 100), fv(16, 11), ms(17, 1000)});
// F11 at 35 lies just under the 36.40862 limit. The cases also show that slot 14 must stay under
// 10000 ms, F15 over 1 and F10 over -2.
const std::vector<float> kMotionSplitFlat = vectorOf(
    {fv(0, 20), fv(1, 4000), fv(10, 1.0f), fv(11, 35), ms(14, 500), fv(15, 100)});
// F1 sits exactly on its threshold of 9967.5, so one float step down is enough to stop the tree.
// That long still time is what lets F11 go up to, but not reach, 250.
const std::vector<float> kMotionSplitTallLongStill = vectorOf(
    {fv(0, 60), fv(1, 9967.5f), fv(10, 1.0f), fv(11, 120), ms(14, 500), fv(15, 100)});
// Fires inside a narrow window: F11 from 137.5346 up to but not including 139.4159, and F10 from
// 0.3527 up to but not including 0.473588. The base values 138 and 0.4 lie inside both.
const std::vector<float> kMotionSplitTallWindow = vectorOf(
    {fv(0, 40), fv(1, 4000), fv(10, 0.4f), fv(11, 138), ms(14, 500), fv(15, 100)});
// The opposite side of the still rules: F1 must be below 3000 here, where kStillLowAfterEpisode
// needs it above 3000. F10 at 3.0 clears its minimum of 2.470185.
const std::vector<float> kMovingEpisode = vectorOf(
    {fv(0, 40), fv(1, 1000), fv(10, 3.0f), fv(11, 50), fv(16, 6), ms(17, 100)});
// F10 at 2.0 misses the 2.470185 that kMovingEpisode needs, so this one depends on F11 being under
// 46.28901, with a lower F10 minimum of 1.040956.
const std::vector<float> kMovingEpisodeNarrow = vectorOf(
    {fv(0, 40), fv(1, 1000), fv(10, 2.0f), fv(11, 45), fv(16, 6), ms(17, 100)});
// F16 has an upper limit of 7.02812 here, unlike the rules that want a strong F16, and F10 must be
// at least 2.470898.
const std::vector<float> kStillEdgeHeavy = vectorOf(
    {fv(0, 20), fv(1, 7000), fv(10, 3.0f), fv(11, 50), fv(16, 6), ms(17, 1000)});
// Slot 17 at 10000 ms is past the 6000 ms limit seen for kStillLowAfterEpisode. This rule accepts
// values up to 14999 ms, but needs F5 above 25.
const std::vector<float> kLyingHeadHeight = vectorOf(
    {fv(0, 8), fv(1, 5000), fv(5, 50), fv(11, 60), fv(16, 5), ms(17, 10000)});
// F18 at 60 lies in the range this rule takes, from 57.26733 up to but not including 72.20097, and
// slot 19 may be at most 3000 ms.
const std::vector<float> kRisingStep = vectorOf(
    {fv(0, 20), fv(1, 2500), fv(10, 1.0f), fv(11, 70), fv(16, 4.5f), ms(17, 1000), fv(18, 60),
     ms(19, 1000), fv(21, 10)});
// F18 at 75 is beyond the 72.20097 that ends the range of kRisingStep, so the vector fires only
// while F11 stays below 58.48596; hence 50 here instead of 70.
const std::vector<float> kRisingStepStrong = vectorOf(
    {fv(0, 20), fv(1, 2500), fv(10, 1.0f), fv(11, 50), fv(16, 4.5f), ms(17, 1000), fv(18, 75),
     ms(19, 1000), fv(21, 10)});
// Scene tree.
const std::vector<float> kSceneSquare = vectorOf(
    {fv(0, 40), fv(1, 2500), fv(10, 0.25f), fv(11, 85), fv(16, 7), ms(17, 1000), fv(18, 10),
     ms(19, 1000), fv(20, 50)});
// Differs from kSceneSquare in F11 alone, 100 instead of 85. The cases show an upper limit of
// 69.33633 on F18 for it.
const std::vector<float> kSceneTall = vectorOf(
    {fv(0, 40), fv(1, 2500), fv(10, 0.25f), fv(11, 100), fv(16, 7), ms(17, 1000), fv(18, 10),
     ms(19, 1000), fv(20, 50)});
const std::vector<float> kSceneStillLow = vectorOf(
    {fv(0, 45), fv(1, 5000), fv(10, 1.0f), fv(11, 70), fv(16, 8), ms(17, 1000), fv(20, 50),
     fv(21, 10)});
// Same as kSceneStillLow but with F16 at 7 instead of 8, which brings in a limit of 73.74897 on
// F11; the 70 here is just under it.
const std::vector<float> kSceneStillLowWeakEpisode = vectorOf(
    {fv(0, 45), fv(1, 5000), fv(10, 1.0f), fv(11, 70), fv(16, 7), ms(17, 1000), fv(20, 50),
     fv(21, 10)});
// Slot 17 is at the last accepted value: 729 ms fires and 730 ms does not.
const std::vector<float> kSceneStillTallRecent = vectorOf(
    {fv(0, 45), fv(1, 5000), fv(10, 1.0f), fv(11, 100), fv(16, 9), ms(17, 729), fv(20, 50),
     fv(21, 10)});
// The previous vector with slot 17 at 1000 ms. Its cases show two ways back to a verdict: F0
// raised from 45 to 46, or F16 raised from 9 to 10.55397.
const std::vector<float> kSceneStillTallLate = vectorOf(  // does not fire
    {fv(0, 45), fv(1, 5000), fv(10, 1.0f), fv(11, 100), fv(16, 9), ms(17, 1000), fv(20, 50),
     fv(21, 10)});
// Abnormal tree.
const std::vector<float> kPeriodicInPlace = vectorOf(
    {fv(0, 40), fv(2, 0.005f), fv(4, 5), fv(5, 50), fv(10, 0), fv(11, 100), fv(12, 5),
     fv(20, 100), fv(21, 10)});
// Fires with F2 at 0.02 and F11 at 90, just under the 91.20773 limit. Compared with
// kPeriodicInPlace, F4 is left at zero and F2 must reach 0.012272.
const std::vector<float> kPeriodicDepth = vectorOf(
    {fv(0, 20), fv(2, 0.02f), fv(5, 50), fv(10, 0), fv(11, 90), fv(12, 5), fv(20, 100),
     fv(21, 10)});
// F11 at 150 is far over the limit of kPeriodicDepth. It fires because F2 at 0.022 is still under
// 0.023266 and F10 is not below -0.298489.
const std::vector<float> kPeriodicDepthTall = vectorOf(
    {fv(0, 20), fv(2, 0.022f), fv(5, 50), fv(10, 0), fv(11, 150), fv(12, 5), fv(20, 100),
     fv(21, 10)});
const std::vector<float> kPeriodicHeightDrop = vectorOf(
    {fv(0, 2), fv(2, 0.01f), fv(3, 0.2f), fv(5, 50), fv(10, 0), fv(11, 60), fv(12, 5),
     fv(20, 100), fv(21, 10)});
// Both ends of the F11 range belong to it: 80 and 220 fire, one float step outside either does
// not. Slot 17 may be at most 500 ms.
const std::vector<float> kDropAfterEpisode = vectorOf(
    {fv(0, 20), fv(2, 0), fv(3, 0.5f), fv(5, 80), fv(10, 0), fv(11, 100), fv(16, 5),
     ms(17, 100), fv(20, 50), fv(21, 10)});
// F5 is 50 instead of 80, and with that F20 has to stay below 69.5.
const std::vector<float> kDropAfterEpisodeSmall = vectorOf(
    {fv(0, 20), fv(2, 0), fv(3, 0.5f), fv(5, 50), fv(10, 0), fv(11, 100), fv(16, 5),
     ms(17, 100), fv(20, 50), fv(21, 10)});
// F3 at 0.2 is enough here, down to 0.15 inclusive, provided F0 is at least 26.5 and F10 at most
// 2.
const std::vector<float> kShallowDrop = vectorOf(
    {fv(0, 30), fv(1, 2000), fv(2, 0), fv(3, 0.2f), fv(5, 50), fv(10, 0), fv(11, 100), fv(16, 5),
     ms(17, 100), fv(20, 50), fv(21, 10)});

// One row of the threshold table: a tree, a base vector, at most one replaced entry and the
// verdict expected. Replacing a single entry means that a changed verdict can be put down to that
// entry.
struct TreeCase {
  const char* tree;
  // A pointer, so that many rows share one base; the test copies the vector before changing it.
  const std::vector<float>* base;
  const char* baseName;
  // A switch, not a slot number: 0 means that change is applied, and the slot comes from
  // change.index.
  int changed;  // -1: the base as it is
  Entry change;
  int expected;
};

// Any name other than "fall" or "scene" selects the abnormal tree, so a misspelt name in a row
// would be run against that tree without an error.
Tree treeNamed(const std::string& name) {
  if (name == "fall") return zuFallDetector_TreeFall;
  if (name == "scene") return zuFallDetector_TreeFallScene;
  return zuFallDetector_TreeAbnormal;
}

// The name of the base vector is turned into text, so a failing row can be found by it. The entry
// is a filler that is not applied, as changed is -1.
#define BASE(tree, b, expected) {tree, &b, #b, -1, fv(0, 0), expected}
#define CHANGE(tree, b, entry, expected) {tree, &b, #b, 0, entry, expected}

// Most thresholds appear as a pair of rows with neighbouring values, which also fixes whether the
// limit itself belongs to the range. Slot 17 at 5999 fires kStillLowAfterEpisode and 6000 does
// not, so there the limit is exclusive; at 3000 and 3001 for kSceneStillLow it is inclusive. Fall
// and scene rows expect 1 when they fire, abnormal rows 2.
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
    // A copy, so that the change made for this row does not leak into later rows that use the same
    // base.
    std::vector<float> f = *c.base;
    if (c.changed == 0) put(&f, c.change);
    // Starts at a value no row expects, so a tree that returned 1 without writing a verdict would
    // fail the comparison.
    int out = -1;
    // The return value is the status and out is the verdict: 1 means the vector was evaluated,
    // even when the verdict is 0.
    ASSERT_EQ(treeNamed(c.tree)(f.data(), &out), 1) << c.baseName;
    // Builds a label such as "fall kStillLowAfterEpisode F17 = 6000", printing whole milliseconds
    // as integers.
    const std::string what = std::string(c.tree) + " " + c.baseName +
                             (c.changed == 0 ? " F" + std::to_string(c.change.index) + " = " +
                                                   (c.change.isMs ? std::to_string(c.change.ms)
                                                                  : std::to_string(c.change.value))
                                             : std::string());
    EXPECT_EQ(out, c.expected) << what;
  }
}

// All slots at zero, the state of a vector nobody has filled, must be a valid input that gives
// verdict 0 in each of the three trees.
TEST(FallTrees, TheZeroVectorFiresNoTree) {
  const std::vector<float> f(kZuFallFeatureCount, 0.0f);
  for (Tree t : {zuFallDetector_TreeFall, zuFallDetector_TreeFallScene,
                 zuFallDetector_TreeAbnormal}) {
    int out = -1;
    ASSERT_EQ(t(f.data(), &out), 1);
    EXPECT_EQ(out, 0);
  }
}

// Separates the two kinds of refusal: -1 for a vector with a value that is not finite and -2 for a
// null pointer. Entries are judged by how their slot is read. A NaN in slot 7 is accepted by the
// abnormal tree, and -1 ms in slot 19 is accepted by the scene tree although its bits form a NaN.
TEST(FallTrees, HostileVectors) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const std::vector<float>* base;
    Tree tree;
    Entry change;
    // The status returned by the tree, not its verdict.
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
    // On refusal the verdict must have been overwritten with 0, so a caller that ignores the
    // status still reads "nothing"; the starting value -1 shows that the write took place.
    if (c.result != 1) {
      EXPECT_EQ(out, 0) << c.why;
    }
  }
  int out = 7;
  const std::vector<float> f(kZuFallFeatureCount, 0.0f);
  for (Tree t : {zuFallDetector_TreeFall, zuFallDetector_TreeFallScene,
                 zuFallDetector_TreeAbnormal}) {
    // The null checks return -2 before a tree can read the vector or write the verdict.
    EXPECT_EQ(t(nullptr, &out), -2);
    EXPECT_EQ(t(f.data(), nullptr), -2);
  }
}

// ---- contact table and crowding gate ------------------------------------------------------------

class FallClassifierTest : public FallFixture {
 protected:
  // The per-object record, starting as a copy of the new-record template. The tests hand it to the
  // detector functions themselves, so they can set up and read its slots directly.
  std::unique_ptr<zuFallObjectState> state{new zuFallObjectState(kZuFallNewRecord)};

  // The base SetUp has to run first, as it creates the settings, the manager and the detector used
  // here. The check on usable stops the test early if the detector is not ready to judge.
  void SetUp() override {
    FallFixture::SetUp();
    settings()->prop1101 = 2;
    ASSERT_EQ(setInt(1100, 1), 1);
    ASSERT_EQ(detector()->usable, 1);
    // Leaves room to place contacts, occlusions and vetoes a few seconds in the past: 10000 - 3001
    // is still positive, so these ages do not wrap below zero.
    common()->clock.nowMs = 10000;
  }
  void clearObjects() { ASSERT_EQ(zuObjectList_RemoveAll(common()->objectList), 1); }
  // Resets contacts, ring, latches and hold times in one assignment. Cases in a loop call it so
  // that the result of one does not carry into the next.
  void freshState() { *state = kZuFallNewRecord; }
  uint32_t now() { return common()->clock.nowMs; }
  void setNow(uint32_t t) { common()->clock.nowMs = t; }
  // Object 1 (index 0) and others with the given boxes and pixel counts (ids 2, 3, ...).
  void scene(ZuRect box, int pixels, const std::vector<std::pair<ZuRect, int>>& others) {
    // Old objects are removed first, so fields set on object(0) before this call are lost, and
    // pointers obtained earlier must not be used afterwards.
    clearObjects();
    addObject(1, box);
    // The other at position i gets id i + 2 and lands at index i + 1, after object 1 at index 0.
    for (size_t i = 0; i < others.size(); ++i) addObject(static_cast<int>(i) + 2, others[i].first);
    object(0)->blob.pixelCount = pixels;
    for (size_t i = 0; i < others.size(); ++i)
      object(static_cast<int>(i) + 1)->blob.pixelCount = others[i].second;
  }
  // Returns 1 when the object may be judged and 0 when it is blocked. It is not a pure query: a
  // blocked result from present trouble also stamps crowdTime in the record.
  int uncrowded() { return zuFallDetector_IsUncrowded(detector(), object(0), state.get()); }
  void unfitSceneModel() {
    // The setting must be cleared before the fit. Fit still returns 1 then, so the readiness check
    // is what proves that the model is gone.
    settings()->perspective3dEnabled = 0;
    ASSERT_EQ(zuSceneModel_Fit(inst.storage->ext->sceneModel), 1);
    ASSERT_EQ(zuCommonStorage_IsSceneModelReady(inst.data), 0);
  }
};

// Overlap is measured as (columns - 1) x (rows - 1) and compared with a fifth of the object's own
// area. The boxes at the 32-bit limits must give no contact, which a right edge wrapped round in
// 32 bits could get wrong.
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
    // Empties the slots, so a contact found in this case must land in slot 0.
    freshState();
    zuFallDetector_UpdateContacts(detector(), object(0), state.get());
    EXPECT_EQ(state->contactIds[0], c.contact ? 2 : 0) << c.why;
    // A contact is stored with the current clock time; with no contact the time stays 0 along with
    // the id.
    EXPECT_EQ(state->contactTimes[0], c.contact ? now() : 0u) << c.why;
    EXPECT_EQ(state->contactIds[1], 0) << c.why;
  }
}

// Choice of slot for a contact: the slot already holding that id, else the first free one, else
// the one with the latest time. With times 9000, 9500 and 9100 slot 1 is overwritten, so the two
// older contacts survive.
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
    // Both boxes are identical, so the contact is certain and the case depends on the slots alone.
    // The other object has id 2, the id the table uses for "its own slot".
    scene({100, 100, 50, 100}, 500, {{{100, 100, 50, 100}, 500}});
    freshState();
    for (int k = 0; k < 3; ++k) {
      state->contactIds[k] = c.ids[k];
      state->contactTimes[k] = c.times[k];
    }
    zuFallDetector_UpdateContacts(detector(), object(0), state.get());
    for (int k = 0; k < 3; ++k) {
      // Checks the slots that were not chosen too: an update may touch one slot and must leave the
      // rest as they were.
      EXPECT_EQ(state->contactIds[k], k == c.slot ? 2 : c.ids[k]) << c.why << " slot " << k;
      EXPECT_EQ(state->contactTimes[k], k == c.slot ? now() : c.times[k]) << c.why;
    }
  }
}

// Three separate limits: at most four overlapping objects, fewer than three points (two for an
// overlap of half the box, one for a quarter), and no overlap of a quarter or more with an object
// of more than 20 times the pixels. For example (40-1) x (60-1) = 2301 is over 2000 and gives two
// points, and (40-1) x (30-1) = 1131 is over 1000 and gives one.
TEST_F(FallClassifierTest, IsolationOfTheObject) {
  // Object box 40 x 100 (4000 pixels, a half 2000, a quarter 1000) with 1000 pixels.
  const ZuRect box{100, 100, 40, 100};
  // 5 x 5 boxes side by side inside the object. Each overlaps by (5-1) x (5-1) = 16, far below a
  // quarter, so they count as overlaps but earn no points.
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
    // The hold time is stamped when the object is blocked and left at 0 when it is not.
    EXPECT_EQ(state->crowdTime, c.expected ? 0u : now()) << c.why;
  }
}

// The walk goes back from the entry before the current one and still takes in the entry that first
// passes 0.1 s; at 40 ms steps that is the one at 120 ms. It needs three entries to decide: at 60
// ms steps it sees two, and a jump from 0.25 to 3.0 passes. The heights may spread by 0.7.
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
    // Index 10 leaves the entries of each case in consecutive slots below it without wrapping
    // round the ring.
    state->ringIndex = current;
    // Runs to size() inclusive, because k = 0 is the current entry and the listed heights follow
    // it from k = 1.
    for (size_t k = 0; k <= c.heights.size(); ++k) {
      const int i = (current - static_cast<int>(k) + kZuFallRingSize) % kZuFallRingSize;
      const uint32_t t = now() - static_cast<uint32_t>(k) * c.stepMs;
      state->msRing[i] = t;
      // The record keeps each time twice, in milliseconds and in seconds; both have to describe
      // the same moment.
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
    // The jump to 5.0 at 120 ms would block the object if the model were fitted, so the result of
    // 1 shows that the test is skipped.
    state->heightRing[10 - k] = k == 3 ? 5.0f : 0.25f;
  }
  EXPECT_EQ(uncrowded(), 1);
}

TEST_F(FallClassifierTest, ThreeRecentContactsAndTheHold) {
  // The object is alone in the scene, so a block can come from the stored contacts or the hold but
  // not from overlaps.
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
      // An age of exactly 3000 ms still counts as recent and 3001 does not; one old contact out of
      // three is enough to lift the block.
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
  // Clearing the contacts removes the cause, so what blocks from here on is the hold that began at
  // 10000 ms.
  for (int k = 0; k < 3; ++k) state->contactIds[k] = 0;
  // 40, 5000 and 7500 ms after the trouble; the last is the final blocked millisecond.
  for (uint32_t t : {10040u, 15000u, 17500u}) {
    setNow(t);
    EXPECT_EQ(uncrowded(), 0) << t;
  }
  setNow(17501);
  EXPECT_EQ(uncrowded(), 1);
  // Checks made during the hold did not renew it. If they did, an object examined on every frame
  // would stay blocked for good.
  EXPECT_EQ(state->crowdTime, 10000u);
  // Across the wrap of the engine clock.
  freshState();
  // 256 ms before the 32-bit clock wraps. At clock 7000 the unsigned difference is 7000 + 256 =
  // 7256, still held, and at 7500 it is 7756, past the 7500 ms.
  state->crowdTime = 0xFFFFFF00u;
  setNow(7000);
  EXPECT_EQ(uncrowded(), 0) << "7256 ms after";
  setNow(7500);
  EXPECT_EQ(uncrowded(), 1) << "7756 ms after";
}

// A missing detector, object or record gives 0, the same answer as a crowded object, so the caller
// does not go on to judge it. The contact update has no return value and must simply leave the
// record alone.
TEST_F(FallClassifierTest, GateAndContactsRefuseMissingInputs) {
  scene({100, 60, 40, 100}, 1000, {{{100, 60, 40, 100}, 1000}});
  EXPECT_EQ(zuFallDetector_IsUncrowded(nullptr, object(0), state.get()), 0);
  EXPECT_EQ(zuFallDetector_IsUncrowded(detector(), nullptr, state.get()), 0);
  EXPECT_EQ(zuFallDetector_IsUncrowded(detector(), object(0), nullptr), 0);
  zuFallDetector_UpdateContacts(nullptr, object(0), state.get());
  zuFallDetector_UpdateContacts(detector(), nullptr, state.get());
  zuFallDetector_UpdateContacts(detector(), object(0), nullptr);
  zuFallDetector* unbound = nullptr;
  // Created but never given a video format, so it has no instance data from which to reach the
  // object list.
  ASSERT_EQ(zuFallDetector_Create(&unbound), 1);
  EXPECT_EQ(zuFallDetector_IsUncrowded(unbound, object(0), state.get()), 0);
  zuFallDetector_UpdateContacts(unbound, object(0), state.get());
  // The other object has the same box as object 1, so an update that did run would have stored id
  // 2 here.
  EXPECT_EQ(state->contactIds[0], 0);
  zuFallDetector_Release(&unbound);
  // A ring index out of range skips the height test.
  freshState();
  state->ringIndex = 1000;
  EXPECT_EQ(uncrowded(), 1) << "the other object covers it: two points, not three";
}

// ---- judging a feature vector -----------------------------------------------------------------

std::vector<float> with(std::vector<float> f, std::initializer_list<Entry> entries) {
  // The vector was taken by value, so the base it is derived from keeps its entries.
  for (const Entry& e : entries) put(&f, e);
  return f;
}

// Fires the first fall-like tree; still for more than 5 s and low.
const std::vector<float> kFallLongStill = with(kStillLowAfterEpisode, {fv(1, 6000)});
// Running shape, speed and size; no tree fires.
const std::vector<float> kRunning = vectorOf({fv(11, 150), fv(20, 60), fv(22, 2.0f)});
// Both: the tree verdict wins.
const std::vector<float> kFallAndRunning =
    with(kStillSquareAfterStrongEpisode, {fv(20, 60), fv(22, 2.0f)});

// Boxes partly or wholly outside the 320 x 240 frame, empty, negative and huge.
const ZuRect kHostileBoxes[] = {{-30, 80, 60, 100},
                                {300, 80, 60, 100},
                                {140, 200, 40, 100},
                                {-1000, -1000, 10, 10},
                                {140, 80, 0, 100},
                                {140, 80, -40, 100},
                                {2147483000, 80, 2000, 100},
                                {-2147483000, -2147483000, 2147483000, 2147483000}};

// Feeds ready-made feature vectors to the judging step, so each test controls the features and
// varies position, neighbours, occlusion or edges. The default setup has edges over the whole
// frame, so the edge gate does not interfere where it is not the subject.
class FallJudgeTest : public FallClassifierTest {
 protected:
  // 40 x 100 in the middle (bottom margin 25 %), at the bottom (4 %), just above it (5 % and 6 %).
  const ZuRect kMid{140, 80, 40, 100}, kBottom4{140, 130, 40, 100}, kBottom5{140, 128, 40, 100},
      kBottom6{140, 125, 40, 100};

  void SetUp() override {
    FallClassifierTest::SetUp();
    zuCommonStorage* s = inst.storage;
    // Replaces both gradient images with signed 8-bit ones of frame size, releasing any that exist
    // so they are not leaked.
    for (ZuImage** g : {&s->gradX8, &s->gradY8}) {
      if (*g) zuImageAlloc_Release(g);
      ASSERT_EQ(zuImageAlloc_Create(g, W, H, IPL_DEPTH_8S, 1), 1);
    }
    // Marks both images as filled in for the frame; texture then supplies their content.
    s->gradX8Valid = s->gradY8Valid = 1;
    texture(W * H);
  }
  // Strong edges of spread directions on the first n pixels of the frame (row order), none
  // elsewhere.
  void texture(int n, ZuRect area = ZuRect{0, 0, 0, 0}) {
    // A width of 0, the default argument, stands for the whole frame.
    if (area.width == 0) area = ZuRect{0, 0, W, H};
    cv::Mat gx = view(inst.storage->gradX8), gy = view(inst.storage->gradY8);
    gx.setTo(0);
    gy.setTo(0);
    // The fixed seed gives the same pattern on each call, so results repeat from run to run.
    std::mt19937 rng(7);
    for (int i = 0; i < n && i < area.width * area.height; ++i) {
      // Fills the area row by row: in a box 40 wide, pixel 200 is the first one of row 5.
      const int x = area.x + i % area.width, y = area.y + i / area.width;
      // A magnitude from 50 to 100 with a random sign. The horizontal gradient is thus never weak
      // on a painted pixel, while the vertical one, from -100 to 100, spreads the directions.
      const int mag = 50 + static_cast<int>(rng() % 51);
      gx.at<int8_t>(y, x) = static_cast<int8_t>(rng() % 2 ? mag : -mag);
      gy.at<int8_t>(y, x) = static_cast<int8_t>(static_cast<int>(rng() % 201) - 100);
    }
    // The gradients have changed, so an edge mask made from the earlier ones must not be used
    // again.
    inst.storage->ext->edgeMaskValid = 0;
  }
  // Object 1 alone with the box (blob and measured box), painted in the label image; the
  // record keeps its state.
  void place(ZuRect box, std::vector<std::pair<ZuRect, int>> others = {}) {
    // Appends fresh objects, so anything else a test needs on them, such as occlusion, centroids
    // or creation time, has to be set after this call. The pixel count is the full box area.
    scene(box, box.width * box.height, others);
    object(0)->measuredBlob.box = box;
    cv::Mat labels = view(common()->objectLabels);
    labels.setTo(0);
    // The box is clipped to the frame, since a region reaching outside the image would make OpenCV
    // throw. Object 1 is painted with the value 2.
    labels(cv::Rect(box.x, box.y, box.width, box.height) & cv::Rect(0, 0, W, H)).setTo(2);
  }
  // Skips the measuring of features; the result is the final class after the trees and the gates.
  int judge(const std::vector<float>& f) {
    return zuFallDetector_Judge(detector(), object(0), state.get(), f.data());
  }
};

// Class 3 is running and class 1 the fall verdict. When both apply the fall verdict is returned.
TEST_F(FallJudgeTest, TreeVerdictReplacesRunningAndNeedsAFittedModelForRunning) {
  place(kMid);
  EXPECT_EQ(judge(kFallAndRunning), 1);
  EXPECT_EQ(judge(kRunning), 3);
  EXPECT_EQ(judge(kFallLongStill), 1);
  // A vector of zeros gives class 0 but is still stored, which the next line shows: the aspect
  // kept from the call before would have been 60.
  EXPECT_EQ(judge(vectorOf({})), 0);
  EXPECT_EQ(state->features[kZuFallFAspect], 0.0f) << "the judged vector is kept";
  unfitSceneModel();
  EXPECT_EQ(judge(kRunning), 0);
  EXPECT_EQ(judge(kFallLongStill), 1) << "the first tree needs no scene model";
}

TEST_F(FallJudgeTest, AnObjectEnteringAtTheBottomWaitsUntilSeenClearOfIt) {
  struct Step {
    ZuRect box;
    const std::vector<float>* f;
    int expected;
    // Expected awayFromBottom after the step. It turns 1 once the object has been seen more than 5
    // % above the bottom, and stays 1 when the object returns there.
    int latch;
    const char* why;
  } steps[] = {
      {kBottom4, &kFallLongStill, 0, 0, "enters at the bottom, long still and low"},
      {kBottom4, &kRunning, 3, 0, "running is still told"},
      {kBottom5, &kFallLongStill, 0, 0, "5 % above the bottom is not clear of it"},
      {kBottom6, &kFallLongStill, 1, 1, "6 %: seen clear, judged"},
      {kBottom4, &kFallLongStill, 1, 1, "back at the bottom, long still and low"},
      {kBottom4, &kStillLowAfterEpisode, 0, 1, "at the bottom, still for 4 s only"},
      {kBottom4, &kFallAndRunning, 3, 1, "at the bottom, not low: running only"},
      {kMid, &kStillLowAfterEpisode, 1, 1, "in the middle"},
  };
  // Reset once, before the loop, because each step builds on the latch left by the steps before
  // it; the order of the table matters.
  freshState();
  for (const Step& s : steps) {
    place(s.box);
    EXPECT_EQ(judge(*s.f), s.expected) << s.why;
    EXPECT_EQ(state->awayFromBottom, s.latch) << s.why;
  }
}

// At the top edge and around an occlusion the fall verdict is dropped but running is still
// reported. The margin is cut to a whole percent: y = 7 gives 700 / 240 = 2 and is blocked, y = 8
// gives 800 / 240 = 3 and is judged.
TEST_F(FallJudgeTest, TopBandAndOcclusionLeaveRunningOrNothing) {
  struct Case {
    ZuRect box;
    int occluded;
    uint32_t seenAgo;  // 0: never seen occluded
    const std::vector<float>* f;
    int expected;
    const char* why;
  } cases[] = {
      {{140, 7, 40, 100}, 0, 0, &kFallAndRunning, 3, "top at 2 % of the frame"},
      {{140, 7, 40, 100}, 0, 0, &kFallLongStill, 0, "top at 2 % of the frame"},
      {{140, 8, 40, 100}, 0, 0, &kFallLongStill, 1, "top at 3 %"},
      {{140, -50, 40, 100}, 0, 0, &kFallLongStill, 0, "above the frame"},
      {kMid, 1, 0, &kFallLongStill, 0, "occluded"},
      {kMid, 1, 0, &kFallAndRunning, 3, "occluded"},
      {kMid, 0, 3000, &kFallAndRunning, 3, "seen occluded 3 s ago"},
      {kMid, 0, 3000, &kFallLongStill, 0, "seen occluded 3 s ago"},
      {kMid, 0, 3001, &kFallLongStill, 1, "seen occluded more than 3 s ago"},
  };
  for (const Case& c : cases) {
    freshState();
    place(c.box);
    object(0)->occluded = c.occluded;
    // 0 stands for "never seen occluded"; otherwise the time lies seenAgo milliseconds back. Set
    // after place, which replaces the object.
    object(0)->occludedSeenTime = c.seenAgo ? now() - c.seenAgo : 0;
    EXPECT_EQ(judge(*c.f), c.expected) << c.why;
  }
}

TEST_F(FallJudgeTest, TroubledObjectStaysBlockedForSevenAndAHalfSeconds) {
  freshState();
  // Two others: one covering the object, one over its lower third (three points).
  place(kMid, {{kMid, 100}, {{140, 150, 40, 30}, 100}});
  EXPECT_EQ(judge(kFallLongStill), 0);
  EXPECT_EQ(state->crowdTime, now());
  // Kept aside because the clock moves in the loop while the hold is counted from this moment.
  const uint32_t troubled = now();
  // The neighbours are gone, but place does not reset the record, so crowdTime carries over.
  place(kMid);
  for (uint32_t after : {40u, 3000u, 7500u}) {
    setNow(troubled + after);
    EXPECT_EQ(judge(kFallLongStill), 0) << after;
    // Unlike occlusion, the crowding hold suppresses running as well.
    EXPECT_EQ(judge(kRunning), 0) << after;
  }
  setNow(troubled + 7501);
  EXPECT_EQ(judge(kFallLongStill), 1);
}

// The neighbour overlaps by (60-1) x (40-1) = 2301, over half of the 3600 pixel box. That is two
// points, so the crowding gate lets the object through, as the running result below confirms. The
// 0 therefore comes from the veto, which ends the judgement instead of falling back to class 3.
TEST_F(FallJudgeTest, AVetoedVerdictLeavesNothingNotTheRunningResult) {
  // A square box with a larger person just below it.
  const ZuRect box{140, 60, 60, 60}, below{140, 80, 60, 60};
  freshState();
  place(box, {{below, 4000}});
  // Puts the other's centre 20 rows below the object's. Both are written after place, as the
  // objects are new.
  object(0)->blob.centroidY = 90;
  object(1)->blob.centroidY = 110;
  EXPECT_EQ(judge(kFallAndRunning), 0) << "vetoed";
  EXPECT_EQ(judge(kRunning), 3) << "no tree verdict to veto";
  // The same box and vector without the neighbour give class 1, which ties the veto to the other
  // object.
  place(box);
  EXPECT_EQ(judge(kFallAndRunning), 1);
}

TEST_F(FallJudgeTest, HeadCircleWindowAtTheBottom) {
  struct Case {
    ZuRect box;
    uint32_t vetoAgo;
    int expected;
    const char* why;
  } cases[] = {
      {kBottom4, 999, 0, "within 1 s of a head-circle veto"},
      {kBottom4, 1000, 1, "1 s after it"},
      {kMid, 10, 1, "clear of the bottom band the window does not apply"},
  };
  for (const Case& c : cases) {
    freshState();
    // Sets the latch by hand; without it the fresh record would be held back at the bottom, and
    // the cases could not show the effect of the veto time.
    state->awayFromBottom = 1;
    state->circleVetoTime = now() - c.vetoAgo;
    place(c.box);
    EXPECT_EQ(judge(kFallLongStill), c.expected) << c.why;
    // Judging reads the veto time here without renewing it.
    EXPECT_EQ(state->circleVetoTime, now() - c.vetoAgo) << c.why;
  }
}

// A twentieth of 40 x 100 is 200, and the count must exceed it: 200 edge pixels give 0 and 201
// give 1.
TEST_F(FallJudgeTest, EdgeGateWantsMoreThanOneTwentiethOfTheBoxOnEdges) {
  // 40 x 100 box: more than 200 edge pixels.
  for (int n : {0, 200, 201}) {
    freshState();
    place(kMid);
    // Called with the box as the area, so no edges are left elsewhere; 200 pixels fill its first
    // five rows.
    texture(n, kMid);
    EXPECT_EQ(judge(kFallLongStill), n > 200 ? 1 : 0) << n;
  }
}

TEST_F(FallJudgeTest, HostileInput) {
  place(kMid);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A marker value, to show below that a refused vector does not overwrite the stored one.
  state->features[0] = 123.0f;
  EXPECT_EQ(judge(with(kFallLongStill, {fv(11, nan)})), 0);
  EXPECT_EQ(judge(with(kFallLongStill, {fv(22, std::numeric_limits<float>::infinity())})), 0);
  EXPECT_EQ(state->features[0], 123.0f) << "a vector that is not finite is not kept";
  EXPECT_EQ(zuFallDetector_Judge(nullptr, object(0), state.get(), kFallLongStill.data()), 0);
  EXPECT_EQ(zuFallDetector_Judge(detector(), nullptr, state.get(), kFallLongStill.data()), 0);
  EXPECT_EQ(zuFallDetector_Judge(detector(), object(0), nullptr, kFallLongStill.data()), 0);
  EXPECT_EQ(zuFallDetector_Judge(detector(), object(0), state.get(), nullptr), 0);
  for (const ZuRect& b : kHostileBoxes) {
    freshState();
    // Calls scene instead of place, because the product of width and height of the huge box would
    // overflow an int.
    scene(b, 1000, {});
    object(0)->measuredBlob.box = b;
    const int c = judge(kFallLongStill);
    // Either answer is allowed, as the outcome depends on how much of the box is in the frame;
    // what matters is that the call returns one of the two.
    EXPECT_TRUE(c == 0 || c == 1) << b.x << " " << b.y << " " << b.width << " " << b.height;
  }
}

// ---- classification of fixture objects ---------------------------------------------------------

class FallClassifyTest : public FallJudgeTest {
 protected:
  zuSceneModel* model() { return inst.storage->ext->sceneModel; }
  // A person-sized box of the scene model at (x, y).
  ZuRect personAt(int x, int y) {
    // Asks the model for a person's size at this position using a 20 x 50 probe box, then cuts the
    // answer to whole pixels.
    float w = 0, h = 0;
    const ZuRect probe{x, y, 20, 50};
    EXPECT_EQ(zuSceneModel_GetExpectedSize(model(), &probe, &w, &h), 1);
    return ZuRect{x, y, static_cast<int>(w), static_cast<int>(h)};
  }
  // Object 1 with the box, entered at entry, and a path entry at from 1100 ms ago.
  void runner(ZuRect box, ZuRect entry, ZuRect from) {
    // place comes first, since it creates the object that the lines below fill in.
    place(box);
    zuObject* o = object(0);
    o->entryBlob.box = entry;
    o->creationTime = now() - 5000;
    // A single path entry, so the speed follows from the shift between it and the present box over
    // 1100 ms.
    o->pathCount = 1;
    o->path[0] = zuPathEntry{from.x + from.width / 2, from.y + from.height / 2, from.x, from.y,
                             from.width, from.height, kZuObjectConfirmed, 100, now() - 1100};
  }
  // Goes through measuring and judging together, unlike judge, which takes a given vector.
  int classify() { return zuFallDetector_Classify(detector(), object(0), state.get()); }
};

// In this view the result is 3 or 0. Running needs a person-sized box inside the margins, enough
// distance from its entry, enough speed, and no occlusion within the last second, where the other
// view's fall verdict waits 3 s.
TEST_F(FallClassifyTest, CameraViewOneKnowsRunningOnly) {
  // One reference person of 32 x 72 pixels everywhere.
  settings()->cameraView = 1;
  settings()->perspective3dEnabled = 1;
  const iRegion person{55.0f, 45.0f, 60.0f, 30.0f};  // right, left, bottom, top in percent
  ASSERT_EQ(zuSceneModel_ArrayProperty_Set(model(), &person, 1), 1);
  // The cases below rely on the model's person size, so the test stops here if the region did not
  // fit it.
  ASSERT_EQ(zuCommonStorage_IsSceneModelReady(inst.data), 1);
  const ZuRect box = personAt(150, 60);
  ASSERT_GT(box.width, 0);
  // Keeps the starting box clear of the right margin, and the next line clear of the bottom one,
  // so cases that move x or y test the left or top margin alone.
  ASSERT_LT(box.x + box.width, W - 16);
  ASSERT_LT(box.y + box.height, H - 12);
  // Entry and the path point 1.1 s ago given as shifts of the box in box widths (the
  // reference person is 32 pixels wide, so 6 widths in 1.1 s are above 5 sizes per second).
  struct Case {
    ZuRect box;
    float entryShift, fromShift;
    int occluded;
    uint32_t seenAgo;
    float threshold;
    int expected;
    const char* why;
  } cases[] = {
      {box, -6, -6, 0, 0, 1.9f, 3, "fast, far from its entry"},
      {box, -0.1f, -6, 0, 0, 1.9f, 0, "close to its entry"},
      {box, -6, -0.1f, 0, 0, 1.9f, 0, "slow"},
      {box, -6, -6, 0, 0, 1000.0f, 0, "under a high threshold"},
      {box, -6, -6, 1, 0, 1.9f, 0, "occluded"},
      {box, -6, -6, 0, 1000, 1.9f, 0, "seen occluded 1 s ago"},
      {box, -6, -6, 0, 1001, 1.9f, 3, "seen occluded more than 1 s ago"},
      {{15, box.y, box.width, box.height}, 6, 6, 0, 0, 1.9f, 0, "in the left margin"},
      {{16, box.y, box.width, box.height}, 6, 6, 0, 0, 1.9f, 3, "at the left margin"},
      {{box.x, 11, box.width, box.height}, -6, -6, 0, 0, 1.9f, 0, "in the top margin"},
      {{box.x, 12, box.width, box.height}, -6, -6, 0, 0, 1.9f, 3, "at the top margin"},
      {{box.x, box.y, box.width, 2}, -6, -6, 0, 0, 1.9f, 0, "flat"},
      {{-50, -50, 500, 500}, -6, -6, 0, 0, 1.9f, 0, "beyond the frame"},
  };
  for (const Case& c : cases) {
    freshState();
    auto shifted = [&](float by) {
      ZuRect r = c.box;
      // A shift of -6 moves a 32 pixel box by 192 pixels to the left, and -0.1 by 3 after
      // truncation.
      r.x += static_cast<int>(by * static_cast<float>(c.box.width));
      return r;
    };
    runner(c.box, shifted(c.entryShift), shifted(c.fromShift));
    object(0)->occluded = c.occluded;
    object(0)->occludedSeenTime = c.seenAgo ? now() - c.seenAgo : 0;
    // Set in each case, so the threshold of 1000 does not stay in force for the cases after it.
    settings()->fallDetectorRunningSpeedThr = c.threshold;
    EXPECT_EQ(classify(), c.expected) << c.why;
  }
  // Long still and low (the trees would fire in another view): still nothing.
  freshState();
  // 80 wide and 40 high, an aspect of 100 x 40 / 80 = 50, and with no path the object counts as
  // still since its creation 60 s ago.
  place(ZuRect{140, 150, 80, 40});
  object(0)->creationTime = now() - 60000;
  EXPECT_EQ(classify(), 0);
}

// Checks the vector itself, before any tree or gate. Shape is 100 x height / width, the still time
// falls back to the object's age when it has no path, and the bottom margin is a whole percent
// that goes negative below the frame.
TEST_F(FallClassifyTest, MeasuredVectorCarriesShapeStillnessAndMargin) {
  place(kMid);
  object(0)->creationTime = now() - 5000;
  float f[kZuFallFeatureCount];
  ASSERT_EQ(zuFallDetector_MeasureFeatures(detector(), object(0), state.get(), f), 1);
  EXPECT_FLOAT_EQ(f[kZuFallFAspect], 250.0f);       // 100 x 100 / 40
  EXPECT_EQ(f[kZuFallFBottomMargin], 25.0f);         // 100 x (240 - 180) / 240
  EXPECT_EQ(f[kZuFallFStationary], 5000.0f);         // no path: the time since creation
  place(ZuRect{140, 80, 0, 7});
  ASSERT_EQ(zuFallDetector_MeasureFeatures(detector(), object(0), state.get(), f), 1);
  EXPECT_FLOAT_EQ(f[kZuFallFAspect], 700.0f) << "width counted as at least 1";
  place(ZuRect{140, 239, 30, 30});
  ASSERT_EQ(zuFallDetector_MeasureFeatures(detector(), object(0), state.get(), f), 1);
  EXPECT_EQ(f[kZuFallFBottomMargin], -12.0f) << "trunc(100 x -29 / 240)";
}

TEST_F(FallClassifyTest, HostileInput) {
  place(kMid);
  EXPECT_EQ(zuFallDetector_Classify(nullptr, object(0), state.get()), 0);
  EXPECT_EQ(zuFallDetector_Classify(detector(), nullptr, state.get()), 0);
  EXPECT_EQ(zuFallDetector_Classify(detector(), object(0), nullptr), 0);
  float f[kZuFallFeatureCount];
  // The measuring step returns a status, so missing input is -2 here, while classification answers
  // with class 0.
  EXPECT_EQ(zuFallDetector_MeasureFeatures(detector(), object(0), state.get(), nullptr), -2);
  EXPECT_EQ(zuFallDetector_MeasureFeatures(nullptr, object(0), state.get(), f), -2);
  zuFallDetector* unbound = nullptr;
  ASSERT_EQ(zuFallDetector_Create(&unbound), 1);
  EXPECT_EQ(zuFallDetector_Classify(unbound, object(0), state.get()), 0);
  zuFallDetector_Release(&unbound);

  // Boxes partly or wholly outside the frame, empty and huge, in both camera views.
  for (int view : {2, 1}) {
    settings()->cameraView = view;
    for (const ZuRect& b : kHostileBoxes) {
      freshState();
      scene(b, 1000, {});
      object(0)->measuredBlob.box = b;
      object(0)->entryBlob.box = b;
      const int c = classify();
      EXPECT_TRUE(c >= 0 && c <= 3) << view << ": " << b.x << " " << b.y << " " << b.width << " "
                                    << b.height;
      // Widened to 64 bits because x + width of the box at 2147483000 does not fit in an int. The
      // test looks at columns alone, so it demands class 0 for boxes that are empty or entirely to
      // one side.
      if (b.width <= 0 || b.x >= W || int64_t{b.x} + b.width <= 0) {
        EXPECT_EQ(c, 0) << "no pixel of the box in the frame";
      }
    }
  }
  // The loop ended in view 1, which reports running at most; the part below is about a vector
  // meant for the trees.
  settings()->cameraView = 2;

  // A head match that is not finite (kept from before, no scene model to measure it anew) never
  // reaches the trees: the frame gives class 0 and the record keeps its last vector.
  unfitSceneModel();
  freshState();
  place(kMid);
  // Without a scene model the head match is not measured again, so this NaN passes straight into
  // the measured vector.
  object(0)->headShape[0] = std::numeric_limits<float>::quiet_NaN();
  state->features[0] = 123.0f;
  // -1 says the features were measured but are not finite, as opposed to -2 for missing input.
  EXPECT_EQ(zuFallDetector_MeasureFeatures(detector(), object(0), state.get(), f), -1);
  EXPECT_EQ(classify(), 0);
  // The marker is still there, so the refused vector did not replace the stored one.
  EXPECT_EQ(state->features[0], 123.0f);
}

}  // namespace
