// zuBlobMerge: the blob manager's merge passes, run after contour extraction by the blob mode.
// Mode 2 regroups the foreground by a density map of 5 x 5 pixel cells; mode 4 merges blobs
// whose footprints touch at coarser and coarser scales; mode 5 merges blobs that overlap one
// region of the second foreground mask; mode 6 merges across scales only within such regions.
// Each pass rewrites the common data's blob array and 8-bit blob label image; at most 255 blobs
// come out (the pixels of any further region are cleared). The work images and tables live in
// the blob manager's record and are made at every video format.
#ifndef ZU_ENGINE_OBJECTDETECTION_ZUBLOBMERGE_H
#define ZU_ENGINE_OBJECTDETECTION_ZUBLOBMERGE_H

#include <cstdint>

#include "zuEngineResult.h"
#include "zuImage.h"

struct zuBlobManager;
struct zuDynArray;

enum {
  kZuBlobModeDensity = 2,
  kZuBlobModeScales = 4,
  kZuBlobModeMask = 5,
  kZuBlobModeScalesWithMask = 6,
  kZuBlobModeMergedContours = 7,
  kZuMergeScaleMaxLabels = 255  // the multi-scale merge's pair table holds at most this many
};

// Box of one label of the merge passes: inclusive corners and the size value of the
// multi-scale merge (-1 not yet computed).
struct zuMergeBox {
  int32_t x1, y1, x2, y2;
  int32_t size;
};

// The per-format work images and tables for the manager's internal size; the spreading kernel
// is filled. 1; -2 null; -1 no internal size; -4 out of memory (what was made stays until clear).
zuEngineResult zuBlobMerge_SetVideoFormat(zuBlobManager* manager);
// Releases them. 1; -2 null.
zuEngineResult zuBlobMerge_Clear(zuBlobManager* manager);

// The passes. 1; -2 null or no per-format resources; -1 label image of another size; -4 out of
// memory, or (modes 4 and 6) more than kZuMergeScaleMaxLabels blobs to merge: the blob array and
// label image are then left as they were.
zuEngineResult zuBlobManager_MergeByDensity(zuBlobManager* manager);
zuEngineResult zuBlobManager_MergeAcrossScales(zuBlobManager* manager);
zuEngineResult zuBlobManager_MergeByMask(zuBlobManager* manager);
zuEngineResult zuBlobManager_MergeAcrossScalesWithMask(zuBlobManager* manager);
// The pass of a blob mode (1 for a mode without one).
zuEngineResult zuBlobManager_RunMergePass(zuBlobManager* manager, int mode);

// 16-bit labels of w x h (rows step bytes apart) into (w / 2) x (h / 2): the first non-zero of
// each 2 x 2 block (top-left, top-right, bottom-left, bottom-right); with an odd width or
// height a last-column or last-row pixel still 0 takes the first non-zero of the leftover
// source pixels of its block.
void zuBlobManager_HalveLabels(const uint16_t* src, ptrdiff_t srcStep, int w, int h,
                               uint16_t* dst, ptrdiff_t dstStep);
// p becomes the inclusive union of p and q, its size -1.
void zuBlobManager_UniteBoxes(zuMergeBox* p, const zuMergeBox* q);

#endif  // ZU_ENGINE_OBJECTDETECTION_ZUBLOBMERGE_H
