// zuFGManager_ViBe: the sample-based extractor (internal extractor 9 of the foreground manager).
// Every pixel keeps 20 colour samples (Y Cr Cb) taken from itself and its neighbourhood; a pixel
// is background when enough samples lie close to its colour. Background pixels now and then
// replace one of their own samples and one sample of a random neighbour by their colour, so the
// model follows slow changes and ghosts dissolve from their borders. Still objects (codes 4 and
// 5 of the motion region mask) are background and are absorbed.
//
// The random numbers come from a generator of the instance's own (the additive feedback
// generator of the C library's random(), its 31-word state), seeded with 758430922 at every set
// video format: the sequence, and so the masks, depend only on the instance's own frames, never
// on another instance or another user of the C library's generator.
//
// Match radii from the sensitivity S: RY = max(trunc(0.4 (100 - min(S, 100))) + 7, 8) and RC =
// max(trunc(0.4 (100 - min(S, 100))) + 6, 7). The extractor has no background image.
#ifndef ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_VIBE_H
#define ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_VIBE_H

#include <cstdint>

#include "zuAllData.h"
#include "zuEngineResult.h"
#include "zuImage.h"

enum { kZuViBeSamples = 20, kZuViBeSampleBytes = 3 * kZuViBeSamples, kZuViBeSeed = 758430922 };

// The generator state: 31 words, the front and rear indices.
struct zuViBeRandom {
  int32_t state[31];
  int32_t front;
  int32_t rear;
};

// Seeds the state as the C library's srandom does for its 31-word state (seed 0 acts as 1).
void zuViBeRandom_Seed(zuViBeRandom* rng, uint32_t seed);
// The next number, 0..2^31 - 1.
int32_t zuViBeRandom_Next(zuViBeRandom* rng);

struct zuFGManager_ViBe {
  zuAllData* allData;   // binding
  ZuImage* background;  // 8U x3, made on the first background query, never filled
  uint8_t* samples;     // W x H x 60 bytes: pixel (x, y) at 60 (y W + x), samples of Y Cr Cb
  int32_t minMatches;   // copy of the settings word (2 by default)
  int32_t offsetX[kZuViBeSamples];  // neighbour offsets of the initial samples, -2..2
  int32_t offsetY[kZuViBeSamples];
  uint32_t startMs;     // engine time the model (re)started
  int32_t started;      // 1 once startMs is set (engine time 0 is a real time)
  zuViBeRandom rng;
  int32_t width;        // size the samples were made for
  int32_t height;
};

zuEngineResult zuFGManager_ViBe_Create(zuFGManager_ViBe** slot);
zuEngineResult zuFGManager_ViBe_Release(zuFGManager_ViBe** slot);
// Releases the background image and the samples and zeroes the record; 1; -2.
zuEngineResult zuFGManager_ViBe_Clear(zuFGManager_ViBe* vibe);
// The two settings words: minimum matches 2, subsampling 16.
zuEngineResult zuFGManager_ViBe_SetDefaults(zuInputData* settings);
// Clears, binds, seeds the generator, draws the offsets and allocates the samples; 1; -2; -4.
zuEngineResult zuFGManager_ViBe_SetVideoFormat(zuFGManager_ViBe* vibe, zuAllData* allData);
// Every pixel's samples from an 8U x3 Y Cr Cb image of the internal size; 1; -2; -1 an image of
// another kind; -3 no samples.
zuEngineResult zuFGManager_ViBe_FillFromImage(zuFGManager_ViBe* vibe, const ZuImage* image);
// The same from a BGR image, converted to Y Cr Cb first; -4 when the work image cannot be made.
zuEngineResult zuFGManager_ViBe_FillFromBgr(zuFGManager_ViBe* vibe, const ZuImage* image);
// Fills from the current frame (the refresh period is not restarted).
zuEngineResult zuFGManager_ViBe_Relearn(zuFGManager_ViBe* vibe);
// The per-frame step into both foreground masks; 1; -2; -3; the storage's errors.
zuEngineResult zuFGManager_ViBe_Process(zuFGManager_ViBe* vibe);
// out = null (no background image); 1; -2; -4 when the placeholder image cannot be made.
zuEngineResult zuFGManager_ViBe_GetBackgroundImage(zuFGManager_ViBe* vibe, ZuImage** out);
// The radii for a sensitivity.
void zuFGManager_ViBe_Radii(int sensitivity, int* ry, int* rc);

#endif  // ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_VIBE_H
