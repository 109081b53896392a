// zuFallDetector, the image-based fall detector behind the fall manager's default method, and the
// owner of the per-object fall records the box-shape method uses too. Once per processed frame it
// keeps frame-level cell maps over an N x N grid (N = 100 / motionCellSize): the motion centroid
// of every cell from the 16-bit change-recency image with its direction class, a memory of
// downward motion (fading to zero in 15 s, cancelled by upward or sideways motion within about
// 2 s, forgotten far from every object), its copy with the lower body of every object blanked,
// and a memory of recent falls (fading in 10 s). Then every confirmed, confident, genuine object
// gets its fall record and its posture judgement of the frame: the features and the classifier
// (zuFallClassifier.h) give a class, the pose machine (zuFallPose.h) moves the object's pose.
//
// The fall manager creates, initialises, resets and releases the detector. Results: 1; -2 not
// usable (not initialised, or the object list or label image missing); -1 a bad cell size; -4 out
// of memory.
#ifndef ZU_ENGINE_FALLDETECTION_ZUFALLDETECTOR_H
#define ZU_ENGINE_FALLDETECTION_ZUFALLDETECTOR_H

#include <cstdint>

#include "CommonClasses/zuDynArray.h"
#include "CommonClasses/zuRect.h"
#include "zuEngineResult.h"
#include "zuImage.h"

struct zuAllData;
struct zuInputData;

// Objects less confident than this are not judged and raise no posture events.
constexpr float kZuFallMinConfidence = 0.7f;

enum {
  kZuFallRingSize = 300,      // entries of a fall record's time rings
  kZuFallShortRingSize = 60,  // entries of its short rings
  kZuFallFeatureCount = 23
};

// Direction classes of a motion cell.
enum {
  kZuFallCellUp = 127,
  kZuFallCellDown = -128,
  kZuFallCellSideways = 1
};

// One object's fall record in the detector's id list (a new record is zero but for bottomLatch).
struct zuFallObjectState {
  int32_t id, seen;  // id-list header
  // Box-shape method counters: upright frames while not upright, flat and shrunken frames while
  // upright, engine ms spent in a fall without an upright box, widest box seen.
  int32_t uprightFrames, lowFrames, fallFrames, maxWidth;
  uint32_t stillSince, movingSince;  // engine ms, 0 none
  float fallLikeSecs, notFallLikeSecs, abnormalSecs, notAbnormalSecs, runningSecs,
      runningPoseSecs;
  uint32_t fallTime;  // engine ms of the latest fall
  float edgeBalance, edgeBalanceRef, edgeBalanceAtAbnormal;
  float refAspect, refDiagSq;
  int32_t refCentreX, refCentreY;
  float depthRing[kZuFallRingSize];
  float bottomRing[kZuFallRingSize];
  float topRing[kZuFallRingSize];
  float centreXRing[kZuFallRingSize];
  float heightRing[kZuFallRingSize];
  float secondsRing[kZuFallRingSize];  // 0 = empty entry
  uint32_t msRing[kZuFallRingSize];
  ZuRect boxRing[kZuFallRingSize];
  float edgeBalanceRing[kZuFallRingSize];
  float heightPeriodRing[kZuFallShortRingSize];
  float edgePeriodRing[kZuFallShortRingSize];
  int32_t ringIndex, shortRingIndex;
  int32_t bottomLatch;  // starts at 1
  int32_t maxBandArea;
  float features[kZuFallFeatureCount];
  // Feature state: the lower-half motion peak, the edge-periodicity and rising-step episodes.
  int32_t motionSplitLatch;
  uint32_t motionSplitTime;
  float motionSplitPeak;
  float edgePeriodPeak;
  uint32_t edgePeriodTime;
  float prevEdgePeriodicity;
  float edgeStepPeak;
  uint32_t edgeStepTime;
  float prevEdgeStep;
  // Classifier state: seen clear of the frame bottom once, the last head-circle veto, the last
  // troubled frame (0 never) and the three latest contacts (id 0 = free slot).
  int32_t awayFromBottom;
  uint32_t circleVetoTime;
  uint32_t crowdTime;
  uint32_t contactTimes[3];
  int32_t contactIds[3];
};

// What a new fall record holds.
extern const zuFallObjectState kZuFallNewRecord;

// The box of one object for the box-shape test of the frame, after the split-person pre-pass.
struct zuFallShapeEntry {
  ZuRect box;
  int32_t joined;  // 1 when the object was joined into another and sits out this frame's test
};

struct zuFallDetector {
  zuAllData* data;           // bound by init, cleared by reset
  zuDynArray* objectStates;  // zuFallObjectState records
  ZuImage* downMotionMap;        // 8U N x N
  ZuImage* downMotionMaskedMap;  // 8U N x N
  int32_t* accumulator;          // W x H scratch
  int32_t accumulatorSize;       // entries of accumulator
  int32_t mapGridSize, mapCellCount;
  int32_t* mapColumnWidths;  // N + 1 entries each
  int32_t* mapRowHeights;
  uint32_t downMotionDecayTime;  // 0 = not started
  int32_t downMotionFadeMs;      // 15000
  int32_t stationaryMs;          // 2000
  float aspectBounds[4];         // 0.8, 1.3, 1.0, 1.5
  ZuImage* cellX;       // 16U current centroid column per cell
  ZuImage* cellY;       // 16U current centroid row
  ZuImage* cellStartX;  // 16U starting centroid column
  ZuImage* cellStartY;  // 16U starting centroid row
  ZuImage* cellClass;   // 8S direction class
  int32_t cellGridSize, cellCount;
  int32_t* cellColumnWidths;  // N + 1 entries each
  int32_t* cellRowHeights;
  ZuImage* fallCellMap;  // 8U x 3 N x N, channel 0 used
  int32_t fallMapCellCount, fallMapGridSize;
  float fallMapCellWidth, fallMapCellHeight;
  int32_t fallMapFadeMs;      // 10000
  uint32_t fallMapDecayTime;  // engine ms
  zuFallShapeEntry* shapes;   // one per object of the frame, for the box-shape method
  int32_t shapeCapacity;
  float* stepKernel;      // the rising-step template, built by init from the frame rate
  int32_t stepKernelSize;  // its samples: lead + rise + tail
  int32_t usable;  // 1 after a successful init
};

// The zeroed record and its id list. -2 null address; -4 out of memory.
zuEngineResult zuFallDetector_Create(zuFallDetector** detector);
// Frees everything and nulls *detector; null is fine. 1.
zuEngineResult zuFallDetector_Release(zuFallDetector** detector);
// Minimum duration 5 s, border allowed 1, abnormal and running off, running threshold 1.9.
zuEngineResult zuFallDetector_SetDefaults(zuInputData* settings);
// Reset, bind, allocate the scratch for the internal size and set the constants. -4.
zuEngineResult zuFallDetector_Init(zuFallDetector* detector, zuAllData* data);
// Unbinds, drops every fall record and releases every map and buffer. 1; -2 null.
zuEngineResult zuFallDetector_Reset(zuFallDetector* detector);
// The frame step of the feature method (nothing in the first processed frame). 1; -2; -1; -4.
zuEngineResult zuFallDetector_Process(zuFallDetector* detector);

// The cell motion images and the down-motion memory from a 16-bit change-recency image of the
// internal size at engine time now. -1 bad cell size or image; -2 null; -4.
zuEngineResult zuFallDetector_UpdateCellMotion(zuFallDetector* detector, const ZuImage* history,
                                               uint32_t now);
// Clears down-motion cells far from every object of the list. 1; -2.
zuEngineResult zuFallDetector_ForgetFarCells(zuFallDetector* detector);
// The masked copy of the down-motion memory. 1; -1 maps of different sizes; -2.
zuEngineResult zuFallDetector_BuildMaskedMap(zuFallDetector* detector);
// The recent-fall memory at engine time now, from the object label image and the poses. -2; -4.
zuEngineResult zuFallDetector_UpdateFallCellMap(zuFallDetector* detector, uint32_t now);

// Region statistic of channel ch of an 8-bit map of cells laid over a W x H frame, over the frame
// rectangle rect: the pixels of non-zero cells inside it (area), their value sum and the largest
// value. A rectangle outside the frame is clipped; one of no rows or columns gives zeroes. 1; -2
// null; -1 a map that is not 8-bit, a channel it lacks or a frame size below 1.
zuEngineResult zuFallDetector_MapRegionStats(const ZuImage* map, int ch, int W, int H,
                                             const ZuRect* rect, int64_t* area, int64_t* sum,
                                             int* max);

// The box-shape method for one frame (nothing unless the method setting is 0). 1; -2 not
// initialised or no object list.
zuEngineResult zuFallDetector_ProcessBoxShape(zuFallDetector* detector);
// Its pre-pass: fills the frame's shape entries, joining two confirmed genuine objects whose
// union box has the upright shape of one person when they do not both have it alone. Only the
// detector's entries change. 1; -2; -4.
zuEngineResult zuFallDetector_MergeSplitPersons(zuFallDetector* detector);

// 100 h / max(1, w) with integer division, saturating.
int zuFallDetector_AspectRatio(const ZuRect& box);

#endif  // ZU_ENGINE_FALLDETECTION_ZUFALLDETECTOR_H
