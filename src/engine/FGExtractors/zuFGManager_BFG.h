// zuFGManager_BFG: the block background model, the engine's default foreground extractor. It
// learns a per-pixel model of the empty scene during an initial learning period, keeps adapting
// it in timed learning phases afterwards and marks every pixel its model does not explain as
// foreground. It restarts learning on request, after camera tampering or a light change, and
// periodically when a relearn period is set.
//
// The model comes in three kinds (setting 206): 0 a per-pixel colour (or grey) envelope, 1 the
// envelope plus running gradient means, 2 (the default) eight weighted colour entries per pixel
// plus the gradient means. This header holds the record, the common control flow (this unit,
// zuFGManager_BFG_Learner and zuFGManager_BFG_Extractor) and the kind-2 kernels, which live in
// zuFGManager_BFG_SparseHist. The foreground manager owns the instance and calls it.
//
// Images are of the internal size and 8-bit unless stated; the colour frame is the per-frame
// storage's YCrCb image. Results: 1 success; -2 a null model or one without binding; -3 missing
// model images; -4 an allocation that failed.
#ifndef ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_BFG_H
#define ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_BFG_H

#include <cstdint>

#include "zuAllData.h"
#include "zuEngineResult.h"
#include "zuImage.h"

// The texture foreground extractor (zuFGManager_TextureFg), run at the end of the kind-2
// extraction.
struct zuFGManager_TextureFg;

// Continuous-learning states.
enum { kZuBFGContNotStarted = 0, kZuBFGContLearning = 1, kZuBFGContWaiting = 2 };

// Block sums of the global-change check: per colour channel five snapshots (oldest first) of
// the 4 x 4 block sums.
enum { kZuBFGSumChannels = 3, kZuBFGSumSnapshots = 5, kZuBFGSumBlocks = 16 };

struct zuFGManager_BFG {
  ZuImage* lowColour;   // 8U x3 lower colour envelope (kinds 0 and 1)
  ZuImage* highColour;  // 8U x3 upper colour envelope
  ZuImage* lowGray;     // 8U grey envelope (kinds 0 and 1, grey format)
  ZuImage* highGray;
  ZuImage* background;  // 8U x3 background image, built on demand
  int32_t backgroundValid;  // 1 while background matches the model
  ZuImage* gradMeanX;   // 8S running means of the frame gradients (kinds 1 and 2)
  ZuImage* gradMeanY;
  ZuImage* learnCount;       // 8U per-pixel learning counters 0..127, 0 = not yet learned
  ZuImage* learnCountSaved;  // copy of learnCount at the last completed learning
  ZuImage* candidateMask;    // 8U work image of the kind-1 colour extractor
  ZuImage* difference;       // 8U per-pixel difference values (kinds 1 and 2)
  ZuImage* histograms;       // colour-entry image of kind 2: 8U, 32 bytes per pixel
  int32_t grayScene;         // cached grey-scene test of kind 2
  uint32_t learnStartMs;     // engine time the current initial learning began (0 not learning)
  int32_t learned;           // 1 once the initial learning completed or a background was given
  uint32_t learnedMs;        // engine time of the last completion (start of the relearn period)
  int32_t learnFrames;       // frames learned since the last restart
  int32_t contState;         // continuous-learning state (kZuBFGCont...)
  uint32_t contStateMs;      // engine time of the last state change
  int32_t contUpdates;       // update steps in the current learning phase
  int32_t coverage;          // percent of pixels counted as learned in the last learning step
  int32_t backgroundChanged; // 1 in a frame in which the background was (re)learned or replaced
  zuAllData* allData;        // binding; null until set-video-format
  uint32_t blockSums[kZuBFGSumChannels][kZuBFGSumSnapshots][kZuBFGSumBlocks];
  int32_t emptySceneSeen;    // the settings 202, 206 and 203 the buffers were made for
  int32_t modelKind;
  int32_t contLearningSeen;
  ZuImage* changeAge;        // 8U change-age cell map of kind 2 (one cell per texture cell)
  uint32_t changeAgeMs;      // engine time up to which changeAge is updated
  zuFGManager_TextureFg* texture;  // texture foreground extractor instance
  ZuImage* repairMask;       // 8U work image of the frame-difference repair
  // Engine time 0 is a real time: these flags say whether learnStartMs and changeAgeMs are set.
  int32_t learnStartSet;
  int32_t changeAgeSet;
  int32_t rejectedInARow;    // learning completions rejected in a row (at most 5 relearns)
  // Work rows of the mask post-step: two 8U rows of the mask and one 16U row of column sums.
  ZuImage* postRows;
  ZuImage* postSums;
};

// ---- record, settings and control (zuFGManager_BFG) ----

zuEngineResult zuFGManager_BFG_Create(zuFGManager_BFG** slot);
zuEngineResult zuFGManager_BFG_Release(zuFGManager_BFG** slot);
// Releases every image and the texture instance and zeroes the whole record, binding included.
zuEngineResult zuFGManager_BFG_Clear(zuFGManager_BFG* model);
// The block model's defaults in the settings block (its sub-block of zuInputData).
zuEngineResult zuFGManager_BFG_SetDefaults(zuInputData* settings);
zuEngineResult zuFGManager_BFG_SetVideoFormat(zuFGManager_BFG* model, zuAllData* allData);
// Property cells (4 bytes, read as float) of the ids the block model stores: 201, 202, 203,
// 204, 205, 206, 217, 218, 219, 220, 221, 222, 155, 158, 232. -6 every other id; -2 null; -1 a
// non-finite cell or one out of the integer range.
zuEngineResult zuFGManager_BFG_SetProperty(zuInputData* settings, int id, const void* cell);
zuEngineResult zuFGManager_BFG_GetProperty(const zuInputData* settings, int id, void* cell);
// The per-frame step: learning control, extraction, repair and relearn period.
zuEngineResult zuFGManager_BFG_Process(zuFGManager_BFG* model);
// The continuous learning step (from the manager's learn step); always 1 for a bound model.
zuEngineResult zuFGManager_BFG_ContinuousLearn(zuFGManager_BFG* model);
// Restarts learning: the next per-frame step starts a new initial learning.
zuEngineResult zuFGManager_BFG_Relearn(zuFGManager_BFG* model);
// Replace the model by a given image: BGR, or already YCrCb. The image is of the internal size.
zuEngineResult zuFGManager_BFG_LearnBackGround_RGB24(zuFGManager_BFG* model, const ZuImage* image);
zuEngineResult zuFGManager_BFG_LearnBackground(zuFGManager_BFG* model, const ZuImage* image);
// The 3-channel background image (owned by the model).
zuEngineResult zuFGManager_BFG_GetBackgroundImage(zuFGManager_BFG* model, ZuImage** out);
// Background luminance into a given 8U internal-size image; -3 without envelope images (always
// so in kind 2); -1 a bad image.
zuEngineResult zuFGManager_BFG_GetBackground(zuFGManager_BFG* model, ZuImage* image);
zuEngineResult zuFGManager_BFG_IsBackgroundLearned(zuFGManager_BFG* model, int* out);
zuEngineResult zuFGManager_BFG_IsBackgroundChanged(zuFGManager_BFG* model, int* out);
zuEngineResult zuFGManager_BFG_SetBackgroundChanged(zuFGManager_BFG* model, int flag);
// Releases the images of modelKind, then makes the zeroed images of kind; -4.
zuEngineResult zuFGManager_BFG_AllocModel(zuFGManager_BFG* model, int kind);
// Re-makes learnCount and repairMask for the current settings 202 and 203; -4.
zuEngineResult zuFGManager_BFG_AllocLearnMasks(zuFGManager_BFG* model);

// ---- learning (zuFGManager_BFG_Learner) ----

// One frame of initial learning, completion and completion check included.
zuEngineResult zuFGManager_BFG_Learn(zuFGManager_BFG* model);
// Decides whether a just completed learning is accepted: *relearn = 1 asks for a relearn.
zuEngineResult zuFGManager_BFG_CheckLearnResult(zuFGManager_BFG* model, int* relearn);

// ---- extraction (zuFGManager_BFG_Extractor) ----

// The kind's extraction kernel, then the mask post-step.
zuEngineResult zuFGManager_BFG_Extract(zuFGManager_BFG* model);
// Block sums of the BGR frame; *changed = 1 when no block is calm against four checks earlier.
zuEngineResult zuFGManager_BFG_CheckGlobalChange(zuFGManager_BFG* model, int* changed);
zuEngineResult zuFGManager_BFG_RepairByFrameDiff(zuFGManager_BFG* model);

// ---- kinds 0 and 1: envelopes (zuFGManager_BFG_Envelope) ----
// Each kernel reads the format (setting 219: 3 grey, else colour) and the kind from the model;
// 1, the storage's errors, -3 for missing model images or a missing previous frame, -6 a kind
// other than 0 or 1 (for the grey update: outside the grey format).

// Learning without motion exclusion: the running gradient means (kinds 1 and 2) and the
// widening of the colour or grey envelopes (the first learning frame is copied into both).
zuEngineResult zuFGManager_BFG_LearnGradMeans(zuFGManager_BFG* model);
zuEngineResult zuFGManager_BFG_WidenColour(zuFGManager_BFG* model);
zuEngineResult zuFGManager_BFG_WidenGray(zuFGManager_BFG* model);
// One frame of initial learning with motion exclusion (envelopes of the format).
zuEngineResult zuFGManager_BFG_LearnEnvelope(zuFGManager_BFG* model);
// Continuous update steps: the colour envelopes (kinds 0 and 1), the grey envelopes (kinds 0 and
// 1 in the grey format).
zuEngineResult zuFGManager_BFG_UpdateEnvelope(zuFGManager_BFG* model);
zuEngineResult zuFGManager_BFG_UpdateGrayEnvelope(zuFGManager_BFG* model);
// Extraction into both foreground masks (and, kind 1, difference and the candidate mask).
zuEngineResult zuFGManager_BFG_ExtractColour0(zuFGManager_BFG* model);
zuEngineResult zuFGManager_BFG_ExtractGray0(zuFGManager_BFG* model);
zuEngineResult zuFGManager_BFG_ExtractGray1(zuFGManager_BFG* model);
zuEngineResult zuFGManager_BFG_ExtractColour1(zuFGManager_BFG* model);
// The shadow-candidate contours of the kind-1 colour test that lie mostly on foreground, filled
// into the foreground mask.
zuEngineResult zuFGManager_BFG_FillCandidates(zuFGManager_BFG* model);

// ---- kind 2: sparse colour histograms (zuFGManager_BFG_SparseHist) ----

// Bytes per pixel of the entry image: eight entries {weight, Y, Cr, Cb}.
enum { kZuBFGHistEntries = 8, kZuBFGHistBytes = 32 };

// Makes the zeroed entry image (32 W x H, 8U) and replaces the image in the slot; -4.
zuEngineResult zuFGManager_BFG_AllocHistograms(int width, int height, ZuImage** slot);
// One frame of initial learning with motion exclusion.
zuEngineResult zuFGManager_BFG_LearnHistograms(zuFGManager_BFG* model);
// One frame of initial learning without motion exclusion (learn-empty-scene).
zuEngineResult zuFGManager_BFG_AddFrameToHistograms(zuFGManager_BFG* model);
// Rebuilds the entries from a YCrCb image of the internal size.
zuEngineResult zuFGManager_BFG_BuildHistograms(zuFGManager_BFG* model, const ZuImage* image);
zuEngineResult zuFGManager_BFG_DecayHistograms(zuFGManager_BFG* model);
// One continuous-learning update step (absorbs pixels that became part of the scene).
zuEngineResult zuFGManager_BFG_UpdateHistograms(zuFGManager_BFG* model);
// The change-age cell map update (every frame of continuous learning, whatever the kind).
zuEngineResult zuFGManager_BFG_UpdateChangeAge(zuFGManager_BFG* model);
// The extraction into the foreground masks and difference.
zuEngineResult zuFGManager_BFG_ExtractHistograms(zuFGManager_BFG* model);
zuEngineResult zuFGManager_BFG_IsGrayScene(const ZuImage* colour, int* out);
// Every pixel of the 8U x3 image receives the colour of its entry 0.
zuEngineResult zuFGManager_BFG_HistogramBackground(const ZuImage* entries, ZuImage* image);

#endif  // ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_BFG_H
