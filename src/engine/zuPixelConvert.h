// zuPixelConvert: the ten input pixel formats and the converters that turn a frame's planes into
// the engine's one representation, an 8-bit three-channel image with channels Y, Cr, Cb.
//
// - Decimating converters (..._Decimate) write the internal-resolution image directly, by point
//   sampling, for the integral factor f = first plane width / destination width: destination
//   pixel (x, y) takes luma (f x, f y) and the chroma sample whose area holds it. Factors 1 to 4
//   have loops of their own.
// - Full-size converters write an input-size image (the per-frame storage resizes it when no
//   decimating converter applies).
// - Luma extractors give the input-size gray image of the formats whose luma is not a plane.
// The semi-planar converters have NEON twins, chosen per call by zuSimd_IsActive(); their output
// equals the plain code's for every width.
//
// Converters return nothing and run no per-pixel checks. Once per call they compare the plane
// and destination sizes and strides with what the sampling rule reads and writes; a frame that
// does not fit (null plane, destination wider than the source, chroma planes smaller than the
// format's, odd sizes where the format pairs pixels and the pair is incomplete) is left alone
// and the destination is not written. Sizes and strides come from the image headers only
// (width, height, widthStep, imageData).
#ifndef ZU_ENGINE_ZUPIXELCONVERT_H
#define ZU_ENGINE_ZUPIXELCONVERT_H

#include <cstdint>

#include "zu_core/zu_simd.h"
#include "zuImage.h"

// The pixel-format argument of the video format. W x H is the input size; W/2, H/2 are integer
// halves. C0, C1: first and second byte of a chroma pair (semi-planar) or first and third byte
// of a 4-byte group (packed 4:2:2).
enum zuPixelFormat {
  ZU_PIXEL_FORMAT_BGR = 0,                     // 1 plane W x H x 3: B, G, R
  ZU_PIXEL_FORMAT_PLANAR420 = 1,               // Y W x H; Cr, Cb W/2 x H/2
  ZU_PIXEL_FORMAT_PLANAR422 = 2,               // Y W x H; Cr, Cb W/2 x H
  ZU_PIXEL_FORMAT_INTERLEAVED422 = 3,          // 1 plane W x H x 2: groups C0 Y0 C1 Y1; C0 = Cr
  ZU_PIXEL_FORMAT_INTERLEAVED422_FIELDS = 4,   // as 3, two fields stored one after the other
  ZU_PIXEL_FORMAT_SEMIPLANAR420 = 5,           // Y W x H; pairs W/2 x H/2 x 2; C0 = Cr
  ZU_PIXEL_FORMAT_SEMIPLANAR422 = 6,           // Y W x H; pairs W/2 x H x 2; C0 = Cr
  ZU_PIXEL_FORMAT_BGR_DEPTH16 = 7,             // BGR W x H x 3 plus a 16-bit W x H plane
  ZU_PIXEL_FORMAT_SEMIPLANAR420_SWAPPED = 8,   // as 5 with C0 = Cb, C1 = Cr
  ZU_PIXEL_FORMAT_YCRCB = 9,                   // 1 plane W x H x 3: Y, Cr, Cb
  ZU_PIXEL_FORMAT_COUNT = 10
};

// Decimating converters (destination at internal resolution).
void zuPlanar420ToPacked_Decimate(const ZuImage* y, const ZuImage* cr, const ZuImage* cb,
                                  ZuImage* dst);
void zuPlanar422ToPacked_Decimate(const ZuImage* y, const ZuImage* cr, const ZuImage* cb,
                                  ZuImage* dst);
void zuInterleaved422ToPacked_Decimate(const ZuImage* plane, ZuImage* dst);
void zuInterleaved422FieldsToPacked_Decimate(const ZuImage* plane, ZuImage* dst);
void zuSemiPlanar420ToPacked_Decimate(const ZuImage* y, const ZuImage* chroma, ZuImage* dst);
void zuSemiPlanar420ToPacked2_Decimate(const ZuImage* y, const ZuImage* chroma, ZuImage* dst);
void zuSemiPlanar422ToPacked_Decimate(const ZuImage* y, const ZuImage* chroma, ZuImage* dst);
void zuYCrCbToPacked_Decimate(const ZuImage* plane, ZuImage* dst);

// The factor-4 inner loops, over raw rows. Unchecked: the caller has checked the planes.
void zuPlanar420ToPacked_Quarter(const uint8_t* y, int yStep, const uint8_t* cr, int crStep,
                                 const uint8_t* cb, int cbStep, uint8_t* dst, int dstStep,
                                 int width, int height);
void zuPlanar422ToPacked_Quarter(const uint8_t* y, int yStep, const uint8_t* cr, int crStep,
                                 const uint8_t* cb, int cbStep, uint8_t* dst, int dstStep,
                                 int width, int height);
void zuInterleaved422ToPacked_Quarter(const uint8_t* src, int srcStep, uint8_t* dst,
                                      int dstStep, int width, int height);

// Full-size converters (destination of the input size).
void zuPlanar420ToPacked(const ZuImage* y, const ZuImage* cr, const ZuImage* cb, ZuImage* dst);
void zuPlanar422ToPacked(const ZuImage* y, const ZuImage* cr, const ZuImage* cb, ZuImage* dst);
void zuInterleaved422ToPacked(const ZuImage* plane, ZuImage* dst);
void zuInterleaved422FieldsToPacked(const ZuImage* plane, ZuImage* dst);
void zuSemiPlanar420ToPacked(const ZuImage* y, const ZuImage* chroma, ZuImage* dst);
void zuSemiPlanar420ToPacked2(const ZuImage* y, const ZuImage* chroma, ZuImage* dst);
void zuSemiPlanar422ToPacked(const ZuImage* y, const ZuImage* chroma, ZuImage* dst);

// Luma extractors (8-bit one-channel destination; its width and height are converted).
void zuInterleaved422ToGray(const ZuImage* plane, ZuImage* dst);
void zuInterleaved422FieldsToGray(const ZuImage* plane, ZuImage* dst);
void zuYCrCbToGray(const ZuImage* plane, ZuImage* dst);

#if ZU_HAVE_NEON
// NEON twins. The decimating kernels take raw rows: (destination, destination width and height,
// luma rows, chroma rows, luma step, chroma step, destination step); they read only the samples
// the plain rule reads plus what lies inside the planes' rows when the chroma plane has the
// format's size. The full-size twins take the converter's images and check them as it does.
void zuSemiPlanarToPacked_Half_neon(uint8_t* dst, int width, int height, const uint8_t* y,
                                    const uint8_t* chroma, int yStep, int chromaStep,
                                    int dstStep);
void zuSemiPlanarToPacked_Quarter_neon(uint8_t* dst, int width, int height, const uint8_t* y,
                                       const uint8_t* chroma, int yStep, int chromaStep,
                                       int dstStep);
void zuSemiPlanar420ToPacked_neon(const ZuImage* y, const ZuImage* chroma, ZuImage* dst);
void zuSemiPlanar420ToPacked2_neon(const ZuImage* y, const ZuImage* chroma, ZuImage* dst);
void zuSemiPlanar422ToPacked_neon(const ZuImage* y, const ZuImage* chroma, ZuImage* dst);
#endif

// True when the converter of pixel format fmt (1 to 6, 8, 9) would write dst from these planes:
// the decimating converter when decimate is set (factor = plane 1 width / dst width), else the
// full-size one (factor 1). The same size and stride rule the converters apply, asked first so
// that a caller can tell a refused frame from a converted one.
bool zuPixelConvert_Fits(int fmt, const ZuImage* p1, const ZuImage* p2, const ZuImage* p3,
                         const ZuImage* dst, bool decimate);

#endif  // ZU_ENGINE_ZUPIXELCONVERT_H
