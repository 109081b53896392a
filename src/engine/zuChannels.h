// Channel splitting and extraction of 8-bit three-channel images (the YCrCb colour frame and
// its kin). zuSplitChannels3 has a plain row function and a NEON twin with identical results;
// the per-frame storage uses both routines for its colour planes and its luminance.
#ifndef ZU_ENGINE_ZUCHANNELS_H
#define ZU_ENGINE_ZUCHANNELS_H

#include <cstdint>

#include "zuEngineResult.h"
#include "zuImage.h"

// Splits an 8-bit three-channel image into three 8-bit one-channel images of its size.
// 1; -2 when any image is null; -1 for images of another depth, channel count or size.
zuEngineResult zuSplitChannels3(const ZuImage* src, ZuImage* dst1, ZuImage* dst2, ZuImage* dst3);

// Copies channel `channel` (0..2) of an 8-bit three-channel image into an 8-bit one-channel
// image over dst's width and height (which must not exceed src's). 1; -2 null; -1 bad images.
zuEngineResult zuExtractChannel(const ZuImage* src, ZuImage* dst, int channel);

// Row functions: width pixels of one packed three-channel row into three planes. The NEON twin
// handles whole 16-pixel blocks inside the row and the rest with the plain rule.
void zuSplitChannels3Row(const uint8_t* src, uint8_t* d1, uint8_t* d2, uint8_t* d3, int width);
void zuSplitChannels3Row_neon(const uint8_t* src, uint8_t* d1, uint8_t* d2, uint8_t* d3,
                              int width);

#endif  // ZU_ENGINE_ZUCHANNELS_H
