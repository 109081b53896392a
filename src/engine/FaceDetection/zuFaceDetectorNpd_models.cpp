// The built-in NPD models: face model 1 and face model 2 of the face detector and the activity
// detector's model. Their trees are not shipped: each descriptor below is an empty model of the
// full form (the 30-entry window-size table, no trees, no nodes, no leaves, no NPD table), and an
// empty model detects nothing. The face detector finds faces with its LBP cascade (detector 0).
#include "FaceDetection/zuFaceDetectorNpd.h"

namespace {

// Window sides: 20 x 1.2^k rounded, k = 0 .. 29.
const int32_t kWindowSizes[30] = {20,  24,  29,  35,  41,  50,   60,   72,   86,   103,
                                  124, 149, 178, 214, 257, 308,  370,  444,  532,  639,
                                  767, 920, 1104, 1325, 1590, 1908, 2290, 2747, 3297, 3956};

// An empty model: the window sizes and nothing else.
constexpr zuNpdModel emptyModel() {
  return zuNpdModel{30,      0,       0,       0,       kWindowSizes, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr, nullptr,      nullptr, nullptr};
}

}  // namespace

// Face model 1 (2311 = 1): 61 trees, 929 split nodes, 994 leaves when shipped; empty here.
const zuNpdModel kZuNpdFaceModel1 = emptyModel();
// Face model 2 (2311 = 2): 136 trees, 1866 split nodes, 2002 leaves when shipped; empty here.
const zuNpdModel kZuNpdFaceModel2 = emptyModel();
// The activity model: 1598 trees, 15263 split nodes, 16861 leaves when shipped; empty here.
const zuNpdModel kZuNpdActivityModel = emptyModel();
