// zuShadow, the shadow module: re-labels the foreground pixels that look like a shadow cast on the
// background. Right after foreground extraction it rewrites the foreground mask in place: shadow
// pixels become 64, the other foreground pixels stay 255, and the two-pixel border becomes 0.
// Blob extraction takes only values above 64 as foreground, so shadow never forms blobs. A pixel
// is shadow when its neighbourhood is smooth, its brightness lies between the background's and
// half of it, and its chromaticity follows the background's; a 3x3 vote then settles each pixel.
//
// The module is optional: the engine tests its slot before every step. It is set up by an init
// call with its two settings and the internal size, at every video format and before every shadow
// step; the buffers are kept while the size stays the same. After the blob manager the engine
// calls zuShadow_AddMaskBlobs, which checks its inputs, walks the mask's outer contours on a copy
// and changes no data.
#ifndef ZU_ENGINE_ZUSHADOW_H
#define ZU_ENGINE_ZUSHADOW_H

#include <cstdint>

#include "zuEngineResult.h"
#include "zuImage.h"

struct zuSceneModel;
struct zuDynArray;
struct CvMemStorage;

// What the engine hands to zuShadow_Init: the two settings and the internal frame size.
struct zuShadowParams {
  int32_t enabled;  // property 121; the shadow step runs only while it is non-zero
  int32_t margin;   // property 109; read by the block model's colour extraction, not here
  int32_t width;
  int32_t height;
};

// Mask value of a shadow pixel.
enum { kZuShadowValue = 64 };

struct zuShadow {
  zuShadowParams params;  // as applied by the last init
  ZuImage* workMask;      // 8U C1 of the applied size; the contour walk's copy of the mask
  // Horizontal 1-4-6-4-1 sums of five consecutive rows, Y, Cr, Cb interleaved per column
  // (5 x 3 x width each), used as rings: the frame's and the background's.
  uint16_t* frameRows;
  uint16_t* backgroundRows;
  uint8_t* voteRows;      // 3 x width horizontal three-pixel sums of the mask codes (wrapping)
  int32_t textureLimit;   // adaptive texture threshold; 4 after a size change
  int32_t chromaLimit;    // adaptive chroma threshold; 16 after a size change
  CvMemStorage* contourStorage;
};

// Allocates the zeroed record into *slot. -2 for a null address, -4 when out of memory.
zuEngineResult zuShadow_Create(zuShadow** slot);
// Clears and frees the record and clears *slot; an empty slot is fine. -2 for a null address.
zuEngineResult zuShadow_Release(zuShadow** slot);
// Zeroes a parameter record (shadow removal off). -2 for null.
zuEngineResult zuShadow_SetDefaults(zuShadowParams* params);
// Applies the settings and the size. -2 for a null module, or a null record (the module is then
// cleared); a width or height below 1 clears the module and returns -5. The same size as applied
// only stores the record; a new size clears the module and makes zeroed buffers, the work mask
// and the contour storage, sets the limits to 4 and 16 and stores the record (-4 and cleared when
// an allocation fails). 1 on success.
zuEngineResult zuShadow_Init(zuShadow* module, const zuShadowParams* params);
// Frees the buffers, the work mask and the contour storage and sets both limits to 0. -2 for null.
zuEngineResult zuShadow_Clear(zuShadow* module);
// The shadow test on fgMask, from the YCrCb frame and the background (both 8U C3 of the module's
// size, channels Y, Cr, Cb). -2 null argument; -1 wrong depth, channels or size; -5 buffers
// missing; 1 without change while disabled or below 5 x 5; else 1 after the test.
zuEngineResult zuShadow_Process(zuShadow* module, const ZuImage* colorFrame,
                                const ZuImage* background, ZuImage* fgMask);
// The post-blob check. -2 any argument missing; 1 while disabled; -1 the mask (8U C1) or the
// label image differs in size from the applied record; -5 buffers missing; else 1. Changes
// neither the mask, the blob array nor the label image.
zuEngineResult zuShadow_AddMaskBlobs(zuShadow* module, const ZuImage* fgMask,
                                     const zuSceneModel* sceneModel, const zuDynArray* blobArray,
                                     const ZuImage* blobLabels);

// The second pass of the test alone, in place on a mask of first-pass codes (0 background, 255
// shadow candidate, 3 colour mismatch, 4 textured) of at least 5 x 5: every non-zero code of rows
// and columns 2..size-3 becomes 64 when the nine codes of its 3 x 3 neighbourhood, 255 counted as
// -1, sum below 8, else 255. voteRows holds 3 x width bytes.
void zuShadow_VoteCodes(ZuImage* codes, uint8_t* voteRows);

#endif  // ZU_ENGINE_ZUSHADOW_H
