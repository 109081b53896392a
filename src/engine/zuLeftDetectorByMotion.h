// zuLeftDetectorByMotion: the motion-history candidate method of the left/removed-object
// detector. Per pixel it keeps a 32-period shift register (one bit per 250 ms period: did the
// pixel's cell change?), from which it derives where something changed a few seconds ago and has
// been still since. Foreground blobs that coincide with such settled changes, and still look as
// they did right after the change, are selected; their boxes become candidate regions with a
// luminance snapshot, kept while they stay the same. The change threshold follows an estimate of
// the camera noise (the share of isolated fine changes).
//
// One per left/removed detector, which creates it, binds it at every video format, runs its
// process step once per processed frame, reads its candidate list afterwards (writing object ids
// into it) and marks the regions it has reported (zuLeftDetectorByMotion_MarkReported). Every
// image, the cell grid and the region history are made at set-video-format and reused, so a
// steady-state frame takes nothing from the memory pool. Only the engine thread calls it.
#ifndef ZU_ENGINE_ZULEFTDETECTORBYMOTION_H
#define ZU_ENGINE_ZULEFTDETECTORBYMOTION_H

#include <cstdint>

#include "CommonClasses/zuRect.h"
#include "zuEngineResult.h"
#include "zuImage.h"
#include "zuLeftCandidate.h"

struct zuAllData;
struct zuDynArray;
struct zuGrid;

// Limits and constants of the method.
enum {
  kZuMotionMaxRegions = 255,   // settled regions labelled per mask and period
  kZuMotionMaxSelected = 256,  // blobs selected per blob check
  kZuMotionRegionHistoryCapacity = 64,
  kZuMotionGridCells = 20,     // the cell grid has about 20 x 20 cells
};

// Bits of the change history (bit k: the pixel's cell changed k periods back, bit 0 = the period
// just ended): mask A looks at 23..31 periods back (bits 22..30 of the word before the shift),
// mask B at 16..25 periods back (bits 16..25 after it); a pixel is stable when bits 0..23 after
// the shift are clear.
constexpr uint32_t kZuMotionMaskABits = 0x1FFu << 22;
constexpr uint32_t kZuMotionMaskBBits = 0x3FFu << 16;
constexpr uint32_t kZuMotionStableBits = 0x00FFFFFFu;

constexpr uint32_t kZuMotionPeriodMs = 250;     // a period closes when more than 249 ms passed
constexpr uint32_t kZuMotionRegionLifeMs = 5000;
constexpr uint32_t kZuMotionCandidateTimeoutMs = 5000;
constexpr int kZuMotionWarmupFrames = 24;       // the stable mask stays clear before this

// One entry of the region history: a selected blob box and whether the detector reported it.
struct zuLeftMotionRegion {
  ZuRect box;
  uint32_t created;  // engine ms
  int32_t reported;
};

// The settled regions of one old-change mask, label l (1..count) at index l - 1.
struct zuLeftMotionRegions {
  int32_t count;
  ZuRect rect[kZuMotionMaxRegions];
  int32_t area[kZuMotionMaxRegions];
};

struct zuLeftDetectorByMotion {
  zuAllData* allData;        // bound by set-video-format
  ZuImage* history;          // 32S (read as uint32): the change shift register
  ZuImage* changedCells;     // 8U: 255 on the pixels of cells that changed in the last period
  ZuImage* labelsA;          // 8U: settled regions of mask A, filled with their label
  ZuImage* labelsB;          // 8U: the same for mask B
  ZuImage* oldChangeA;       // 8U: 255 where the pixel changed 23 to 31 periods back
  ZuImage* oldChangeB;       // 8U: 255 where the pixel changed 16 to 25 periods back
  ZuImage* stableMask;       // 8U: 255 where the pixel did not change for 24 periods
  ZuImage* settledSnapshot;  // 8U C3: the colour frame when the pixel last settled
  uint32_t periodStartMs;    // 0 before the first frame
  uint32_t blobCheckMs;
  int32_t frameCount;        // frames processed since set-video-format
  int32_t selected[kZuMotionMaxSelected];  // blob indices of the current frame
  int32_t selectedCount;
  zuDynArray* regionHistory;  // zuLeftMotionRegion entries
  ZuImage* fineChange;        // 8U: 255 where a colour plane changed by 7 or more
  ZuImage* periodChange;      // 8U: 255 where a plane changed above the threshold this period
  zuGrid* grid;               // cell means of the period change mask (16-bit)
  ZuImage* cellMask;          // 8U at the grid's size
  float noise;                // 0 after set-video-format
  int32_t averageArea;        // of the settled regions; -1 after set-video-format
  ZuImage* candidateReference;  // 8U: the luminance of each candidate at its last refresh
  zuDynArray* candidates;       // zuIdList of zuLeftCandidate, used as a plain array
  zuLeftMotionRegions regionsA;  // of the last period close
  zuLeftMotionRegions regionsB;
};

// Allocates the zeroed record into *slot. -2 null address, -4 out of memory, else 1.
zuEngineResult zuLeftDetectorByMotion_Create(zuLeftDetectorByMotion** slot);
// Clears the method, releases its candidate list, frees the record and clears *slot; an empty
// slot gives 1. -2 for a null address.
zuEngineResult zuLeftDetectorByMotion_Release(zuLeftDetectorByMotion** slot);
// Clears, binds the block and makes every image (zeroed) at the common data's internal size, the
// cell grid and its cell mask, the region history and, when missing, the candidate list; noise
// 0, average area -1. -2 null argument or a block without its records; -1 an internal size
// below 1; -4 when something cannot be made (the method is then left cleared). 1.
zuEngineResult zuLeftDetectorByMotion_SetVideoFormat(zuLeftDetectorByMotion* method,
                                                     zuAllData* allData);
// Unbinds the block; zeroes the times, the counters and the selected blobs; releases every image,
// the grid and the region history; empties the candidate list. -2 null, else 1.
zuEngineResult zuLeftDetectorByMotion_Clear(zuLeftDetectorByMotion* method);
// The per-frame step. -2 null method, unbound block or no per-frame storage; 0 when a frame
// image is missing or not of the internal size, or when the blob array or the blob label image
// is missing (or of another size) at a blob check (the candidates are then not updated); else 1.
zuEngineResult zuLeftDetectorByMotion_Process(zuLeftDetectorByMotion* method);
// Sets the reported flag of every region-history entry whose overlap ratio with the box exceeds
// 0.5. -2 null method or box, else 1.
zuEngineResult zuLeftDetectorByMotion_MarkReported(zuLeftDetectorByMotion* method,
                                                   const ZuRect* box);
// Intersection area over the area of the smallest rectangle enclosing both (at least 1); 0
// without an intersection of at least 1 x 1. Computed in 64 bits (no overflow).
float zuLeftDetectorByMotion_OverlapRatio(const ZuRect* a, const ZuRect* b);
// out = in when out has zero width or height, else the rectangle enclosing both.
void zuLeftDetectorByMotion_UnionRect(const ZuRect* in, ZuRect* out);

// --- the steps, one by one (the process step runs them; tests drive them directly) ------------
// The change threshold: 16 while noise x 384 <= 16, else noise x 384 rounded.
int zuLeftDetectorByMotion_Threshold(float noise);
// Fine change mask and period change mask from the current and previous colour planes (8U,
// internal size each), then the noise estimate. 1; -2 null; -1 a plane of another kind.
zuEngineResult zuLeftDetectorByMotion_ComputeChange(zuLeftDetectorByMotion* method,
                                                    ZuImage* const current[3],
                                                    ZuImage* const previous[3]);
// Cell means of the period change mask, thresholded at 64 to 255 and dilated once (3 x 3). 1; -2.
zuEngineResult zuLeftDetectorByMotion_UpdateCellMask(zuLeftDetectorByMotion* method);
// The cell mask resized (nearest) into the changed cells, then per pixel the history shift, the
// old-change masks A and B, the stable mask and the settled snapshot (from the 8U C3 colour frame
// of the internal size). 1; -2 null; -1 a frame of another kind.
zuEngineResult zuLeftDetectorByMotion_ShiftHistory(zuLeftDetectorByMotion* method,
                                                   const ZuImage* frame);
// Labels the settled regions of masks A and B (outer contours of at least (H x W) / 1000 pixels
// of contour area, at most 255 per mask) and updates the average area. The contour search runs
// on the common data's shared scratch image with the per-frame storage's memory storage; without
// either nothing is labelled. 1; -2.
zuEngineResult zuLeftDetectorByMotion_LabelSettled(zuLeftDetectorByMotion* method);
// A whole period close at engine time now. 1; -2; -1 as ShiftHistory.
zuEngineResult zuLeftDetectorByMotion_ClosePeriod(zuLeftDetectorByMotion* method,
                                                  const ZuImage* frame, uint32_t now);
// The share of the box where frame and settled snapshot differ (sum of the three channel
// differences above the threshold, pixels black in either skipped): value = 1 - 4 f, 0 from
// f = 0.25 on. The box is clipped to the image; an empty box gives 1. 1; -2; -1 images of other
// kinds.
zuEngineResult zuLeftDetectorByMotion_ColourConsistency(zuLeftDetectorByMotion* method,
                                                        const ZuImage* frame,
                                                        const ZuImage* snapshot, const ZuRect* box,
                                                        float* value);
// The selection score of blob index (label index + 1) with box b in the blob label image. 1; -2;
// -1 images of other kinds.
zuEngineResult zuLeftDetectorByMotion_ScoreBlob(zuLeftDetectorByMotion* method,
                                                const ZuImage* frame, const ZuImage* blobLabels,
                                                int index, const ZuRect* box, float* score);
// The blob check at engine time now: scores every blob of the common data's blob array, selects
// those above 0.65 that no reported region covers, records new regions and drops regions older
// than 5 s. 1; -2; 0 without a blob array or a blob label image of the internal size.
zuEngineResult zuLeftDetectorByMotion_CheckBlobs(zuLeftDetectorByMotion* method,
                                                 const ZuImage* frame, uint32_t now);
// Candidate upkeep at engine time now from the selected blobs, the luminance (8U, internal size)
// and the common data's foreground mask. 1; -2; -1 a luminance of another kind.
zuEngineResult zuLeftDetectorByMotion_UpdateCandidates(zuLeftDetectorByMotion* method,
                                                       const ZuImage* gray, uint32_t now);

#endif  // ZU_ENGINE_ZULEFTDETECTORBYMOTION_H
