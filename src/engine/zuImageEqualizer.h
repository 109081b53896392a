// zuImageEqualizer, the image equaliser stage (module slot 1), the first stage of every processed
// frame. When enabled it rewrites the luminance channel of the storage's colour frame so that the
// later stages see a frame of normalised brightness and contrast, and for the BGR pixel formats it
// regenerates the BGR frame from the result.
//
// Method 0 spreads the luminance levels over 0..255 in up to eight bands whose share of the output
// follows how uneven the histogram is in each, filtered over frames (each frame's mapping weighs
// 10/1024), with the pixels that changed in the last three seconds left out of the statistics.
// Method 1 is local contrast normalisation followed by a linear stretch whose limits are smoothed
// over frames. Any other method leaves the frame as it is.
//
// Settings: I_PROP_IMAGE_EQUALIZER_ENABLED (2000) and I_PROP_IMAGE_EQUALIZER_METHOD (2001) of the
// settings block. The engine instance creates the module, binds it at every video format (which
// makes its working images) and releases it.
#ifndef ZU_ENGINE_ZUIMAGEEQUALIZER_H
#define ZU_ENGINE_ZUIMAGEEQUALIZER_H

#include <cstdint>

#include "zuEngineResult.h"
#include "zuImage.h"

struct zuAllData;
struct zuInputData;

struct zuImageEqualizer {
  zuAllData* allData;   // the instance data, bound at set-video-format
  ZuImage* statMask;    // 8U: 255 where a pixel counts for the statistics
  ZuImage* equalised;   // 8U: the method's output luminance
  int32_t initialised;  // 0 until method 0 has built its table once
  int32_t table[256];   // method 0's mapping, output level x 1024, filtered over frames
  ZuImage* floatLuma;   // 32F work images of method 1
  ZuImage* normalised;
  ZuImage* meanScratch;
  ZuImage* varScratch;
  double smoothedMin;   // method 1's stretch limits, carried between frames
  double smoothedMax;
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuImageEqualizer_Create(zuImageEqualizer** slot);
// Clears and frees the record and nulls *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuImageEqualizer_Release(zuImageEqualizer** slot);
// enabled 0, method 0. -2 for null.
zuEngineResult zuImageEqualizer_SetDefaults(zuInputData* settings);
// Clear, bind, create the two 8-bit and the four float images at the internal size. 1; -2 null
// arguments or no common data; -4 as soon as an image cannot be made (those made stay until the
// next clear).
zuEngineResult zuImageEqualizer_SetVideoFormat(zuImageEqualizer* module, zuAllData* allData);
// Releases the images and zero-fills the record, binding included. -2 for null.
zuEngineResult zuImageEqualizer_Clear(zuImageEqualizer* module);
// The per-frame step: 1 when disabled or when the frame was rewritten; 0 when the method leaves
// the frame as it is or the storage cannot give the colour frame; -2 for a null or unbound module.
zuEngineResult zuImageEqualizer_Process(zuImageEqualizer* module);
// Properties 2000 (enabled, the cell's float truncated to int32) and 2001 (method, truncated to
// unsigned). 1; 0 for a null cell; -1 for a non-finite or out-of-range value (nothing stored);
// -2 for a null or unbound module; -6 for other ids.
zuEngineResult zuImageEqualizer_SetProperty(zuImageEqualizer* module, int id, const void* cell);
// Writes enabled (signed) or method (unsigned) as a float cell. 1; 0 null cell; -2; -6.
zuEngineResult zuImageEqualizer_GetProperty(zuImageEqualizer* module, int id, void* cell);

// Inner steps, offered for tests.
// Histogram of the image over the mask's non-zero pixels and the 1 % limits: low one level above
// the level where the count from below reaches 1 %, high one level below the one where the count
// from above reaches it. 1; 0 when no pixel counts (low = high = 0) or the images do not match.
int zuImageEqualizer_MaskedRange(const ZuImage* image, const ZuImage* mask, int* low, int* high,
                                 int* histogram);
// Method 0 on the luminance into equalised. 1 when equalised is to be applied, else 0.
int zuImageEqualizer_EqualizeBands(zuImageEqualizer* module, const ZuImage* luminance);
// Method 1 on the luminance into output. 1 when the output is to be applied, else 0.
int zuImageEqualizer_Stretch(zuImageEqualizer* module, const ZuImage* luminance, ZuImage* output);

#endif  // ZU_ENGINE_ZUIMAGEEQUALIZER_H
