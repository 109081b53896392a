// zuFGManager_NFD: the frame-difference extractor (internal extractor 3 of the foreground
// manager). It finds moving pixels by comparing the frame with a calm frame, a BGR image in which
// every pixel holds the last value it had while nothing changed there; the motion comes from the
// per-frame storage's recent-motion masks. As the active extractor it writes the foreground mask
// itself; while the block model is the active extractor, the block model's frame-difference
// repair runs it and merges its change mask, and the foreground mask is left to the block model.
// Both ways it rewrites the second foreground mask with its strong changes.
//
// Thresholds from the sensitivity S and setting 123 (P): change s = 100 - S clamped to 0..100,
// strong change 100 s / P (0 for P = 0). The extractor has no settings of its own.
#ifndef ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_NFD_H
#define ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_NFD_H

#include <cstdint>

#include "zuAllData.h"
#include "zuEngineResult.h"
#include "zuImage.h"

struct zuFGManager_NFD {
  ZuImage* calmFrame;      // 8U x3 BGR
  ZuImage* motionMask150;  // 8U this frame's copy of the recent-motion mask of age 150
  ZuImage* changeMask;     // 8U the change mask (dilated in place in repair mode)
  zuAllData* allData;      // binding, set when the images are made
  int32_t initialised;     // 1 once the images exist
};

zuEngineResult zuFGManager_NFD_Create(zuFGManager_NFD** slot);
zuEngineResult zuFGManager_NFD_Release(zuFGManager_NFD** slot);
// Releases the images and zeroes the record, binding included; 1; -2.
zuEngineResult zuFGManager_NFD_Clear(zuFGManager_NFD* nfd);
// Nothing to write; 1.
zuEngineResult zuFGManager_NFD_SetDefaults(zuInputData* settings);
// Makes the zeroed images at the internal size the first time after create or clear; later calls
// change nothing. 1; -2; -4.
zuEngineResult zuFGManager_NFD_SetVideoFormat(zuFGManager_NFD* nfd, zuAllData* allData);
// The per-frame step; 1; -2 null; 0 not initialised; the storage's errors; -3 images of another
// geometry.
zuEngineResult zuFGManager_NFD_Process(zuFGManager_NFD* nfd);
// Thresholds of the per-frame step.
int zuFGManager_NFD_ChangeThreshold(int sensitivity);
int zuFGManager_NFD_StrongThreshold(int sensitivity, int divisor);

// One row of the comparison: where motion150 is 0 the calm frame takes the frame; elsewhere,
// where motion100 is set, change = 255 for max(|dB|, |dG|, |dR|) > s and strong = 255 for a
// difference above strong; both are 0 everywhere else.
void zuFGManager_NFD_CompareRow(const uint8_t* bgr, uint8_t* calm, const uint8_t* motion150,
                                const uint8_t* motion100, uint8_t* change, uint8_t* strongMask,
                                int width, int s, int strong);

#endif  // ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_NFD_H
