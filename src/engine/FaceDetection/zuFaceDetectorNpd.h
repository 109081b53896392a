// zuFaceDetectorNpd, the NPD detector: a soft cascade of boosted decision trees over normalized
// pixel difference features, scanning a square base window (20 x 20 for the built-in models)
// over a pyramid of down-scaled copies of an 8-bit grey image. A detection is a square with a
// score; the detections come out in scan order, ungrouped, and the caller groups them. The
// detector knows nothing of faces: the attached model (zuNpdModel) decides what it finds.
//
// The built-in models (face models 1 and 2 of the face detector, the activity detector's model)
// are descriptors filled at library load (zuFaceDetectorNpd_models.cpp). The face detector
// module embeds one detector; the activity detector uses the same functions.
#ifndef ZU_ENGINE_FACEDETECTION_ZUFACEDETECTORNPD_H
#define ZU_ENGINE_FACEDETECTION_ZUFACEDETECTORNPD_H

#include <cstdint>
#include <vector>

#include "zuEngineResult.h"

// The descriptor of one model: counts, then the model arrays. Pixel indices count the base
// window column by column (index = column x base + row).
struct zuNpdModel {
  int32_t scaleCount;  // entries of windowSizes (30 for the built-in models)
  int32_t treeCount;   // trees, each one stage of the soft cascade
  int32_t nodeCount;   // split nodes of all trees
  int32_t leafCount;   // leaves of all trees
  const int32_t* windowSizes;     // [scaleCount]; [0] the base side, [1] / [0] the scale step
  const int32_t* treeRoots;       // [treeCount] root node of each tree
  const double* stageThresholds;  // [treeCount] threshold of the running score after each tree
  const int32_t* firstPoints;     // [nodeCount] pixel index of each node's first point
  const int32_t* secondPoints;    // [nodeCount] pixel index of the second point
  const uint8_t* cutPoints;       // [2 x nodeCount]: every lower cut point, then every upper one
  const int32_t* leftChildren;    // [nodeCount] child node; a negative c is leaf ~c
  const int32_t* rightChildren;   // [nodeCount] the same
  const double* leafValues;       // [leafCount] fits added to the score
  const uint8_t* npdTable;        // [256 x 256] quantized NPD values; the scan does not read it
};

// The built-in models (zuFaceDetectorNpd_models.cpp).
extern const zuNpdModel kZuNpdFaceModel1;
extern const zuNpdModel kZuNpdFaceModel2;
extern const zuNpdModel kZuNpdActivityModel;

// A detection: a size x size square at (x, y), pixels of the input image.
struct zuNpdDetection {
  int32_t x;
  int32_t y;
  int32_t size;
  double score;
};

// The detector. Plain data: it may live inside a zeroed module record; Init makes it ready and
// Release frees its tables (memory pool).
struct zuFaceDetectorNpd {
  int32_t stale;             // set when the model changes; Prepare rebuilds the tables
  const zuNpdModel* model;   // null: nothing is detected
  int32_t rowStep;           // row step the offset table was built for
  int32_t minSize;           // sizes of the last preparation
  int32_t maxSize;
  int32_t* offsets;          // base x base: row x rowStep + column for each pixel index
  int32_t* leafValues;       // (int)(value x 1000000 + 0.5) per leaf
  int32_t* thresholds;       // the same conversion per stage threshold
  const int32_t* firstPoints;
  const int32_t* secondPoints;
  const uint8_t* npdRows[256];  // row addresses of the model's NPD table (null without one)
};

// No model, stale flag set, all tables empty. 1; -2 for null.
zuEngineResult zuFaceDetectorNpd_Init(zuFaceDetectorNpd* detector);
// Frees the tables and detaches the model (as after Init). 1; -2 for null.
zuEngineResult zuFaceDetectorNpd_Release(zuFaceDetectorNpd* detector);
// Attaches a model (null detaches) and sets the stale flag. 1; -2 for a null detector.
zuEngineResult zuFaceDetectorNpd_SetModel(zuFaceDetectorNpd* detector, const zuNpdModel* model);
// Builds the offset table for the row step and the integer leaf values and thresholds, unless
// the row step is the prepared one and the model has not changed. Nothing without a model.
// 1; -2 null; -1 a row step below 1; -4 out of memory (the tables are left empty, stale set).
zuEngineResult zuFaceDetectorNpd_Prepare(zuFaceDetectorNpd* detector, int rowStep, int minSize,
                                         int maxSize);

// The node test of node `node` for the grey values p1 (first point) and p2 (second point):
// 1 to the left child, 0 to the right one.
int zuFaceDetectorNpd_GoesLeft(const zuNpdModel* model, int node, int p1, int p2);
// The integer score of the window whose top-left pixel is `window` (rows rowStep apart, the
// prepared row step), over the first treeLimit trees (1 .. tree count): 1 and *score (running
// score minus the last tree's threshold, in millionths) when the window passes every tree used,
// 0 when a tree rejects it. The detector must be prepared.
int zuFaceDetectorNpd_ScoreWindow(const zuFaceDetectorNpd* detector, const uint8_t* window,
                                  int treeLimit, int64_t* score);

// The scan of an 8-bit grey image (width x height, rows rowStep bytes apart): without a model
// nothing happens and *out keeps its content; otherwise *out is emptied first and gets the
// detections in scan order (scale, row, column). Square sides run from max(minSize, base) to
// min(maxSize, smaller image side); treeLimit below 1 or above the tree count means every tree;
// the position step is floor(base x 0.1 x stepFactor), or floor(base x 0.05 x stepFactor) at the
// scales above 2 (stepRule 0) or from the third scale on (stepRule non-zero), and at least 1.
// A model without trees finds nothing. An image that does not fit its row step finds nothing.
void zuFaceDetectorNpd_Detect(zuFaceDetectorNpd* detector, const uint8_t* pixels, int width,
                              int height, int rowStep, std::vector<zuNpdDetection>* out,
                              int minSize, int maxSize, int treeLimit, double stepFactor,
                              int stepRule);

#endif  // ZU_ENGINE_FACEDETECTION_ZUFACEDETECTORNPD_H
