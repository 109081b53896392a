// Row functions of the semi-planar converters, shared by the plain converters and by the NEON
// twins, which finish each row's tail with them. Internal to zuPixelConvert.
#ifndef ZU_ENGINE_ZUPIXELCONVERT_ROWS_H
#define ZU_ENGINE_ZUPIXELCONVERT_ROWS_H

#include <cstdint>

#include "zuImage.h"

// Destination pixels x0 .. width - 1 of one row (Y, Cr, Cb). y: the luma row, chroma: the row of
// chroma pairs, crOffset: 0 when C0 is Cr, 1 when C1 is Cr.
// Full size: luma x, pair x / 2.
void zuSemiPlanarRow_Full(const uint8_t* y, const uint8_t* chroma, uint8_t* dst, int x0,
                          int width, int crOffset);
// Factor 2: luma 2x, pair x.
void zuSemiPlanarRow_Half(const uint8_t* y, const uint8_t* chroma, uint8_t* dst, int x0,
                          int width, int crOffset);
// Factor 4: luma 4x, pair 2x.
void zuSemiPlanarRow_Quarter(const uint8_t* y, const uint8_t* chroma, uint8_t* dst, int x0,
                             int width, int crOffset);

// True when a semi-planar frame fits the sampling rule at factor f: planes present, the chroma
// plane at least the format's size (W/2 x H/2 for 4:2:0, W/2 x H for 4:2:2), every sample read
// inside its plane, strides holding a row, and a destination of 3 bytes per pixel.
bool zuPixelConvert_SemiPlanarFits(const ZuImage* y, const ZuImage* chroma, const ZuImage* dst,
                                   int f, bool is420);

#endif  // ZU_ENGINE_ZUPIXELCONVERT_ROWS_H
