// zuTextureChange: does the local texture of the frame differ from that of a reference?
//
// The test compares the gradient vectors of the frame (fdx, fdy) and of the reference (bdx, bdy)
// at the four diagonal neighbours of a pixel by normalised correlation and weighs the result by
// the texture's energy. Per pixel, summed over (x -/+ 1, y -/+ 1):
//   D = sum f.b, Ef = sum |f|^2, Eb = sum |b|^2,
//   change = 100 - trunc(200 D / (Ef + Eb)) when D > 0, else 100 (0 = same texture),
//   E = max(Ef, Eb) (Ef alone with frameEnergyOnly), v = trunc(sqrt(1100 E)),
//   energetic = v > energy threshold.
// changed: change x (energetic ? 100 : v / divisor) > 5000; strong: energetic and change > 90;
// same: energetic and change <= 30 (a change of brightness only).
//
// The four gradient images are 8-bit signed, one channel, of one size and one row step (normally
// the storage's 8-bit gradient pairs). Masks are 8-bit unsigned, one channel, of the same size.
// The texture-based extractor calls the pixel test, the motion and activity detectors the
// whole-image form. The NEON form (four pixels per step) takes its square root and quotients from
// the processor's estimate instructions, so near the thresholds its answers may differ from the
// plain test's; each form keeps its own arithmetic.
#ifndef ZU_ENGINE_ZUTEXTURECHANGE_H
#define ZU_ENGINE_ZUTEXTURECHANGE_H

#include <cstdint>

#include "zuEngineResult.h"
#include "zuImage.h"
#include "zu_core/zu_simd.h"

// The pixel test at (x, y), which must have its four diagonal neighbours inside the images.
// Writes changed (0/1) and, when asked, strong and same (0/1). 1; -2 for a null image or null
// changed; -1 for images that are not 8-bit signed one-channel of one size and step, a pixel
// without its four neighbours, or a divisor of 0.
zuEngineResult zuTextureChange_TestPixel(int divisor, const ZuImage* fdx, const ZuImage* fdy,
                                         const ZuImage* bdx, const ZuImage* bdy, int x, int y,
                                         int energyThreshold, int frameEnergyOnly, int* changed,
                                         int* strong, int* same);

// Whole image: every pixel with 1 <= x <= W - 2 and 1 <= y <= H - 2 is tested with divisor 900
// and energy threshold 2000. The plain form writes 255 into strongMask where strong and into
// sameMask where same and leaves every other mask pixel as it was (callers clear the masks).
// With the NEON switch on it runs zuTextureChange_ComputeNeon. Images of fewer than 3 rows give 1
// at once. 1; -2 for a null image; -1 for images or masks of the wrong kind or size.
zuEngineResult zuTextureChange_Compute(const ZuImage* fdx, const ZuImage* fdy,
                                       const ZuImage* bdx, const ZuImage* bdy,
                                       ZuImage* strongMask, ZuImage* sameMask);

#if ZU_HAVE_NEON
// NEON form of the whole-image test: for rows 1 .. H - 2 every pixel of columns 1 .. W - 2 gets
// 255 or 0 in both masks, column W - 1 gets 0; column 0 and rows 0 and H - 1 are not touched.
// Results and errors as zuTextureChange_Compute. Reads stay inside each row.
zuEngineResult zuTextureChange_ComputeNeon(const ZuImage* fdx, const ZuImage* fdy,
                                           const ZuImage* bdx, const ZuImage* bdy,
                                           ZuImage* strongMask, ZuImage* sameMask);

// Four pixels x .. x + 3 of a row y. The pointers address (x - 1, y - 1) of each image; the eight
// bytes from there of rows y - 1 and y + 1 (at + 2 x stride) are read. Writes per pixel changed
// (0xFFFF or 0), change (0..100) and energy (the estimate of sqrt(1100 E), E = max(Ef, Eb); 0 for
// E = 0), with energetic = trunc(energy) > energyThreshold. 1; -2 for a null pointer; -1 for a
// divisor of 0.
zuEngineResult zuTextureChange_TestPixelsNeon(int divisor, const int8_t* fdx, const int8_t* fdy,
                                              const int8_t* bdx, const int8_t* bdy, int stride,
                                              int energyThreshold, uint16_t changed[4],
                                              int32_t change[4], float energy[4]);
#endif

#endif  // ZU_ENGINE_ZUTEXTURECHANGE_H
