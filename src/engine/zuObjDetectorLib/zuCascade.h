// zuCascade: one LBP stump cascade of the object detector library (zuObjDetector.h): the constant
// descriptor a cascade is loaded from, the loaded cascade with its feature evaluator, and the
// evaluation of one window under a work budget that can stop inside the window and continue there
// later. The cascade format is OpenCV's boosted cascade with multi-block LBP features: every weak
// classifier is a stump on one feature, its 256-bit subset of LBP codes chooses one of two leaves,
// and a stage fails when the sum of its leaves is below the stage threshold.
//
// The handle of zuObjDetector owns eight cascades; the arrays of a loaded cascade and its integral
// image come from the engine's memory pool. A cascade belongs to one caller thread.
#ifndef ZU_ENGINE_ZUOBJDETECTORLIB_ZUCASCADE_H
#define ZU_ENGINE_ZUOBJDETECTORLIB_ZUCASCADE_H

#include <cstdint>

struct zuObjCascadeStage {
  int32_t firstWeak;  // index of the stage's first weak classifier
  int32_t weakCount;  // its number of weak classifiers
  float threshold;    // the stage fails when its sum is below this
};

struct zuObjCascadeNode {
  int32_t featureIndex;
  float threshold;  // not used by stumps
  int32_t left;     // not used by stumps
  int32_t right;    // not used by stumps
};

// One cell of the 3 x 3 block grid of a feature, window pixels.
struct zuObjCascadeFeature {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

static_assert(sizeof(zuObjCascadeStage) == 12, "stage records are 12 bytes");
static_assert(sizeof(zuObjCascadeNode) == 16, "node records are 16 bytes");
static_assert(sizeof(zuObjCascadeFeature) == 16, "feature records are 16 bytes");

// Constant description of a cascade (the built-in ones are in zuCascade_tables.cpp).
struct zuObjCascadeDesc {
  int32_t stumpBased;   // 1
  int32_t stageType;    // 0: boosted
  int32_t featureType;  // 1: LBP
  int32_t categories;   // 256 LBP codes
  int32_t windowWidth;
  int32_t windowHeight;
  const zuObjCascadeStage* stages;
  int32_t stageCount;
  const int32_t* weakNodeCounts;  // nodes of each weak classifier (1 for stumps)
  int32_t weakCount;
  const zuObjCascadeNode* nodes;
  int32_t nodeCount;
  const float* leaves;  // two per weak classifier: in the subset, not in the subset
  int32_t leafCount;
  const uint32_t* subsets;  // eight words (256 bits) per weak classifier
  int32_t subsetCount;
  const zuObjCascadeFeature* features;
  int32_t featureCount;
  float scaleFactor;  // of the scale pyramid, above 1
};

// The eight built-in cascades, types 0 to 7.
enum { kZuObjCascadeTypes = 8 };
extern const zuObjCascadeDesc kZuObjCascades[kZuObjCascadeTypes];

// A feature at the current scale: its cell rectangle and the 16 corners of its 3 x 3 grid as
// offsets into the integral image, row-major (corner k = row k / 4, column k % 4).
struct zuObjCascadeEvalFeature {
  zuObjCascadeFeature rect;
  int32_t corner[16];
};

struct zuObjCascadeEvaluator {
  int32_t windowWidth;
  int32_t windowHeight;
  zuObjCascadeEvalFeature* features;
  int32_t featureCount;
  int32_t* integral;        // (width + 1) x (height + 1) sums of the current scaled image
  int32_t integralWidth;    // width + 1
  int32_t integralHeight;   // height + 1
  int32_t integralCapacity; // elements allocated
  int32_t offset;           // current window in the integral image
};

struct zuObjCascade {
  int32_t stumpBased;
  int32_t stageType;
  int32_t featureType;
  int32_t categories;
  int32_t windowWidth;
  int32_t windowHeight;
  zuObjCascadeStage* stages;
  int32_t stageCount;
  int32_t* weakNodeCounts;
  int32_t weakCount;
  zuObjCascadeNode* nodes;
  int32_t nodeCount;
  float* leaves;
  int32_t leafCount;
  uint32_t* subsets;
  int32_t subsetCount;
  zuObjCascadeEvaluator evaluator;
  float scaleFactor;
};

// Where an interrupted window evaluation continues; all zero when no window is open.
struct zuObjCascadeResume {
  int32_t stage;
  int32_t weak;  // index of the next weak classifier (into the cascade's arrays)
  double sum;    // partial sum of the stage
  int32_t node;
  int32_t leaf;
};

// Loads a descriptor into a cleared cascade: copies the arrays into memory from the pool and builds
// the evaluator's features. Refuses (1, the cascade left empty) a stage type other than 0, a
// feature type other than 1, a cascade that is not stump-based, 256 categories missing, a window
// below 1 x 1, a scale factor not above 1, counts that do not fit each other (one node and two
// leaves and eight subset words per weak classifier), a stage or a node pointing outside its array,
// a feature cell grid outside the window, or a pool without memory. 0 when loaded.
int zuCascade_Load(zuObjCascade* cascade, const zuObjCascadeDesc* desc);
// Frees everything the cascade holds and clears it; a null cascade does nothing.
void zuCascade_Free(zuObjCascade* cascade);

// Integral image of an 8-bit grey image (width x height, row step) and the features' corners at
// its size; the integral image grows when needed. 0; 1 for bad arguments or no memory.
int zuCascade_SetImage(zuObjCascade* cascade, const uint8_t* pixels, int width, int height,
                       int rowStep);

// Evaluates the window at (x, y) of the current image, from the resume point: 1 when every stage
// passes, minus the index of the failing stage (0 for stage 0), -1 when the window does not fit
// (x >= 0, y >= 0, x + window width < integral width, y + window height < integral height). Each
// weak classifier costs one unit of *budget; when *budget is below 1 before one, the place inside
// the window is kept in *resume, *suspended is set and the result is -1. Otherwise the resume point
// is cleared.
int zuCascade_EvaluateWindow(zuObjCascade* cascade, int x, int y, int32_t* budget,
                             zuObjCascadeResume* resume, int32_t* suspended);

// The LBP code (0..255) of feature index at the current window.
int zuCascade_LbpCode(const zuObjCascade* cascade, int featureIndex);

#endif  // ZU_ENGINE_ZUOBJDETECTORLIB_ZUCASCADE_H
