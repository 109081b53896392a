// zuFGManager_TextureFg: the texture foreground extractor. It refines the block model's
// foreground mask with a test of local texture: the gradient structure of the frame is compared
// with that of the background (or of the previous frame), and a foreground region is kept only
// where the texture really changed (modes 0 and 4), or the regions of strong texture change are
// added to the mask (mode 1) or replace it (mode 2). Mode 3 only runs the test against the
// previous frame's gradients and leaves the mask alone.
//
// The block model owns the instance: it creates it and sets its format at its own
// set-video-format, sets it up again whenever it re-makes its kind-2 model images, and runs its
// per-frame step at the end of every kind-2 extraction. The step does nothing while setting 160
// is 0; user mode 1 of the foreground manager switches it on.
//
// With the NEON switch on, the texture test runs four pixels per step with the vector pixel test
// (root and quotients from estimates): it also tests pixels under the ignore mask and takes the
// larger of frame and source energy everywhere, so single pixels near a threshold may differ
// from the plain test.
//
// All images have the internal size. Results: 1; -2 a null context or one without binding; -3
// images missing or of another size; -4 an image that cannot be made; -6 an id not handled.
#ifndef ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_TEXTUREFG_H
#define ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_TEXTUREFG_H

#include <cstdint>

#include "zuAllData.h"
#include "zuEngineResult.h"
#include "zuImage.h"

// Working modes of setting 161.
enum {
  kZuTextureVote = 0,        // test against the background, region vote
  kZuTextureAddStrong = 1,   // test with strong/same masks, mask OR grown strong mask
  kZuTextureOnlyStrong = 2,  // the same, mask replaced by the grown strong mask
  kZuTexturePrevious = 3,    // test against the previous frame's gradients only
  kZuTexturePreviousVote = 4 // mode 3, then mode 0 (the default)
};

struct zuFGManager_TextureFg {
  zuAllData* allData;     // binding set by set-video-format
  int32_t energyDivisor;  // 900: divisor of the weak-texture factor of the pixel test
  int32_t energyFactor;   // 20: the energy threshold is energyFactor x 100
  ZuImage* changedMask;   // 255 where the last test found a change (opened once)
  uint32_t lastTestMs;    // engine time of the last test
  uint32_t carryMs;       // milliseconds not yet counted in 10-ms units (0..9)
  uint32_t testCount;     // tests run
  ZuImage* contourMask;   // region vote: work image (made on first use)
  ZuImage* voteMask;      // region vote: result (made on first use)
  ZuImage* sameMask;      // modes 1 and 2: grown same-texture mask
  ZuImage* strongMask;    // modes 1 and 2: grown strong-change mask
  ZuImage* labelMap;      // modes 1 and 2: labels of the growth (1 strong, 2 same)
  ZuImage* previousGradX; // 8S frame gradients at the end of the previous step
  ZuImage* previousGradY;
  ZuImage* changeAge;     // 16U 65535 at a pixel changed in the last test, then lowered per 10 ms
  ZuImage* recentChangeMask;  // 255 where changeAge > 65535 - age of the last test
};

// Lifecycle. Create makes a zeroed context (-2 null slot, -4 pool exhausted); Release clears,
// frees and nulls the slot (1, also for an empty slot); Clear releases every image and zeroes
// the context, binding included.
zuEngineResult zuFGManager_TextureFg_Create(zuFGManager_TextureFg** slot);
zuEngineResult zuFGManager_TextureFg_Release(zuFGManager_TextureFg** slot);
zuEngineResult zuFGManager_TextureFg_Clear(zuFGManager_TextureFg* texture);
// Setting 160 = 0 (off), setting 161 = 4.
zuEngineResult zuFGManager_TextureFg_SetDefaults(zuInputData* settings);
// Clears, binds and makes the zeroed images (all but the ones made on first use); -2; -4.
zuEngineResult zuFGManager_TextureFg_SetVideoFormat(zuFGManager_TextureFg* texture,
                                                    zuAllData* data);
// The per-frame step on the common data's foreground mask, then the frame gradients are kept
// as the previous ones. 1 at once while setting 160 is 0.
zuEngineResult zuFGManager_TextureFg_Process(zuFGManager_TextureFg* texture);
// The steps of the working mode on a foreground mask (8U, internal size).
zuEngineResult zuFGManager_TextureFg_Extract(zuFGManager_TextureFg* texture, ZuImage* fgMask);
// The texture test of the frame gradients against the given source gradients (8S, internal
// size); age: recentChangeMask marks the pixels changed within age x 10 ms.
zuEngineResult zuFGManager_TextureFg_TestFrame(zuFGManager_TextureFg* texture, int age,
                                               const ZuImage* sourceX, const ZuImage* sourceY);
// Grows the strong and same masks into each other's free pixels (modes 1 and 2).
zuEngineResult zuFGManager_TextureFg_GrowLabels(zuFGManager_TextureFg* texture);
// Keeps each foreground region whole when the changed texture supports it, else only its
// changed pixels; regions with a box 2 pixels wide or high or less are dropped.
zuEngineResult zuFGManager_TextureFg_VoteContours(zuFGManager_TextureFg* texture,
                                                  ZuImage* fgMask);

// Property cells (4 bytes): 160 an int cell stored unchanged; 161 a float cell stored as an
// unsigned integer (truncated, negative values 0; -1 for a non-finite or huge cell). -6 other
// ids; -2 null.
zuEngineResult zuFGManager_TextureFg_SetProperty(zuInputData* settings, int id, const void* cell);
zuEngineResult zuFGManager_TextureFg_GetProperty(const zuInputData* settings, int id, void* cell);

#endif  // ZU_ENGINE_FGEXTRACTORS_ZUFGMANAGER_TEXTUREFG_H
