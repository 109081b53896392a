/*
 * Decides what one tracked object is doing in the current frame. Classify sends camera view 1 to a
 * short running test; for the other views MeasureFeatures fills a feature vector and Judge turns
 * it into a class. Judge passes the vector through gates, the running test, occlusion and
 * frame-edge rules, up to three hand-coded threshold trees and last the vetoes, and any stage may
 * end the decision early. The object's record carries state between frames: contact slots, the
 * time of the last crowded frame, the circle veto time and the bottom-edge latch. The contact
 * table must be updated before the crowding gate reads it.
 */
#include "FallDetection/zuFallClassifier.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "FallDetection/zuFallDetector_Internal.h"
#include "FallDetection/zuFallHistoryFeatures.h"
#include "FallDetection/zuFallImageFeatures.h"
#include "FallDetection/zuFallPose.h"
#include "FallDetection/zuFallVetoes.h"
#include "ObjectDetection/zuObject.h"
#include "ObjectDetection/zuObjectMotion.h"
#include "ObjectDetection/zuSceneModel.h"
#include "zuAllData.h"
#include "zuCommonStorage.h"
#include "zuEngineClock.h"

namespace {

// The float features a tree reads; the int ms slots (14, 17, 19) and the unused head-shape
// entries are not tested.
constexpr int kTreeFloats[] = {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 15, 16, 18, 20, 21, 22};

// Run before a tree, since a comparison with NaN is false and would silently steer the tree into
// its else branches. The ms slots are left out because they hold integer bits: an int32 of -1 read
// as a float is a NaN and would reject a good vector. Slots 13 and 22 are tested although Features
// does not load them.
bool allFinite(const float* f) {
  for (int i : kTreeFloats)
    if (!std::isfinite(f[i])) return false;
  return true;
}

// The feature vector by name for the trees.
struct Features {
  float F0, F1, F2, F3, F4, F5, F10, F11, F12, F15, F16, F18, F20, F21;
  int32_t F14, F17, F19;
  // The three ms values go through zuFallFeature_GetMs instead of being read as floats, since
  // their slots hold integers. The initialisers follow the order of the fields, floats first; keep
  // both lists in step when adding a feature.
  explicit Features(const float* f)
      : F0(f[0]), F1(f[1]), F2(f[2]), F3(f[3]), F4(f[4]), F5(f[5]), F10(f[10]), F11(f[11]),
        F12(f[12]), F15(f[15]), F16(f[16]), F18(f[18]), F20(f[20]), F21(f[21]),
        F14(zuFallFeature_GetMs(f, kZuFallFSplitAge)),
        F17(zuFallFeature_GetMs(f, kZuFallFEdgePeriodPeakAge)),
        F19(zuFallFeature_GetMs(f, kZuFallFEdgeStepPeakAge)) {}
};

// The blocks below are alternatives. Each opens with a wide condition and then narrows it with
// cutoffs; a block that does not return true falls through to the next, so false needs all of them
// to decline. F1 is the stationary time in ms and F11 the box aspect 100 h / w, so a small F11
// means a wide, low box.
bool fallTreeFires(const Features& v) {
  const float F0 = v.F0, F1 = v.F1, F5 = v.F5, F10 = v.F10, F11 = v.F11, F12 = v.F12,
              F15 = v.F15, F16 = v.F16, F18 = v.F18, F21 = v.F21;
  const int32_t F14 = v.F14, F17 = v.F17, F19 = v.F19;

  // Still for a while after a strong edge-period episode, with downward motion above.
  if (F16 > 1.0f && F17 < 6000 && F1 > 3000.0f && F0 >= 15.0f) {
    if (F11 < 80.43998f) {
      // Lists the exceptions to the condition above. With F10 = 4 and F16 = 9 the first clause
      // holds and this block stays silent; with F10 = 4 and F16 = 11 that clause fails, the other
      // two need F10 below 3.17, and the tree fires.
      const bool unless =
          (F10 >= 3.173599f && F16 < 10.04033f) ||
          (F10 < 3.173599f && F16 >= 8.508482f && F11 < 78.07808f &&
           (F16 < 10.88373f || F16 >= 12.22028f)) ||
          (F10 < 3.173599f && F16 < 8.508482f &&
           (F0 < 24.5f || F11 >= 72.71519f || F1 >= 9469.36f));
      if (!unless) return true;
    } else if (F11 < 111.943f && F16 >= 10.56326f) {
      return true;
    }
  }

  // A lower-half motion peak not long ago.
  if (F14 < 10000 && F15 > 1.0f && F1 > 3000.0f && F10 > -2.0f && F0 >= 10.0f && F11 < 250.0f) {
    // F11 splits this block first: below 36.4 it fires outright, from 36.4 to 95.4 F15 decides,
    // and above that only two small regions fire. For F11 = 50, F15 = 700, F10 = 1 and F0 = 40 the
    // path goes through F15 >= 479, F15 < 1223.972 and F10 < 2.974499, and F0 < 61.5 then fires.
    if (F11 >= 95.39683f) {
      if (F0 < 52.5f) {
        if (F10 >= 0.3527f && F10 < 0.473588f && F11 >= 137.5346f && F11 < 139.4159f) return true;
      } else if (F1 >= 9967.5f) {
        return true;
      }
    } else if (F11 < 36.40862f) {
      return true;
    } else if (F15 >= 479.0f) {
      if (F15 >= 1223.972f) {
        if (F10 < 5.811485f) return true;
      } else if (F10 < 2.974499f) {
        if (F0 < 61.5f && !(F11 >= 57.59423f && F0 < 37.5f)) return true;
      } else if (F0 < 70.5f) {
        return true;
      }
    } else if (F11 >= 63.86946f) {
      // Reached with F15 below 479 and F11 from 63.9 to 95.4. A stationary time under 6.4 s needs
      // extra support from F15 and F0, one up to 20.1 s fires as it is, and a longer one does not
      // fire here.
      if (F1 < 6414.0f) {
        if (F15 < 411.1172f && F0 >= 30.0f) return true;
      } else if (F1 < 20102.99f) {
        return true;
      }
    } else if (F0 < 63.5f) {
      // The rest of the middle aspect range, F11 from 36.4 to 63.9. F0 from 48 up to 63.5 fires
      // nothing, while from 63.5 on a stationary time under 10.2 s is enough.
      if (F0 >= 26.5f && F0 < 48.0f && F1 >= 6106.332f) return true;
    } else if (F1 < 10245.79f) {
      return true;
    }
  }

  // A recent edge-period episode while still moving.
  if (F10 > 0.1f && F0 > 30.0f && F1 < 3000.0f && F16 > 5.0f && F17 < 1500) {
    if (F11 < 73.33187f) {
      // Fires for F10 from 2.47 up or F11 below 34.4. The next line takes back a thin strip of
      // what this one leaves out: F10 = 1.5 with F11 = 45 fails here and fires there, F11 = 50
      // fires in neither.
      if (!(F10 < 2.470185f && F11 >= 34.37991f)) return true;
      if (F11 >= 43.22344f && F11 < 46.28901f && F10 >= 1.040956f) return true;
    } else if (F10 >= 0.3740195f && F10 < 1.659966f && F0 < 58.5f &&
               (F0 >= 50.0f || (F11 < 118.0461f && F10 >= 0.729896f))) {
      return true;
    }
  }

  // Still and low after an edge-period episode.
  if (F0 >= 15.0f && F1 > 3000.0f && F16 > 5.0f && F17 < 6000 && F11 < 90.0f) {
    // The double negation in the other branch reads as: fire when F16 lies outside 7.03 to 10.04,
    // or when F0 lies in 34.5 to 52.5. With F16 = 8, F0 = 40 fires and F0 = 20 does not.
    if (F10 < 2.470898f) {
      if (F11 < 33.44863f || (F11 >= 77.92998f && F11 < 80.43998f)) return true;
    } else if (!(F16 >= 7.02812f && F16 < 10.04033f && !(F0 >= 34.5f && F0 < 52.5f))) {
      return true;
    }
  }

  // Still and low with downward motion above.
  if (F0 > 10.0f && F11 < 300.0f && F1 > 2000.0f) {
    // This block asks for no edge-period episode, so F16 and F17 play no part and the cutoffs on
    // F0, F10 and F11 carry the decision.
    if (F11 >= 74.57431f) {
      if (F11 < 78.66287f && F10 >= 0.9559285f && F10 < 1.608259f && F0 < 40.5f) return true;
    } else if (F10 >= 2.056783f) {
      if (F0 < 15.5f || (F11 < 59.66102f && F0 < 37.5f && F1 < 6336.664f)) return true;
    } else if (F11 >= 32.76836f) {
      if (F12 >= 4.460295f) {
        if (F1 < 4969.62f && F0 >= 24.5f && F0 < 44.5f && F11 < 57.09175f) return true;
      } else if (F11 >= 65.73734f && F1 >= 4170.166f) {
        return true;
      }
    } else {
      // F10 is below 2.06 and F11 below 32.8 here: a box more than three times as wide as it is
      // high fires without a further test.
      return true;
    }
  }

  // Still for 4 to 20 s with the head height of a person lying.
  if (F16 > 1.0f && F17 < 15000 && F1 > 4000.0f && F1 < 20000.0f && F11 > 40.0f &&
      F11 < 150.0f && F5 > 25.0f) {
    // Splits at the same aspect as the first block. Below 80.44 with F0 from 7.5 up, F16 between
    // 8.31 and 10.88 blocks the verdict: F16 = 9 stays silent, F16 = 12 fires.
    if (F11 >= 80.43998f) {
      if (F0 < 22.5f) {
        if (F10 >= -0.180226f && F16 < 10.03583f && F0 >= 3.5f && F11 >= 112.4717f &&
            F11 < 112.9066f)
          return true;
      } else if (F11 < 111.6795f) {
        return true;
      }
    } else if (F0 >= 7.5f) {
      if (!(F16 >= 8.309318f && F16 < 10.87681f)) return true;
    } else if (F16 >= 9.374552f) {
      return true;
    }
  }

  // A recent rising step of the edge balance.
  if (F18 >= 25.0f && F19 <= 3000 && F16 >= 4.0f && F17 <= 3000 && F0 >= 15.0f && F21 >= 1.0f &&
      F1 >= 2000.0f) {
    // The exceptions are grouped by F11 at 87.96 and F18 at 57.27. In the second clause the higher
    // bound of 72.2 is the one that counts: with F11 = 70, F18 = 60 matches no clause and the tree
    // fires, while F18 = 80 matches the second and it does not.
    const bool unless =
        (F11 >= 87.9638f && (F10 < -0.28361f || F16 < 11.89561f)) ||
        (F11 < 87.9638f && F18 >= 57.26733f && F18 >= 72.20097f && F11 >= 58.48596f) ||
        (F11 < 87.9638f && F18 < 57.26733f && F10 >= 3.222474f && F11 >= 53.66726f) ||
        (F11 < 87.9638f && F18 < 57.26733f && F10 >= 1.156178f && F10 < 3.222474f &&
         (F16 >= 12.15739f ||
          (F0 < 65.5f && (F18 >= 50.95429f || F18 < 29.99522f || F10 < 2.371768f)))) ||
        (F11 < 87.9638f && F18 < 57.26733f && F10 < 1.156178f &&
         (F18 < 32.89878f || (F18 >= 39.14682f && (F11 >= 60.87996f || F18 < 50.52797f))));
    if (!unless) return true;
  }
  return false;
}

// Built like the first tree from alternatives that fall through, but it also needs F20, so Judge
// runs it only with a fitted scene model. Bounds such as F17 < 2001 on integer ms include the
// 2000th ms.
bool fallSceneTreeFires(const Features& v) {
  const float F0 = v.F0, F1 = v.F1, F10 = v.F10, F11 = v.F11, F16 = v.F16, F18 = v.F18,
              F20 = v.F20, F21 = v.F21;
  const int32_t F17 = v.F17, F19 = v.F19;

  // A person-sized box, near square, after a rising step.
  if (F0 >= 25.0f && F11 >= 80.0f && F11 <= 120.0f && F1 >= 2000.0f && F16 >= 6.0f && F17 < 2001 &&
      F10 > 0.0f && F10 < 0.5f && F18 > 0.0f && F19 < 5001 && F20 >= 30.0f) {
    // The aspect window of 80 to 120 is cut in three. Up to 88 needs F0 of 38.5 or more, from 95.9
    // needs F18 below 69.3, and between them an F0 under 91.5 still needs F16 of at least 10.4
    // while a larger F0 fires alone.
    if (F11 < 88.002f) {
      if (F0 >= 38.5f) return true;
    } else if (F11 >= 95.9393f) {
      if (F18 < 69.33633f) return true;
    } else if (F0 < 91.5f) {
      if (F16 >= 10.44693f) return true;
    } else {
      return true;
    }
  }

  // Still after a recent edge-period episode, clear of the frame bottom.
  if (F0 > 30.0f && F11 < 200.0f && F1 >= 3000.0f && F16 >= 6.0f && F17 < 3001 && F21 > 1.0f &&
      F20 > 30.0f) {
    // F17 is an integer turned into a float for the 729.5003 cut, so 729 falls below it and 730
    // above. The clauses leave gaps on purpose of the rule: F11 = 100, F17 = 500, F10 = 1 and F16
    // = 8.4 lies between 8.360053 and 8.455287, matches no exception, and fires.
    const bool unless =
        (F11 >= 87.9638f && F16 < 10.55397f &&
         ((F17 >= 729.5003f && F0 < 46.0f) ||
          (F17 < 729.5003f && F10 >= 1.502336f && F0 < 44.0f) ||
          (F17 < 729.5003f && F10 < 1.502336f && F16 < 8.360053f && (F0 >= 56.0f || F0 < 50.0f)) ||
          (F17 < 729.5003f && F10 < 1.502336f && F16 >= 8.455287f &&
           (F16 >= 10.43954f || F0 < 40.5f)))) ||
        (F11 < 87.9638f &&
         (F10 < 0.001992f || (F16 >= 13.23047f && F0 >= 57.5f) ||
          (F16 < 9.296312f && F11 >= 73.74897f && F16 < 7.430178f) ||
          (F16 < 9.296312f && F11 < 73.74897f && F0 < 40.5f && F10 < 1.667959f) ||
          (F16 >= 9.296312f && F16 < 10.56594f && F11 >= 67.65475f && F1 < 4391.09f) ||
          (F16 >= 9.296312f && F16 < 10.56594f && F11 < 67.65475f && F0 < 64.0f && F17 < 276)));
    if (!unless) return true;
  }
  return false;
}

// Has two alternatives. The first gates on a narrow object that barely changes place and then
// tries three independent subtrees, opened by F4, F0 and F3; a subtree that declines hands over to
// the next. The second compares F3 with F2 and lists its exceptions.
bool abnormalTreeFires(const Features& v) {
  const float F0 = v.F0, F1 = v.F1, F2 = v.F2, F3 = v.F3, F4 = v.F4, F5 = v.F5, F10 = v.F10,
              F11 = v.F11, F12 = v.F12, F16 = v.F16, F20 = v.F20, F21 = v.F21;
  const int32_t F17 = v.F17;

  // A person-sized box standing in place with a periodic edge balance.
  if (F20 > 50.0f && F20 < 200.0f && F2 < 0.05f && F12 >= 4.0f && F5 > 25.0f && F11 > 50.0f &&
      F11 < 200.0f && F21 >= 1.0f) {
    // F0 selects one of three ranges, below 3.5, up to 32.5 and above, and the demands shrink as
    // it grows: the lowest range needs thin bands of F4 and F2, the highest only F10 from -0.64
    // up.
    if (F4 >= 4.0f) {
      if (F0 < 3.5f && F10 >= -0.705325f) {
        if ((F4 < 6.747301f && F1 >= 5719.915f && F1 < 11674.93f && F20 < 76.5f) ||
            (F4 >= 6.747301f && F2 >= 0.014771f && F2 < 0.0176075f))
          return true;
      }
      if (F0 >= 3.5f && F0 < 32.5f && F10 >= -0.924249f) {
        if (F4 >= 11.1185f || (F2 >= 0.027041f && F11 < 177.7341f && F4 >= 5.891056f)) return true;
      }
      if (F0 >= 32.5f) {
        if (F10 >= -0.636695f) return true;
      }
    }
    if (F0 >= 10.0f) {
      if (F2 < 0.012272f) {
        if (F10 >= 0.06509f && F1 >= 987.9751f && F0 >= 20.5f && F0 < 56.5f && F11 >= 84.24919f)
          return true;
      } else if (F11 >= 117.3495f) {
        // With F10 at -0.298 or more, F2 picks the rule: below 0.020665 F0 must be under 18.5,
        // from there to 0.023266 it fires at once, and above that F4 must reach 6.79. F2 = 0.022
        // thus fires whatever F0 and F4 are.
        if (F10 < -0.298489f) {
          if (F2 < 0.014846f) return true;
        } else if ((F2 < 0.020665f && F0 < 18.5f) || (F2 >= 0.020665f && F2 < 0.023266f) ||
                   (F2 >= 0.023266f && F4 >= 6.793146f)) {
          return true;
        }
      } else if (F20 < 132.0f && !(F11 >= 91.20773f && F20 >= 78.5f)) {
        return true;
      }
    }
    // The third subtree again goes by F0, but from 32.5 up it accepts F10 down to -1.14, lower
    // than the first subtree does.
    if (F3 >= 0.1f) {
      if (F0 >= 32.5f) {
        if (F10 >= -1.14094f) return true;
      } else if (F0 >= 3.5f) {
        if (F10 < -0.855951f) {
          if (F20 < 75.5f && F1 >= 479.3091f && F0 >= 22.5f) return true;
        } else if (F2 < 0.008602f) {
          if (F11 < 62.75128f) return true;
        } else if (F4 >= 11.06526f) {
          return true;
        }
      } else if ((F2 < 0.0190775f && F11 < 71.95657f) || (F2 >= 0.0190775f && F2 < 0.019568f)) {
        return true;
      }
    }
  }

  // A drop of the normalised height after an edge-period episode.
  if (F16 >= 4.0f && F17 < 501 && F0 >= 15.0f && F20 >= 0.0f && F3 - F2 >= 0.15f &&
      F11 >= 80.0f && F11 <= 220.0f && F5 >= 18.0f && F10 >= -4.0f && F10 <= 2.0f &&
      F21 >= 1.0f) {
    // The exceptions form three groups: F3 below 0.347 with F10 under -0.203, the same F3 with a
    // higher F10, and a larger F3. With F3 = 0.4, F5 = 80 escapes the last group and fires, while
    // F5 = 50, F11 = 100 and F20 = 70 matches it through F20 >= 69.5 and does not.
    const bool unless =
        (F3 < 0.3469365f && F10 < -0.20337f &&
         (F20 >= 83.5f || (F5 < 44.5f && (F10 < -0.736037f || F5 < 33.5f)) ||
          (F5 >= 44.5f && F0 < 22.5f))) ||
        (F3 < 0.3469365f && F10 >= -0.20337f &&
         (F5 < 27.5f || (F0 < 26.5f && F11 < 114.5898f && F1 >= 1032.238f) ||
          (F0 < 26.5f && F11 >= 114.5898f && F20 < 118.0f && (F2 >= 0.0227805f || F20 < 85.5f)) ||
          (F0 < 16.5f && F11 >= 114.5898f && F20 >= 118.0f))) ||
        (F3 >= 0.3469365f && F5 < 77.5f && F11 >= 90.15335f &&
         (F11 >= 135.0384f || F5 < 28.5f || F20 >= 69.5f));
    if (!unless) return true;
  }
  return false;
}

// Runs one tree over a vector that passed the finiteness check.
template <typename Tree>
int runTree(const float* f, int* out, Tree tree, int verdict) {
  // A null argument returns before *out is written, so the caller's value stays as it was. After
  // this point *out holds 0 unless the tree fires, also when a feature is not finite.
  if (f == nullptr || out == nullptr) return ZU_RESULT_NULL;
  *out = 0;
  if (!allFinite(f)) return ZU_RESULT_BAD_ARG;
  if (tree(Features(f))) *out = verdict;
  return ZU_RESULT_OK;
}

// Returns null when a link on the way to the list is missing, which lets usable() prove with one
// test that data and commonData are there.
zuObjectList* objectsOf(const zuFallDetector* d) {
  return d->data != nullptr && d->data->commonData != nullptr ? d->data->commonData->objectList
                                                              : nullptr;
}

// Follows the pointers without testing them, so a caller must have passed usable() first.
uint32_t nowOf(const zuFallDetector* d) { return d->data->commonData->clock.nowMs; }

bool fittedModel(zuFallDetector* d) {
  zuSceneModel* model = nullptr;
  return zuCommonStorage_GetSceneModel(d->data, &model) == ZU_RESULT_OK && model != nullptr;
}

// Overlap of two boxes counted as (overlap width - 1) x (overlap height - 1); -1 when they do
// not intersect.
double boxArea(const ZuRect& r) { return static_cast<double>(r.width) * r.height; }

// Calls visit(other, overlap) for every other object of the list whose box intersects the box of
// the object.
template <typename Visit>
void forEachOverlap(zuFallDetector* d, const zuObject* object, Visit visit) {
  zuObjectList* list = objectsOf(d);
  int count = 0;
  if (list == nullptr || zuObjectList_GetCount(list, &count) != ZU_RESULT_OK) return;
  for (int i = 0; i < count; ++i) {
    zuObject* other = nullptr;
    if (zuObjectList_GetAt(list, i, &other) != ZU_RESULT_OK || other == nullptr) continue;
    // Compares ids as well as addresses, so that another record carrying the same id is not taken
    // for a neighbour of the object.
    if (other == object || other->id == object->id) continue;
    const int64_t overlap = zuFallOverlapArea(object->blob.box, other->blob.box);
    // An overlap of 0 is still visited and counts as touching in IsUncrowded; a negative one means
    // the boxes are apart.
    if (overlap >= 0) visit(*other, static_cast<double>(overlap));
  }
}

// Covers the list, data and commonData but not inputData, which usableFrame tests.
bool usable(const zuFallDetector* d, const zuObject* object, const zuFallObjectState* state) {
  return d != nullptr && object != nullptr && state != nullptr && objectsOf(d) != nullptr;
}

// The box height over the recent entries (those before the current one back to the first at least
// 0.1 s old) stays within 0.7 expected heights; an empty entry, or at most two entries, pass.
bool steadyHeight(const zuFallObjectState* s) {
  const int n = kZuFallRingSize;
  const int current = s->ringIndex;
  // With no valid current entry there is no history to judge, and the object gets the benefit of
  // the doubt.
  if (current < 0 || current >= n) return true;
  const uint32_t now = s->msRing[current];
  float lo = 0.0f, hi = 0.0f;
  int visited = 0;
  // Walks the ring backwards from the newest earlier entry; adding n before the modulo keeps the
  // index from going negative. The walk ends at the current entry at the latest.
  for (int i = (current + n - 1) % n; i != current; i = (i + n - 1) % n) {
    if (s->secondsRing[i] == 0.0f) return true;
    const float v = s->heightRing[i];
    if (!std::isfinite(v)) return false;
    lo = visited == 0 ? v : std::min(lo, v);
    hi = visited == 0 ? v : std::max(hi, v);
    ++visited;
    // Leaves the loop after the entry has been counted, so the first one at least 100 ms old is
    // part of the range. With frames 33 ms apart the entries at 33, 66, 99 and 132 ms are used;
    // heights from 1.0 to 1.8 among them span 0.8 and fail.
    if (zuEngineClock_Diff(s->msRing[i], now) >= 100) break;
  }
  return visited <= 2 || hi - lo <= 0.7f;
}

// trunc(100 (H - (y + h)) / H): the box bottom's margin above the frame bottom in percent.
int bottomMarginPercent(const ZuRect& box, int H) {
  // The margin is computed in 64 bits and clamped, so a box far outside the frame cannot wrap to
  // the opposite sign.
  const int64_t v = zuFallBottomMarginPercent(box, H);
  return static_cast<int>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
}

// trunc(100 y / H): the box top's distance below the frame top in percent.
int topMarginPercent(const ZuRect& box, int H) {
  // Needs H above 0, which usableFrame guarantees. For H = 480 a top at y = 14 gives 2 and one at
  // y = 15 gives 3, the first value that Judge lets through.
  return static_cast<int>(int64_t{100} * box.y / H);
}

// 100 h / max(1, w) in floats.
float aspectPercent(const ZuRect& box) {
  // A width below 1 counts as 1 to avoid a division by zero. A box of 60 x 180 gives 300, one of
  // 180 x 60 gives 33.3.
  return 100.0f * static_cast<float>(box.height) / static_cast<float>(std::max(1, box.width));
}

// A seen time of 0 stands for none recorded; without that test an object never occluded would
// count as recently occluded while the clock is still small.
bool recentlyOccluded(const zuObject* o, uint32_t now, uint32_t withinMs) {
  return o->occluded > 0 ||
         (o->occludedSeenTime != 0 && zuEngineClock_Diff(o->occludedSeenTime, now) <= withinMs);
}

// More than 0.05 w h pixels of the frame's edge mask inside the box (clipped to the frame).
bool edgeGate(zuFallDetector* d, const ZuRect& box, int W, int H) {
  if (box.width <= 0 || box.height <= 0) return false;
  ZuImage* mask = nullptr;
  // The mask is indexed with frame coordinates, so one of another size cannot be used. A missing
  // mask closes the gate instead of opening it.
  if (zuCommonStorage_GetEdgeMask(d->data, &mask, nullptr) != ZU_RESULT_OK || mask == nullptr ||
      mask->width != W || mask->height != H || mask->imageData == nullptr)
    return false;
  const int64_t x0 = std::max<int64_t>(0, box.x), y0 = std::max<int64_t>(0, box.y);
  const int64_t x1 = std::min<int64_t>(W, int64_t{box.x} + box.width);
  const int64_t y1 = std::min<int64_t>(H, int64_t{box.y} + box.height);
  int64_t edges = 0;
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(mask->imageData) +
                         static_cast<ptrdiff_t>(y) * mask->widthStep;
    for (int64_t x = x0; x < x1; ++x) edges += row[x] != 0;
  }
  // The share is taken of the whole box, not of its clipped part, so a box partly outside the
  // frame needs just as many edges. A box of 40 x 100 needs more than 200.
  return static_cast<double>(edges) > 0.05 * boxArea(box);
}

// Camera view 1 knows running only: an unoccluded object well inside the frame that has moved
// more than one expected size from its entry, fast enough, of a person's shape and size.
int classifyRunningOnly(zuFallDetector* d, zuObject* o, zuFallObjectState* s, int W, int H) {
  const uint32_t now = nowOf(d);
  if (recentlyOccluded(o, now, 1000)) return kZuFallClassNone;
  const ZuRect& m = o->measuredBlob.box;
  // The margin is 5 percent of each side, cut to whole pixels: in a 320 x 240 frame the box must
  // stay within x 16 to 304 and y 12 to 228. It is the measured box that is tested, while distance
  // and aspect use blob.box.
  const int64_t mx = static_cast<int64_t>(0.05 * W), my = static_cast<int64_t>(0.05 * H);
  if (m.x < mx || m.y < my || int64_t{m.x} + m.width > W - mx || int64_t{m.y} + m.height > H - my)
    return kZuFallClassNone;
  zuSceneModel* model = nullptr;
  if (zuCommonStorage_GetSceneModel(d->data, &model) != ZU_RESULT_OK || model == nullptr)
    return kZuFallClassNone;  // no size percent: no running
  float distance = 0.0f, speed = 0.0f;
  if (zuSceneModel_GetNormalizedDistance(model, &o->entryBlob.box, &o->blob.box, &distance) !=
      ZU_RESULT_OK)
    return kZuFallClassNone;
  // Speed is asked for only after enough travel. Otherwise it stays 0, and the comparison below
  // fails for a positive threshold such as the default 1.9.
  if (distance > 1.0f && zuSceneModel_GetNormalizedSpeed(model, o, &speed) != ZU_RESULT_OK)
    return kZuFallClassNone;
  float f[kZuFallFeatureCount] = {};
  if (zuFallDetector_SizePercent(d, o, s, f) != ZU_RESULT_OK) return kZuFallClassNone;
  const float aspect = aspectPercent(o->blob.box);
  const float threshold = d->data->inputData->fallDetectorRunningSpeedThr;
  if (!std::isfinite(speed) || !std::isfinite(f[kZuFallFSizePercent])) return kZuFallClassNone;
  // The lower aspect bound is 30 here, against 100 in Judge's running test, so wider boxes can
  // still count as running in this view.
  return aspect >= 30.0f && aspect <= 300.0f && speed >= threshold &&
                 f[kZuFallFSizePercent] >= 50.0f
             ? kZuFallClassRunning
             : kZuFallClassNone;
}

bool usableFrame(const zuFallDetector* d, int* W, int* H) {
  const zuCommonData* c = d->data->commonData;
  *W = c->internalWidth;
  *H = c->internalHeight;
  // Judge and Classify may divide by H and read inputData only after this holds. The two sizes are
  // written even when the result is false.
  return *W > 0 && *H > 0 && d->data->inputData != nullptr;
}

}  // namespace

// Judge calls this before IsUncrowded, so that contacts of the current frame already count there.
// The share is taken of the object's own box, so a small object in front of a large one can be a
// contact for itself but not for the other.
void zuFallDetector_UpdateContacts(zuFallDetector* detector, const zuObject* object,
                                   zuFallObjectState* state) {
  if (!usable(detector, object, state)) return;
  const uint32_t now = nowOf(detector);
  const double least = 0.2 * boxArea(object->blob.box);
  forEachOverlap(detector, object, [&](const zuObject& other, double overlap) {
    if (overlap < least) return;
    int slot = -1;
    // Takes the first slot that holds this id or is empty, so a neighbour seen again refreshes its
    // time instead of using up a second slot.
    for (int k = 0; k < 3 && slot < 0; ++k)
      if (state->contactIds[k] == other.id || state->contactIds[k] == 0) slot = k;
    if (slot < 0) {
      slot = state->contactTimes[1] > state->contactTimes[0] ? 1 : 0;
      if (state->contactTimes[2] > state->contactTimes[slot]) slot = 2;
    }
    state->contactIds[slot] = other.id;
    state->contactTimes[slot] = now;
  });
}

// Collects reasons for trouble from cheap to costly, stores the time of a troubled frame, and
// answers from that time, so one bad frame keeps the object out for the whole hold period.
int zuFallDetector_IsUncrowded(zuFallDetector* detector, const zuObject* object,
                               zuFallObjectState* state) {
  if (!usable(detector, object, state)) return 0;
  const uint32_t now = nowOf(detector);
  const double wh = boxArea(object->blob.box);

  int touching = 0, points = 0;
  bool dwarfed = false;
  forEachOverlap(detector, object, [&](const zuObject& other, double overlap) {
    ++touching;
    // A neighbour covering half of the box scores two points, since it also passes the quarter
    // test below; one covering a quarter scores one. Covers of 60 and 30 percent add up to 3 and
    // mean trouble, while a single neighbour cannot get there alone.
    if (overlap >= 0.5 * wh) ++points;
    if (overlap >= 0.25 * wh) {
      ++points;
      // Compares pixel counts, not boxes: 100 pixels beside a neighbour of 2500 is under 5 percent
      // (125), so the object may be just a fragment.
      if (object->blob.pixelCount < 0.05 * other.blob.pixelCount) dwarfed = true;
    }
  });
  bool troubled = touching > 4 || points >= 3 || dwarfed;

  // The height history is consulted only with a fitted scene model, since the heights it compares
  // are in units of the expected height.
  if (!troubled && fittedModel(detector) && !steadyHeight(state)) troubled = true;

  if (!troubled) {
    bool freeSlot = false;
    // One slot that is empty or older than 3 s is enough to pass; three different neighbours
    // within 3 s are a crowd.
    for (int k = 0; k < 3; ++k)
      if (state->contactIds[k] == 0 || zuEngineClock_Diff(state->contactTimes[k], now) > 3000)
        freeSlot = true;
    troubled = !freeSlot;
  }

  if (troubled) state->crowdTime = now;
  // With the 15000 ms set by Init the hold is 7500 ms. A negative setting becomes 0 before the
  // cast, which would otherwise turn it into a huge unsigned time.
  const uint32_t hold = static_cast<uint32_t>(std::max(0, detector->downMotionFadeMs / 2));
  return state->crowdTime == 0 || zuEngineClock_Diff(state->crowdTime, now) > hold ? 1 : 0;
}

int zuFallDetector_TreeFall(const float* f, int* out) {
  return runTree(f, out, fallTreeFires, kZuFallClassFall);
}

// Gives the same verdict value as TreeFall, so a caller cannot tell from *out which of the two
// trees fired.
int zuFallDetector_TreeFallScene(const float* f, int* out) {
  return runTree(f, out, fallSceneTreeFires, kZuFallClassFall);
}

int zuFallDetector_TreeAbnormal(const float* f, int* out) {
  return runTree(f, out, abnormalTreeFires, kZuFallClassAbnormal);
}

zuEngineResult zuFallDetector_MeasureFeatures(zuFallDetector* detector, zuObject* object,
                                              zuFallObjectState* state, float* f) {
  if (!usable(detector, object, state) || f == nullptr) return ZU_RESULT_NULL;
  int W = 0, H = 0;
  if (!usableFrame(detector, &W, &H)) return ZU_RESULT_NULL;
  // Clears the slots first, so one that no step writes reads as 0 rather than as leftover data.
  std::fill(f, f + kZuFallFeatureCount, 0.0f);
  zuEngineResult r = zuFallDetector_FallMotionCover(detector, object, state, f);
  if (r != ZU_RESULT_OK) return r;
  float still = 0.0f;
  r = zuObject_GetStationaryDuration(detector->data, object, &still);
  if (r != ZU_RESULT_OK) return r;
  f[kZuFallFStationary] = still;
  // The || chain stops at the first failing step and keeps its code in r, so later steps do not
  // run. After a failure f is only partly filled and must not be judged.
  if ((r = zuFallDetector_HeightHistory(detector, object, state, f)) != ZU_RESULT_OK ||
      (r = zuFallDetector_Speed(detector, object, state, f)) != ZU_RESULT_OK ||
      (r = zuFallDetector_HeadShape(detector, object, state, f)) != ZU_RESULT_OK)
    return r;
  if ((r = zuFallDetector_EdgeBalance(detector, object, state, f)) != ZU_RESULT_OK ||
      (r = zuFallDetector_EdgePeriod(detector, object, state, f)) != ZU_RESULT_OK ||
      (r = zuFallDetector_EdgeStep(detector, object, state, f)) != ZU_RESULT_OK ||
      (r = zuFallDetector_MotionSplit(detector, object, state, f)) != ZU_RESULT_OK)
    return r;
  zuFallDetector_BandAreaChange(detector, object, state);  // keeps its maximum with the box
  if ((r = zuFallDetector_SizePercent(detector, object, state, f)) != ZU_RESULT_OK) return r;
  f[kZuFallFAspect] = aspectPercent(object->blob.box);
  f[kZuFallFBottomMargin] = static_cast<float>(bottomMarginPercent(object->blob.box, H));
  return allFinite(f) ? ZU_RESULT_OK : ZU_RESULT_BAD_ARG;
}

// Expects a vector from MeasureFeatures for the same frame. Besides returning the class it changes
// the record: features, contacts, crowd time, the bottom latch and the circle veto time.
int zuFallDetector_Judge(zuFallDetector* detector, zuObject* object, zuFallObjectState* state,
                         const float* f) {
  if (!usable(detector, object, state) || f == nullptr) return kZuFallClassNone;
  int W = 0, H = 0;
  if (!usableFrame(detector, &W, &H) || !allFinite(f)) return kZuFallClassNone;
  const uint32_t now = nowOf(detector);
  // Copied before the gates, so the record holds the features of frames that are then rejected
  // too. The length comes from the record, and f must hold at least that many floats.
  std::memcpy(state->features, f, sizeof state->features);
  zuFallDetector_UpdateContacts(detector, object, state);

  // Gates.
  if (!zuFallDetector_IsUncrowded(detector, object, state)) return kZuFallClassNone;
  if (!edgeGate(detector, object->blob.box, W, H)) return kZuFallClassNone;
  if (!zuFallDetector_OrientationGate(detector, object)) return kZuFallClassNone;

  // Running.
  const bool fitted = fittedModel(detector);
  const float F1 = f[kZuFallFStationary], F11 = f[kZuFallFAspect];
  const float threshold = detector->data->inputData->fallDetectorRunningSpeedThr;
  // Computed before the occlusion and edge rules because those return it as it stands: they hold
  // back the trees but not a running verdict. Without a fitted model it is 0.
  const int running = fitted && F11 >= 100.0f && F11 <= 300.0f && f[kZuFallFSpeed] >= threshold &&
                              f[kZuFallFSizePercent] >= 50.0f
                          ? kZuFallClassRunning
                          : kZuFallClassNone;
  if (recentlyOccluded(object, now, 3000)) return running;

  // Frame edges: the bottom band unless long still and low, the top band, and an object not yet
  // seen clear of the bottom band.
  const ZuRect& box = object->blob.box;
  int bottom = bottomMarginPercent(box, H);
  // With H = 480 a box ending 20 rows above the bottom has a margin of 4 percent and stops here,
  // unless it has been still for more than 5 s and is wider than high.
  if (bottom < 5 && !(F1 > 5000.0f && F11 < 80.0f)) return running;
  if (topMarginPercent(box, H) < 3) return running;
  // A latch: one frame with a margin above 5 percent sets it and Judge does not clear it. Until
  // then even the still and low exception above ends here.
  if (state->awayFromBottom == 0) {
    if (bottom <= 5) return running;
    state->awayFromBottom = 1;
  }

  // Trees; a verdict replaces the running result.
  int out = 0;
  // The first tree to fire wins, so the fall-like verdict takes precedence over the abnormal one.
  // The status codes need no test, since f passed the finiteness check and out starts at 0.
  zuFallDetector_TreeFall(f, &out);
  if (out == 0 && fitted) zuFallDetector_TreeFallScene(f, &out);
  if (out == 0 && fitted && bottom > 5) zuFallDetector_TreeAbnormal(f, &out);
  if (out == 0) return running;

  // Vetoes.
  if (zuFallDetector_ObjectBelowVeto(detector, object)) out = 0;
  bottom = bottomMarginPercent(box, H);
  // Only an object let through by the still and low exception gets here with so small a margin.
  if (bottom < 5) {
    if (zuFallDetector_HeadCircleVeto(detector, object)) {
      state->circleVetoTime = now;
      out = 0;
    }
    // One circle hit suppresses the verdict for the next second, even in frames where the circle
    // is not found again. The tests run on after out is already 0, so the time keeps being
    // refreshed.
    if (zuEngineClock_Diff(state->circleVetoTime, now) < 1000) out = 0;
    if (zuFallDetector_SilhouetteGridVeto(detector, object)) out = 0;
  }
  return out;
}

int zuFallDetector_Classify(zuFallDetector* detector, zuObject* object, zuFallObjectState* state) {
  if (!usable(detector, object, state)) return kZuFallClassNone;
  int W = 0, H = 0;
  if (!usableFrame(detector, &W, &H)) return kZuFallClassNone;
  // View 1 leaves before the feature steps, so in that view neither the contact table nor the
  // stored features are updated from here.
  if (detector->data->inputData->cameraView == 1)
    return classifyRunningOnly(detector, object, state, W, H);
  float f[kZuFallFeatureCount];
  if (zuFallDetector_MeasureFeatures(detector, object, state, f) != ZU_RESULT_OK)
    return kZuFallClassNone;
  return zuFallDetector_Judge(detector, object, state, f);
}
