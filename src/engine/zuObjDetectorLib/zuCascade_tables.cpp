// The eight built-in LBP object cascades, types 0 to 7.
//
// NOT SHIPPED: the trained stages, weak classifiers, nodes, leaves, subsets and features of these
// cascades are model data that this source tree does not hold. Each table below keeps the form of
// its cascade (format, base window, scale factor) with empty arrays, so a cascade loads but has no
// stages: a job on it ends failed (status 3) and detects nothing. The trained sizes are, per type:
//   type  window   stages  weak classifiers  features
//   0     24 x 55  15      1079              1021
//   1     32 x 38  30      2784              2047
//   2     32 x 40  25       893               836
//   3     32 x 28  30      2395              2003
//   4     48 x 20  25       924               801
//   5     24 x 29  30      2243              1677
//   6     24 x 64   5       224               224
//   7     24 x 64  17       760               740
#include "zuObjDetectorLib/zuCascade.h"

namespace {

constexpr zuObjCascadeDesc emptyCascade(int32_t windowWidth, int32_t windowHeight) {
  return zuObjCascadeDesc{1,       0, 1, 256,     windowWidth, windowHeight, nullptr, 0, nullptr,
                          0,       nullptr, 0,    nullptr,     0,            nullptr, 0, nullptr,
                          0,       1.1f};
}

}  // namespace

const zuObjCascadeDesc kZuObjCascades[kZuObjCascadeTypes] = {
    emptyCascade(24, 55), emptyCascade(32, 38), emptyCascade(32, 40), emptyCascade(32, 28),
    emptyCascade(48, 20), emptyCascade(24, 29), emptyCascade(24, 64), emptyCascade(24, 64),
};
