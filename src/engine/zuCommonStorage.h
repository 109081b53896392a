// zuCommonStorage: the per-instance cache of images derived from the current frame (module
// slot 15). Every analysis module takes its frame, luminance, gradients, background copies,
// motion history and masks from here instead of computing them itself.
//
// Frame start builds the frame's base image (the colour frame, or the BGR frame for the packed
// BGR formats) and the luminance; every other image is computed on its first request within
// the frame and the same image is returned for the rest of the frame. Most images have a valid
// flag beside them (0: not computed in this frame); the flags are cleared at frame start (the
// background group only when the foreground manager reports a background change). Images are
// internal images (zuImageAlloc) at the internal size held in the common data, 8-bit with one
// channel unless stated, created on first request and kept until clear. A caller never frees an
// image handed out here and may keep the pointer for the rest of the frame only.
//
// The storage owns the scene model and the tracking-network holder, which it creates at every
// video format and releases at clear. Only the engine thread calls it; jobs it runs on the
// worker team write disjoint row bands and never call a getter.
#ifndef ZU_ENGINE_ZUCOMMONSTORAGE_H
#define ZU_ENGINE_ZUCOMMONSTORAGE_H

#include <cstdint>

#include <opencv2/core/core_c.h>

#include "CommonClasses/zuRect.h"
#include "zuAllData.h"
#include "zuEngineResult.h"
#include "zuImage.h"

struct zuEngine;
struct zuSceneModel;
struct zuTrackerCNN;

enum { kZuHistoryLength = 10, kZuDebugImageCount = 4, kZuDumpPrefixSize = 256 };

struct zuHistoryEntry {
  uint32_t timeMs;
  ZuImage* gray;
  ZuImage* inputGray;
};

// The integer form of one size value's change-mask bound (motion history with the scene model).
struct zuSizeStep {
  uint8_t known;
  uint8_t exact;
  int32_t base;
  int32_t from;
};

struct zuCommonStorageExt {
  int32_t motionRect[4];  // x, y, width, height
  int32_t motionRectValid;
  uint32_t* cellCounts;
  int32_t* cellColumnWidths;
  int32_t* cellRowHeights;
  int32_t cellCountSize;
  int32_t cellCountPerSide;
  int32_t cellImageSize;
  int32_t cellImagePerSide;
  int32_t cellMaskValid;
  int32_t cellImageValid;
  ZuImage* cellMask;
  ZuImage* cellImage;
  int32_t cellImageDuration;  // -1 when none is cached
  uint32_t lastMotionUpdateMs;
  uint32_t motionRemainderMs;
  ZuImage* bgEdgeMask;
  int32_t bgEdgeMaskValid;
  ZuImage* edgeMask;
  int32_t edgeMaskValid;
  ZuImage* differenceMask;
  int32_t differenceMaskValid;
  ZuImage* rawCellMap;
  ZuImage* cellMap;
  int32_t textureCellSize;
  int32_t textureCellsPerSide;
  ZuImage* borderedCellMap;
  int32_t* textureColumnWidths;
  int32_t* textureRowHeights;
  int32_t textureGridValid;
  int32_t changedCellCount;
  ZuImage* regionMask;
  int32_t regionMaskValid;
  ZuImage* regionWork;
  ZuImage* regionCellMask;
  int32_t regionCellMaskValid;
  int32_t* regionCellSums;
  ZuImage* halfObjectMask;
  int32_t halfObjectMaskValid;
  ZuImage* objectFootprint;
  int32_t objectFootprintValid;
  float correlationHistogram[40];
  float frameOrientationHistogram[10];
  float bgOrientationHistogram[10];
  int32_t correlationSamples;
  float correlationThreshold;
  ZuImage* frameOrientationCache;
  ZuImage* bgOrientationCache;
  ZuImage* movingObjectBoxMask;
  int32_t backgroundMean;  // -1 when not computed in this frame
  zuSceneModel* sceneModel;
  ZuImage* objectHistory;
  uint32_t lastObjectHistoryDecayMs;
  ZuImage* scratchMask;
  ZuImage* debugImages[kZuDebugImageCount];
  ZuImage* auxMask;
  char rawDumpPrefix[kZuDumpPrefixSize];
  char processedDumpPrefix[kZuDumpPrefixSize];
  ZuImage* inputGray;
  int32_t inputGrayValid;
  ZuImage* inputBgr;
  int32_t inputBgrValid;
  ZuImage* inputColor;
  int32_t inputColorValid;
  ZuImage* equalizedPlane;
  ZuImage* equalizedBgr;
  float equalizerState[256];
  int64_t noiseAccumulator;  // noise of the motion history, 64 bits so busy large frames fit
  int32_t motionTried;       // the motion-history update ran (or was refused) in this frame
  int32_t regionMaskDuration;  // the arguments the region mask was built for
  int32_t regionMaskFlag;
  ZuImage* stationaryRegionMask;  // 255 on blobs that stood still (region activity check)
  ZuImage* stationaryTime;        // 16U seconds each pixel stood still under a blob
  uint32_t lastRegionCheckMs;
  int32_t objectHistoryDecayKept;  // lastObjectHistoryDecayMs holds a time
  // With stabilisation on, frame start leaves the history push and the motion update to the
  // pre-processor, which runs them on the shifted frame (zuCommonStorage_FinishFrameStart).
  int32_t historyDeferred;
  ZuImage* stationaryObjectImage;  // 255 on moving objects with long cell still times
  // The size values' bounds of the motion update, kept while the noise term q / 40 they were
  // found for stays (sizeStepsFor; sizeStepsSet says the table holds one).
  int64_t sizeStepsFor;
  int32_t sizeStepsSet;
  zuSizeStep sizeSteps[256];
};

struct zuCommonStorage {
  zuEngine* engine;
  zuCommonStorageExt* ext;
  zuTrackerCNN* trackerNet;
  ZuImage* gray;
  int32_t grayValid;
  // The foreground pre-steps' images, kept across frames (made zeroed on first request): the
  // brightening detector's block means, their running average and the change countdowns (W/4 x
  // H/4), and the object-size estimation's block means, running average and change mask.
  ZuImage* quarter[3];
  ZuImage* reduced[3];
  int32_t brighteningPrevPercent;  // changed area of the previous frame, percent
  int32_t brighteningCountdown;    // frames left of the brightening countdown (60 when started)
  ZuImage* smoothedGray;
  int32_t smoothedGrayValid;
  ZuImage* smoothedColor;
  int32_t smoothedColorValid;
  ZuImage* inputColorWork;
  ZuImage* color;
  int32_t colorValid;
  ZuImage* colorPlanes[3];
  int32_t colorPlanesValid;
  ZuImage* prevColorPlanes[3];
  int32_t prevColorPlanesValid;
  ZuImage* bgr;
  int32_t bgrValid;
  ZuImage* gradX16;
  int32_t gradX16Valid;
  ZuImage* gradY16;
  int32_t gradY16Valid;
  ZuImage* bgGradX16;
  int32_t bgGradX16Valid;
  ZuImage* bgGradY16;
  int32_t bgGradY16Valid;
  ZuImage* gradX8;
  int32_t gradX8Valid;
  ZuImage* gradY8;
  int32_t gradY8Valid;
  ZuImage* bgGradX8;
  int32_t bgGradX8Valid;
  ZuImage* bgGradY8;
  int32_t bgGradY8Valid;
  ZuImage* smoothedBgGray;
  int32_t smoothedBgGrayValid;
  ZuImage* bgGray;
  int32_t bgGrayValid;
  ZuImage* bgBgr;
  int32_t bgBgrValid;
  ZuImage* background;  // the foreground manager's image, not owned
  int32_t backgroundValid;
  ZuImage* changeRecency;  // 16U
  ZuImage* recentMotionMask;
  ZuImage* stableMotionMask;
  ZuImage* smoothedMotionEnergy;
  ZuImage* motionEnergy;
  ZuImage* meanDifference;  // 16U, 8.8 fixed point
  ZuImage* activityLevel;
  ZuImage* frameDifference;
  ZuImage* noiseAccumulator;  // 32S
  int32_t motionUpdated;
  int32_t recentMotionAge;
  int32_t updateCount;
  ZuImage* changeMask;
  CvMemStorage* memStorage;  // renewed at every frame start
  zuHistoryEntry history[kZuHistoryLength];  // newest first
  int32_t historyCount;
};

// --- life cycle -------------------------------------------------------------------------------
zuEngineResult zuCommonStorage_Create(zuCommonStorage** storage);
zuEngineResult zuCommonStorage_Clear(zuCommonStorage* storage);
zuEngineResult zuCommonStorage_Release(zuCommonStorage** storage);
zuEngineResult zuCommonStorage_SetVideoFormat(zuCommonStorage* storage, zuEngine* engine);
zuEngineResult zuCommonStorage_ResetState(zuCommonStorage* storage);
zuEngineResult zuCommonStorage_FrameStart(zuCommonStorage* storage);
// The history push and the motion update that frame start left for after the stabilisation
// shift (the pre-processor's step calls it; frame end and the motion getters too, should it not
// have run). Nothing when none is pending. 1; -2 for null data.
zuEngineResult zuCommonStorage_FinishFrameStart(zuAllData* data);
zuEngineResult zuCommonStorage_FrameEnd(zuAllData* data);

// --- small accessors --------------------------------------------------------------------------
zuEngineResult zuCommonStorage_GetFrameTime(zuAllData* data, uint32_t* seconds);
zuEngineResult zuCommonStorage_GetSceneModel(zuAllData* data, zuSceneModel** model);
zuEngineResult zuCommonStorage_GetSceneModelFor(zuAllData* data, int featureBit,
                                                zuSceneModel** model);
int zuCommonStorage_IsSceneModelReady(zuAllData* data);
zuEngineResult zuCommonStorage_GetScratchMask(zuAllData* data, ZuImage** image);
// The stationary-object image of the object state mask (8-bit, internal size, created zeroed on
// first request): 255 on the pixels of objects that moved again after their motion cells had
// stood still for 3 s; rewritten by every state-mask build. 1; -2; -4.
zuEngineResult zuCommonStorage_GetStationaryObjectImage(zuAllData* data, ZuImage** image);

// --- properties -------------------------------------------------------------------------------
zuEngineResult zuCommonStorage_GetIgnoreMask(zuAllData* data, iImage* image);
zuEngineResult zuCommonStorage_SetIgnoreMask(zuAllData* data, const iImage* image);
zuEngineResult zuCommonStorage_GetAuxMask(zuAllData* data, iImage* image);
zuEngineResult zuCommonStorage_SetAuxMask(zuAllData* data, const iImage* image);
zuEngineResult zuCommonStorage_SetIgnoreMaskPath(zuAllData* data, const char* path);
zuEngineResult zuCommonStorage_SetDebugImage(zuAllData* data, int slot, const ZuImage* image);
zuEngineResult zuCommonStorage_GetDebugImageById(zuAllData* data, int id, iImage* image);
int zuCommonStorage_GetDebugImageCount(zuAllData* data);

// --- frame images -----------------------------------------------------------------------------
zuEngineResult zuCommonStorage_GetColorImage(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetBgrImage(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetGrayImage(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetSmoothedGrayImage(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetSmoothedColorImage(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetColorPlanes(zuAllData* data, ZuImage** p1, ZuImage** p2,
                                              ZuImage** p3);
zuEngineResult zuCommonStorage_GetPreviousColorPlanes(zuAllData* data, ZuImage** p1,
                                                      ZuImage** p2, ZuImage** p3);
zuEngineResult zuCommonStorage_GetQuarterImage1(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetQuarterImage2(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetQuarterImage3(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetReducedImage1(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetReducedImage2(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetReducedImage3(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetInputGrayImage(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetInputColorImage(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetInputBgrImage(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetBackgroundImage(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetBackgroundGrayImage(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetSmoothedBackgroundGrayImage(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetBackgroundBgrImage(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetBackgroundMean(zuAllData* data, int* mean);
zuEngineResult zuCommonStorage_ShiftFrame(zuAllData* data, int dx, int dy);
// Banded 3x3 Gaussian (equal to cvSmooth type 2, size 3 of the whole image) of an 8-bit one- or
// three-channel image into an image of the same kind and size (src == dst allowed).
zuEngineResult zuCommonStorage_SmoothImage(zuAllData* data, const ZuImage* src, ZuImage* dst);
zuEngineResult zuCommonStorage_SmoothBanded(zuWorkerTeam* team, const ZuImage* src, ZuImage* dst);
int zuCommonStorage_SmoothBand(void* job, int index, int count);
int zuCommonStorage_ExtractChannelBand(void* job, int index, int count);

// --- gradients --------------------------------------------------------------------------------
zuEngineResult zuCommonStorage_GetGradientX16(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetGradientY16(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetGradientX8(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetGradientY8(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetBackgroundGradientX16(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetBackgroundGradientY16(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetBackgroundGradientX8(zuAllData* data, ZuImage** image);
zuEngineResult zuCommonStorage_GetBackgroundGradientY8(zuAllData* data, ZuImage** image);

// --- history ring and motion history -----------------------------------------------------------
// The ring keeps the last ten luminance images (newest first) at least 56 ms of engine time
// apart; the motion history is updated at most once per frame from the luminance and the previous
// frame's luminance (frame start does it from the second processed frame on, else the first
// motion getter of the frame). A counter c of the change-recency image means the pixel changed
// (65535 - c) x 10 ms ago.

// Pushes the current luminance (and the input-resolution one when property 10026 is set). 1 (also
// when the newest entry is younger than 56 ms); the luminance getters' errors.
zuEngineResult zuCommonStorage_PushHistory(zuAllData* data);
// Moves the ring one place down and copies the images into the new first entry, reusing the
// dropped entry's images. 1; -2 null storage or luminance; -4 out of memory.
zuEngineResult zuCommonStorage_HistoryInsert(zuCommonStorage* storage, uint32_t timeMs,
                                             const ZuImage* gray, const ZuImage* inputGray);
// The newest entry at least minAgeMs old (the oldest when none is): which 0 the internal
// luminance, 1 the input-resolution one (may be null); null with fewer than two entries. 1; -2.
zuEngineResult zuCommonStorage_GetHistoryImage(zuAllData* data, int which, uint32_t minAgeMs,
                                               ZuImage** image, uint32_t* age);
// The per-frame update. 1; -2 no luminance; -3 no previous frame yet (before the first frame
// end); -4 out of memory.
zuEngineResult zuCommonStorage_UpdateMotionHistory(zuAllData* data);
// The 16-bit change-recency counters, updated first when needed. 1; -2; -4.
zuEngineResult zuCommonStorage_GetMotionHistoryImage(zuAllData* data, ZuImage** image);
// Zeroes the counters (when they exist) and the update count. 1; -2 null data.
zuEngineResult zuCommonStorage_ResetMotionHistory(zuAllData* data);
// 255 where a pixel changed within age x 10 ms (cleaned by a 3x3 opening at the 320x240 and
// 240x180 presets, else smoothed and thresholded at 100); before the first frame end the zero
// mask. reached (optional): 1 when the update count is at least age. -1 for an age outside
// 1..65535.
zuEngineResult zuCommonStorage_GetRecentMotionMask(zuAllData* data, int age, ZuImage** image,
                                                   int* reached);
// The same for the default motion age (property 220).
zuEngineResult zuCommonStorage_GetDefaultMotionMask(zuAllData* data, ZuImage** image,
                                                    int* reached);
// A pointer to the frame's motion rectangle {x, y, width, height}: the grown box of the motion
// contours larger than 2 % of the frame in both directions, else the whole frame.
zuEngineResult zuCommonStorage_GetMotionBoundingRect(zuAllData* data, const int32_t** rect);
// k x k counts (k = 100 / motion cell size) of recently changed pixels per cell. -1 for a cell
// size outside 1..100; -4 when a table cannot be made.
zuEngineResult zuCommonStorage_CountMotionCells(zuAllData* data, const uint32_t** counts);
// The 2k x 2k motion-cell mask (1 in the 2x2 block of every cell above its fill, dilated once).
// -1 for a cell size outside 1..100; -4.
zuEngineResult zuCommonStorage_GetMotionCellMask(zuAllData* data, ZuImage** image);
// active = 1 when the cell mask is set under internal pixel (x, y). -1 for a pixel outside.
zuEngineResult zuCommonStorage_IsMotionCellActive(zuAllData* data, int x, int y, int* active);
// The 2k x 2k cell image for a duration (cached per frame for one duration). -1 for a cell size
// outside 1..100.
zuEngineResult zuCommonStorage_GetMotionCellImage(zuAllData* data, ZuImage** image,
                                                  int durationMs);
// Region mask (internal size, once per set of arguments until the foreground manager's learn step
// clears it): the motion-cell image for I_PROP_OBJ_DOUBT_MSEC scaled to the frame as 0/1, with the
// tracked objects' motion states painted over it (zuObject_BuildStateMask with the duration, the
// object stationary time of property 225 in ms and the flag). out may be null. -1 for a negative
// duration.
zuEngineResult zuCommonStorage_GetMotionRegionMask(zuAllData* data, ZuImage** image,
                                                   int durationMs, int flag);
// Region cell mask over the texture grid's k x k cells (the grid must have been built in this
// format, else 0): the region mask for I_PROP_BG_LEARN_STAT_OBJS_SPEED seconds summed per cell
// (weight h = 2 min(W/k, H/k) for the values 1, 2, 3 and 6, else 1; with
// I_PROP_BG_LEARN_STATIONARY_OBJS on the values 1, 4 and 5 do not count); 255 where a cell's sum
// reaches h.
zuEngineResult zuCommonStorage_GetRegionCellMask(zuAllData* data, ZuImage** image);
// The tracker's stationary-region check, once per frame with period p seconds (at least 1): the
// stationary-region mask is cleared; when more than p seconds passed since the last check, every
// blob of the frame's blob array (label i + 1 in the blob label image for blob i) with almost no
// recent motion over its box (the recent-motion mask for 100 p) raises the stationary time of its
// pixels by p (up to 2 S, S = I_PROP_BG_LEARN_STAT_OBJS_SPEED), and a blob whose pixels have
// mostly (more than 7 in 10) stood still longer than S is set to 255 in the mask; finally the
// stationary time of every background pixel falls by 2 p. 1; -1 for p < 1; -2 null data or no
// foreground mask; -4 out of memory.
zuEngineResult zuCommonStorage_CheckRegionActivity(zuAllData* data, int periodSeconds);
// The stationary-region mask of the last check (null before the first). 1; -2.
zuEngineResult zuCommonStorage_GetStationaryRegionMask(zuAllData* data, ZuImage** image);
// Splits width and height into n near-equal parts (the shortfall of the truncated parts goes one
// unit at a time to the smallest part, the highest index on ties). 1; -2 null tables; -1 n < 1.
zuEngineResult zuSplitLength(int width, int height, int n, int32_t* widths, int32_t* heights);
// 100 / n, or 0 for n = 0. 1; -2 null out.
zuEngineResult zuPercentToCells(int n, int* out);
// Clears, in row-major order and in place, every set pixel whose clipped (2r + 1)^2 window holds
// at most n + 1 set pixels. 1; 0 for a null or non-8-bit image.
int zuRemoveSparsePixels(ZuImage* mask, int radius, int n);
// dst = 128 + (a >> 1) - (b >> 1) over the common size. 1; 0 for a null image.
int zuHalfDifference(const ZuImage* a, const ZuImage* b, ZuImage* dst);

// --- edge masks and texture grid ---------------------------------------------------------------
// Edge mask: 255 where 2 (|gx| + |gy|) > 99 of the frame's 8-bit gradients, once per frame; with
// a rectangle (inside the internal frame, else -1) only the rectangle is evaluated, the rest is 0
// and the mask is not kept as this frame's.
zuEngineResult zuCommonStorage_GetEdgeMask(zuAllData* data, ZuImage** image, const ZuRect* rect);
// The same over the background gradients by the background-gradient source (property 206: 0 the
// storage's, 1 or 2 the block model's). -6 for another source.
zuEngineResult zuCommonStorage_GetBackgroundEdgeMask(zuAllData* data, ZuImage** image);
// 255 where |gx - bgx| + |gy - bgy| exceeds the gradient difference threshold, smoothed and
// thresholded at the mask threshold. -6 for an unsupported background source.
zuEngineResult zuCommonStorage_GetGradientDifferenceMask(zuAllData* data, ZuImage** image);
// The gradient difference threshold at a pixel: lower toward the corners for camera view 1 with
// field of view 2, else base.
int zuTextureThresholdAt(int W, int H, int x, int y, int base, int cameraView, int fieldOfView);
// Band job of the texture cell counts (cell rows split evenly, the remainder to the last member).
int zuCommonStorage_TextureCellBand(void* job, int index, int count);
// Counts per texture-grid cell (k x k, 8-bit, saturating) the pixels whose gradient difference to
// the background exceeds the threshold, skipping the ignore mask when it is enabled. -2 null
// image; -6 an extractor other than 0 and 10 or a background source other than 0, 1, 2; -1 a cell
// image that does not match the grid.
zuEngineResult zuCommonStorage_CountTextureCells(zuAllData* data, ZuImage* cellImage);
// The texture difference mask (once per frame; it shares its image and flag with the gradient
// difference mask): 255 where the gradients differ by more than the gradient threshold and the
// 21 x 21 orientation histograms of frame and background correlate no better than the learned
// correlation threshold (kept across frames, reset at every video format), smoothed and
// thresholded at the mask threshold; the grown boxes of moving confirmed objects are 255 throughout
// (zuCommonStorage_DrawMovingObjectBoxes). -1 for a cell size outside 1..100; -6 for an
// unsupported background source; -4 out of memory.
zuEngineResult zuCommonStorage_GetTextureDifferenceMask(zuAllData* data, ZuImage** image);
// The texture grid's cell map (k x k, once per frame): changed cells, dilated and filled by the
// bounding boxes of their regions. On any failure the result is returned and *out is null. -2 null
// out; -1 a cell size outside 1..100; -4 out of memory; -6 an unsupported extractor or source.
// Texture mode 0 counts gradient differences per cell; any other mode counts the texture
// difference mask's pixels per cell.
zuEngineResult zuCommonStorage_UpdateTextureGrid(zuAllData* data, ZuImage** out);
// The raw cell map (changed cells before dilation) after the update; null on failure.
zuEngineResult zuCommonStorage_GetTextureChangeMask(zuAllData* data, ZuImage** out);
// The changed-cell count after the update.
zuEngineResult zuCommonStorage_GetTextureChangedCellCount(zuAllData* data, int* count);

// --- object images ----------------------------------------------------------------------------
// Each takes the objects of the common data's object list and their pixels in the object label
// image (id + 1 per pixel) inside the box grown by one pixel on every side, clipped to the frame.
// Without an object list or label image only the decay steps run.
//
// Object footprint (once per frame until the foreground manager's learn step; kept across
// frames): per pixel bits 0..5 an age (63 newly covered), bit 6 covered in the previous frame,
// bit 7 covered in this frame. Every pixel first ages by one (ages 0 and 1 stay) and bit 7 moves
// to bit 6; then every pixel of an object whose flags word is exactly confirmed marks itself and
// the pixel ahead of it by the object's velocity times the frame step (twice that for an object
// that is not merged, was created and last merged at least 500 ms ago), clamped into the frame:
// a marked pixel covered in the previous frame keeps its age and gains bits 7 and 6, any other
// becomes 191. 1; -2; -4.
zuEngineResult zuCommonStorage_GetObjectFootprintImage(zuAllData* data, ZuImage** image);
// Half object mask (W/2 x H/2, once per frame, kept across frames): every non-zero pixel falls by
// one; then every second pixel (both directions) of the grown box of an object whose flags word
// is exactly confirmed that carries the object's label sets its half pixel (clipped to the half
// image) to 255. 1; -2; -4.
zuEngineResult zuCommonStorage_GetHalfObjectMask(zuAllData* data, ZuImage** image);
// Object history (internal size, created zeroed on first request, kept across frames; updated at
// frame end). 1; -2; -4.
zuEngineResult zuCommonStorage_GetObjectHistoryImage(zuAllData* data, ZuImage** image);
// The frame-end step of the object history: every pixel loses one grey level per 11 ms of engine
// time since the last decay (the rest carries over; the first update only starts the decay
// clock and zeroes the image); then the pixels of every object last seen after it was last lost
// are set to 255. 1; -2; -4.
zuEngineResult zuCommonStorage_UpdateObjectHistory(zuAllData* data);
// The moving-object boxes of the texture difference mask into an 8-bit internal-size mask: every
// confirmed object (flags bit 0x10) whose first and last path points lie more than 50 pixels apart
// gets its box grown by a tenth of max(W / k, width) and of max(H / k, height) (k cells per side)
// drawn filled with 255, clipped to the frame. 1 (also without an object list); -2; -1 for
// k < 1 or a mask of another geometry.
zuEngineResult zuCommonStorage_DrawMovingObjectBoxes(zuAllData* data, ZuImage* mask, int k);

// Texture routines. Orientation histogram of the gradients over the inclusive window (clipped):
// every pixel with |2 gx| + |2 gy| > 100 adds 1 to its orientation bin (of bins over 0..pi), the
// bin taken from the 8-bit cache where it is non-zero, else computed and stored. 1; 0 for bad
// arguments (histogram zeroed when given).
int zuOrientationHistogram(const ZuImage* gx, const ZuImage* gy, int x0, int y0, int x1, int y1,
                           int bins, float* histogram, ZuImage* cache);
// Pearson correlation of two n-bin histograms in one single-precision pass; 0 when either
// standard deviation is not above FLT_MIN. 1; 0 for null arguments.
int zuHistogramCorrelation(const float* a, const float* b, int n, float* out);
// The split of a correlation histogram (bin 0 left out) with the smallest within-class variance;
// out = (upper mean - upper standard deviation) / bins. 1; 0 for bad arguments.
int zuCorrelationThreshold(const float* histogram, int bins, int samples, float* out);
// The closest pair of points of two point contours: the contour with the smaller box is walked as
// the outer one (A on a tie); an outer point on the far side of A's box centre (seen from B's) is
// skipped with the next two points; the exact closest pair of the examined points is returned,
// pointA from the outer contour, pointB from the inner one. squaredDistance (optional) is
// 2147483647 and the points are not written when no pair was examined. 1; 0 for a contour that
// is not a point sequence.
int zuContoursClosestPoints(const CvSeq* a, const CvSeq* b, CvPoint* pointA, CvPoint* pointB,
                            int* squaredDistance);
// The same search looking only at pairs whose squared distance is below limit: the same pair
// when the closest examined pair lies below limit, else none (squaredDistance 2147483647). Cells
// of the inner contour's box hold its points, so only the cells near each outer point are read.
int zuContoursClosestPointsWithin(const CvSeq* a, const CvSeq* b, int64_t limit, CvPoint* pointA,
                                  CvPoint* pointB, int* squaredDistance);

#endif  // ZU_ENGINE_ZUCOMMONSTORAGE_H
