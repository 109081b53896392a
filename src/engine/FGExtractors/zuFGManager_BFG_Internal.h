// Helpers shared by the block background model's units (not part of its interface).
#ifndef ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_BFG_INTERNAL_H
#define ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_BFG_INTERNAL_H

#include <cstdint>

#include "FGExtractors/zuFGManager_BFG.h"

namespace zu_bfg {

void releaseImage(ZuImage** img);
// Releases the slot's image and makes a zeroed one. 1; -4.
zuEngineResult makeZeroed(ZuImage** slot, int w, int h, int depth, int channels);
bool isImage(const ZuImage* img, int w, int h, int depth, int channels);
bool isBound(const zuFGManager_BFG* m);
uint32_t now(const zuFGManager_BFG* m);
// Milliseconds from a float setting: truncated, 0 for non-positive or non-finite values,
// saturated at the largest unsigned value.
uint32_t msFromFloat(float v);
// Makes the per-frame storage drop its cached background images.
void dropStorageBackground(zuAllData* data);
// The engine's module in a slot, reached through the per-frame storage; null when absent.
void* engineModule(zuAllData* data, int slot);

// The 3 x 3 Gaussian smoothing of an 8U mask (weights 1 2 1 by rows and columns, borders
// replicated, rounded as (sum + 8) >> 4: the same as OpenCV's) followed by the threshold: values
// above t become 255, the others 0. In place, in one pass over the mask: rows (8U, width x 2)
// keeps the originals of the row above and of the current row, sums (16U, width x 1) one row of
// column sums.
void smoothAndThreshold(ZuImage* mask, ZuImage* rows, ZuImage* sums, int t);

}  // namespace zu_bfg

#endif  // ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_BFG_INTERNAL_H
